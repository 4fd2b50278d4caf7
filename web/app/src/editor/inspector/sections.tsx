// The inspector's sections for a clip's picture, sound, time and transition, and the project
// section shown when nothing is selected.
import {
  PROJECT_FORMATS,
  SHAPE_KINDS,
  SHAPE_KIND_IDS,
  TEXT_BACKGROUND_ON,
  TEXT_SHADOW_ON,
  TEXT_STROKE_ON,
  changeClip,
  changeSettings,
  freezeFrame,
  setReverse,
  setSpeed,
  setTransition,
  transitions,
  type Clip,
  type ClipText,
  type FitMode,
  type Project,
  type Shape,
  type ShapeKind,
  type StickerAnimation,
  type TextAnimation,
  type TextStyle,
} from '@mirvane/engine';
import { useState } from 'react';
import { Button, IconButton, List, NumberField, Segmented, Slider, Spinner, Switch } from '../../kit';
import type { EditorStore } from '../../store/editor';
import type { KeyValueStorage } from '../../store/storage';
import { decibels, degrees, integer, panText, percent } from './format';
import { eachSelected, hasTime, onSelection, setBackground } from './model';
import { AnimatedSlider, Section, Swatch, useInspector } from './parts';
import { AddEffectMenu, EffectStack } from './effects';
import { countOf } from '../../kit/count';
import { TitleTextBox } from './TitleTextBox';

export function TransformSection() {
  const { project, inspected, selection, apply, storage } = useInspector();
  const clip = inspected.clip;
  const { width, height } = project.settings;
  const t = clip.transform;
  const reset = (
    <IconButton
      label="Reset transform"
      icon="undo"
      size="s"
      onClick={() =>
        apply(
          onSelection(selection, (c) => ({ transform: { ...c.transform, x: 0, y: 0, scale: 1, rotation: 0, opacity: 1, flipH: false, flipV: false } })),
          'Reset transform',
        )
      }
    />
  );
  const setT = (fields: Partial<Clip['transform']>, label: string) => apply(onSelection(selection, (c) => ({ transform: { ...c.transform, ...fields } })), label);
  return (
    <Section id="transform" title="Transform" icon="aspect" storage={storage} actions={reset}>
      <AnimatedSlider param="x" label="Position X" min={-width} max={width} step={1} reset={0} format={integer} />
      <AnimatedSlider param="y" label="Position Y" min={-height} max={height} step={1} reset={0} format={integer} />
      <AnimatedSlider param="scale" label="Scale" min={0.05} max={4} reset={1} format={percent} />
      <AnimatedSlider param="rotation" label="Rotation" min={-180} max={180} step={0.5} reset={0} format={degrees} />
      <AnimatedSlider param="opacity" label="Opacity" min={0} max={1} reset={1} format={percent} />
      {!clip.text && (
        <>
          <Segmented<FitMode>
            label="Fit"
            full
            value={t.fit}
            options={[
              { value: 'fit', label: 'Fit' },
              { value: 'fill', label: 'Fill' },
              { value: 'stretch', label: 'Stretch' },
            ]}
            onChange={(fit) => setT({ fit }, 'Fit')}
          />
          <div className="m-insp__row">
            <IconButton label="Flip across" icon="flip-horizontal" active={t.flipH} onClick={() => setT({ flipH: !t.flipH }, 'Flip')} />
            <IconButton label="Flip up and down" icon="flip-vertical" active={t.flipV} onClick={() => setT({ flipV: !t.flipV }, 'Flip')} />
          </div>
        </>
      )}
    </Section>
  );
}

const SIDES = [
  ['top', 'Top'],
  ['bottom', 'Bottom'],
  ['left', 'Left'],
  ['right', 'Right'],
] as const;

export function CropSection() {
  const { inspected, selection, apply, storage } = useInspector();
  const crop = inspected.clip.transform.crop;
  const setCrop = (fields: Partial<Clip['transform']['crop']>, label: string, key?: string) =>
    apply(onSelection(selection, (c) => ({ transform: { ...c.transform, crop: { ...c.transform.crop, ...fields } } })), label, key);
  const reset = <IconButton label="Reset crop" icon="undo" size="s" onClick={() => setCrop({ top: 0, right: 0, bottom: 0, left: 0 }, 'Reset crop')} />;
  return (
    <Section id="crop" title="Crop" icon="crop" open={false} storage={storage} actions={reset}>
      <div className="m-insp__crop" aria-hidden="true">
        <span
          className="m-insp__crop-box"
          style={{ top: `${crop.top * 100}%`, bottom: `${crop.bottom * 100}%`, left: `${crop.left * 100}%`, right: `${crop.right * 100}%` }}
        />
      </div>
      {SIDES.map(([side, name]) => (
        <Slider key={side} label={name} value={crop[side]} min={0} max={0.9} reset={0} format={percent} onChange={(v) => setCrop({ [side]: v }, 'Crop', `crop-${side}`)} />
      ))}
    </Section>
  );
}

export function AudioSection() {
  const { inspected, selection, apply, storage } = useInspector();
  const clip = inspected.clip;
  const half = clip.duration / 2;
  return (
    <Section id="audio" title="Audio" icon="volume" storage={storage} count={clip.audioEffects?.length ?? 0} actions={<AddEffectMenu audio />}>
      <AnimatedSlider param="volume" label="Volume" min={0} max={4} reset={1} format={decibels} />
      <Slider label="Pan" value={clip.pan} min={-1} max={1} reset={0} format={panText} onChange={(pan) => apply(onSelection(selection, () => ({ pan })), 'Pan', 'pan')} />
      <div className="m-insp__row">
        <NumberField
          label="Fade in"
          value={clip.fadeIn}
          min={0}
          max={half}
          step={0.1}
          suffix="s"
          onChange={(fadeIn) => apply(onSelection(selection, () => ({ fadeIn })), 'Fade in', 'prop:fadeIn')}
        />
        <NumberField
          label="Fade out"
          value={clip.fadeOut}
          min={0}
          max={half}
          step={0.1}
          suffix="s"
          onChange={(fadeOut) => apply(onSelection(selection, () => ({ fadeOut })), 'Fade out', 'prop:fadeOut')}
        />
      </div>
      <h4 className="m-insp__sub">Audio effects</h4>
      <EffectStack audio />
    </Section>
  );
}

const SPEED_CHIPS = [0.25, 0.5, 1, 2, 4] as const;

export function SpeedSection() {
  const { project, inspected, selection, apply, storage, playhead } = useInspector();
  const clip = inspected.clip;
  const speedAll = (speed: number, key?: string) =>
    apply(
      eachSelected(selection, (p, c) => (hasTime(p, c) ? setSpeed(p, { clipId: c.id, speed, keepPitch: c.keepPitch }) : null)),
      'Speed',
      key,
    );
  return (
    <Section id="speed" title="Speed" icon="speed" open={clip.speed !== 1 || clip.reverse} storage={storage}>
      <Slider label="Speed" value={clip.speed} min={0.1} max={8} step={0.05} reset={1} format={(v) => `${v.toFixed(2)}x`} onChange={(v) => speedAll(v, 'prop:speed')} />
      <div className="m-insp__chips" role="group" aria-label="Speed presets">
        {SPEED_CHIPS.map((s) => (
          <Button key={s} size="s" variant={Math.abs(clip.speed - s) < 0.001 ? 'primary' : 'secondary'} aria-pressed={Math.abs(clip.speed - s) < 0.001} onClick={() => speedAll(s)}>
            {`${s}x`}
          </Button>
        ))}
      </div>
      <Switch
        label="Keep pitch"
        checked={clip.keepPitch}
        onChange={(keepPitch) =>
          apply(eachSelected(selection, (p, c) => (hasTime(p, c) ? setSpeed(p, { clipId: c.id, speed: c.speed, keepPitch }) : null)), 'Keep pitch')
        }
      />
      <Switch
        label="Play backwards"
        checked={clip.reverse}
        onChange={(on) => apply(eachSelected(selection, (p, c) => (hasTime(p, c) ? setReverse(p, { clipId: c.id, on }) : null)), 'Play backwards')}
      />
      <Button size="s" icon="freeze" onClick={() => apply((p: Project) => freezeFrame(p, { clipId: clip.id, time: playhead }), 'Freeze frame')}>
        Freeze frame at playhead
      </Button>
    </Section>
  );
}

const knownTransition = (kind: string) => transitions.transition(kind) !== undefined;

export function TransitionSection() {
  const { inspected, selection, apply, storage, transitionSeconds } = useInspector();
  const clip = inspected.clip;
  const t = clip.transitionIn;
  const def = t ? transitions.transition(t.kind) : undefined;
  const set = (next: NonNullable<Clip['transitionIn']>, label: string, key?: string) =>
    apply((p) => setTransition(p, { clipId: clip.id, transition: next }, knownTransition), label, key);
  return (
    <Section id="transition" title="Transition in" icon="transition" open={t !== undefined} storage={storage}>
      {t ? (
        <>
          <List
            label="Kind"
            value={t.kind}
            options={[
              ...(def ? [] : [{ value: t.kind, label: t.kind }]),
              ...transitions.TRANSITIONS.map((d) => ({ value: d.id, label: d.name })),
            ]}
            onChange={(kind) => set({ kind, duration: t.duration }, 'Transition')}
          />
          <Slider
            label="Length"
            value={t.duration}
            min={0.1}
            max={3}
            step={0.05}
            reset={0.8}
            format={(v) => `${v.toFixed(2)} s`}
            onChange={(duration) => set({ ...t, duration }, 'Transition length', 'trans-len')}
          />
          {def?.params.map((param) => {
            const stored = t.params?.[param.key];
            switch (param.kind) {
              case 'number':
                return (
                  <Slider
                    key={param.key}
                    label={param.name}
                    value={typeof stored === 'number' ? stored : param.default}
                    min={param.min}
                    max={param.max}
                    step={param.integer ? 1 : param.step}
                    reset={param.default}
                    format={(v) => (param.integer || param.step >= 1 ? v.toFixed(0) : v.toFixed(2))}
                    onChange={(v) => set({ ...t, params: { ...t.params, [param.key]: v } }, 'Transition setting', `trans:${param.key}`)}
                  />
                );
              case 'boolean':
                return (
                  <Switch
                    key={param.key}
                    label={param.name}
                    checked={typeof stored === 'boolean' ? stored : param.default}
                    onChange={(v) => set({ ...t, params: { ...t.params, [param.key]: v } }, 'Transition setting')}
                  />
                );
              case 'rgba':
              case 'vector':
                // FIXME: colour and vector settings of shader transitions have no control yet.
                return null;
              default: {
                const never: never = param;
                return never;
              }
            }
          })}
          {def?.author && <p className="m-insp__credit">{`By ${def.author}, from gl-transitions.`}</p>}
          <Button
            size="s"
            variant="ghost"
            icon="trash"
            onClick={() => apply(eachSelected(selection, (p, c) => (c.transitionIn ? setTransition(p, { clipId: c.id }, knownTransition) : null)), 'Remove transition')}
          >
            Remove
          </Button>
        </>
      ) : (
        <Button
          size="s"
          icon="add"
          onClick={() =>
            apply(
              eachSelected(selection, (p, c) => setTransition(p, { clipId: c.id, transition: { kind: 'cross-dissolve', duration: transitionSeconds } }, knownTransition)),
              'Add a dissolve',
            )
          }
        >
          Add a dissolve
        </Button>
      )}
    </Section>
  );
}

const ANIMATIONS: readonly { readonly value: TextAnimation; readonly label: string }[] = [
  { value: 'none', label: 'None' },
  { value: 'fade', label: 'Fade' },
  { value: 'rise', label: 'Rise' },
  { value: 'pop', label: 'Pop' },
  { value: 'typewriter', label: 'Typewriter' },
  { value: 'slide-left', label: 'Slide from right' },
  { value: 'slide-right', label: 'Slide from left' },
  { value: 'blur-in', label: 'Blur' },
];

function FontList(props: { readonly font: string; readonly weight: number; readonly onChoose: (family: string) => void }) {
  const { fonts, notify } = useInspector();
  const [loading, setLoading] = useState(false);
  if (!fonts) return null;
  const installed = fonts.families();
  const name = (f: string) => (f === 'system-ui' ? 'System' : f);
  const options = [...(installed.includes(props.font) ? [] : [props.font]), ...installed].map((f) => ({ value: f, label: name(f) }));
  return (
    <label className="m-insp__field">
      <span>Font</span>
      <List
        label="Font"
        value={props.font}
        options={options}
        disabled={loading}
        onChange={(family) => {
          if (family === props.font) return;
          setLoading(true);
          fonts.load(family, props.weight).then(
            () => {
              setLoading(false);
              props.onChoose(family);
            },
            () => {
              setLoading(false);
              notify(`${name(family)} couldn’t be loaded.`, 'error');
            },
          );
        }}
      />
      {loading && <Spinner label="Loading the font" />}
    </label>
  );
}

export function TextSection() {
  const { inspected, apply, storage } = useInspector();
  const clip = inspected.clip;
  const text = clip.text!;
  const s = text.style;
  const setText = (fields: Partial<ClipText>, label: string, key?: string) =>
    apply((p) => changeClip(p, { clipId: clip.id, fields: { text: { ...text, ...fields } } }), label, key);
  const setStyle = (fields: Partial<TextStyle>, key?: string) => {
    const style: Record<string, unknown> = { ...s, ...fields };
    // Switched-off outline and background leave no field behind.
    for (const k of ['stroke', 'background'] as const) if (k in fields && fields[k] === undefined) delete style[k];
    setText({ style: style as unknown as TextStyle }, 'Text style', key);
  };
  const anim = (which: 'in' | 'out') => (value: TextAnimation) => {
    const duration = which === 'in' ? text.animInDuration : text.animOutDuration;
    const d = value === 'none' ? 0 : duration === 0 ? 0.5 : duration;
    setText(which === 'in' ? { animIn: value, animInDuration: d } : { animOut: value, animOutDuration: d }, 'Text animation');
  };
  return (
    <Section id="text" title="Text" icon="text" storage={storage}>
      <TitleTextBox value={text.text} onText={(words) => setText({ text: words }, 'Edit text', `text:${clip.id}`)} />
      <FontList font={s.font} weight={s.weight} onChoose={(font) => setStyle({ font })} />
      <Swatch label="Text colour" value={s.colour} onChange={(colour) => setStyle({ colour }, 'text-colour')} />
      <Slider label="Size" value={s.size} min={12} max={400} step={1} reset={96} format={integer} onChange={(size) => setStyle({ size }, 'text-size')} />
      <Slider
        label="Letter spacing"
        value={s.letterSpacing}
        min={-10}
        max={40}
        step={0.5}
        reset={0}
        format={(v) => v.toFixed(1)}
        onChange={(letterSpacing) => setStyle({ letterSpacing }, 'text-ls')}
      />
      <Slider
        label="Line height"
        value={s.lineHeight}
        min={0.8}
        max={2}
        step={0.05}
        reset={1.15}
        format={(v) => v.toFixed(2)}
        onChange={(lineHeight) => setStyle({ lineHeight }, 'text-lh')}
      />
      <Segmented<number>
        label="Weight"
        full
        value={s.weight}
        options={[
          { value: 400, label: 'Regular' },
          { value: 600, label: 'Semibold' },
          { value: 800, label: 'Bold' },
        ]}
        onChange={(weight) => setStyle({ weight })}
      />
      <Segmented
        label="Align"
        full
        value={s.align}
        options={[
          { value: 'left', icon: 'align-left', title: 'Align left' },
          { value: 'centre', icon: 'align-centre', title: 'Centre' },
          { value: 'right', icon: 'align-right', title: 'Align right' },
        ]}
        onChange={(align) => setStyle({ align })}
      />
      <Switch label="Outline" checked={s.stroke !== undefined} onChange={(on) => setStyle({ stroke: on ? TEXT_STROKE_ON : undefined })} />
      <Switch label="Shadow" checked={s.shadow !== null} onChange={(on) => setStyle({ shadow: on ? TEXT_SHADOW_ON : null })} />
      <Switch label="Background" checked={s.background !== undefined} onChange={(on) => setStyle({ background: on ? TEXT_BACKGROUND_ON : undefined })} />
      <label className="m-insp__field">
        <span>Comes in</span>
        <List label="Comes in" value={text.animIn} options={ANIMATIONS} onChange={anim('in')} />
      </label>
      <label className="m-insp__field">
        <span>Goes out</span>
        <List label="Goes out" value={text.animOut} options={ANIMATIONS} onChange={anim('out')} />
      </label>
    </Section>
  );
}

const CORNERED: ReadonlySet<ShapeKind> = new Set(['roundRect', 'speech', 'polygon', 'star']);
const POINTED: ReadonlySet<ShapeKind> = new Set(['polygon', 'star', 'burst', 'blob']);

export function ShapeSection() {
  const { inspected, apply, storage } = useInspector();
  const clip = inspected.clip;
  const shape = clip.shape!;
  const set = (fields: Partial<Shape>, field: string, remove?: 'fill' | 'stroke' | 'shadow') => {
    const next: Record<string, unknown> = { ...shape, ...fields };
    if (remove) delete next[remove];
    return apply((p) => changeClip(p, { clipId: clip.id, fields: { shape: next as unknown as Shape } }), 'Shape', `shape:${clip.id}:${field}`);
  };
  const fillColour = shape.fill?.type === 'solid' ? shape.fill.colour : '#FFFFFF';
  const number = (field: 'width' | 'height' | 'cornerRadius', label: string, min: number, max: number, reset: number) => (
    <Slider label={label} value={shape[field]} min={min} max={max} step={1} reset={reset} format={integer} onChange={(v) => set({ [field]: v }, field)} />
  );
  return (
    <Section id="shape" title="Shape" icon="shape" storage={storage}>
      <List<ShapeKind> label="Kind" value={shape.kind} options={SHAPE_KIND_IDS.map((k) => ({ value: k, label: SHAPE_KINDS[k].name }))} onChange={(kind) => set({ kind }, 'kind')} />
      <Switch
        label="Fill"
        checked={shape.fill !== undefined}
        onChange={(on) => (on ? set({ fill: { type: 'solid', colour: fillColour } }, 'fill') : set({}, 'fill', 'fill'))}
      />
      {shape.fill && <Swatch label="Fill colour" value={fillColour} onChange={(colour) => set({ fill: { type: 'solid', colour } }, 'fill-colour')} />}
      <Switch
        label="Outline"
        checked={shape.stroke !== undefined}
        onChange={(on) => (on ? set({ stroke: { colour: '#FFFFFF', width: 8 } }, 'stroke') : set({}, 'stroke', 'stroke'))}
      />
      {shape.stroke && (
        <>
          <Swatch label="Outline colour" value={shape.stroke.colour} onChange={(colour) => set({ stroke: { ...shape.stroke!, colour } }, 'stroke-colour')} />
          <Slider
            label="Outline width"
            value={shape.stroke.width}
            min={1}
            max={60}
            step={1}
            reset={8}
            format={integer}
            onChange={(width) => set({ stroke: { ...shape.stroke!, width } }, 'stroke-width')}
          />
        </>
      )}
      {number('width', 'Width', 8, 4000, 480)}
      {shape.kind !== 'line' && number('height', 'Height', 8, 4000, 480)}
      {CORNERED.has(shape.kind) && number('cornerRadius', 'Corners', 0, 300, 0)}
      {POINTED.has(shape.kind) && (
        <Slider label="Points" value={shape.points} min={3} max={40} step={1} reset={5} format={integer} onChange={(v) => set({ points: Math.round(v) }, 'points')} />
      )}
      <Switch
        label="Shadow"
        checked={shape.shadow !== undefined}
        onChange={(on) => (on ? set({ shadow: { colour: '#000000', blur: 24, x: 0, y: 8, opacity: 0.5 } }, 'shadow') : set({}, 'shadow', 'shadow'))}
      />
    </Section>
  );
}

const MOVES: readonly { readonly value: StickerAnimation; readonly label: string }[] = [
  { value: 'none', label: 'None' },
  { value: 'bounce', label: 'Bounce' },
  { value: 'wiggle', label: 'Wiggle' },
  { value: 'pulse', label: 'Pulse' },
  { value: 'spin', label: 'Spin' },
  { value: 'float', label: 'Float' },
];

export function StickerSection() {
  const { inspected, apply, storage } = useInspector();
  const clip = inspected.clip;
  const sticker = clip.sticker!;
  const change = (next: NonNullable<Clip['sticker']>, key?: string) => apply((p) => changeClip(p, { clipId: clip.id, fields: { sticker: next } }), 'Sticker', key);
  return (
    <Section id="sticker" title="Sticker" icon="sticker" storage={storage}>
      <Slider label="Size" value={sticker.size} min={16} max={2000} step={1} reset={320} format={integer} onChange={(size) => change({ ...sticker, size }, `sticker:${clip.id}:size`)} />
      <label className="m-insp__field">
        <span>Moves</span>
        <List
          label="Moves"
          value={sticker.animation ?? 'none'}
          options={MOVES}
          onChange={(animation) => {
            const { animation: _a, animated: _b, ...rest } = sticker;
            change(animation === 'none' ? rest : { ...rest, animation, animated: true });
          }}
        />
      </label>
    </Section>
  );
}

export function ProjectSection(props: {
  readonly editor: EditorStore;
  readonly project: Project;
  readonly storage: KeyValueStorage | undefined;
  readonly openSheet?: ((sheet: 'sequence' | 'media') => void) | undefined;
}) {
  const { editor, project } = props;
  const s = project.settings;
  const formats = PROJECT_FORMATS.filter((f) => f.id !== 'custom');
  const match = formats.find((f) => f.width === s.width && f.height === s.height);
  const size = `${s.width}×${s.height}`;
  const options = [...formats.map((f) => ({ value: f.id as string, label: `${f.name}, ${f.width}×${f.height}` })), ...(match ? [] : [{ value: size, label: size }])];
  const fps = s.fps.den === 1 ? `${s.fps.num}` : (s.fps.num / s.fps.den).toFixed(2);
  const clips = project.tracks.reduce((n, t) => n + t.clips.length, 0);
  return (
    <Section id="project" title="Project" icon="film" storage={props.storage}>
      <label className="m-insp__field">
        <span>Format</span>
        <List
          label="Format"
          value={match?.id ?? size}
          options={options}
          onChange={(id) => {
            const f = formats.find((x) => x.id === id);
            if (f) editor.apply((p) => changeSettings(p, { width: f.width, height: f.height, presetId: p.settings.presetId }), 'Format');
          }}
        />
      </label>
      <Swatch label="Background" value={s.background} onChange={(background) => editor.apply((p) => setBackground(p, background), 'Background', 'bg')} />
      <dl className="m-insp__facts">
        <dt>Frame rate</dt>
        <dd>{`${fps} fps`}</dd>
        <dt>Media</dt>
        <dd>{countOf(project.assets.length, 'file', 'files')}</dd>
        <dt>On the timeline</dt>
        <dd>{countOf(clips, 'clip', 'clips')}</dd>
      </dl>
      {props.openSheet && (
        <div className="m-insp__row">
          <Button size="s" onClick={() => props.openSheet?.('sequence')}>
            Sequence settings
          </Button>
          <Button size="s" onClick={() => props.openSheet?.('media')}>
            Media
          </Button>
        </div>
      )}
    </Section>
  );
}

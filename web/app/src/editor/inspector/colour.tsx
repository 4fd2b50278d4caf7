// The colour controls: adjustments, looks and LUTs, colour wheels, curves and hue bands. The
// inspector's Colour section and the Colour panel are both made of these.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { NEUTRAL_GRADE, looks, setGrade, type ColourAdjust, type CurvePoint, type Grade, type GradeLut, type HueBand } from '@mirvane/engine';
import { Button, IconButton, List, Segmented, Slider, cx } from '../../kit';
import { percent, signed } from './format';
import { CURVES, HSL_BANDS, IDENTITY_CURVE, WHEELS, curvePath, discPoint, gradeFrom, withBand, workingFrom, type CurveId, type DiscWheel, type WheelId, type WorkingGrade } from './grade';
import { onSelection } from './model';
import { AnimatedSlider, Section, useInspector } from './parts';

type PlainField = 'exposure' | 'temperature' | 'tint' | 'highlights' | 'shadows' | 'vignette' | 'sharpen';

/** A colour adjustment without keyframes, set on every selected clip. */
export function AdjustSlider(props: { readonly field: PlainField; readonly label: string; readonly min?: number }) {
  const { inspected, selection, apply } = useInspector();
  const min = props.min ?? -1;
  return (
    <Slider
      label={props.label}
      value={inspected.clip.colourAdjust[props.field]}
      min={min}
      max={1}
      reset={0}
      format={min < 0 ? signed : percent}
      onChange={(v) => apply(onSelection(selection, (c) => ({ colourAdjust: { ...c.colourAdjust, [props.field]: v } })), 'Colour', props.field)}
    />
  );
}

const withoutLook = (ca: ColourAdjust): ColourAdjust => {
  const { look: _look, ...rest } = ca;
  return rest;
};

export function LookControls(props: { readonly strengthLabel?: string }) {
  const { inspected, selection, apply } = useInspector();
  const look = inspected.clip.colourAdjust.look;
  return (
    <>
      <label className="m-insp__field">
        <span>Look</span>
        <List
          label="Look"
          value={look?.id ?? ''}
          options={[{ value: '', label: 'None' }, ...looks.LOOKS.map((l) => ({ value: l.id as string, label: l.name }))]}
          onChange={(id) =>
            apply(
              onSelection(selection, (c) => ({ colourAdjust: id === '' ? withoutLook(c.colourAdjust) : { ...c.colourAdjust, look: { id, amount: c.colourAdjust.look?.amount ?? 1 } } })),
              'Colour',
              'look',
            )
          }
        />
      </label>
      {look && (
        <Slider
          label={props.strengthLabel ?? 'Look strength'}
          value={look.amount}
          min={0}
          max={1}
          reset={1}
          format={percent}
          onChange={(amount) =>
            apply(
              onSelection(selection, (c) => (c.colourAdjust.look ? { colourAdjust: { ...c.colourAdjust, look: { ...c.colourAdjust.look, amount } } } : null)),
              'Colour',
              'look-amount',
            )
          }
        />
      )}
    </>
  );
}

const fileName = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

const lutValue = (lut: GradeLut): string => (lut.kind === 'look' ? `look:${lut.id}` : `file:${lut.path}`);

/** The LUT list and its strength; a LUT lives in the inspected clip's grade. */
export function LutRow() {
  const { inspected, apply, luts, notify } = useInspector();
  const [, refresh] = useState(0);
  const clip = inspected.clip;
  const lut = clip.grade?.lut;
  const yours = luts?.imported() ?? [];
  const listedOptions = [
    ...looks.LOOKS.map((l) => ({ value: `look:${l.id}`, label: l.name })),
    ...yours.map((f) => ({ value: `file:${f.path}`, label: `${f.name} (yours)` })),
  ];
  const current = lut ? lutValue(lut) : '';
  const listed = current === '' || listedOptions.some((o) => o.value === current);
  const options = [{ value: '', label: 'No LUT' }, ...listedOptions, ...(!listed && lut?.kind === 'file' ? [{ value: current, label: fileName(lut.path) }] : [])];
  const fileLut = (path: string, name: string, strength: number): GradeLut => ({ kind: 'file', path, name, strength });
  const setLut = (next: GradeLut | undefined, label: string, key?: string) =>
    apply((p) => {
      const { lut: _old, ...rest }: Grade = { ...NEUTRAL_GRADE, ...clip.grade };
      return setGrade(p, { clipId: clip.id, grade: next ? { ...rest, lut: next } : rest });
    }, label, key);
  return (
    <>
      <label className="m-insp__field">
        <span>LUT</span>
        <List
          label="LUT"
          value={current}
          options={options}
          onChange={(value) => {
            if (value === '') setLut(undefined, 'Remove look');
            else if (value === current) return;
            else if (value.startsWith('look:')) setLut({ kind: 'look', id: value.slice(5), strength: lut?.strength ?? 1 }, 'Look');
            else {
              const path = value.slice(5);
              const file = yours.find((f) => f.path === path);
              setLut(fileLut(path, file?.name ?? fileName(path), lut?.strength ?? 1), 'Look');
            }
          }}
        />
      </label>
      {luts && (
        <Button
          size="s"
          variant="ghost"
          icon="lut"
          tooltip="Import LUT: use your own .cube file"
          onClick={() =>
            luts.importLut().then(
              (file) => {
                refresh((n) => n + 1);
                if (file) setLut(fileLut(file.path, file.name, lut?.strength ?? 1), 'Look');
              },
              (e: unknown) => notify(e instanceof Error && e.message !== '' ? e.message : 'Something went wrong.', 'error'),
            )
          }
        >
          Import LUT
        </Button>
      )}
      {lut && <Slider label="LUT strength" value={lut.strength} min={0} max={1} reset={1} format={percent} onChange={(strength) => setLut({ ...lut, strength }, 'Look', 'look-strength')} />}
    </>
  );
}

function useGradeWriter() {
  const { inspected, apply } = useInspector();
  const clip = inspected.clip;
  const working = workingFrom(clip.grade);
  const write = (next: WorkingGrade, control: string) => apply((p) => setGrade(p, { clipId: clip.id, grade: gradeFrom(clip.grade, next) }), 'Grade', `${control}:${clip.id}`);
  return { working, write, clip };
}

export function Wheels() {
  const { working, write } = useGradeWriter();
  return (
    <div className="m-insp__wheels">
      {WHEELS.map((w) => (
        <ColourWheel
          key={w.id}
          name={w.name}
          value={working.wheels[w.id]}
          onChange={(value) => write({ ...working, wheels: { ...working.wheels, [w.id]: value } }, `wheel-${w.id}`)}
        />
      ))}
    </div>
  );
}

export function resetWheels(working: WorkingGrade): WorkingGrade {
  const zero: DiscWheel = { x: 0, y: 0, luma: 0 };
  const wheels: Record<WheelId, DiscWheel> = { lift: zero, gamma: zero, gain: zero, offset: zero };
  return { ...working, wheels };
}

export function ColourWheel(props: { readonly name: string; readonly value: DiscWheel; readonly onChange: (v: DiscWheel) => void }) {
  const { name, value, onChange } = props;
  const disc = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const changed = value.x !== 0 || value.y !== 0 || value.luma !== 0;
  const at = (event: PointerEvent<HTMLDivElement>) => {
    const box = disc.current?.getBoundingClientRect();
    if (!box || box.width === 0 || box.height === 0) return;
    onChange({ ...value, ...discPoint(event.clientX, event.clientY, box) });
  };
  const key = (event: KeyboardEvent<HTMLDivElement>) => {
    const d = event.shiftKey ? 0.1 : 0.02;
    const clamp = (v: number) => Math.round(Math.min(1, Math.max(-1, v)) * 1000) / 1000;
    const moves: Record<string, Partial<DiscWheel>> = {
      ArrowLeft: { x: clamp(value.x - d) },
      ArrowRight: { x: clamp(value.x + d) },
      ArrowUp: { y: clamp(value.y + d) },
      ArrowDown: { y: clamp(value.y - d) },
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    event.stopPropagation();
    onChange({ ...value, ...move });
  };
  return (
    <div className="m-insp__wheel">
      <span className={cx('m-insp__wheel-name', changed && 'm-changed')}>{name}</span>
      <div
        ref={disc}
        className="m-insp__disc"
        role="slider"
        tabIndex={0}
        aria-label={name}
        aria-valuetext={`${value.x.toFixed(2)}, ${value.y.toFixed(2)}`}
        data-tooltip={`${name}: drag to tint, double-click to reset`}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          event.currentTarget.setPointerCapture?.(event.pointerId);
          dragging.current = true;
          at(event);
        }}
        onPointerMove={(event) => dragging.current && at(event)}
        onPointerUp={() => (dragging.current = false)}
        onPointerCancel={() => (dragging.current = false)}
        onDoubleClick={() => onChange({ ...value, x: 0, y: 0 })}
        onKeyDown={key}
      >
        <span className="m-insp__puck" style={{ left: `${50 + 50 * value.x}%`, top: `${50 - 50 * value.y}%` }} />
      </div>
      <Slider compact label={`${name} brightness`} value={value.luma} min={-1} max={1} reset={0} format={signed} onChange={(luma) => onChange({ ...value, luma })} />
    </div>
  );
}

const BOX_W = 240;
const BOX_H = 160;

export function CurveEditor() {
  const { working, write } = useGradeWriter();
  const [channel, setChannel] = useState<CurveId>('luma');
  const [draft, setDraft] = useState<{ points: CurvePoint[]; index: number } | null>(null);
  const svg = useRef<SVGSVGElement>(null);
  const points = draft?.points ?? working.curves[channel];
  const colour = CURVES.find((c) => c.id === channel)!.colour;
  const save = (next: readonly CurvePoint[]) => write({ ...working, curves: { ...working.curves, [channel]: next } }, 'curves');
  const toUnit = (event: PointerEvent<SVGSVGElement>): CurvePoint => {
    const box = svg.current!.getBoundingClientRect();
    const w = box.width || BOX_W;
    const h = box.height || BOX_H;
    const clamp = (v: number) => Math.min(1, Math.max(0, v));
    return [clamp((event.clientX - box.left) / w), clamp(1 - (event.clientY - box.top) / h)];
  };
  return (
    <div className="m-insp__curves">
      <Segmented<CurveId> label="Channel" value={channel} options={CURVES.map((c) => ({ value: c.id, label: c.name }))} onChange={setChannel} />
      <svg
        ref={svg}
        className="m-insp__curve-box"
        width={BOX_W}
        height={BOX_H}
        viewBox={`0 0 ${BOX_W} ${BOX_H}`}
        data-tooltip="Click to add a point. Double-click a point to remove it."
        onPointerDown={(event) => {
          if (event.button !== 0 || (event.target as Element).tagName === 'circle') return;
          const p = toUnit(event);
          const next = [...points, p].sort((a, b) => a[0] - b[0]);
          event.currentTarget.setPointerCapture?.(event.pointerId);
          setDraft({ points: next, index: next.indexOf(p) });
          save(next);
        }}
        onPointerMove={(event) => {
          if (!draft) return;
          const [x, y] = toUnit(event);
          const last = draft.points.length - 1;
          const next = draft.points.slice();
          next[draft.index] = [draft.index === 0 ? 0 : draft.index === last ? 1 : x, y];
          setDraft({ ...draft, points: next });
          save(next);
        }}
        onPointerUp={() => {
          if (!draft) return;
          const sorted = [...draft.points].sort((a, b) => a[0] - b[0]);
          setDraft(null);
          save(sorted);
        }}
      >
        {[0.25, 0.5, 0.75].map((q) => (
          <g key={q} className="m-insp__grid">
            <line x1={q * BOX_W} y1={0} x2={q * BOX_W} y2={BOX_H} />
            <line x1={0} y1={q * BOX_H} x2={BOX_W} y2={q * BOX_H} />
          </g>
        ))}
        <line className="m-insp__grid" x1={0} y1={BOX_H} x2={BOX_W} y2={0} />
        {CURVES.filter((c) => c.id !== channel && working.curves[c.id].length > 2).map((c) => (
          <path key={c.id} d={curvePath(working.curves[c.id], BOX_W, BOX_H)} stroke={c.colour} opacity={0.3} fill="none" />
        ))}
        <path d={curvePath(points, BOX_W, BOX_H)} stroke={colour} fill="none" />
        {points.map(([x, y], i) => (
          <circle
            key={i}
            cx={x * BOX_W}
            cy={(1 - y) * BOX_H}
            r={5}
            fill={colour}
            onPointerDown={(event) => {
              if (event.button !== 0) return;
              event.stopPropagation();
              svg.current?.setPointerCapture?.(event.pointerId);
              setDraft({ points: points.slice(), index: i });
            }}
            onDoubleClick={() => {
              if (i === 0 || i === points.length - 1) return;
              save(points.filter((_, j) => j !== i));
            }}
          />
        ))}
      </svg>
      <Button size="s" variant="ghost" onClick={() => save(IDENTITY_CURVE)}>
        Reset
      </Button>
    </div>
  );
}

export function HslEditor() {
  const { inspected, apply } = useInspector();
  const clip = inspected.clip;
  const [band, setBand] = useState<HueBand>('orange');
  const shift = clip.grade?.hsl[band] ?? { hue: 0, saturation: 0, lightness: 0 };
  const set = (field: 'hue' | 'saturation' | 'lightness', v: number) =>
    apply((p) => setGrade(p, { clipId: clip.id, grade: withBand(clip.grade, band, { ...shift, [field]: v }) }), 'Colour band', `hsl:${clip.id}:${band}`);
  return (
    <div className="m-insp__hsl">
      <div className="m-insp__bands" role="radiogroup" aria-label="Colour band">
        {HSL_BANDS.map((b) => (
          <button
            key={b.id}
            type="button"
            role="radio"
            aria-checked={b.id === band}
            aria-label={b.name}
            className={cx('m-insp__band', b.id === band && 'm-selected')}
            style={{ background: `hsl(${b.hue}, 80%, 55%)` }}
            onClick={() => setBand(b.id)}
          />
        ))}
      </div>
      <Slider label="Hue" value={shift.hue} min={-60} max={60} step={1} reset={0} format={(v) => `${Math.round(v)}°`} onChange={(v) => set('hue', v)} />
      <Slider label="Saturation" value={shift.saturation} min={-1} max={1} reset={0} format={signed} onChange={(v) => set('saturation', v)} />
      <Slider label="Lightness" value={shift.lightness} min={-1} max={1} reset={0} format={signed} onChange={(v) => set('lightness', v)} />
    </div>
  );
}

const CLEARED = {
  exposure: 0,
  brightness: 0,
  contrast: 0,
  saturation: 0,
  temperature: 0,
  tint: 0,
  highlights: 0,
  shadows: 0,
  vignette: 0,
  sharpen: 0,
  blur: 0,
} as const;

type Tab = 'basic' | 'wheels' | 'curves' | 'hsl';

export function ColourSection() {
  const { inspected, selection, apply, storage } = useInspector();
  const [tab, setTab] = useState<Tab>('wheels');
  const clip = inspected.clip;
  const reset = (
    <IconButton
      label="Reset colour"
      icon="undo"
      size="s"
      onClick={() => {
        apply(onSelection(selection, (c) => ({ colourAdjust: { ...withoutLook(c.colourAdjust), ...CLEARED } })), 'Reset colour');
        if (clip.grade) apply((p) => setGrade(p, { clipId: clip.id }), 'Reset grade');
      }}
    />
  );
  return (
    <Section id="colour" title="Colour" icon="colour" storage={storage} actions={reset}>
      <LutRow />
      <Segmented<Tab>
        label="Colour tools"
        full
        value={tab}
        options={[
          { value: 'basic', label: 'Basic' },
          { value: 'wheels', label: 'Wheels' },
          { value: 'curves', label: 'Curves' },
          { value: 'hsl', label: 'HSL' },
        ]}
        onChange={setTab}
      />
      {tab === 'basic' && (
        <>
          <LookControls />
          <AdjustSlider field="exposure" label="Exposure" />
          <AdjustSlider field="highlights" label="Highlights" />
          <AdjustSlider field="shadows" label="Shadows" />
          <AdjustSlider field="temperature" label="Temperature" />
          <AdjustSlider field="tint" label="Tint" />
          <AnimatedSlider param="contrast" label="Contrast" min={-1} max={1} reset={0} format={signed} />
          <AnimatedSlider param="saturation" label="Saturation" min={-1} max={1} reset={0} format={signed} />
          <AnimatedSlider param="brightness" label="Brightness" min={-1} max={1} reset={0} format={signed} />
          <AdjustSlider field="vignette" label="Vignette" min={0} />
          <AdjustSlider field="sharpen" label="Sharpen" min={0} />
          <AnimatedSlider param="blur" label="Blur" min={0} max={1} reset={0} format={percent} />
        </>
      )}
      {tab === 'wheels' && (
        <>
          <Wheels />
          <AdjustSlider field="temperature" label="Temperature" />
          <AnimatedSlider param="saturation" label="Saturation" min={-1} max={1} reset={0} format={signed} />
        </>
      )}
      {tab === 'curves' && <CurveEditor />}
      {tab === 'hsl' && <HslEditor />}
    </Section>
  );
}

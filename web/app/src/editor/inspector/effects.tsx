// The stack of picture or sound effects on the inspected clip: switches, settings and presets.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import {
  addEffect,
  addSoundEffect,
  changeEffect,
  changeSoundEffect,
  effects as fx,
  removeEffect,
  removeSoundEffect,
  reorderEffect,
  reorderSoundEffect,
  sound,
  type EffectInstance,
} from '@mirvane/engine';
import { Button, DropdownMenu, Icon, IconButton, List, Slider, Switch, createStore, useStore, type MenuEntry } from '../../kit';
import type { DragState } from '../dnd/drag';
import { withUnit } from './format';
import { ROW_HEIGHT, deletePreset, withinDropReach, pictureLookup, readPresets, reorderTarget, rowShift, savePreset, soundLookup, writePresets, type PresetBook } from './model';
import { Swatch, useInspector } from './parts';

type Def = { readonly name: string; readonly params: readonly fx.ParamDef[] };

const defOf = (audio: boolean, kind: string): Def | undefined => (audio ? sound.soundEffect(kind) : fx.pictureEffect(kind));

const UNITS: Readonly<Record<fx.ParamUnit, string>> = { px: 'px', deg: '°', s: 's', Hz: 'Hz', x: 'x', dB: 'dB', ms: 'ms', st: 'st', LUFS: 'LUFS' };

/** The add menu of a stack: every effect the catalogue offers. */
export function AddEffectMenu({ audio = false }: { readonly audio?: boolean }) {
  const { inspected, apply, notify } = useInspector();
  const clipId = inspected.clip.id;
  const defs: readonly { readonly kind: string; readonly name: string }[] = audio ? sound.SOUND_EFFECTS : fx.offeredPictureEffects();
  const items = (): MenuEntry[] =>
    defs.map((d) => ({
      label: d.name,
      icon: audio ? 'audio-fx' : 'effect',
      onSelect: () => {
        const done = audio
          ? apply((p) => addSoundEffect(p, { clipId, kind: d.kind }, soundLookup), `Add ${d.name.toLowerCase()}`)
          : apply((p) => addEffect(p, { clipId, kind: d.kind }, pictureLookup), `Add ${d.name.toLowerCase()}`);
        if (done) notify(`${d.name} added.`);
      },
    }));
  const label = audio ? 'Add an audio effect' : 'Add an effect';
  return (
    <DropdownMenu items={items} label={label}>
      <IconButton label={label} icon="add" size="s" />
    </DropdownMenu>
  );
}

export function EffectStack({ audio = false }: { readonly audio?: boolean }) {
  const { inspected, storage, apply, notify, dnd } = useInspector();
  const clip = inspected.clip;
  const list = (audio ? clip.audioEffects : clip.effects) ?? [];
  // The stack, or its drop area while empty, takes an effect of its own kind dropped on it.
  const zone = useRef<HTMLElement | null>(null);
  const clipId = clip.id;
  const takes = useCallback(
    (drag: DragState | null): drag is DragState & { readonly payload: { readonly kind: 'effect'; readonly effectId: string } } => {
      const el = zone.current;
      if (!drag || drag.payload.kind !== 'effect' || drag.payload.audio !== audio || !el) return false;
      return withinDropReach(el.getBoundingClientRect(), drag.x, drag.y);
    },
    [audio],
  );
  const noDrags = useMemo(() => createStore<DragState | null>(null), []);
  const over = useStore(dnd?.state ?? noDrags, takes);
  useEffect(() => {
    if (!dnd) return;
    return dnd.registerDropTarget((drag) => {
      if (!takes(drag)) return false;
      const kind = drag.payload.effectId;
      const def = defOf(audio, kind);
      if (!def) return false;
      const done = audio
        ? apply((p) => addSoundEffect(p, { clipId, kind }, soundLookup), `Add ${def.name.toLowerCase()}`)
        : apply((p) => addEffect(p, { clipId, kind }, pictureLookup), `Add ${def.name.toLowerCase()}`);
      if (done) notify(`${def.name} added.`);
      return done;
    });
  }, [dnd, audio, apply, notify, clipId, takes]);
  const [openId, setOpenId] = useState<string | null>(null);
  const [book, setBook] = useState<PresetBook>(() => readPresets(storage));
  const rows = useRef(new Map<string, HTMLLIElement>());
  const [lift, setLift] = useState<{ id: string; from: number; startY: number; dy: number; heights: number[] } | null>(null);
  const target = lift ? reorderTarget(lift.heights, lift.from, lift.dy) : -1;
  const storeBook = (next: PresetBook) => {
    writePresets(storage, next);
    setBook(next);
  };
  const change = (effect: EffectInstance, fields: { params?: fx.ParamValues; enabled?: boolean }, label: string, key?: string) =>
    apply(
      (p) =>
        audio
          ? changeSoundEffect(p, { clipId: clip.id, effectId: effect.id, ...fields }, soundLookup)
          : changeEffect(p, { clipId: clip.id, effectId: effect.id, ...fields }, pictureLookup),
      label,
      key,
    );

  if (list.length === 0) {
    return (
      <div className={`m-insp__drop${over ? ' is-drop-target' : ''}`} ref={(el) => void (zone.current = el)}>
        {`Drop ${audio ? 'audio effects' : 'effects'} here`}
      </div>
    );
  }
  return (
    <ul className={`m-insp__stack${over ? ' is-drop-target' : ''}`} aria-label={audio ? 'Audio effects' : 'Effects'} ref={(el) => void (zone.current = el)}>
      {list.map((effect, index) => {
        const def = defOf(audio, effect.kind);
        const open = openId === effect.id;
        let style: CSSProperties | undefined;
        if (lift) {
          const shift = effect.id === lift.id ? lift.dy : rowShift(index, lift.from, target, lift.heights[lift.from] ?? ROW_HEIGHT);
          style = shift === 0 ? undefined : { transform: `translateY(${shift}px)` };
        }
        return (
          <li
            key={effect.id}
            ref={(el) => {
              if (el) rows.current.set(effect.id, el);
              else rows.current.delete(effect.id);
            }}
            className="m-insp__fx"
            data-effect={effect.id}
            style={style}
          >
            <div className="m-insp__fx-head">
              <span
                className="m-insp__grip"
                data-tooltip="Drag to reorder"
                onPointerDown={(event) => {
                  if (event.button !== 0) return;
                  event.preventDefault();
                  event.currentTarget.setPointerCapture?.(event.pointerId);
                  const heights = list.map((e) => rows.current.get(e.id)?.getBoundingClientRect().height || ROW_HEIGHT);
                  setLift({ id: effect.id, from: index, startY: event.clientY, dy: 0, heights });
                }}
                onPointerMove={(event) => {
                  if (lift && lift.id === effect.id) setLift({ ...lift, dy: event.clientY - lift.startY });
                }}
                onPointerUp={(event) => {
                  if (!lift || lift.id !== effect.id) return;
                  const to = reorderTarget(lift.heights, lift.from, event.clientY - lift.startY);
                  setLift(null);
                  if (to === lift.from) return;
                  apply(
                    (p) =>
                      audio
                        ? reorderSoundEffect(p, { clipId: clip.id, effectId: effect.id, index: to })
                        : reorderEffect(p, { clipId: clip.id, effectId: effect.id, index: to }),
                    'Reorder effects',
                  );
                }}
                onPointerCancel={() => setLift(null)}
              >
                <Icon name="grip" size={14} />
              </span>
              <Switch
                checked={effect.enabled}
                name={def?.name ?? effect.kind}
                hint={effect.enabled ? 'Switch effect off' : 'Switch effect on'}
                onChange={(enabled) => change(effect, { enabled }, enabled ? 'Switch effect on' : 'Switch effect off')}
              />
              <button type="button" className="m-insp__fx-name" aria-expanded={open} onClick={() => setOpenId(open ? null : effect.id)}>
                {def?.name ?? effect.kind}
              </button>
              <IconButton
                label="Remove effect"
                icon="trash"
                size="s"
                onClick={() =>
                  apply(
                    (p) => (audio ? removeSoundEffect(p, { clipId: clip.id, effectId: effect.id }) : removeEffect(p, { clipId: clip.id, effectId: effect.id })),
                    'Remove effect',
                  )
                }
              />
            </div>
            {open && def && (
              <div className="m-insp__fx-body">
                {def.params.length === 0 ? (
                  <p className="m-insp__quiet">Nothing to set.</p>
                ) : (
                  <>
                    {def.params.map((param) => (
                      <ParamControl
                        key={param.key}
                        param={param}
                        value={Object.hasOwn(effect.params, param.key) ? effect.params[param.key] : undefined}
                        onChange={(v, continuous) => change(effect, { params: { [param.key]: v } }, 'Effect setting', continuous ? `fx:${effect.id}:${param.key}` : undefined)}
                      />
                    ))}
                    <PresetsBar
                      kind={effect.kind}
                      book={book}
                      onChoose={(preset) => change(effect, { params: preset.params }, `Preset: ${preset.name}`)}
                      onSave={(name) => {
                        const next = savePreset(book, effect.kind, name, effect.params);
                        if (next === book) return;
                        storeBook(next);
                        notify(`Saved “${name.trim().slice(0, 60)}”. It is in this effect's presets on every clip.`);
                      }}
                      onDelete={(name) => storeBook(deletePreset(book, effect.kind, name))}
                      onDefaults={() => change(effect, { params: Object.fromEntries(def.params.map((d) => [d.key, d.default])) }, 'Reset effect')}
                    />
                  </>
                )}
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function ParamControl(props: { readonly param: fx.ParamDef; readonly value: fx.ParamValue | undefined; readonly onChange: (v: fx.ParamValue, continuous: boolean) => void }) {
  const { param, value, onChange } = props;
  switch (param.type) {
    case 'boolean':
      return <Switch label={param.name} checked={typeof value === 'boolean' ? value : param.default} onChange={(v) => onChange(v, false)} />;
    case 'choice':
      return (
        <label className="m-insp__field">
          <span>{param.name}</span>
          <List
            label={param.name}
            value={value === undefined ? param.default : String(value)}
            options={param.choices.map((c) => ({ value: c.value, label: c.name }))}
            onChange={(v) => onChange(v, false)}
          />
        </label>
      );
    case 'colour':
      return <Swatch label={param.name} value={typeof value === 'string' ? value : param.default} onChange={(v) => onChange(v, true)} />;
    case 'number': {
      const step = param.step > 0 ? param.step : param.max - param.min > 20 ? 1 : 0.01;
      const unit = param.unit === undefined ? undefined : UNITS[param.unit];
      return (
        <Slider
          label={param.name}
          value={typeof value === 'number' ? value : param.default}
          min={param.min}
          max={param.max}
          step={step}
          reset={param.default}
          format={(v) => withUnit(v, step, unit)}
          onChange={(v) => onChange(v, true)}
        />
      );
    }
    default: {
      const never: never = param;
      return never;
    }
  }
}

function PresetsBar(props: {
  readonly kind: string;
  readonly book: PresetBook;
  readonly onChoose: (preset: { readonly name: string; readonly params: fx.ParamValues }) => void;
  readonly onSave: (name: string) => void;
  readonly onDelete: (name: string) => void;
  readonly onDefaults: () => void;
}) {
  const [naming, setNaming] = useState<string | null>(null);
  const presets = Object.hasOwn(props.book, props.kind) ? props.book[props.kind]! : [];
  const items = (): MenuEntry[] => [
    ...presets.map((preset) => ({ label: preset.name, onSelect: () => props.onChoose(preset) })),
    ...(presets.length > 0 ? (['gap'] as const) : []),
    { label: 'Save these settings', onSelect: () => setNaming('') },
    ...presets.map((preset) => ({ label: `Delete “${preset.name}”`, danger: true, onSelect: () => props.onDelete(preset.name) })),
  ];
  return (
    <div className="m-insp__presets">
      <DropdownMenu items={items} label="Presets">
        <Button size="s" variant="ghost">
          {presets.length > 0 ? `Presets (${presets.length})` : 'Presets'}
        </Button>
      </DropdownMenu>
      <Button size="s" variant="ghost" tooltip="Every dial back to its default" onClick={props.onDefaults}>
        Defaults
      </Button>
      {naming !== null && (
        <input
          className="m-insp__preset-name"
          autoFocus
          placeholder="Preset name"
          aria-label="Preset name"
          maxLength={60}
          value={naming}
          onChange={(event) => setNaming(event.currentTarget.value)}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === 'Escape') setNaming(null);
            else if (event.key === 'Enter') {
              if (naming.trim() !== '') props.onSave(naming);
              setNaming(null);
            }
          }}
        />
      )}
    </div>
  );
}

// The pieces every inspector section is made of: the shared context, section heads, keyframed
// sliders and colour swatches.
import { createContext, useContext, useState, type ReactNode } from 'react';
import type { Project } from '@mirvane/engine';
import { Icon, Slider, cx, type AnyIconName } from '../../kit';
import type { EditFunction, EditorStore } from '../../store/editor';
import type { KeyValueStorage } from '../../store/storage';
import type { DragAndDrop } from '../dnd/drag';
import { keyState, moveAnimated, readOpen, toggleKey, writeOpen, type Animated, type Inspected } from './model';

/** The installed font families and the one loader of fonts. */
export interface FontSource {
  readonly families: () => readonly string[];
  /** Resolves when the family can be drawn at that weight; rejects when it cannot be loaded. */
  readonly load: (family: string, weight: number) => Promise<void>;
}

/** The LUTs the user imported, and the import itself (a file dialog, then a check of the file). */
export interface LutSource {
  readonly imported: () => readonly { readonly path: string; readonly name: string }[];
  /** Null when the user cancels; rejects with the reason the file cannot be used. */
  readonly importLut: () => Promise<{ readonly path: string; readonly name: string } | null>;
}

export type Notify = (text: string, tone?: 'info' | 'error') => void;

export interface InspectorContext {
  /** Shows a notice; the kit's notices unless the screen hands in its own. */
  readonly notify: Notify;
  readonly fonts?: FontSource | undefined;
  readonly luts?: LutSource | undefined;
  readonly editor: EditorStore;
  readonly storage: KeyValueStorage | undefined;
  readonly project: Project;
  readonly inspected: Inspected;
  readonly selection: readonly string[];
  readonly playhead: number;
  readonly transitionSeconds: number;
  readonly apply: (edit: EditFunction, label: string, key?: string) => boolean;
  /** The page's drag and drop, through which effects dragged from the library land on the stack. */
  readonly dnd?: DragAndDrop | undefined;
}

export const Ctx = createContext<InspectorContext | null>(null);

export function useInspector(): InspectorContext {
  const ctx = useContext(Ctx);
  if (!ctx) throw new Error('An inspector section is drawn outside the inspector.');
  return ctx;
}

// Read once when the page loads, as the open sections are remembered across projects.
let openState: Record<string, boolean> | null = null;

/** Forgets the remembered open sections, so that a test starts from its own storage. */
export function forgetOpenSections(): void {
  openState = null;
}

function useOpen(storage: KeyValueStorage | undefined, id: string, byDefault: boolean): [boolean, () => void] {
  openState ??= readOpen(storage);
  const [open, setOpen] = useState(Object.hasOwn(openState, id) ? openState[id]! : byDefault);
  const toggle = () => {
    const next = !open;
    openState = { ...(openState ?? {}), [id]: next };
    writeOpen(storage, openState);
    setOpen(next);
  };
  return [open, toggle];
}

export function Section(props: {
  readonly id: string;
  readonly title: string;
  readonly icon: AnyIconName;
  readonly open?: boolean;
  readonly count?: number;
  readonly actions?: ReactNode;
  readonly storage: KeyValueStorage | undefined;
  readonly children: ReactNode;
}) {
  const [open, toggle] = useOpen(props.storage, props.id, props.open ?? true);
  return (
    <section className={cx('m-insp__section', open && 'm-open')} data-section={props.id}>
      <header className="m-insp__section-head">
        <button type="button" className="m-insp__section-toggle" aria-expanded={open} onClick={toggle}>
          <Icon name={open ? 'chevron-down' : 'chevron-right'} size={14} />
          <Icon name={props.icon} size={16} />
          <span className="m-insp__section-title">{props.title}</span>
          {props.count !== undefined && <span className="m-insp__count">{props.count}</span>}
        </button>
        {props.actions && <span className="m-insp__actions">{props.actions}</span>}
      </header>
      {open && <div className="m-insp__section-body">{props.children}</div>}
    </section>
  );
}

/** A slider over a parameter that can carry keyframes. */
export function AnimatedSlider(props: {
  readonly param: Animated;
  readonly label: string;
  readonly min: number;
  readonly max: number;
  readonly step?: number;
  readonly reset: number;
  readonly format: (v: number) => string;
}) {
  const { editor, project, inspected, selection, playhead, apply } = useInspector();
  const clip = inspected.clip;
  const state = keyState(project, clip, props.param, playhead);
  const seek = (t: number) => {
    editor.setView({ playing: false });
    editor.seek(clip.start + t);
  };
  const prev = state.prev;
  const next = state.next;
  return (
    <Slider
      label={props.label}
      value={state.value}
      min={props.min}
      max={props.max}
      step={props.step ?? 0.01}
      reset={props.reset}
      format={props.format}
      onChange={(v) => {
        const move = moveAnimated(clip, selection, props.param, state, v);
        apply(move.edit, props.label, move.key);
      }}
      keyframes={{
        here: state.current !== undefined,
        onToggle: () => {
          const t = toggleKey(clip, props.param, state);
          apply(t.edit, t.label);
        },
        ...(state.keyed && prev ? { onPrev: () => seek(prev.t) } : {}),
        ...(state.keyed && next ? { onNext: () => seek(next.t) } : {}),
      }}
    />
  );
}

/** A colour well that writes "#RRGGBB" in upper case. */
export function Swatch(props: { readonly label: string; readonly value: string; readonly onChange: (v: string) => void }) {
  return (
    <label className="m-insp__swatch">
      <span className="m-insp__swatch-label">{props.label}</span>
      <input
        type="color"
        aria-label={props.label}
        value={props.value.toLowerCase()}
        onChange={(event) => props.onChange(event.currentTarget.value.toUpperCase())}
      />
      <span className="m-insp__swatch-value">{props.value.toUpperCase()}</span>
    </label>
  );
}

// What the inspector reads from the project and the edits it builds. Nothing here may touch React.
import {
  EditError,
  addKeyframe,
  changeClip,
  effects as fx,
  findAsset,
  findClip,
  frameLength,
  hasMediaTime,
  isHexColour,
  removeKeyframe,
  snap,
  sound,
  valueAt,
  type Asset,
  type Clip,
  type ClipFields,
  type EffectLookup,
  type Keyframe,
  type Project,
  type Track,
} from '@mirvane/engine';
import type { EditFunction } from '../../store/editor';
import { readItem, writeItem, type KeyValueStorage } from '../../store/storage';

export interface Inspected {
  readonly clip: Clip;
  readonly track: Track;
  readonly index: number;
  readonly asset: Asset | undefined;
  /** How many clips are selected, the inspected one among them. */
  readonly count: number;
  readonly visual: boolean;
  readonly sound: boolean;
}

/** The first selected clip that is in the project, with what the sections need to know about it. */
export function inspect(project: Project, selection: readonly string[]): Inspected | null {
  const id = selection[0];
  if (id === undefined) return null;
  const place = findClip(project, id);
  if (!place) return null;
  const asset = findAsset(project, place.clip.assetId);
  return {
    clip: place.clip,
    track: place.track,
    index: place.index,
    asset,
    count: selection.length,
    visual: place.track.kind !== 'audio' && asset?.kind !== 'audio',
    sound: asset !== undefined && asset.hasAudio && !place.clip.audioDetached,
  };
}

export type SectionId = 'text' | 'shape' | 'sticker' | 'transform' | 'crop' | 'effects' | 'colour' | 'audio' | 'speed' | 'transition';

/** The sections shown for a clip, in order, each with whether it starts open. */
export function sectionsFor(i: Inspected): { readonly id: SectionId; readonly open: boolean }[] {
  const c = i.clip;
  const out: { id: SectionId; open: boolean }[] = [];
  if (c.text) out.push({ id: 'text', open: true });
  if (c.shape) out.push({ id: 'shape', open: true });
  if (c.sticker) out.push({ id: 'sticker', open: true });
  if (i.visual) out.push({ id: 'transform', open: true });
  const graphic = c.text || c.colour !== undefined || c.shape || c.sticker || c.adjustment;
  if (i.visual && !graphic) out.push({ id: 'crop', open: false });
  if (i.visual) out.push({ id: 'effects', open: true });
  if (i.visual && !c.text) out.push({ id: 'colour', open: true });
  if (i.sound) out.push({ id: 'audio', open: true });
  if (c.assetId !== undefined) out.push({ id: 'speed', open: c.speed !== 1 || c.reverse });
  if (i.track.main && i.index > 0) out.push({ id: 'transition', open: c.transitionIn !== undefined });
  return out;
}

/**
 * One edit over every selected clip that still exists, so that a change to several clips is one
 * undo step. A clip for which `change` answers null is left as it is; the first refusal refuses all.
 */
export function onSelection(selection: readonly string[], change: (clip: Clip, project: Project) => ClipFields | null): EditFunction {
  return (project) => {
    let p = project;
    for (const id of selection) {
      const place = findClip(p, id);
      if (!place) continue;
      const fields = change(place.clip, p);
      if (fields === null) continue;
      const next = changeClip(p, { clipId: id, fields });
      if (next instanceof EditError) return next;
      p = next;
    }
    return p;
  };
}

/** Each selected clip that still exists run through an edit of one clip. */
export function eachSelected(selection: readonly string[], edit: (project: Project, clip: Clip) => Project | EditError | null): EditFunction {
  return (project) => {
    let p = project;
    for (const id of selection) {
      const place = findClip(p, id);
      if (!place) continue;
      const next = edit(p, place.clip);
      if (next === null) continue;
      if (next instanceof EditError) return next;
      p = next;
    }
    return p;
  };
}

export type Animated = 'x' | 'y' | 'scale' | 'rotation' | 'opacity' | 'volume' | 'brightness' | 'contrast' | 'saturation' | 'blur';

/** The clip fields that hold a parameter's value when it has no keyframes. */
export function baseFields(clip: Clip, param: Animated, value: number): ClipFields {
  switch (param) {
    case 'x':
    case 'y':
    case 'scale':
    case 'rotation':
    case 'opacity':
      return { transform: { ...clip.transform, [param]: value } };
    case 'volume':
      return { volume: value };
    case 'brightness':
    case 'contrast':
    case 'saturation':
    case 'blur':
      return { colourAdjust: { ...clip.colourAdjust, [param]: value } };
    default: {
      const never: never = param;
      return never;
    }
  }
}

export interface KeyState {
  readonly value: number;
  /** The clip's own time the slider works at. */
  readonly u: number;
  readonly keyed: boolean;
  readonly current: Keyframe | undefined;
  readonly prev: Keyframe | undefined;
  readonly next: Keyframe | undefined;
}

export function keyState(project: Project, clip: Clip, param: Animated, playhead: number): KeyState {
  const keys = Object.hasOwn(clip.keyframes, param) ? clip.keyframes[param]! : [];
  const fps = project.settings.fps;
  const half = frameLength(fps) / 2;
  const offset = playhead - clip.start;
  // With keys the slider edits a key, and keys sit on frames: the time is taken to the nearest one.
  const raw = keys.length > 0 ? snap(offset, fps) : offset;
  const u = Math.min(clip.duration, Math.max(0, raw));
  let prev: Keyframe | undefined;
  let next: Keyframe | undefined;
  for (const k of keys) {
    if (k.t < u - half) prev = k;
    else if (k.t > u + half && next === undefined) next = k;
  }
  return {
    value: valueAt(clip, param, u),
    u,
    keyed: keys.length > 0,
    current: keys.find((k) => Math.abs(k.t - u) < half),
    prev,
    next,
  };
}

/** Moving a keyframed slider: a key at the playhead on the inspected clip, or the base value on the selection. */
export function moveAnimated(
  clip: Clip,
  selection: readonly string[],
  param: Animated,
  state: KeyState,
  value: number,
): { readonly edit: EditFunction; readonly key: string } {
  if (state.keyed) {
    return { edit: (p) => addKeyframe(p, { clipId: clip.id, param, time: state.u, value }), key: `kf:${clip.id}:${param}` };
  }
  return { edit: onSelection(selection, (c) => baseFields(c, param, value)), key: `prop:${param}` };
}

export function toggleKey(clip: Clip, param: Animated, state: KeyState): { readonly edit: EditFunction; readonly label: string } {
  if (state.current) {
    const t = state.current.t;
    return { edit: (p) => removeKeyframe(p, { clipId: clip.id, param, time: t }), label: 'Remove keyframe' };
  }
  return { edit: (p) => addKeyframe(p, { clipId: clip.id, param, time: state.u, value: state.value }), label: 'Add keyframe' };
}

/** The engine's effect lookups built from the picture and sound catalogues. */
export const pictureLookup: EffectLookup = (kind) => {
  const def = fx.pictureEffect(kind);
  return def && { name: def.name, helper: def.helper, complete: (params) => fx.normaliseParams(def.params, params) };
};

export const soundLookup: EffectLookup = (kind) => {
  const def = sound.soundEffect(kind);
  return def && { name: def.name, helper: def.helper, complete: (params) => fx.normaliseParams(def.params, params) };
};

const COLOUR_FORM = 'Colours look like #38BDF8.';

/** The project's background colour; only "#RRGGBB" is kept, as the export hands it to ffmpeg. */
export function setBackground(project: Project, colour: string): Project | EditError {
  if (!isHexColour(colour)) return new EditError(COLOUR_FORM);
  const background = colour.toUpperCase();
  if (project.settings.background === background) return project;
  return { ...project, settings: { ...project.settings, background } };
}

export function hasTime(project: Project, clip: Clip): boolean {
  return hasMediaTime(clip, findAsset(project, clip.assetId));
}

// ---- section open state -------------------------------------------------------

export const OPEN_KEY = 'mirvane.inspector.open';

export function readOpen(storage: KeyValueStorage | undefined): Record<string, boolean> {
  try {
    const raw: unknown = JSON.parse(readItem(storage, OPEN_KEY) ?? '{}');
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return {};
    return Object.fromEntries(Object.entries(raw).filter((e): e is [string, boolean] => typeof e[1] === 'boolean'));
  } catch {
    return {};
  }
}

export function writeOpen(storage: KeyValueStorage | undefined, open: Readonly<Record<string, boolean>>): void {
  writeItem(storage, OPEN_KEY, JSON.stringify(open));
}

// ---- effect presets -----------------------------------------------------------

export const PRESETS_KEY = 'mirvane.effectPresets';

export interface EffectPreset {
  readonly name: string;
  readonly params: Readonly<Record<string, fx.ParamValue>>;
}

export type PresetBook = Readonly<Record<string, readonly EffectPreset[]>>;

export function readPresets(storage: KeyValueStorage | undefined): PresetBook {
  try {
    const raw: unknown = JSON.parse(readItem(storage, PRESETS_KEY) ?? '{}');
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return {};
    const out: Record<string, EffectPreset[]> = {};
    for (const [kind, list] of Object.entries(raw)) {
      if (!Array.isArray(list)) continue;
      out[kind] = list.filter(
        (p): p is EffectPreset =>
          typeof p === 'object' && p !== null && typeof p.name === 'string' && typeof p.params === 'object' && p.params !== null && !Array.isArray(p.params),
      );
    }
    return out;
  } catch {
    return {};
  }
}

/** The name trimmed and cut to 60 characters; a preset of the same name in any case is replaced; sorted by name. */
export function savePreset(book: PresetBook, kind: string, name: string, params: EffectPreset['params']): PresetBook {
  const clean = name.trim().slice(0, 60);
  if (clean === '') return book;
  const lower = clean.toLowerCase();
  const list = (Object.hasOwn(book, kind) ? book[kind]! : []).filter((p) => p.name.toLowerCase() !== lower);
  list.push({ name: clean, params });
  list.sort((a, b) => a.name.localeCompare(b.name));
  return { ...book, [kind]: list };
}

export function deletePreset(book: PresetBook, kind: string, name: string): PresetBook {
  const list = Object.hasOwn(book, kind) ? book[kind]! : [];
  return { ...book, [kind]: list.filter((p) => p.name !== name) };
}

export function writePresets(storage: KeyValueStorage | undefined, book: PresetBook): void {
  writeItem(storage, PRESETS_KEY, JSON.stringify(book));
}

// ---- reordering effects by their grips ---------------------------------------

export const ROW_GAP = 4;
export const ROW_HEIGHT = 36;

/**
 * Where a lifted row lands: the first row whose centre (rows after the lifted one counted half the
 * lifted row's height lower) lies below the lifted row's moved centre, else the last place. The
 * answer is the index in the list with the lifted row taken out and put back there.
 */
export function reorderTarget(heights: readonly number[], from: number, dy: number): number {
  const h = heights.map((v) => (v > 0 ? v : ROW_HEIGHT));
  const tops: number[] = [];
  let y = 0;
  for (const v of h) {
    tops.push(y);
    y += v + ROW_GAP;
  }
  const lifted = h[from] ?? ROW_HEIGHT;
  const moved = (tops[from] ?? 0) + lifted / 2 + dy;
  for (let j = 0; j < h.length; j++) {
    const centre = tops[j]! + h[j]! / 2 + (j > from ? lifted / 2 : 0);
    if (centre > moved) return j > from ? j - 1 : j;
  }
  return h.length - 1;
}

/** How far each row is drawn off its place while one is dragged to `to`. */
export function rowShift(index: number, from: number, to: number, liftedHeight: number): number {
  const step = liftedHeight + ROW_GAP;
  if (from < to && index > from && index <= to) return -step;
  if (to < from && index >= to && index < from) return step;
  return 0;
}

/** How far above or below a stack an effect may be released and still land in it. */
export const DROP_REACH_PX = 8;

/** Whether a point is within a stack's box, or no more than the reach above or below it. */
export function withinDropReach(box: Pick<DOMRect, 'left' | 'right' | 'top' | 'bottom'>, x: number, y: number): boolean {
  return x >= box.left && x <= box.right && y >= box.top - DROP_REACH_PX && y <= box.bottom + DROP_REACH_PX;
}

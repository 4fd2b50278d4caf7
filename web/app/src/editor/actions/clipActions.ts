// The editor's actions on the selected clips and at the playhead. Each is one edit through the
// store's apply function with its undo label, so refusals show as error notices and the project
// stays as it was.
import {
  EditError,
  addAdjustment,
  addMarker,
  addShape,
  addSticker,
  addText,
  changeClip,
  cut,
  deleteClips,
  detachSound,
  duplicate,
  findClip,
  freezeFrame,
  move,
  setReverse,
  setSpeed,
  setTransition,
  transitions,
  trimToPlayhead,
  type ClipFields,
  type Clip,
  type EditResult,
  type Params,
  type Project,
  type ShapeKind,
  type TextStyle,
} from '@mirvane/engine';
import { copySelection, cutSelection, paste, pasteAttributes, clipboard as pageClipboard, type Clipboard } from './clipboard';
import { envOf, type ActionDeps } from './deps';
import { eachClip, newClipIds } from './edits';

const existing = (project: Project, ids: readonly string[]) => ids.filter((id) => findClip(project, id) !== undefined);

/** Runs an edit that adds clips and selects what it added. */
function addAndSelect(deps: ActionDeps, edit: (p: Project) => EditResult<Project>, label: string): boolean {
  let added: string[] = [];
  const changed = deps.editor.apply((p) => {
    const next = edit(p);
    if (!(next instanceof EditError)) added = newClipIds(p, next);
    return next;
  }, label);
  if (changed) deps.editor.select(added);
  return changed;
}

const knownTransition = (kind: string) => transitions.transition(kind) !== undefined;

export function splitAtPlayhead(deps: ActionDeps): boolean {
  const { selection, playhead } = deps.editor.get();
  const clipIds = selection.length > 0 ? selection : undefined;
  return deps.editor.apply((p) => cut(p, clipIds ? { time: playhead, clipIds } : { time: playhead }, envOf(deps)), 'Split');
}

export function blade(deps: ActionDeps, clipId: string, time: number): boolean {
  return deps.editor.apply((p) => cut(p, { time, clipIds: [clipId] }, envOf(deps)), 'Blade');
}

export function deleteSelection(deps: ActionDeps, ripple: boolean): boolean {
  const { selection } = deps.editor.get();
  if (selection.length === 0) return false;
  const changed = deps.editor.apply((p) => deleteClips(p, { clipIds: existing(p, selection), ripple }, envOf(deps)), ripple ? 'Ripple delete' : 'Delete');
  if (changed) deps.editor.select([]);
  return changed;
}

export function duplicateSelection(deps: ActionDeps): boolean {
  const { selection } = deps.editor.get();
  if (selection.length === 0) return false;
  return deps.editor.apply((p) => duplicate(p, { clipIds: existing(p, selection) }, envOf(deps)), 'Duplicate');
}

export function addMarkerAtPlayhead(deps: ActionDeps): boolean {
  const { playhead } = deps.editor.get();
  return deps.editor.apply((p) => addMarker(p, { time: playhead }, envOf(deps)), 'Add marker');
}

/** The clip under the playhead on an unlocked shown track: the first one not on a sound track, else the first one. */
export function clipToTrim(project: Project, time: number): string | undefined {
  let fallback: string | undefined;
  for (const track of project.tracks) {
    if (track.locked || track.hidden) continue;
    for (const c of track.clips) {
      if (!(c.start <= time && time < c.start + c.duration)) continue;
      if (track.kind !== 'audio') return c.id;
      fallback ??= c.id;
    }
  }
  return fallback;
}

export function trimSideToPlayhead(deps: ActionDeps, side: 'start' | 'end'): boolean {
  const { playhead } = deps.editor.get();
  return deps.editor.apply((p) => {
    const clipId = clipToTrim(p, playhead);
    if (clipId === undefined) return new EditError('There is nothing to trim here.');
    return trimToPlayhead(p, { time: playhead, side, clipId }, envOf(deps));
  }, side === 'start' ? 'Trim start' : 'Trim end');
}

export function applyToSelection(deps: ActionDeps, patch: ClipFields | ((clip: Clip) => ClipFields), label: string, key?: string): boolean {
  const { selection } = deps.editor.get();
  if (selection.length === 0) return false;
  return deps.editor.apply(
    (p) =>
      eachClip(p, existing(p, selection), (q, id) => {
        const clip = findClip(q, id)!.clip;
        return changeClip(q, { clipId: id, fields: typeof patch === 'function' ? patch(clip) : patch }, envOf(deps));
      }),
    label,
    key,
  );
}

export function setSelectionSpeed(deps: ActionDeps, speed: number, keepPitch?: boolean): boolean {
  const { selection } = deps.editor.get();
  if (selection.length === 0) return false;
  return deps.editor.apply(
    (p) => eachClip(p, existing(p, selection), (q, clipId) => setSpeed(q, keepPitch === undefined ? { clipId, speed } : { clipId, speed, keepPitch }, envOf(deps))),
    'Speed',
    'speed',
  );
}

export function setSelectionReverse(deps: ActionDeps, on: boolean): boolean {
  const { selection } = deps.editor.get();
  if (selection.length === 0) return false;
  return deps.editor.apply((p) => eachClip(p, existing(p, selection), (q, clipId) => setReverse(q, { clipId, on }, envOf(deps))), on ? 'Reverse' : 'Play forwards');
}

export function freezeAtPlayhead(deps: ActionDeps): boolean {
  const { selection, playhead, project } = deps.editor.get();
  if (!project || selection.length === 0) return false;
  const clip = findClip(project, selection[0]!)?.clip;
  if (!clip || !(clip.start <= playhead && playhead < clip.start + clip.duration)) {
    deps.toast('Put the playhead over a clip to freeze a frame.');
    return false;
  }
  return deps.editor.apply((p) => freezeFrame(p, { clipId: clip.id, time: playhead }, envOf(deps)), 'Freeze frame');
}

export function detachSelectionAudio(deps: ActionDeps): boolean {
  const { selection } = deps.editor.get();
  if (selection.length === 0) return false;
  return deps.editor.apply((p) => eachClip(p, existing(p, selection), (q, clipId) => detachSound(q, { clipId }, envOf(deps))), 'Detach audio');
}

export function setSelectionTransition(deps: ActionDeps, kind: string | null, duration?: number, params?: Params): boolean {
  const { selection } = deps.editor.get();
  if (selection.length === 0) {
    deps.toast('Select a clip on the main track first.');
    return false;
  }
  const length = duration ?? deps.prefs().transitionSeconds;
  const env = envOf(deps);
  const set = (q: Project, clipId: string) =>
    setTransition(q, kind === null ? { clipId } : { clipId, transition: params === undefined ? { kind, duration: length } : { kind, duration: length, params } }, knownTransition, env);
  // Every selected clip gets the transition. A clip that cannot take one (the first clip of the main
  // track, a clip on another track) is passed over when another selected clip takes it, so that a
  // whole selection can be joined in one go; when none can, the first refusal is the answer.
  return deps.editor.apply((p) => {
    let current = p;
    let refusal: EditError | null = null;
    for (const clipId of existing(p, selection)) {
      const next = set(current, clipId);
      if (next instanceof EditError) refusal ??= next;
      else current = next;
    }
    return current === p && refusal !== null ? refusal : current;
  }, kind === null ? 'Remove transition' : 'Add transition');
}

const playheadOr = (deps: ActionDeps, time?: number) => time ?? deps.editor.get().playhead;

export function addStickerClip(deps: ActionDeps, sticker: { readonly set: string; readonly stickerId: string; readonly name: string }, time?: number): boolean {
  const at = playheadOr(deps, time);
  return addAndSelect(deps, (p) => addSticker(p, { set: sticker.set, stickerId: sticker.stickerId, name: sticker.name, time: at }, envOf(deps)), `Add ${sticker.name.toLowerCase()}`);
}

export function addShapeClip(deps: ActionDeps, kind: ShapeKind, name: string, time?: number): boolean {
  const at = playheadOr(deps, time);
  return addAndSelect(
    deps,
    (p) => {
      const added = addShape(p, { kind, time: at }, envOf(deps));
      if (added instanceof EditError) return added;
      const id = newClipIds(p, added)[0];
      return id === undefined ? added : changeClip(added, { clipId: id, fields: { name } }, envOf(deps));
    },
    `Add ${name.toLowerCase()}`,
  );
}

export function addTextClip(deps: ActionDeps, text: string, style?: Partial<TextStyle>, time?: number, duration?: number): boolean {
  const at = playheadOr(deps, time);
  const length = duration ?? deps.prefs().textSeconds;
  return addAndSelect(deps, (p) => addText(p, style === undefined ? { time: at, duration: length, text } : { time: at, duration: length, text, style }, envOf(deps)), 'Add text');
}

export function addAdjustmentLayer(deps: ActionDeps): boolean {
  const at = deps.editor.get().playhead;
  return deps.editor.apply((p) => addAdjustment(p, { time: at }, envOf(deps)), 'Add adjustment layer');
}

export function selectAll(deps: ActionDeps): void {
  const project = deps.editor.get().project;
  if (!project) return;
  deps.editor.select(project.tracks.filter((t) => !t.locked).flatMap((t) => t.clips.map((c) => c.id)));
}

/** The first selected clip's speed, 1 when none can be read. */
function firstSpeed(deps: ActionDeps): number {
  const { project, selection } = deps.editor.get();
  const clip = project && selection.length > 0 ? findClip(project, selection[0]!)?.clip : undefined;
  return clip?.speed ?? 1;
}


const COLOUR_ZEROES = ['exposure', 'brightness', 'contrast', 'saturation', 'temperature', 'tint', 'highlights', 'shadows', 'vignette', 'sharpen', 'blur'] as const;
const MOTION_KEYS = ['x', 'y', 'scale', 'rotation', 'opacity'] as const;

export function resetColourFields(clip: Clip): ClipFields {
  const colourAdjust = { ...clip.colourAdjust };
  for (const k of COLOUR_ZEROES) colourAdjust[k] = 0;
  delete colourAdjust.look;
  return { colourAdjust, grade: undefined };
}

export function resetTransformFields(clip: Clip): ClipFields {
  const keyframes = { ...clip.keyframes };
  for (const k of MOTION_KEYS) delete keyframes[k];
  return { transform: { ...clip.transform, x: 0, y: 0, scale: 1, rotation: 0, opacity: 1 }, keyframes };
}

export function fadeFields(clip: Clip): ClipFields {
  const fade = Math.min(0.5, clip.duration / 4);
  return { fadeIn: fade, fadeOut: fade };
}

export const MAIN_NUDGE_REFUSED = 'Clips on the main track stay end to end: drag one past its neighbour to change their order.';
export const START_NUDGE_REFUSED = 'That clip is already at the start.';

/**
 * Moves the selected clips earlier (-1) or later (1) by one frame of the project's rate or by one
 * second, as one step to undo; a clip never goes before the start. A main-track clip moves only
 * when the step carries it nearer the slot past its neighbour than its own (the main track has no
 * gaps to move into); when no selected clip moves, a notice says why instead of nothing happening.
 */
export function nudgeSelection(deps: ActionDeps, by: 'frame' | 'second', direction: 1 | -1): boolean {
  const { project, selection } = deps.editor.get();
  if (!project) return false;
  const ids = existing(project, selection);
  if (ids.length === 0) return false;
  const { num, den } = project.settings.fps;
  const delta = direction * (by === 'frame' ? den / num : 1);
  let stuck: string | null = null;
  const moved = deps.editor.apply((p) => {
    const result = move(p, { clipIds: ids, delta }, envOf(deps));
    if (result instanceof EditError) return result;
    const places = ids.map((id) => [findClip(p, id), findClip(result, id)] as const);
    if (places.some(([was, now]) => !was || !now || was.clip.start !== now.clip.start || was.track.id !== now.track.id)) return result;
    stuck = places.some(([was]) => was?.track.main && was.track.kind === 'video') ? MAIN_NUDGE_REFUSED : START_NUDGE_REFUSED;
    return p;
  }, 'Move');
  if (stuck !== null) deps.toast(stuck);
  return moved;
}

export type Handler = () => void;

/** The bodies of the clip commands, keyed by command id, for the command registry to call. */
export function clipActionHandlers(deps: ActionDeps, board: Clipboard = pageClipboard): Readonly<Record<string, Handler>> {
  return {
    'edit.cut': () => void cutSelection(deps, board),
    'edit.copy': () => void copySelection(deps, board),
    'edit.paste': () => void paste(deps, board),
    'edit.pasteAttributes': () => void pasteAttributes(deps, undefined, board),
    'edit.split': () => void splitAtPlayhead(deps),
    'edit.duplicate': () => void duplicateSelection(deps),
    'edit.delete': () => void deleteSelection(deps, false),
    'edit.rippleDelete': () => void deleteSelection(deps, true),
    'edit.selectAll': () => selectAll(deps),
    'edit.deselect': () => {
      deps.editor.select([]);
      deps.editor.setView({ tool: 'select', paletteOpen: false });
    },
    'edit.trimStart': () => void trimSideToPlayhead(deps, 'start'),
    'edit.trimEnd': () => void trimSideToPlayhead(deps, 'end'),
    'edit.freeze': () => void freezeAtPlayhead(deps),
    'edit.detachAudio': () => void detachSelectionAudio(deps),
    'edit.reverse': () => {
      const { project, selection } = deps.editor.get();
      const clip = project && selection.length > 0 ? findClip(project, selection[0]!)?.clip : undefined;
      if (clip) setSelectionReverse(deps, !clip.reverse);
    },
    'edit.dissolve': () => void setSelectionTransition(deps, 'cross-dissolve'),
    'clip.speedUp': () => void setSelectionSpeed(deps, Math.min(16, firstSpeed(deps) * 2)),
    'clip.slowDown': () => void setSelectionSpeed(deps, Math.max(0.1, firstSpeed(deps) / 2)),
    'clip.normalSpeed': () => void setSelectionSpeed(deps, 1),
    'clip.resetColour': () => void applyToSelection(deps, resetColourFields, 'Reset colour'),
    'clip.resetTransform': () => void applyToSelection(deps, resetTransformFields, 'Reset transform'),
    'clip.fadeInOut': () => void applyToSelection(deps, fadeFields, 'Fade in and out'),
    'clip.nudgeBack': () => void nudgeSelection(deps, 'frame', -1),
    'clip.nudgeForward': () => void nudgeSelection(deps, 'frame', 1),
    'clip.nudgeBackSecond': () => void nudgeSelection(deps, 'second', -1),
    'clip.nudgeForwardSecond': () => void nudgeSelection(deps, 'second', 1),
    'mark.marker': () => void addMarkerAtPlayhead(deps),
    'add.title': () => void addTextClip(deps, 'Your title', { size: 120, weight: 800 }),
    'gfx.text': () => void addTextClip(deps, 'Your text'),
    'gfx.rect': () => void addShapeClip(deps, 'roundRect', 'Rectangle'),
    'gfx.ellipse': () => void addShapeClip(deps, 'ellipse', 'Ellipse'),
    'gfx.arrow': () => void addShapeClip(deps, 'arrow', 'Arrow'),
    'gfx.speech': () => void addShapeClip(deps, 'speech', 'Speech bubble'),
    'gfx.adjustment': () => void addAdjustmentLayer(deps),
  };
}

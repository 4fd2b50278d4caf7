// Pointer gestures on clips as pure functions: what a press selects, which edit a press starts,
// and the project each step of a drag shows. A drag computes every step from the project as it
// was at the press, shows it without touching the undo history, and records one step on release.
import {
  EditError,
  findClip,
  move,
  moveShift,
  roll,
  slide,
  slip,
  trimEnd,
  trimStart,
  type EngineEnv,
  type Project,
  type Track,
} from '@mirvane/engine';
import type { EditorStore } from '../../store/editor';
import type { Edge } from './geometry';
import { makeSnapper, type Snapper } from './snapping';
import type { ToolId } from './tools';

export type EditMode = 'move' | 'trim-start' | 'trim-end' | 'roll' | 'slip' | 'slide';

export const MODE_LABELS = {
  move: 'Move',
  'trim-start': 'Trim',
  'trim-end': 'Trim',
  roll: 'Roll',
  slip: 'Slip',
  slide: 'Slide',
} as const satisfies Record<EditMode, string>;

const TOUCH = 0.001;

/** The clip on the same track that touches the given edge of the clip, if any. */
export function edgeNeighbour(project: Project, clipId: string, edge: 'start' | 'end'): string | undefined {
  const place = findClip(project, clipId);
  if (!place) return undefined;
  const c = place.clip;
  const at = edge === 'start' ? c.start : c.start + c.duration;
  const other = place.track.clips.find((o) => o !== c && Math.abs((edge === 'start' ? o.start + o.duration : o.start) - at) <= TOUCH);
  return other?.id;
}

export interface PressedEdit {
  readonly mode: EditMode;
  readonly neighbourId?: string;
  readonly ripple: boolean;
}

export function pressedEdit(project: Project, clipId: string, edge: Edge, tool: ToolId, alt: boolean): PressedEdit {
  const ripple = tool === 'ripple';
  if (edge !== 'body') {
    const neighbourId = edgeNeighbour(project, clipId, edge);
    if (tool === 'roll' && neighbourId !== undefined) return { mode: 'roll', neighbourId, ripple };
    return { mode: edge === 'start' ? 'trim-start' : 'trim-end', ripple };
  }
  if (tool === 'slip') return { mode: alt ? 'slide' : 'slip', ripple };
  if (tool === 'slide') return { mode: alt ? 'slip' : 'slide', ripple };
  return { mode: 'move', ripple };
}

/** The ids plus every clip linked to one of them and the clip each of them is linked to. */
export function withLinks(project: Project, ids: readonly string[]): string[] {
  const set = new Set(ids);
  for (const id of ids) {
    const target = findClip(project, id)?.clip.linkedTo;
    if (target !== undefined) set.add(target);
  }
  for (const t of project.tracks) for (const c of t.clips) if (c.linkedTo !== undefined && set.has(c.linkedTo)) set.add(c.id);
  return [...set];
}

/** The selection after a press on a clip with the select-like tools. */
export function pressSelection(project: Project, selection: readonly string[], clipId: string, options: { readonly toggle: boolean; readonly linking: boolean }): readonly string[] {
  const pressed = options.linking ? withLinks(project, [clipId]) : [clipId];
  if (options.toggle) {
    const flip = new Set(pressed);
    return [...selection.filter((id) => !flip.has(id)), ...pressed.filter((id) => !selection.includes(id))];
  }
  return selection.includes(clipId) ? selection : pressed;
}

/** Every clip starting at or after the pressed one, on its track or on every track; locked tracks left out. */
export function trackSelection(project: Project, clipId: string, allTracks: boolean): readonly string[] {
  const place = findClip(project, clipId);
  if (!place) return [];
  const from = place.clip.start - 1e-6;
  const tracks = allTracks ? project.tracks : [place.track];
  return tracks.filter((t) => !t.locked).flatMap((t) => t.clips.filter((c) => c.start >= from).map((c) => c.id));
}

/** Whether a pointer that has moved this far has begun the drag. */
export function dragBegan(mode: EditMode, dx: number, dy: number): boolean {
  if (Math.abs(dx) < 4 && Math.abs(dy) < 4) return false;
  return mode === 'move' || Math.abs(dx) >= 3;
}

/** A move may change track to the lane under the pointer when it is free and takes that kind of clip. */
export function moveTarget(from: Track, lane: Track | undefined): Track | undefined {
  if (!lane || lane.id === from.id || lane.locked) return undefined;
  const trades = lane.kind === from.kind || (lane.kind !== 'audio' && from.kind !== 'audio');
  return trades ? lane : undefined;
}

export interface DragSession {
  /** The project at the press; every step starts again from it. */
  readonly base: Project;
  readonly clipId: string;
  readonly edit: PressedEdit;
  readonly selection: readonly string[];
  readonly zoom: number;
  readonly snapping: boolean;
  readonly playhead: number;
  readonly env: EngineEnv;
}

export interface DragStep {
  /** The project to show, or the refusal of this step. */
  readonly result: Project | EditError;
  /** The snap target in use, for the snap line. */
  readonly snapAt: number | null;
  /**
   * For a move, the time the move shifts the clips by, worked out by the move itself: lifted clips
   * are drawn by it, and the main track takes them in at the slot nearest where they are drawn.
   */
  readonly delta?: number;
}

/**
 * Every step of a drag snaps against the same base project, so its targets are gathered once per
 * drag and set of exclusions rather than on every pointer move.
 */
const snappers = new WeakMap<DragSession, Map<string, Snapper>>();

function sessionSnapper(session: DragSession, exclude: ReadonlySet<string>): Snapper {
  const key = [...exclude].sort().join('\n');
  let byKey = snappers.get(session);
  if (!byKey) snappers.set(session, (byKey = new Map()));
  let snapper = byKey.get(key);
  if (!snapper) {
    snapper = makeSnapper(session.base, { on: session.snapping, zoom: session.zoom, playhead: session.playhead, exclude });
    byKey.set(key, snapper);
  }
  return snapper;
}

/** The project one drag step shows: `dx` pixels from the press, over the lane of `laneTrackId`. */
export function dragStep(session: DragSession, dx: number, laneTrackId: string | null): DragStep {
  const { base, clipId, edit, env } = session;
  const place = findClip(base, clipId);
  if (!place) return { result: new EditError('That clip is not on the timeline any more.'), snapAt: null };
  const clip = place.clip;
  const d = dx / session.zoom;
  const snapper = (exclude: ReadonlySet<string>) => sessionSnapper(session, exclude);
  switch (edit.mode) {
    case 'move': {
      const snap = snapper(new Set(session.selection));
      const start = clip.start + d;
      const end = clip.start + clip.duration + d;
      const s = snap(start);
      const e = snap(end);
      const useEnd = e.snapped && (!s.snapped || Math.abs(e.t - end) < Math.abs(s.t - start));
      const offset = useEnd ? e.t - (clip.start + clip.duration) : s.snapped ? s.t - clip.start : d;
      const snapAt = useEnd ? e.t : s.snapped ? s.t : null;
      const lane = laneTrackId === null ? undefined : base.tracks.find((t) => t.id === laneTrackId);
      const target = moveTarget(place.track, lane);
      const params = { clipIds: session.selection, delta: Math.max(-clip.start, offset) };
      const result = move(base, target ? { ...params, trackId: target.id } : params, env);
      return { result, snapAt, delta: moveShift(base, params, env) };
    }
    case 'trim-start':
    case 'trim-end': {
      const edgeTime = edit.mode === 'trim-start' ? clip.start : clip.start + clip.duration;
      const s = snapper(new Set([clipId]))(edgeTime + d);
      const params = { clipId, time: s.t, ripple: edit.ripple };
      return { result: edit.mode === 'trim-start' ? trimStart(base, params, env) : trimEnd(base, params, env), snapAt: s.snapped ? s.t : null };
    }
    case 'roll': {
      const other = edit.neighbourId!;
      const otherClip = findClip(base, other)?.clip;
      if (!otherClip) return { result: new EditError('That clip is not on the timeline any more.'), snapAt: null };
      const leftFirst = otherClip.start < clip.start;
      const [leftId, rightId] = leftFirst ? [other, clipId] : [clipId, other];
      const edgeTime = leftFirst ? clip.start : clip.start + clip.duration;
      const s = snapper(new Set([clipId, other]))(edgeTime + d);
      return { result: roll(base, { leftId, rightId, time: s.t }, env), snapAt: s.snapped ? s.t : null };
    }
    case 'slip':
      return { result: slip(base, { clipId, delta: -d * clip.speed }, env), snapAt: null };
    case 'slide':
      return { result: slide(base, { clipId, delta: d }, env), snapAt: null };
    default: {
      const never: never = edit.mode;
      return never;
    }
  }
}

/**
 * One drag of a clip against the editor store: steps replace the shown project, refusals keep the
 * last good one, and release records the last good one as a single undo step. The history must
 * stay as it was at the press: an undo, a redo or another edit during the drag ends it there, and
 * nothing of it is shown or recorded afterwards (its steps were computed from a project that is
 * no longer the present one). A rewrite of the history (an import completing its clips) is not
 * such a change: the drag goes on from the rewritten project, so neither the drag nor the import
 * is lost. A cancelled drag shows the project as it was at the press.
 */
export function startClipDrag(editor: EditorStore, startSession: DragSession) {
  let session = startSession;
  let began = false;
  let ended = false;
  let last: Project = session.base;
  let snapAt: number | null = null;
  let delta: number | null = null;
  let rev = editor.get().rev;
  let lastStep: { readonly dx: number; readonly laneTrackId: string | null } | null = null;
  const show = (dx: number, laneTrackId: string | null) => {
    const step = dragStep(session, dx, laneTrackId);
    snapAt = step.snapAt;
    delta = step.delta ?? null;
    if (!(step.result instanceof EditError) && step.result !== last) {
      last = step.result;
      editor.replaceProject(last);
    }
  };
  const overtaken = () => {
    if (ended) return true;
    const s = editor.get();
    if (s.rev === rev) return false;
    const rewritten = editor.latest(session.base);
    if (rewritten === session.base || s.project !== rewritten) {
      ended = true;
      return true;
    }
    // The press's project was rewritten and is still the present one: start again from it.
    session = { ...session, base: rewritten };
    rev = s.rev;
    last = rewritten;
    if (began && lastStep) show(lastStep.dx, lastStep.laneTrackId);
    return false;
  };
  return {
    /** Applies a pointer position; answers whether the drag has begun (and is still going). */
    step(dx: number, dy: number, laneTrackId: string | null): boolean {
      if (overtaken()) return false;
      if (!began && !dragBegan(session.edit.mode, dx, dy)) return false;
      began = true;
      lastStep = { dx, laneTrackId };
      show(dx, laneTrackId);
      return true;
    },
    get snapAt(): number | null {
      return snapAt;
    },
    /** The snapped time of the last move step, or null before one. */
    get delta(): number | null {
      return delta;
    },
    get began(): boolean {
      return began;
    },
    /** Ends the drag; answers whether it had begun and was committed. */
    release(): boolean {
      if (overtaken() || !began) return false;
      ended = true;
      editor.commit(last, MODE_LABELS[session.edit.mode]);
      return true;
    },
    /** Ends the drag without an edit: the project shows as it was at the press. */
    cancel(): void {
      if (overtaken()) return;
      ended = true;
      if (began) editor.replaceProject(session.base);
    },
  };
}

export type ClipDrag = ReturnType<typeof startClipDrag>;

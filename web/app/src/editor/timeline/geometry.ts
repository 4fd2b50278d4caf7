// The timeline's layout as numbers: lanes, time and pixels, zoom, the ruler's ticks and labels.
// Nothing in this file may read editor state; callers pass what they have.
import { projectDuration, type Project, type Track } from '@mirvane/engine';
import type { Workspace } from '../../store/prefs';

export interface Lane {
  readonly track: Track;
  readonly top: number;
  readonly height: number;
}

export const MIN_ZOOM = 2;
export const MAX_ZOOM = 800;
export const HEADER_WIDTH = 176;
export const RULER_HEIGHT = 28;
/** The lane area's width when the timeline is not on screen. */
export const OFFSCREEN_WIDTH = 1100;

const isMain = (t: Track) => t.main && t.kind === 'video';

function laneHeight(track: Track, workspace: Workspace): number {
  const simple = workspace === 'rorivev';
  if (isMain(track)) return simple ? 86 : 64;
  switch (track.kind) {
    case 'audio':
      return simple ? 34 : 50;
    case 'text':
      return simple ? 30 : 34;
    case 'video':
      return simple ? 30 : 50;
    default: {
      const never: never = track.kind;
      return never;
    }
  }
}

/**
 * Every track but sound first, then the sound tracks, each group in project order. `grow` names the
 * track whose lane holds extra keyframe rows, and how many.
 */
export function layoutLanes(project: Project, workspace: Workspace, grow?: { readonly trackId: string; readonly rows: number }): Lane[] {
  const ordered = [...project.tracks.filter((t) => t.kind !== 'audio'), ...project.tracks.filter((t) => t.kind === 'audio')];
  const simple = workspace === 'rorivev';
  let top = simple ? 10 : 6;
  return ordered.map((track) => {
    let height = laneHeight(track, workspace);
    if (!simple && grow && grow.trackId === track.id && grow.rows > 0) height += grow.rows * 18 + 2;
    const lane = { track, top, height };
    top += height + (simple || isMain(track) ? 8 : 3);
    return lane;
  });
}

export function contentHeight(lanes: readonly Lane[]): number {
  const last = lanes[lanes.length - 1];
  return last ? last.top + last.height + 24 : 200;
}

export function contentWidth(project: Project, zoom: number, visibleWidth: number): number {
  return Math.max(visibleWidth, (projectDuration(project) + 30) * zoom);
}

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function fitZoom(project: Project, laneWidth: number | null): number {
  const width = laneWidth ?? OFFSCREEN_WIDTH;
  return Math.min(400, Math.max(4, (width - 80) / Math.max(5, projectDuration(project))));
}

/** The zoom slider's position for a zoom, and back: zoom = 2 × 400^value. */
export const zoomToSlider = (zoom: number): number => Math.log(zoom / 2) / Math.log(400);
export const sliderToZoom = (value: number): number => 2 * 400 ** value;

export const timeToX = (t: number, zoom: number, scrollX: number): number => t * zoom - scrollX;

/** The time under a pointer, never before 0. */
export const pointerTime = (clientX: number, laneLeft: number, scrollX: number, zoom: number): number => Math.max(0, (clientX - laneLeft + scrollX) / zoom);

export function clampScroll(scrollX: number, contentW: number, visibleWidth: number): number {
  return Math.min(Math.max(0, contentW - visibleWidth + 40), Math.max(0, scrollX));
}

/** The scroll that keeps the time under the pointer where it is after a zoom change. */
export function zoomAbout(zoom: number, factor: number, pointerX: number, scrollX: number): { readonly zoom: number; readonly scrollX: number } {
  const next = clampZoom(zoom * factor);
  const t = (pointerX + scrollX) / zoom;
  return { zoom: next, scrollX: Math.max(0, t * next - pointerX) };
}

/** The span of time whose clips are drawn; it moves in chunks so scrolling inside one draws the same set. */
export function drawWindow(scrollX: number, visibleWidth: number, zoom: number): { readonly from: number; readonly to: number } {
  const chunk = Math.max(40, visibleWidth / 4);
  const x = Math.floor(scrollX / chunk) * chunk;
  return { from: x / zoom - 2, to: (x + visibleWidth + 2 * chunk) / zoom + 2 };
}

/** The lane whose band holds y, the band extended by `above` and `below` pixels. */
export function laneAt(lanes: readonly Lane[], y: number, above = 0, below = 0): Lane | undefined {
  return lanes.find((l) => y >= l.top - above && y < l.top + l.height + below);
}

export type Edge = 'start' | 'end' | 'body';

/** Which part of a clip a press at x (from the clip's left side) falls on. */
export function clipEdge(offsetX: number, width: number): Edge {
  const grab = Math.min(8, width / 4);
  if (offsetX <= grab) return 'start';
  if (offsetX >= width - grab) return 'end';
  return 'body';
}

const STEPS = [1 / 30, 1 / 10, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600];

export function rulerSteps(zoom: number): { readonly major: number; readonly minor: number } {
  const major = STEPS.find((s) => s * zoom >= 90) ?? 3600;
  const smaller = STEPS.filter((s) => s < major && s * zoom >= 12);
  return { major, minor: smaller.length > 0 ? smaller[smaller.length - 1]! : major };
}

export function isMajorTick(t: number, major: number): boolean {
  const r = t / major;
  return Math.abs(r - Math.round(r)) < 1e-6;
}

export function rulerLabel(time: number, major: number): string {
  const t = Math.round(time * 1000) / 1000;
  const m = Math.floor(t / 60);
  if (major < 1) {
    const two = major < 0.1;
    const s = (t - 60 * m).toFixed(two ? 2 : 1).padStart(two ? 5 : 4, '0');
    return `${m}:${s}`;
  }
  const s = String(Math.round(t - 60 * m) % 60).padStart(2, '0');
  const h = Math.floor(m / 60);
  return h > 0 ? `${h}:${String(m % 60).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export type WheelAction = { readonly kind: 'zoom'; readonly factor: number } | { readonly kind: 'scroll'; readonly dx: number } | null;

/** What a wheel event over the lanes does: zoom with Ctrl or Meta, scroll sideways when it leans that way or with Shift. */
export function wheelAction(e: Pick<WheelEvent, 'ctrlKey' | 'metaKey' | 'shiftKey' | 'deltaX' | 'deltaY'>): WheelAction {
  if (e.ctrlKey || e.metaKey) return { kind: 'zoom', factor: Math.exp(-e.deltaY * 0.01) };
  if (e.shiftKey) return { kind: 'scroll', dx: e.deltaY };
  if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) return { kind: 'scroll', dx: e.deltaX };
  return null;
}

/** The room beside a marker for its name; the name shows when there are at least 28 px. */
export function markerRoom(times: readonly number[], index: number, zoom: number): number {
  const next = times[index + 1];
  return next === undefined ? 160 : Math.min(160, (next - times[index]!) * zoom - 16);
}

/** Where the floating clip bar of the simple workspace sits: centred over the clip, kept inside the view. */
export function clipBarPlace(laneTop: number, laneHeight: number, clipStart: number, clipDuration: number, zoom: number, scrollX: number, visible: number): { readonly x: number; readonly y: number } {
  const centre = (clipStart + clipDuration / 2) * zoom;
  const x = Math.min(Math.max(centre, scrollX + 170), scrollX + visible - 170);
  const y = laneTop < 48 ? laneTop + laneHeight + 8 : laneTop - 48;
  return { x, y };
}

/**
 * The earlier beats when the new ones are the same, so that the ruler, which draws again whenever
 * its beats change, is not drawn again on every edit of a project whose beats stayed put.
 */
export function sameBeatsOr<T extends { readonly t: number; readonly downbeat: boolean }>(previous: readonly T[], next: readonly T[]): readonly T[] {
  if (previous.length !== next.length) return next;
  for (let i = 0; i < next.length; i++) if (previous[i]!.t !== next[i]!.t || previous[i]!.downbeat !== next[i]!.downbeat) return next;
  return previous;
}

/** The beats the ruler marks between two times: only downbeats when zoomed out below 12 px a second. */
export function rulerBeats<T extends { readonly t: number; readonly downbeat: boolean }>(beats: readonly T[], zoom: number, from: number, to: number): T[] {
  return beats.filter((b) => b.t >= from && b.t <= to && (zoom >= 12 || b.downbeat));
}

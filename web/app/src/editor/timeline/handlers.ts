// The bodies of the timeline's commands, keyed by command id, for the command registry to call.
import { addTrack, findMainTrack, projectDuration, type Project } from '@mirvane/engine';
import { envOf, type ActionDeps } from '../actions/deps';
import { placeOnTimeline } from '../dnd/placement';
import { clampZoom, fitZoom } from './geometry';
import { TOOLS } from './tools';

export const ZOOM_STEP = 1.4;

/** The lane area's horizontal scroll, as the page's element has it. */
export interface LaneScroll {
  readonly clientWidth: number;
  scrollLeft: number;
}

export interface TimelineDeps extends ActionDeps {
  /** The lane area's current width, or null when the timeline is not on screen. */
  readonly laneWidth?: () => number | null;
  /** The lane area, to scroll, or null when the timeline is not on screen. */
  readonly lanes?: () => LaneScroll | null;
}

/** Pixels kept between a revealed playhead and the edge of the lane area. */
const REVEAL_MARGIN = 40;

/**
 * The scroll that shows the time t: the scroll as it is when t is already in view, else one that
 * puts t 40 px inside the edge it was beyond.
 */
export function revealScroll(t: number, zoom: number, scrollX: number, width: number): number {
  const x = t * zoom - scrollX;
  if (x < 0) return Math.max(0, t * zoom - REVEAL_MARGIN);
  if (x > width - REVEAL_MARGIN) return Math.max(0, t * zoom - width + REVEAL_MARGIN);
  return scrollX;
}

export function zoomBy(deps: ActionDeps, factor: number): void {
  deps.editor.setView({ zoom: clampZoom(deps.editor.get().zoom * factor) });
}

/** Zooms so the whole project fits the lane area, and shows it from 0. */
export function zoomToFit(deps: TimelineDeps): void {
  const project = deps.editor.get().project;
  if (!project) return;
  deps.editor.setView({ zoom: fitZoom(project, deps.laneWidth?.() ?? null) });
  // The scroll was made for the old zoom: kept, it could show a stretch past the project's end.
  const lanes = deps.lanes?.();
  if (lanes) lanes.scrollLeft = 0;
}

/** Stops playback, moves the playhead to a time of the project and scrolls the lanes to show it. */
function goTo(deps: TimelineDeps, to: (project: Project) => number): void {
  const project = deps.editor.get().project;
  if (!project) return;
  deps.editor.setView({ playing: false });
  deps.editor.seek(to(project));
  const lanes = deps.lanes?.();
  if (lanes && lanes.clientWidth > 0) {
    const { playhead, zoom } = deps.editor.get();
    lanes.scrollLeft = revealScroll(playhead, zoom, lanes.scrollLeft, lanes.clientWidth);
  }
}

/** Places the media bin's picked asset; nothing when none is picked. */
function placePicked(deps: ActionDeps, where: 'connect' | 'insert' | 'append'): void {
  const { browserAsset, playhead, project } = deps.editor.get();
  if (browserAsset === null || !project) return;
  switch (where) {
    case 'connect':
      placeOnTimeline(deps, [browserAsset], playhead, null);
      return;
    case 'insert':
      placeOnTimeline(deps, [browserAsset], playhead, findMainTrack(project)?.id ?? null);
      return;
    case 'append':
      placeOnTimeline(deps, [browserAsset], null, null);
      return;
    default: {
      const never: never = where;
      void never;
    }
  }
}

export function timelineHandlers(deps: TimelineDeps): Readonly<Record<string, () => void>> {
  const flip = (key: 'snapping' | 'linking' | 'keyframeLanes') => () => deps.editor.setView({ [key]: !deps.editor.get()[key] });
  const tools = Object.fromEntries(TOOLS.map((t) => [t.command, () => deps.editor.setView({ tool: t.id })]));
  return {
    'tl.connect': () => placePicked(deps, 'connect'),
    'tl.insert': () => placePicked(deps, 'insert'),
    'tl.append': () => placePicked(deps, 'append'),
    'tl.snapping': flip('snapping'),
    'tl.linking': flip('linking'),
    'tl.keyframes': flip('keyframeLanes'),
    'tl.zoomIn': () => zoomBy(deps, ZOOM_STEP),
    'tl.zoomOut': () => zoomBy(deps, 1 / ZOOM_STEP),
    'tl.fit': () => zoomToFit(deps),
    'play.start': () => goTo(deps, () => 0),
    'play.end': () => goTo(deps, projectDuration),
    'seq.addVideo': () => void deps.editor.apply((p) => addTrack(p, { kind: 'video', above: false }, envOf(deps)), 'Add track'),
    'seq.addAudio': () => void deps.editor.apply((p) => addTrack(p, { kind: 'audio', above: false }, envOf(deps)), 'Add track'),
    ...tools,
  };
}

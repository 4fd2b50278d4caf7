// The bodies of the timeline's commands, keyed by command id, for the command registry to call.
import { addTrack, findMainTrack } from '@mirvane/engine';
import { envOf, type ActionDeps } from '../actions/deps';
import { placeOnTimeline } from '../dnd/placement';
import { clampZoom, fitZoom } from './geometry';
import { TOOLS } from './tools';

export const ZOOM_STEP = 1.4;

export interface TimelineDeps extends ActionDeps {
  /** The lane area's current width, or null when the timeline is not on screen. */
  readonly laneWidth?: () => number | null;
}

export function zoomBy(deps: ActionDeps, factor: number): void {
  deps.editor.setView({ zoom: clampZoom(deps.editor.get().zoom * factor) });
}

export function zoomToFit(deps: TimelineDeps): void {
  const project = deps.editor.get().project;
  if (project) deps.editor.setView({ zoom: fitZoom(project, deps.laneWidth?.() ?? null) });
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
    'seq.addVideo': () => void deps.editor.apply((p) => addTrack(p, { kind: 'video', above: false }, envOf(deps)), 'Add track'),
    'seq.addAudio': () => void deps.editor.apply((p) => addTrack(p, { kind: 'audio', above: false }, envOf(deps)), 'Add track'),
    ...tools,
  };
}

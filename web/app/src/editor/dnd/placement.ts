// Where media lands when it is added to the timeline, by a drop, a key, a double-click or a
// button: the one placement rule, applied as one undo step.
import {
  EditError,
  addMediaToFreeTrack,
  appendMedia,
  findMainTrack,
  insertMedia,
  overwriteMedia,
  projectDuration,
  type EngineEnv,
  type Project,
} from '@mirvane/engine';
import { envOf, type ActionDeps } from '../actions/deps';

export interface PlacementParams {
  readonly assetIds: readonly string[];
  /** Seconds, or null for the project's end. */
  readonly time: number | null;
  readonly trackId: string | null;
  /** How long a picture lasts. */
  readonly stillSeconds: number;
}

const hasContent = (c: { assetId?: string; text?: unknown; colour?: string }) => c.assetId !== undefined || c.text !== undefined || c.colour !== undefined;

/** Places the assets one after another; the first refusal refuses the whole placement. */
export function placeAssets(project: Project, params: PlacementParams, env: EngineEnv): Project | EditError {
  let p = params.time ?? projectDuration(project);
  let current = project;
  // Whether the main track starts out empty is read once: stills added to it one after another keep going there.
  const mainEmpty = !(findMainTrack(project)?.clips.some(hasContent) ?? false);
  for (const assetId of params.assetIds) {
    const asset = current.assets.find((a) => a.id === assetId);
    if (!asset) continue;
    const main = findMainTrack(current);
    const mainEnd = main ? Math.max(0, ...main.clips.map((c) => c.start + c.duration)) : 0;
    const track = params.trackId === null ? undefined : current.tracks.find((t) => t.id === params.trackId);
    const range = { assetId, still: params.stillSeconds };
    let next: Project | EditError;
    if (asset.kind === 'audio') {
      next = track?.kind === 'audio' ? overwriteMedia(current, { ...range, trackId: track.id, time: p }, env) : addMediaToFreeTrack(current, { ...range, kind: 'audio', time: p }, env);
    } else if (track && track.kind === 'video' && !track.main) {
      next = overwriteMedia(current, { ...range, trackId: track.id, time: p }, env);
    } else if (params.trackId === null && params.time !== null && mainEmpty) {
      next = appendMedia(current, range, env);
    } else if ((track && !track.main) || (params.trackId === null && params.time !== null)) {
      next = addMediaToFreeTrack(current, { ...range, kind: 'video', time: p }, env);
    } else if (params.time === null || p >= mainEnd - 0.001) {
      next = appendMedia(current, range, env);
    } else {
      next = insertMedia(current, { ...range, time: p }, env);
    }
    if (next instanceof EditError) return next;
    const growth = projectDuration(next) - projectDuration(current);
    p += growth > 0 ? growth : asset.duration > 0 ? asset.duration : params.stillSeconds;
    current = next;
  }
  return current;
}

/** Places assets on the timeline as one undo step; answers whether anything was added. */
export function placeOnTimeline(deps: ActionDeps, assetIds: readonly string[], time: number | null, trackId: string | null): boolean {
  const still = deps.prefs().stillSeconds;
  return deps.editor.apply((project) => placeAssets(project, { assetIds, time, trackId, stillSeconds: still }, envOf(deps)), assetIds.length === 1 ? 'Add clip' : 'Add clips');
}

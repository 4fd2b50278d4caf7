// How media files become assets of the project. Each file becomes a placeholder asset at once, so
// its clips can be placed without waiting; the back end's batch import then reads every file and
// makes posters, and each placeholder is resolved (or removed) in every step of the undo history,
// so that undo never brings a placeholder back.
import {
  EditError,
  addAssets,
  deleteClips,
  findClip,
  changeAsset,
  trimEnd,
  type Asset,
  type AssetKind,
  type Clip,
  type EngineEnv,
  type Project,
} from '@mirvane/engine';
import { assetFromMedia } from '../../backend/asset';
import { errorCode, errorMessage, refusedFilesMessage } from '../../backend/errors';
import type { Backend } from '../../backend/facade';
import type { MediaInfo, MediaOutcome } from '../../backend/types';
import { realTimers, type Timers } from '../../kit/timers';
import { NO_TASKS, changeAssetInHistory, envOf, errorToast, type ActionDeps, type Tasks } from '../actions/deps';
import { placeOnTimeline } from '../dnd/placement';
import { posters, rememberPoster } from './posters';

export type ImportBackend = Pick<Backend, 'importMedia' | 'onMediaProbed' | 'onMediaPoster' | 'pickMedia' | 'fileSrc' | 'makeProxy' | 'onProxyProgress'>;

export interface ImportDeps extends ActionDeps {
  readonly backend: ImportBackend;
  readonly tasks?: Tasks;
  /** Hands the media-server address of a poster to the picture caches, by file hash; the page's posters by default. */
  readonly poster?: (hash: string, url: string) => void;
  readonly timers?: Timers;
}

export const POSTER_HEIGHT = 180;
/** How long posters are waited for after the import call answered. */
export const POSTER_WAIT_MS = 60_000;
/** Optimised copies are made for videos at least this many pixels large, when the user asks for it. */
export const LARGE_PIXELS = 7_680_000;
const PLACEHOLDER_LENGTH = 5;

const KINDS: Readonly<Record<string, AssetKind>> = Object.fromEntries([
  ...['mp4', 'mov', 'm4v', 'mkv', 'webm', 'avi', 'mts', 'm2ts', 'mxf', '3gp', 'mpg', 'mpeg', 'wmv', 'flv', 'gif'].map((e) => [e, 'video'] as const),
  ...['mp3', 'wav', 'aac', 'm4a', 'flac', 'ogg', 'opus', 'aif', 'aiff', 'wma', 'caf'].map((e) => [e, 'audio'] as const),
  ...['png', 'jpg', 'jpeg', 'webp', 'heic', 'heif', 'tif', 'tiff', 'bmp'].map((e) => [e, 'image'] as const),
]);

/** The kind a file's extension names; anything unknown, or no extension, counts as video. */
export function kindByExtension(path: string): AssetKind {
  const match = /\.([^./\\]+)$/.exec(path);
  const ext = match ? match[1]!.toLowerCase() : '';
  return Object.hasOwn(KINDS, ext) ? KINDS[ext]! : 'video';
}

export const lastSegment = (path: string): string => path.split(/[/\\]/).pop() ?? path;

export function placeholderAsset(path: string, name: string | undefined, env: EngineEnv): Asset {
  const kind = kindByExtension(path);
  return { id: env.newId('asset'), kind, name: name ?? lastSegment(path), path, hash: '', size: 0, duration: kind === 'image' ? 0 : PLACEHOLDER_LENGTH, hasAudio: false };
}

/** A clip that still has the length a placeholder gave it. */
export function hasPlaceholderLength(clip: Clip): boolean {
  return Math.abs(clip.duration * clip.speed - PLACEHOLDER_LENGTH) < 0.000001 && clip.in === 0;
}

const usersOf = (project: Project, assetId: string) => project.tracks.flatMap((t) => t.clips.filter((c) => c.assetId === assetId).map((c) => c.id));

/** Removes an asset and every clip that uses it. */
export function removePlaceholder(project: Project, assetId: string, env: EngineEnv): Project {
  if (!project.assets.some((a) => a.id === assetId)) return project;
  let next = project;
  const clips = usersOf(project, assetId);
  if (clips.length > 0) {
    const deleted = deleteClips(project, { clipIds: clips }, env);
    // A clip on a locked track cannot be deleted through the edit; it goes all the same, its media gone.
    next = deleted instanceof EditError ? { ...project, tracks: project.tracks.map((t) => ({ ...t, clips: t.clips.filter((c) => c.assetId !== assetId) })) } : deleted;
  }
  return { ...next, assets: next.assets.filter((a) => a.id !== assetId) };
}

/** Turns a placeholder into the file it stands for; answers the project and the asset id its clips now use. */
export function resolvePlaceholder(project: Project, placeholderId: string, info: MediaInfo, env: EngineEnv): { readonly project: Project; readonly id: string | undefined } {
  const placeholder = project.assets.find((a) => a.id === placeholderId);
  const byHash = project.assets.find((a) => a.hash !== '' && a.hash === info.hash && a.id !== placeholderId);
  if (!placeholder || placeholder.hash !== '') return { project, id: placeholder ? placeholder.id : byHash?.id };
  let next: Project;
  let result: Asset;
  if (byHash) {
    result = byHash;
    next = {
      ...project,
      assets: project.assets.filter((a) => a.id !== placeholderId),
      tracks: project.tracks.map((t) => (t.clips.some((c) => c.assetId === placeholderId) ? { ...t, clips: t.clips.map((c) => (c.assetId === placeholderId ? { ...c, assetId: byHash.id } : c)) } : t)),
    };
  } else {
    result = { ...assetFromMedia(info, () => placeholderId), name: placeholder.name, path: placeholder.path };
    if (placeholder.binId !== undefined) result = { ...result, binId: placeholder.binId };
    next = { ...project, assets: project.assets.map((a) => (a.id === placeholderId ? result : a)) };
  }
  if (result.kind !== 'image' && result.duration > 0) {
    for (const clipId of usersOf(next, result.id)) {
      const clip = findClip(next, clipId)!.clip;
      if (!hasPlaceholderLength(clip) || project.tracks.every((t) => !t.clips.some((c) => c.id === clipId && c.assetId === placeholderId))) continue;
      const trimmed = trimEnd(next, { clipId, time: clip.start + result.duration / clip.speed }, env);
      if (!(trimmed instanceof EditError)) next = trimmed;
    }
  }
  return { project: next, id: result.id };
}

interface Waiter {
  readonly message: string | null;
  readonly id: string | undefined;
}

/**
 * Reads a batch of placeholders through the back end. Answers, for each placeholder id, the asset
 * id its clips use once read, or undefined when reading failed.
 */
export async function importBatch(deps: ImportDeps, placeholders: readonly Asset[]): Promise<Map<string, string | undefined>> {
  const env = envOf(deps);
  const timers = deps.timers ?? realTimers;
  // The back end keeps only ASCII letters, digits and "-" of a batch id (at most 64) and tags its
  // events with what is left, so the id is sent already in that form and events match it as sent.
  const batch = env.newId('import').replace(/[^A-Za-z0-9-]/g, '').slice(0, 64);
  const n = placeholders.length;
  const task = (deps.tasks ?? NO_TASKS).start('import', n === 1 ? `Adding ${placeholders[0]!.name}` : `Adding ${n} files`);
  const outcomes = new Map<number, Waiter>();
  const results = new Map<string, string | undefined>();
  const alreadyIn: { readonly name: string; readonly as: string }[] = [];

  const handle = (index: number, item: MediaOutcome) => {
    const placeholder = placeholders[index];
    if (!placeholder || outcomes.has(index)) return;
    if ('ok' in item) {
      let id: string | undefined;
      deps.editor.rewriteHistory((p) => resolvePlaceholder(p, placeholder.id, item.ok, env).project);
      const present = deps.editor.get().project;
      if (present) id = present.assets.some((a) => a.id === placeholder.id) ? placeholder.id : present.assets.find((a) => a.hash === item.ok.hash)?.id;
      // A file whose content is already in the project joins that asset and adds nothing to the
      // bin: the person is told where it went, or it looks as if the file was never taken.
      const same = id !== undefined && id !== placeholder.id ? present?.assets.find((a) => a.id === id) : undefined;
      if (same) alreadyIn.push({ name: placeholder.name, as: same.name });
      outcomes.set(index, { message: null, id });
      results.set(placeholder.id, id);
    } else {
      deps.editor.rewriteHistory((p) => removePlaceholder(p, placeholder.id, env));
      outcomes.set(index, { message: errorMessage(item.error), id: undefined });
      results.set(placeholder.id, undefined);
    }
  };

  let postersSeen = 0;
  let postersExpected: number | null = null;
  let stopPosters: (() => void) | null = null;
  let posterTimer: unknown = null;
  const endPosters = () => {
    stopPosters?.();
    stopPosters = null;
    if (posterTimer !== null) timers.clearTimeout(posterTimer);
    posterTimer = null;
  };
  const stopProbed = await deps.backend.onMediaProbed((e) => {
    if (e.batch === batch) handle(e.index, e.item);
  });
  stopPosters = await deps.backend.onMediaPoster((e) => {
    if (e.batch !== batch) return;
    const url = deps.backend.fileSrc(e.path);
    if (deps.poster) deps.poster(e.hash, url);
    else rememberPoster(posters, e.hash, url);
    postersSeen++;
    if (postersExpected !== null && postersSeen >= postersExpected) endPosters();
  });

  let answer: MediaOutcome[];
  try {
    answer = await deps.backend.importMedia(
      batch,
      placeholders.map((p) => p.path),
      POSTER_HEIGHT,
    );
  } catch (error) {
    stopProbed();
    endPosters();
    placeholders.forEach((p, index) => {
      if (outcomes.has(index)) return;
      deps.editor.rewriteHistory((q) => removePlaceholder(q, p.id, env));
      results.set(p.id, undefined);
    });
    task.fail(errorMessage(error));
    throw error;
  }
  stopProbed();
  answer.forEach((item, index) => handle(index, item));
  postersExpected = answer.filter((a) => 'ok' in a && a.ok.kind !== 'audio').length;
  if (postersSeen >= postersExpected) endPosters();
  else posterTimer = timers.setTimeout(endPosters, POSTER_WAIT_MS);
  task.done(n === 1 ? 'Added' : `${n} files read`);

  const failed = [...outcomes.values()].map((o) => o.message).filter((m): m is string => m !== null);
  if (failed.length === 1) errorToast(deps, failed[0]!);
  else if (failed.length > 1) {
    // A refusal the back end words for every file (a file the page may not read) is passed on as it is.
    const shared = failed.every((m) => m === failed[0]) ? ` ${failed[0]}` : '';
    errorToast(deps, `${failed.length} files couldn't be added.${shared}`);
  }
  if (alreadyIn.length === 1) {
    const only = alreadyIn[0]!;
    deps.toast(only.name === only.as ? `${only.name} is already in the project.` : `${only.name} is already in the project as ${only.as}.`, { tone: 'info' });
  } else if (alreadyIn.length > 1) deps.toast(`${alreadyIn.length} files are already in the project.`, { tone: 'info' });
  return results;
}

export interface AddedFiles {
  /** The asset ids in the order of the paths, placeholders included. */
  readonly ids: readonly string[];
  /** The final asset ids once reading is over; files that could not be read are left out. */
  readonly done: Promise<readonly string[]>;
}

export function addFiles(deps: ImportDeps, paths: readonly string[], names?: readonly (string | undefined)[], label?: string): AddedFiles {
  const project = deps.editor.get().project;
  if (!project || paths.length === 0) return { ids: [], done: Promise.resolve([]) };
  const env = envOf(deps);
  const byPath = new Map(project.assets.map((a) => [a.path, a.id]));
  const fresh: Asset[] = [];
  const freshIds = new Set<string>();
  const ids = paths.map((path, i) => {
    const known = byPath.get(path);
    if (known !== undefined) return known;
    const placeholder = placeholderAsset(path, names?.[i], env);
    fresh.push(placeholder);
    freshIds.add(placeholder.id);
    byPath.set(path, placeholder.id);
    return placeholder.id;
  });
  if (fresh.length === 0) return { ids, done: Promise.resolve(ids) };
  const added = deps.editor.apply((p) => addAssets(p, { assets: fresh }, env), label ?? (fresh.length === 1 ? 'Add media' : `Add ${fresh.length} files`));
  if (!added) {
    const kept = ids.filter((id) => !freshIds.has(id));
    return { ids: kept, done: Promise.resolve(kept) };
  }
  const done = importBatch(deps, fresh).then((resolved) =>
    ids.flatMap((id) => {
      if (!freshIds.has(id)) return [id];
      const final = resolved.get(id);
      return final === undefined ? [] : [final];
    }),
  );
  return { ids, done };
}

/** Adds files, waits for them to be read, then makes optimised copies of large videos when asked to. */
export async function importMedia(deps: ImportDeps, paths: readonly string[]): Promise<readonly string[]> {
  const ids = await addFiles(deps, paths).done;
  if (deps.prefs().autoProxyLarge) {
    const project = deps.editor.get().project;
    for (const id of ids) {
      const asset = project?.assets.find((a) => a.id === id);
      if (asset && asset.kind === 'video' && asset.proxyPath === undefined && (asset.width ?? 0) * (asset.height ?? 0) >= LARGE_PIXELS) void makeOptimisedCopy(deps, asset, false);
    }
  }
  return ids;
}

/**
 * The file picker, then an import; failures are error notices and give no ids. Chosen files that
 * cannot be added are named in a notice, and the others are added.
 */
export async function importFromPicker(deps: ImportDeps): Promise<readonly string[]> {
  try {
    const { paths, refused } = await deps.backend.pickMedia();
    const notice = refusedFilesMessage(refused);
    if (notice !== null) errorToast(deps, notice);
    if (paths.length === 0) return [];
    return await importMedia(deps, paths);
  } catch (error) {
    errorToast(deps, errorMessage(error));
    return [];
  }
}

/**
 * Whether added files must be read before they can be placed: a sound placeholder does not yet
 * know it has sound, and the timeline refuses sound clips without it.
 */
export function soundStillReading(deps: ImportDeps, ids: readonly string[]): boolean {
  const assets = deps.editor.get().project?.assets ?? [];
  return ids.some((id) => assets.some((a) => a.id === id && a.kind === 'audio' && a.hash === ''));
}

/** Places added files at once, or once read when sound is among them; answers the ids placed. */
export async function placeWhenReady(deps: ImportDeps, added: AddedFiles, time: number | null, trackId: string | null): Promise<readonly string[]> {
  try {
    if (!soundStillReading(deps, added.ids)) {
      if (added.ids.length > 0) placeOnTimeline(deps, added.ids, time, trackId);
      return await added.done;
    }
    const ids = await added.done;
    if (ids.length > 0) placeOnTimeline(deps, ids, time, trackId);
    return ids;
  } catch (error) {
    errorToast(deps, errorMessage(error));
    return [];
  }
}

/** Adds files and places them on the timeline; used by desktop drops and "Add clips". */
export function addFilesAndPlace(deps: ImportDeps, paths: readonly string[], time: number | null, trackId: string | null): Promise<readonly string[]> {
  return placeWhenReady(deps, addFiles(deps, paths), time, trackId);
}

/** Adds ready asset records not yet in the project (same id or same hash) in one step; answers the matching project ids. */
export function addAssetRecords(deps: ActionDeps, records: readonly Asset[]): readonly string[] {
  const project = deps.editor.get().project;
  if (!project) return [];
  const known = (p: Project, r: Asset) => p.assets.some((a) => a.id === r.id || (r.hash !== '' && a.hash === r.hash));
  const fresh = records.filter((r) => !known(project, r));
  if (fresh.length > 0) deps.editor.apply((p) => addAssets(p, { assets: fresh }, envOf(deps)), records.length === 1 ? 'Add media' : `Add ${records.length} files`);
  const now = deps.editor.get().project!;
  return records.flatMap((r) => {
    const match = now.assets.find((a) => a.id === r.id) ?? now.assets.find((a) => r.hash !== '' && a.hash === r.hash);
    return match ? [match.id] : [];
  });
}

/**
 * Makes an optimised copy of a video and records its path on the asset. A copy the user asked for
 * is one undo step. One made on their behalf (media the preview could not play, large imports)
 * finishes whenever it finishes, often in the middle of other edits: it goes into every step of
 * the history instead, so it neither takes the user's next undo nor ends what they could redo.
 */
export async function makeOptimisedCopy(deps: ImportDeps, asset: Asset, asked = true): Promise<void> {
  const setFraction = (fraction: number | null) => {
    const proxying = { ...deps.editor.get().proxying };
    if (fraction === null) delete proxying[asset.id];
    else proxying[asset.id] = fraction;
    deps.editor.setView({ proxying });
  };
  setFraction(0);
  const stop = await deps.backend.onProxyProgress((e) => {
    if (e.assetId === asset.id) setFraction(e.fraction);
  });
  try {
    const proxyPath = await deps.backend.makeProxy(asset.id, asset.path);
    if (asked) {
      deps.editor.apply((p) => changeAsset(p, { assetId: asset.id, fields: { proxyPath } }, envOf(deps)), 'Optimised copy');
    } else {
      // Only where the asset is still the file the copy was made from.
      changeAssetInHistory(deps, asset.id, { proxyPath }, (a) => a.path === asset.path && a.proxyPath === undefined);
    }
  } catch (error) {
    if (errorCode(error) !== 'cancelled') errorToast(deps, errorMessage(error));
  } finally {
    stop();
    setFraction(null);
  }
}

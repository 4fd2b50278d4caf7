// Library items become project media through the bin's own import: the back end first makes each
// item a readable local file, then the files are added as assets and placed by the one placement
// rule. A drag carries the same steps, run when the drop lands.
import type { Asset, AssetKind } from '@mirvane/engine';
import { errorMessage } from '../backend/errors';
import type { Backend } from '../backend/facade';
import type { LibraryItem } from '../backend/types';
import { errorToast } from '../editor/actions/deps';
import { addFiles, placeWhenReady, soundStillReading, type AddedFiles, type ImportDeps } from '../editor/bin/importFlow';
import type { DragPayload } from '../editor/dnd/drag';

export type UseBackend = Pick<Backend, 'libraryUse'>;
export type LibraryDeps = ImportDeps & { readonly backend: ImportDeps['backend'] & UseBackend };

/** The project's kind for a library kind; a library picture is a project image. */
export function assetKindOf(kind: string): AssetKind {
  switch (kind) {
    case 'photo':
      return 'image';
    case 'audio':
      return 'audio';
    default:
      return 'video';
  }
}

interface Ready {
  readonly paths: readonly string[];
  readonly names: readonly string[];
  readonly failures: readonly string[];
}

/** Asks the back end for readable files; items it refused are listed by their messages. */
async function ready(deps: LibraryDeps, sourceId: string, items: readonly LibraryItem[]): Promise<Ready> {
  const outcomes = await deps.backend.libraryUse(sourceId, items.map((i) => i.id), false);
  const byId = new Map(items.map((i) => [i.id, i]));
  const paths: string[] = [];
  const names: string[] = [];
  const failures: string[] = [];
  const answered = new Set<string>();
  for (const outcome of outcomes) {
    const item = byId.get(outcome.id);
    // An answer for an id that was not asked for, or a second one for the same id, is not used.
    if (!item || answered.has(outcome.id)) continue;
    answered.add(outcome.id);
    if ('path' in outcome && typeof outcome.path === 'string') {
      paths.push(outcome.path);
      names.push(item.name);
    } else failures.push(errorMessage('error' in outcome ? outcome.error : undefined));
  }
  return { paths, names, failures };
}

function tellFailures(deps: LibraryDeps, failures: readonly string[]): void {
  if (failures.length === 1) errorToast(deps, failures[0]!);
  else if (failures.length > 1) {
    const shared = failures.every((m) => m === failures[0]) ? ` ${failures[0]}` : '';
    errorToast(deps, `${failures.length} files couldn't be added.${shared}`);
  }
}

/** Places added files at once, or once read when sound is among them; answers the ids placed. */
export function placeAdded(deps: LibraryDeps, added: AddedFiles, time: number | null): Promise<readonly string[]> {
  return placeWhenReady(deps, added, time, null);
}

/**
 * Adds items to the project and places them: at the end for pictures and clips (time null), at a
 * given time for music. Answers the asset ids placed; failures are error notices.
 */
export async function addLibraryItems(deps: LibraryDeps, sourceId: string, items: readonly LibraryItem[], time: number | null): Promise<readonly string[]> {
  if (items.length === 0 || !deps.editor.get().project) return [];
  let got: Ready;
  try {
    got = await ready(deps, sourceId, items);
  } catch (error) {
    errorToast(deps, errorMessage(error));
    return [];
  }
  tellFailures(deps, got.failures);
  if (got.paths.length === 0) return [];
  return placeAdded(deps, addFiles(deps, got.paths, got.names), time);
}

/**
 * What dragging items carries: when dropped they are made ready and added, and the timeline
 * places the assets where the drop landed. The assets are the import's placeholders, which the
 * import then turns into the files they stand for.
 */
export function libraryPayload(deps: LibraryDeps, sourceId: string, items: readonly LibraryItem[]): DragPayload {
  return {
    kind: 'external',
    mediaKind: assetKindOf(items[0]?.kind ?? 'video'),
    label: items.length === 1 ? items[0]!.name : `${items.length} files`,
    async resolve(): Promise<readonly Asset[]> {
      const got = await ready(deps, sourceId, items);
      if (got.paths.length === 0) throw { message: got.failures[0] ?? "That file couldn't be added." };
      tellFailures(deps, got.failures);
      const added = addFiles(deps, got.paths, got.names);
      // Sound is placed once read (see soundStillReading); the import's own failures are told either way.
      const ids = soundStillReading(deps, added.ids) ? await added.done : (void added.done.catch((error: unknown) => errorToast(deps, errorMessage(error))), added.ids);
      const assets = deps.editor.get().project?.assets ?? [];
      return ids.flatMap((id) => assets.filter((a) => a.id === id));
    },
  };
}

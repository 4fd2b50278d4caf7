// A project saved, or copied for recovery, while a file was still being read holds that file as a
// placeholder: no hash, no size, a clip of the placeholder's length. Nothing in the session that
// opens it is reading the file any more, so without this it would stay a blank clip for good.
import type { Asset } from '@mirvane/engine';
import { importBatch, type ImportDeps } from './importFlow';

/** An asset added from a file that was never read to the end. */
export const isUnreadPlaceholder = (asset: Asset): boolean => asset.hash === '' && asset.size === 0;

/**
 * Reads again, through the import, the placeholders of each project the editor opens. Each
 * project is looked at once when it opens, never while it is edited: a placeholder of this
 * session's own import is already being read. A file that is gone takes its placeholder and
 * clips with it, with the import's notice. Answers the function that stops watching.
 */
export function rereadPlaceholdersOnOpen(deps: ImportDeps): () => void {
  let current: string | null = null;
  const handed = new Set<string>();
  const look = () => {
    const project = deps.editor.get().project;
    const id = project?.id ?? null;
    if (id === current) return;
    current = id;
    if (!project) return;
    const unread = project.assets.filter((a) => isUnreadPlaceholder(a) && !handed.has(a.id));
    if (unread.length === 0) return;
    for (const a of unread) handed.add(a.id);
    // The import reports its own failures as notices; nothing more to say here.
    importBatch(deps, unread).catch(() => undefined);
  };
  look();
  return deps.editor.subscribe(look);
}

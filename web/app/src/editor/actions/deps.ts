// What the editor's actions, drops and imports need from the rest of the page, handed in so that
// tests can stand each part in.
import { changeAsset, isEditError, systemEnv, type Asset, type AssetFields, type EngineEnv } from '@mirvane/engine';
import type { NoticeOptions } from '../../kit/notices';
import type { EditorStore } from '../../store/editor';
import type { Preferences } from '../../store/prefs';

/** One entry of the background-task list, ended once. */
export interface TaskHandle {
  done(detail?: string): void;
  fail(message: string): void;
}

export type TaskKind = 'import' | 'download' | 'proxy';

export interface Tasks {
  start(kind: TaskKind, label: string): TaskHandle;
}

export const NO_TASKS: Tasks = {
  start: () => ({ done: () => undefined, fail: () => undefined }),
};

export interface ActionDeps {
  readonly editor: EditorStore;
  readonly prefs: () => Preferences;
  readonly toast: (text: string, options?: NoticeOptions) => void;
  /** New ids and the clock of edits; the system's own when not given. */
  readonly env?: EngineEnv;
}

export function envOf(deps: { readonly env?: EngineEnv | undefined }): EngineEnv {
  return deps.env ?? systemEnv;
}

/**
 * Gives an asset fields in every step of the undo history that holds it as `holds` says, outside
 * the history: what the program learns of a file later (its credit, its optimised copy) is no edit
 * of the user's to undo.
 */
export function changeAssetInHistory(deps: Pick<ActionDeps, 'editor' | 'env'>, assetId: string, fields: AssetFields, holds: (asset: Asset) => boolean = () => true): void {
  deps.editor.rewriteHistory((p) => {
    if (!p.assets.some((a) => a.id === assetId && holds(a))) return p;
    const changed = changeAsset(p, { assetId, fields }, envOf(deps));
    return isEditError(changed) ? p : changed;
  });
}

export const errorToast = (deps: Pick<ActionDeps, 'toast'>, message: string): void => deps.toast(message, { tone: 'error' });

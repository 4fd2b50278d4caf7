// What the editor's actions, drops and imports need from the rest of the page, handed in so that
// tests can stand each part in.
import { systemEnv, type EngineEnv } from '@mirvane/engine';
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

export const errorToast = (deps: Pick<ActionDeps, 'toast'>, message: string): void => deps.toast(message, { tone: 'error' });

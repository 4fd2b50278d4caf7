// Builders shared by the editor's tests: a store holding the engine's sample project, and the toasts it showed.
import { fixedEnv, type Project } from '@mirvane/engine';
import { manualTimers } from '../kit/testing';
import type { NoticeOptions } from '../kit/notices';
import { createEditorStore } from '../store/editor';
import { DEFAULT_PREFS, type Preferences } from '../store/prefs';
import type { KeyValueStorage } from '../store/storage';
import type { ActionDeps } from './actions/deps';
import { brokenInvariants, sample } from '../../../engine/src/testing/fixtures';

export { asset, brokenInvariants, byId, clip, clipsOf, sample, track } from '../../../engine/src/testing/fixtures';

export function memoryStorage(): KeyValueStorage {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

export interface Toast {
  readonly text: string;
  readonly tone: string;
}

/** An editor store with the project open, and deps that record toasts and refusals. */
export function editorWith(project: Project = sample(), prefs: Partial<Preferences> = {}) {
  const toasts: Toast[] = [];
  const clock = manualTimers();
  const editor = createEditorStore({
    prefs: () => ({ ...DEFAULT_PREFS, ...prefs }),
    storage: memoryStorage(),
    notifyError: (text) => toasts.push({ text, tone: 'error' }),
    redraw: () => undefined,
    timers: clock.timers,
  });
  editor.open(project, '/p.mirvane');
  const deps: ActionDeps = {
    editor,
    prefs: () => ({ ...DEFAULT_PREFS, ...prefs }),
    toast: (text: string, options?: NoticeOptions) => void toasts.push({ text, tone: options?.tone ?? 'info' }),
    env: fixedEnv(Date.UTC(2026, 0, 1), 1),
  };
  return { editor, deps, toasts, clock };
}

/** The undo steps recorded since the store opened (it starts with none). */
export function undoDepth(editor: ReturnType<typeof editorWith>['editor']): number {
  let n = 0;
  const seen: Project[] = [];
  while (editor.get().canUndo) {
    seen.push(editor.get().project!);
    editor.undo();
    n++;
  }
  for (let i = 0; i < n; i++) editor.redo();
  return n;
}

export function expectSound(project: Project): void {
  const broken = brokenInvariants(project);
  if (broken.length > 0) throw new Error(`broken: ${broken.join('; ')}`);
}

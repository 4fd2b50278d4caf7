// What the editor hands every panel of this folder: the store, a way to show notices, the file
// pickers of the back end, the shortcut labels and a clock.
import type { Backend } from '../../backend/facade';
import type { NoticeOptions } from '../../kit';
import type { EditorStore } from '../../store/editor';

export type PanelNotify = (text: string, options?: NoticeOptions) => void;

export type PanelFiles = Pick<Backend, 'pickTextFile' | 'pickSubtitles' | 'saveTextFile' | 'revealPath'>;

export interface PanelDeps {
  readonly editor: EditorStore;
  readonly notify: PanelNotify;
  readonly files: PanelFiles;
  readonly shortcut?: (commandId: string) => string | undefined;
  /** Wall time in milliseconds, for the ages of history steps. */
  readonly now?: () => number;
}

/** Stops playback and moves the playhead, as clicking a row or a time does. */
export function stopAndSeek(editor: EditorStore, t: number): void {
  if (editor.get().playing) editor.setView({ playing: false });
  editor.seek(t);
}

export function failure(e: unknown): string {
  return e instanceof Error && e.message !== '' ? e.message : String(e);
}

/** Key presses in a panel's fields are typing, not shortcuts. */
export function keepKeys(event: { stopPropagation(): void }): void {
  event.stopPropagation();
}

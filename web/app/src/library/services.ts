// What the library's panels share for as long as the editor is open: the one sound preview, the
// watch-limit notice (which the back end tells once, perhaps while no panel is showing), and the
// scan and watcher events that make a shown source ask for its items again.
import type { Backend } from '../backend/facade';
import type { LibraryProgress } from '../backend/types';
import { createStore, type Store } from '../kit/store';
import { createSoundPreview, type SoundPreview } from './soundPreview';

export type LibraryEventsBackend = Pick<Backend, 'onLibraryNotice' | 'onLibraryProgress' | 'onLibraryChanged'>;

export interface LibraryServices {
  /** The watch-limit sentence once told, else null. */
  readonly notice: Store<string | null>;
  readonly preview: SoundPreview;
  /** Hears that a source's items changed (a scan found more, or the watcher saw files change). */
  onSourceChanged(listener: (sourceId: string) => void): () => void;
  stop(): void;
}

export function createLibraryServices(backend: LibraryEventsBackend, options: { readonly notify?: (text: string) => void; readonly preview?: SoundPreview } = {}): LibraryServices {
  const notice = createStore<string | null>(null);
  const preview = options.preview ?? createSoundPreview();
  const listeners = new Set<(sourceId: string) => void>();
  const changed = (sourceId: unknown) => {
    if (typeof sourceId !== 'string') return;
    for (const listener of [...listeners]) listener(sourceId);
  };
  let stopped = false;
  const stops: (() => void)[] = [];
  const keep = (pending: Promise<() => void>) =>
    void pending.then((stop) => {
      if (stopped) stop();
      else stops.push(stop);
    });
  keep(
    backend.onLibraryNotice((payload) => {
      // The back end tells this once per run; a second telling changes nothing on screen.
      if (notice.get() !== null || typeof payload?.message !== 'string') return;
      notice.set(payload.message);
      options.notify?.(payload.message);
    }),
  );
  keep(backend.onLibraryProgress((p: LibraryProgress) => changed(p?.sourceId)));
  keep(backend.onLibraryChanged((sourceId) => changed(sourceId)));
  return {
    notice,
    preview,
    onSourceChanged(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    stop() {
      stopped = true;
      stops.splice(0).forEach((stop) => stop());
      preview.stop();
    },
  };
}

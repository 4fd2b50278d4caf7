// What the music rows show beyond a file name: each track's tags and length, read through the back
// end once per item. Reading a file needs it allowed first, so the rows' items are made ready in
// one call and their tags read in another; the local path found on the way also serves as the
// track's preview address.
import type { Backend } from '../backend/facade';
import type { LibraryItem, MusicMetadata } from '../backend/types';
import { createStore, type Store } from '../kit/store';

export type MusicBackend = Pick<Backend, 'libraryUse' | 'musicMetadata'>;

export interface TrackInfo {
  readonly path: string;
  readonly meta: MusicMetadata | null;
}

/** The most ids the back end takes in one call. */
export const INFO_BATCH = 100;

export interface MusicInfo {
  /** Info by item id; an id missing here has not been read (or could not be). */
  readonly store: Store<Readonly<Record<string, TrackInfo>>>;
  want(items: readonly LibraryItem[]): void;
  /** The local path of an item, read when not yet known; null when the back end refuses it. */
  path(item: LibraryItem): Promise<string | null>;
}

export function createMusicInfo(backend: MusicBackend, sourceId: string): MusicInfo {
  const store = createStore<Readonly<Record<string, TrackInfo>>>({});
  const asked = new Set<string>();

  async function read(ids: readonly string[]): Promise<void> {
    const outcomes = await backend.libraryUse(sourceId, ids, false);
    const paths = new Map<string, string>();
    for (const o of outcomes) if (ids.includes(o.id) && 'path' in o && typeof o.path === 'string') paths.set(o.id, o.path);
    if (paths.size === 0) return;
    store.set((s) => {
      const next = { ...s };
      for (const [id, path] of paths) next[id] = { path, meta: s[id]?.meta ?? null };
      return next;
    });
    const ordered = [...paths.entries()];
    const metas = await backend.musicMetadata(ordered.map(([, path]) => path)).catch(() => [] as MusicMetadata[]);
    store.set((s) => {
      const next = { ...s };
      ordered.forEach(([id, path], k) => {
        const meta = metas[k];
        // The answer comes one per path in order; one for another path is not trusted.
        if (meta && meta.path === path) next[id] = { path, meta };
      });
      return next;
    });
  }

  const forget = (ids: readonly string[]) => ids.forEach((id) => asked.delete(id));

  return {
    store,
    want(items) {
      const fresh = items.map((i) => i.id).filter((id) => !asked.has(id));
      for (let i = 0; i < fresh.length; i += INFO_BATCH) {
        const batch = fresh.slice(i, i + INFO_BATCH);
        batch.forEach((id) => asked.add(id));
        read(batch).catch(() => forget(batch));
      }
    },
    async path(item) {
      const known = store.get()[item.id];
      if (known) return known.path;
      await read([item.id]);
      return store.get()[item.id]?.path ?? null;
    },
  };
}

/** The row's title: the tag's title, else the file name without its extension. */
export function trackTitle(item: LibraryItem, meta: MusicMetadata | null): string {
  const title = meta?.title?.trim();
  return title ? title : item.name.replace(/\.[^./\\]+$/, '');
}

/** An imported sound file's asset name: its tag's title, else its file name without the extension, else "Track". */
export function importedMusicName(path: string, meta: MusicMetadata | null | undefined): string {
  const title = meta?.title?.trim();
  if (title) return title;
  const file = (path.split('/').pop() ?? '').replace(/\.[^.]*$/, '');
  return file !== '' ? file : 'Track';
}

/** The row's second line: artist, album and year, joined. */
export function trackLine(meta: MusicMetadata | null): string {
  if (!meta) return '';
  return [meta.artist, meta.album, meta.year ? String(meta.year) : undefined].filter((p): p is string => typeof p === 'string' && p.trim() !== '').join(' · ');
}

/** A length as minutes and seconds, "1:05"; hours when it has them; empty when unknown. */
export function lengthText(seconds: number | undefined | null): string {
  if (seconds === undefined || seconds === null || !Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

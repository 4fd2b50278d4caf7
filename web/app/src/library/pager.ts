// One source's items as the panels page through them: the first page for the current search, more
// pages as the list nears its end, and the pictures of the items on screen. Typing waits for a
// pause before it asks; an answer to a search that has since been replaced is dropped, so a slow
// old answer can never overwrite the list the user is looking at.
import { errorMessage } from '../backend/errors';
import type { Backend } from '../backend/facade';
import type { LibraryItem, LibraryQuery, LibrarySort } from '../backend/types';
import { createStore, type Store } from '../kit/store';
import { realTimers, type Timers } from '../kit/timers';

/** Search fields apply this long after the last key press. */
export const SEARCH_DELAY_MS = 350;
export const PAGE_SIZE = 120;
/** The most items the back end answers in one page. */
export const MAX_PAGE = 500;
/** Scan and watcher news for the shown source are gathered this long before the list is asked again. */
export const REFRESH_DELAY_MS = 500;
/** Pictures are asked for in batches of at most this many ids, the most recently wanted first. */
export const PICTURE_BATCH = 24;
/** A batch leaves this long after the first picture of it was wanted. */
export const PICTURE_DELAY_MS = 16;
/** At most this many batches are asked of the back end at once. */
export const PICTURE_BATCHES_AT_ONCE = 2;
/** The back end measures at most this many items in one call. */
export const DETAILS_BATCH = 100;

export type PagerBackend = Pick<Backend, 'libraryQuery' | 'libraryThumbnails' | 'libraryDetails'>;

export interface PagerOptions {
  readonly backend: PagerBackend;
  readonly sourceId: string;
  /** The picture height asked of the back end, in pixels. */
  readonly thumbHeight: number;
  readonly kinds?: readonly string[];
  readonly sort?: LibrarySort;
  readonly timers?: Timers;
}

export interface PagerState {
  readonly items: readonly LibraryItem[];
  /** The search the items answer. */
  readonly search: string;
  readonly loading: boolean;
  readonly error: string | null;
  readonly total: number | null;
  /** Whether the source's scan had finished when the last page was read. */
  readonly complete: boolean;
  readonly hasMore: boolean;
  /** Picture paths by item id, null where the back end has none. */
  readonly pictures: Readonly<Record<string, string | null>>;
}

const START: PagerState = { items: [], search: '', loading: false, error: null, total: null, complete: false, hasMore: false, pictures: {} };

/** A store that never changes, read while no source is chosen. */
export const NO_PAGES: Store<PagerState> = createStore<PagerState>(START);

export interface Pager {
  readonly store: Store<PagerState>;
  /** A key press in the search field: the search applies after a pause. */
  type(text: string): void;
  /** Asks for the first page of a search at once. */
  search(text: string): void;
  /** Asks for the first page again, keeping the items shown until the answer comes. */
  refresh(): void;
  /** The source's items changed: the list is asked again after a short gathering pause. */
  changed(): void;
  /** Asks for the next page, unless one is on its way or there is none. */
  more(): void;
  /**
   * Tells which items' tiles are on screen now. Their pictures are asked for a moment later, for
   * those still on screen then: tiles scrolled past in between cost the back end nothing.
   */
  wantPictures(ids: readonly string[]): void;
  dispose(): void;
}

export function createPager(options: PagerOptions): Pager {
  const { backend, sourceId, thumbHeight } = options;
  const timers = options.timers ?? realTimers;
  const store = createStore<PagerState>(START);
  let generation = 0;
  let cursor: string | null = null;
  let paging = false;
  let typing: unknown = null;
  let disposed = false;
  // Ids asked for once: their answer (or none) is kept in the store's pictures.
  const asked = new Set<string>();
  // The tiles on screen now; pictures are asked for only for these, a moment after they show.
  let shown = new Set<string>();
  // Wanted ids in the order they were last wanted, the most recent last.
  const queue = new Set<string>();
  let picturing: unknown = null;
  let batches = 0;
  // Ids whose length and picture size were asked for once: the scan records neither, and the
  // back end measures an item once and keeps what it found.
  const measured = new Set<string>();

  function askDetails(): void {
    const wanted = store.get().items.filter(
      (i) => shown.has(i.id) && !i.cloudOnly && i.duration === undefined && i.width === undefined && !measured.has(i.id),
    );
    for (let at = 0; at < wanted.length; at += DETAILS_BATCH) {
      const ids = wanted.slice(at, at + DETAILS_BATCH).map((i) => i.id);
      ids.forEach((id) => measured.add(id));
      backend.libraryDetails(sourceId, ids).then(
        (answer) => {
          if (disposed || !Array.isArray(answer)) return;
          const found = new Map<string, Partial<Pick<LibraryItem, 'duration' | 'width' | 'height'>>>();
          for (const d of answer) {
            if (d === null || typeof d !== 'object' || typeof d.id !== 'string') continue;
            const number = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : undefined);
            const duration = number(d.duration), width = number(d.width), height = number(d.height);
            found.set(d.id, {
              ...(duration !== undefined ? { duration } : {}),
              ...(width !== undefined ? { width } : {}),
              ...(height !== undefined ? { height } : {}),
            });
          }
          if (found.size === 0) return;
          store.set((s) => ({ ...s, items: s.items.map((i) => (found.has(i.id) ? { ...i, ...found.get(i.id) } : i)) }));
        },
        // Nothing measured: the tile shows no length, as before.
        () => undefined,
      );
    }
  }

  function waiting(): string[] {
    const items = new Map(store.get().items.map((i) => [i.id, i]));
    return [...queue].filter((id) => {
      const item = items.get(id);
      const ok = shown.has(id) && item !== undefined && item.thumbnail === undefined && !item.cloudOnly && !asked.has(id);
      if (!ok) queue.delete(id);
      return ok;
    });
  }

  function schedulePictures(): void {
    if (picturing === null && !disposed) picturing = timers.setTimeout(askPictures, PICTURE_DELAY_MS);
  }

  function askPictures(): void {
    picturing = null;
    if (disposed) return;
    askDetails();
    if (batches >= PICTURE_BATCHES_AT_ONCE) return;
    const wanted = waiting();
    if (wanted.length === 0) return;
    const batch = wanted.slice(-PICTURE_BATCH).reverse();
    batch.forEach((id) => {
      asked.add(id);
      queue.delete(id);
    });
    batches += 1;
    const answer = (paths: readonly unknown[]) => {
      batches -= 1;
      if (disposed) return;
      store.set((s) => {
        const pictures = { ...s.pictures };
        batch.forEach((id, k) => {
          const path = paths[k];
          pictures[id] = typeof path === 'string' ? path : null;
        });
        return { ...s, pictures };
      });
      if (waiting().length > 0) schedulePictures();
    };
    // A failed batch answers none for each of its ids.
    backend.libraryThumbnails(sourceId, batch, thumbHeight).then((paths) => answer(Array.isArray(paths) ? paths : []), () => answer([]));
    if (waiting().length > 0) schedulePictures();
  }

  const query = (search: string, at: string | null, limit: number = PAGE_SIZE): LibraryQuery => ({
    ...(search !== '' ? { search } : {}),
    ...(at !== null ? { cursor: at } : {}),
    ...(options.kinds ? { kinds: options.kinds } : {}),
    ...(options.sort ? { sort: options.sort } : {}),
    limit,
  });

  let refreshing: unknown = null;
  const cancelTyping = () => {
    if (typing !== null) timers.clearTimeout(typing);
    typing = null;
    if (refreshing !== null) timers.clearTimeout(refreshing);
    refreshing = null;
  };

  function first(search: string, keep: boolean): void {
    cancelTyping();
    if (disposed) return;
    const mine = ++generation;
    paging = false;
    // Asking again keeps as many items as are listed, so a list scrolled far down does not shrink under the user.
    const limit = keep ? Math.min(MAX_PAGE, Math.max(PAGE_SIZE, store.get().items.length)) : PAGE_SIZE;
    store.set((s) => ({ ...s, search, loading: true, error: null, ...(keep ? {} : { items: [], total: null, hasMore: false }) }));
    backend.libraryQuery(sourceId, query(search, null, limit), thumbHeight).then(
      (page) => {
        if (mine !== generation || disposed) return;
        cursor = page.nextCursor;
        store.set((s) => ({ ...s, items: page.items, loading: false, total: page.total, complete: page.complete, hasMore: page.nextCursor !== null }));
      },
      (error: unknown) => {
        if (mine !== generation || disposed) return;
        cursor = null;
        store.set((s) => ({ ...s, items: [], loading: false, error: errorMessage(error), hasMore: false }));
      },
    );
  }

  const pager: Pager = {
    store,
    type(text) {
      cancelTyping();
      typing = timers.setTimeout(() => {
        typing = null;
        first(text, false);
      }, SEARCH_DELAY_MS);
    },
    search: (text) => first(text, false),
    refresh: () => first(store.get().search, true),
    changed() {
      if (disposed || typing !== null || refreshing !== null) return;
      refreshing = timers.setTimeout(() => {
        refreshing = null;
        first(store.get().search, true);
      }, REFRESH_DELAY_MS);
    },
    more() {
      const s = store.get();
      if (disposed || paging || s.loading || cursor === null) return;
      const mine = generation;
      const at = cursor;
      paging = true;
      store.set((x) => ({ ...x, loading: true }));
      backend.libraryQuery(sourceId, query(s.search, at), thumbHeight).then(
        (page) => {
          if (mine !== generation || disposed) return;
          paging = false;
          cursor = page.nextCursor;
          // The index may change between pages; an item already listed keeps its first place.
          const seen = new Set(store.get().items.map((i) => i.id));
          const fresh = page.items.filter((i) => !seen.has(i.id));
          store.set((x) => ({ ...x, items: [...x.items, ...fresh], loading: false, total: page.total, complete: page.complete, hasMore: page.nextCursor !== null }));
          // The list asks for more when its item count grows; a page of items already listed
          // would leave it waiting at the end, so the next page is asked for here.
          // A cursor that did not move would ask for the same page for ever.
          if (fresh.length === 0 && page.nextCursor !== at) pager.more();
        },
        (error: unknown) => {
          if (mine !== generation || disposed) return;
          paging = false;
          store.set((x) => ({ ...x, loading: false, error: errorMessage(error) }));
        },
      );
    },
    wantPictures(ids) {
      if (disposed) return;
      shown = new Set(ids);
      for (const id of ids) {
        queue.delete(id);
        queue.add(id);
      }
      schedulePictures();
    },
    dispose() {
      disposed = true;
      cancelTyping();
      if (picturing !== null) timers.clearTimeout(picturing);
      picturing = null;
    },
  };
  return pager;
}

/** The picture path of an item: the one its page carried, else the one asked for since. */
export function pictureOf(state: Pick<PagerState, 'pictures'>, item: LibraryItem): string | null {
  return item.thumbnail ?? state.pictures[item.id] ?? null;
}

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
/** The back end takes at most this many ids for pictures in one call. */
export const PICTURE_BATCH = 200;
export const PICTURE_DELAY_MS = 120;

export type PagerBackend = Pick<Backend, 'libraryQuery' | 'libraryThumbnails'>;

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
  const asked = new Set<string>();
  // The tiles on screen now; pictures are asked for only for these, a moment after they show.
  let shown = new Set<string>();
  let picturing: unknown = null;

  function askPictures(): void {
    picturing = null;
    if (disposed) return;
    const items = new Map(store.get().items.map((i) => [i.id, i]));
    const wanted = [...shown].filter((id) => {
      const item = items.get(id);
      return item !== undefined && item.thumbnail === undefined && !item.cloudOnly && !asked.has(id);
    });
    for (let i = 0; i < wanted.length; i += PICTURE_BATCH) {
      const batch = wanted.slice(i, i + PICTURE_BATCH);
      batch.forEach((id) => asked.add(id));
      backend.libraryThumbnails(sourceId, batch, thumbHeight).then(
        (paths) => {
          if (disposed) return;
          const answered: readonly unknown[] = Array.isArray(paths) ? paths : [];
          store.set((s) => {
            const pictures = { ...s.pictures };
            batch.forEach((id, k) => {
              const path = answered[k];
              pictures[id] = typeof path === 'string' ? path : null;
            });
            return { ...s, pictures };
          });
        },
        // A picture that could not be made is asked for again when its tile next appears.
        () => batch.forEach((id) => asked.delete(id)),
      );
    }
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
      if (picturing === null) picturing = timers.setTimeout(askPictures, PICTURE_DELAY_MS);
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

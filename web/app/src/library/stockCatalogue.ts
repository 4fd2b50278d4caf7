// The stock catalogue the panels read: a pager over the search for a kind and a query, the
// pictures of its items fetched once each through the back end, and downloads that remember which
// search found the item. One catalogue per back end, so the provider list is shared by every panel.
import type { Credit } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import { createStore, type Store } from '../kit/store';
import { createStockClient, createStockSearch, type StockBackend, type StockClient, type StockKind, type StockResult } from './stock';
import { chooseFile, creditOf, fileExtension, stockItem, type StockItem } from './stockItems';

export type StockCatalogueBackend = StockBackend & Pick<Backend, 'stockPreview' | 'stockDownload' | 'onTransfer'>;

/** The search used when the field is empty. */
export const DEFAULT_QUERIES = { video: 'nature', photo: 'landscape', audio: 'ambient' } as const satisfies Record<StockKind, string>;
/** Sound comes only from the music and sound libraries, the site's own music among them. */
export const SOUND_LIBRARIES = ['jamendo', 'openverse', 'freesound', 'mirvane'] as const;

export const SEARCH_AGAIN = 'Search again to use that item.';
export const NO_FILE = 'That item has no file to download.';

export interface StockPagerState {
  readonly items: readonly StockItem[];
  readonly loading: boolean;
  readonly done: boolean;
  /** The first library's failure, for when nothing was found. */
  readonly error: string | null;
  /** Pages answered so far (failed ones too). */
  readonly pages: number;
}

export interface StockPager {
  readonly store: Store<StockPagerState>;
  more(): Promise<void>;
  /** The local path of the item's picture, fetched once; null when it has none or it failed. */
  thumb(item: StockItem): Promise<string | null>;
}

export interface StockDownloaded {
  readonly path: string;
  readonly name: string;
  readonly credit: Credit;
}

export interface StockCatalogue {
  pager(kind: StockKind, query: string): StockPager;
  download(item: StockItem, progress?: (fraction: number) => void, transferId?: string): Promise<StockDownloaded>;
  /** The local path of a sound's preview, or null. */
  previewSound(item: StockItem): Promise<string | null>;
}

const catalogues = new WeakMap<object, StockCatalogue>();

export function stockCatalogueFor(backend: StockCatalogueBackend): StockCatalogue {
  let catalogue = catalogues.get(backend);
  if (!catalogue) {
    catalogue = createStockCatalogue(backend, createStockClient(backend));
    catalogues.set(backend, catalogue);
  }
  return catalogue;
}

export function createStockCatalogue(backend: StockCatalogueBackend, client: StockClient): StockCatalogue {
  const results = new Map<string, StockResult>();
  const thumbs = new Map<string, Promise<string | null>>();

  const fetchPreview = (key: string, url: string | undefined): Promise<string | null> => {
    if (!url) return Promise.resolve(null);
    let pending = thumbs.get(key);
    if (!pending) {
      pending = backend.stockPreview(url).then(
        (path) => path,
        () => null,
      );
      thumbs.set(key, pending);
    }
    return pending;
  };

  return {
    pager(kind, query) {
      const q = query.trim() === '' ? DEFAULT_QUERIES[kind] : query.trim();
      const search = createStockSearch(client, { q, kind, ...(kind === 'audio' ? { allowed: SOUND_LIBRARIES } : {}) });
      const store = createStore<StockPagerState>({ items: [], loading: false, done: false, error: null, pages: 0 });
      let running: Promise<void> | null = null;
      return {
        store,
        more() {
          if (running) return running;
          if (store.get().done) return Promise.resolve();
          store.set((s) => ({ ...s, loading: true }));
          running = search.more().then(
            (page) => {
              for (const r of page.items) results.set(`${r.provider}:${r.id}`, r);
              const first = [...page.errors.values()][0] ?? null;
              store.set((s) => ({ items: [...s.items, ...page.items.map(stockItem)], loading: false, done: !page.hasMore, error: first, pages: s.pages + 1 }));
              running = null;
            },
            (error: unknown) => {
              store.set((s) => ({ ...s, loading: false, error: String((error as { message?: unknown })?.message ?? error), pages: s.pages + 1 }));
              running = null;
            },
          );
          return running;
        },
        thumb(item) {
          return fetchPreview(item.id, results.get(item.id)?.preview);
        },
      };
    },

    async download(item, progress, transferId) {
      const result = results.get(item.id);
      if (!result) throw { message: SEARCH_AGAIN };
      // Without the site's address, only https files count.
      const site = await client.site().catch(() => null);
      const file = chooseFile(result.downloads, result.kind === 'video' ? 'hd' : 'best', site);
      if (!file) throw { message: NO_FILE };
      const id = transferId ?? `stock-${result.provider}-${result.id}`;
      const stop = await backend.onTransfer((p) => {
        if (p?.id === id && typeof p.done === 'number' && typeof p.total === 'number' && p.total > 0) progress?.(Math.min(1, p.done / p.total));
      });
      try {
        const path = await backend.stockDownload(id, { url: file.url, provider: result.provider, itemId: result.id, quality: file.quality, ext: fileExtension(file, result.kind) });
        progress?.(1);
        const name = result.title !== '' ? result.title : (path.split('/').pop() ?? path);
        return { path, name, credit: creditOf(result) };
      } finally {
        stop();
      }
    },

    previewSound(item) {
      const result = results.get(item.id);
      if (!result) return Promise.resolve(null);
      const url = result.previewSound ?? (result.kind === 'audio' ? result.downloads[0]?.url : undefined);
      return fetchPreview(`sound:${item.id}`, url);
    },
  };
}

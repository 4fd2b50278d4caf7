// Poster pictures of imported files by file hash, as the media server's addresses, for the bin's tiles.
import { createStore, type Store } from '../../kit/store';

export type Posters = Store<ReadonlyMap<string, string>>;

export function createPosters(): Posters {
  return createStore<ReadonlyMap<string, string>>(new Map());
}

/** The page's posters. */
export const posters = createPosters();

export function rememberPoster(store: Posters, hash: string, url: string): void {
  store.set((map) => (map.get(hash) === url ? map : new Map(map).set(hash, url)));
}

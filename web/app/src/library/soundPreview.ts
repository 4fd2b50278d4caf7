// The one sound preview of the music lists: pressing play on a row stops whatever played before,
// pressing it again stops it. A preview's address is fetched once per row and kept; a failed fetch
// is forgotten so the next press tries again.
import { errorMessage } from '../backend/errors';
import { createStore, type Store } from '../kit/store';

export type PreviewState = { readonly id: string | null; readonly state: 'idle' | 'loading' | 'playing' };

/** The part of a media element the preview uses. */
export interface PreviewElement {
  src: string;
  volume: number;
  preload: string;
  play(): Promise<void>;
  pause(): void;
  addEventListener(type: 'playing' | 'waiting' | 'ended', listener: () => void): void;
  removeEventListener(type: 'playing' | 'waiting' | 'ended', listener: () => void): void;
}

/** How a play request ended: playing or stopped by the toggle, no preview, or a failure's message. */
export type PlayResult = { readonly kind: 'ok' } | { readonly kind: 'none' } | { readonly kind: 'failed'; readonly message: string };

export const NO_PREVIEW = 'That track has no preview.';
export const PREVIEW_VOLUME = 0.8;

export type AddressFetch = () => Promise<string | null>;

export interface SoundPreview {
  readonly store: Store<PreviewState>;
  play(id: string, fetch: AddressFetch): Promise<PlayResult>;
  /** Starts fetching a row's address early, as pointing at it does. */
  prefetch(id: string, fetch: AddressFetch): void;
  stop(): void;
}

const IDLE: PreviewState = { id: null, state: 'idle' };

export function createSoundPreview(makeElement: () => PreviewElement = () => new Audio()): SoundPreview {
  const store = createStore<PreviewState>(IDLE);
  const addresses = new Map<string, Promise<string | null>>();
  let generation = 0;
  let element: PreviewElement | null = null;
  let unhook: (() => void) | null = null;

  const address = (id: string, fetch: AddressFetch): Promise<string | null> => {
    let pending = addresses.get(id);
    if (!pending) {
      pending = fetch();
      addresses.set(id, pending);
      pending.catch(() => {
        if (addresses.get(id) === pending) addresses.delete(id);
      });
    }
    return pending;
  };

  function stop(): void {
    generation += 1;
    unhook?.();
    unhook = null;
    element?.pause();
    store.set(IDLE);
  }

  return {
    store,
    prefetch(id, fetch) {
      void address(id, fetch).catch(() => undefined);
    },
    stop,
    async play(id, fetch) {
      const now = store.get();
      if (now.id === id && now.state !== 'idle') {
        stop();
        return { kind: 'ok' };
      }
      stop();
      const mine = generation;
      store.set({ id, state: 'loading' });
      let url: string | null;
      try {
        url = await address(id, fetch);
      } catch (error) {
        if (mine !== generation) return { kind: 'ok' };
        stop();
        return { kind: 'failed', message: errorMessage(error) };
      }
      if (mine !== generation) return { kind: 'ok' };
      if (url === null) {
        stop();
        return { kind: 'none' };
      }
      const el = (element ??= makeElement());
      const mark = (state: PreviewState['state']) => () => {
        if (mine === generation) store.set({ id, state });
      };
      const playing = mark('playing');
      const waiting = mark('loading');
      const ended = () => {
        if (mine === generation) stop();
      };
      el.addEventListener('playing', playing);
      el.addEventListener('waiting', waiting);
      el.addEventListener('ended', ended);
      unhook = () => {
        el.removeEventListener('playing', playing);
        el.removeEventListener('waiting', waiting);
        el.removeEventListener('ended', ended);
      };
      el.volume = PREVIEW_VOLUME;
      el.preload = 'auto';
      el.src = url;
      try {
        await el.play();
      } catch (error) {
        if (mine === generation) {
          stop();
          return { kind: 'failed', message: errorMessage(error) };
        }
      }
      return { kind: 'ok' };
    },
  };
}

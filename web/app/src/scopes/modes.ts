// The chosen scope, kept in the page's storage and shared by every open Scopes panel.
import { createStore, type Store } from '../kit/store';
import { pageStorage, readItem, writeItem, type KeyValueStorage } from '../store/storage';
import { SCOPE_MODES, type ScopeMode } from './plots';

export const SCOPE_KEY = 'mirvane.scope';

/** The stored mode; anything but one of the four ids (a label, say) reads as the waveform. */
export function readScopeMode(storage: KeyValueStorage | undefined): ScopeMode {
  const stored = readItem(storage, SCOPE_KEY);
  return SCOPE_MODES.find((m) => m.value === stored)?.value ?? 'waveform';
}

const shared = new WeakMap<object, Store<ScopeMode>>();
const NO_STORAGE = {};

/** One mode store per storage, so that a switch in one panel redraws every other. */
export function scopeModes(storage: KeyValueStorage | undefined = pageStorage()): Store<ScopeMode> {
  const key = storage ?? NO_STORAGE;
  let store = shared.get(key);
  if (store === undefined) {
    const inner = createStore<ScopeMode>(readScopeMode(storage));
    store = {
      get: inner.get,
      subscribe: inner.subscribe,
      set(next) {
        inner.set(next);
        writeItem(storage, SCOPE_KEY, inner.get());
      },
    };
    shared.set(key, store);
  }
  return store;
}

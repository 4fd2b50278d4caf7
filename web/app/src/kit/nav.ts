// Which screen fills the window. Settings is never a place to go back to: leaving it keeps the
// back target it had, and a back target of Settings means home.

import { createStore, useStore } from './store';

export type Screen = 'home' | 'settings' | 'posts' | 'convert' | 'editor';

export type NavState = {
  readonly screen: Screen;
  readonly prev: Screen;
  /** The Settings section asked for, if any. */
  readonly section?: string;
};

export const START: NavState = { screen: 'home', prev: 'home' };

export function go(state: NavState, screen: Screen, section?: string): NavState {
  const prev = state.screen === 'settings' ? state.prev : state.screen;
  return section === undefined ? { screen, prev } : { screen, prev, section };
}

export function back(state: NavState): NavState {
  return { screen: state.prev === 'settings' ? 'home' : state.prev, prev: state.prev };
}

export function createNav(initial: NavState = START) {
  const store = createStore<NavState>(initial);
  return {
    store,
    get: store.get,
    subscribe: store.subscribe,
    go: (screen: Screen, section?: string) => store.set((state) => go(state, screen, section)),
    back: () => store.set(back),
  };
}

export type Nav = ReturnType<typeof createNav>;

/** The interface's one navigation store. */
export const nav = createNav();

export function useNav(): NavState {
  return useStore(nav.store);
}

// The light and dark theme: the user's choice under "mirvane.theme", or the desktop's when the
// choice is "system". The page's root element carries the result as data-theme.
import { createStore, type Store } from '../kit/store';
import { readItem, writeItem, type KeyValueStorage } from '../store/storage';

export const THEME_KEY = 'mirvane.theme';
export type ThemePreference = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

export function readThemePreference(storage: KeyValueStorage | undefined): ThemePreference {
  const value = readItem(storage, THEME_KEY);
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function resolveTheme(preference: ThemePreference, desktopDark: boolean): ResolvedTheme {
  return preference === 'system' ? (desktopDark ? 'dark' : 'light') : preference;
}

export interface ThemeDeps {
  readonly storage: KeyValueStorage | undefined;
  /** The desktop's colour-scheme query, when the page has one. */
  readonly media?: { readonly matches: boolean; addEventListener(type: 'change', listener: () => void): void; removeEventListener(type: 'change', listener: () => void): void } | undefined;
  readonly root?: { setAttribute(name: string, value: string): void } | undefined;
  readonly setWindowTheme: (theme: ResolvedTheme | null) => Promise<unknown>;
}

export interface ThemeState {
  readonly preference: ThemePreference;
  readonly resolved: ResolvedTheme;
}

export function createTheme(deps: ThemeDeps) {
  const store: Store<ThemeState> = createStore<ThemeState>({ preference: 'system', resolved: 'light' });

  function apply(preference: ThemePreference): void {
    const resolved = resolveTheme(preference, deps.media?.matches ?? false);
    store.set({ preference, resolved });
    deps.root?.setAttribute('data-theme', resolved);
    deps.setWindowTheme(preference === 'system' ? null : preference).catch(() => undefined);
  }

  const onDesktopChange = () => apply(store.get().preference);

  return {
    store,
    get: store.get,
    /** Applies the stored choice and follows the desktop from now on; answers the stop. */
    start(): () => void {
      apply(readThemePreference(deps.storage));
      deps.media?.addEventListener('change', onDesktopChange);
      return () => deps.media?.removeEventListener('change', onDesktopChange);
    },
    set(preference: ThemePreference): void {
      writeItem(deps.storage, THEME_KEY, preference);
      apply(preference);
    },
  };
}

export type Theme = ReturnType<typeof createTheme>;

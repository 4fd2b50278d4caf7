// The user's preferences: one record in local storage under "mirvane.prefs", laid over built-in defaults.
import { createStore, type Store } from '../kit/store';
import { pageStorage, readItem, removeItem, writeItem, type KeyValueStorage } from './storage';

export type Workspace = 'rorivev' | 'zaviduv';
export type Accent = 'soft' | 'standard' | 'vivid';

export interface Preferences {
  readonly clickSound: boolean;
  readonly aiAccess: boolean;
  readonly accent: Accent;
  readonly reduceMotion: boolean;
  readonly startWorkspace: string;
  readonly autosaveSeconds: number;
  readonly previewQuality: string;
  readonly loopPlayback: boolean;
  readonly exportPreset: string;
  readonly exportFolder: string;
  readonly useGraphicsChip: boolean;
  readonly revealAfterExport: boolean;
  /** Shortcut keys by command id, only for the commands whose keys differ from their defaults. */
  readonly keys: Readonly<Record<string, readonly string[]>>;
  readonly hiddenFonts: readonly string[];
  readonly cacheLimitGb: number;
  readonly stickerSet: string;
  readonly exportCredits: boolean;
  readonly creditsCard: boolean;
  readonly updateCheckedAt: number;
  readonly stillSeconds: number;
  readonly textSeconds: number;
  readonly transitionSeconds: number;
  readonly snapDefault: boolean;
  readonly linkDefault: boolean;
  readonly keyframeLanesDefault: boolean;
  readonly saveOnBlur: boolean;
  readonly recoveryCopy: boolean;
  readonly autoProxyLarge: boolean;
  readonly thumbDetail: string;
  readonly parallelJobs: number;
}

export const PREFS_KEY = 'mirvane.prefs';
export const WORKSPACE_KEY = 'mirvane.workspace';

export const DEFAULT_PREFS: Preferences = {
  clickSound: false,
  aiAccess: false,
  accent: 'standard',
  reduceMotion: false,
  startWorkspace: 'last',
  autosaveSeconds: 5,
  previewQuality: 'full',
  loopPlayback: false,
  exportPreset: 'youtube-1080',
  exportFolder: '',
  useGraphicsChip: true,
  revealAfterExport: true,
  keys: {},
  hiddenFonts: [],
  cacheLimitGb: 10,
  stickerSet: 'twemoji',
  exportCredits: true,
  creditsCard: false,
  updateCheckedAt: 0,
  stillSeconds: 5,
  textSeconds: 4,
  transitionSeconds: 0.8,
  snapDefault: true,
  linkDefault: true,
  keyframeLanesDefault: true,
  saveOnBlur: true,
  recoveryCopy: true,
  autoProxyLarge: false,
  thumbDetail: 'standard',
  parallelJobs: 2,
};

/** The stored record over the defaults; anything unreadable gives the defaults. */
export function readPrefs(storage: KeyValueStorage | undefined): Preferences {
  const text = readItem(storage, PREFS_KEY);
  if (text === null) return DEFAULT_PREFS;
  try {
    const stored: unknown = JSON.parse(text);
    if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return DEFAULT_PREFS;
    return { ...DEFAULT_PREFS, ...(stored as Partial<Preferences>) };
  } catch {
    return DEFAULT_PREFS;
  }
}

export const ACCENT_STRENGTH = { soft: 0.55, standard: 1, vivid: 1.45 } as const satisfies Record<Accent, number>;

/** The parts of the page's root element that the look touches. */
export interface LookTarget {
  readonly style: { setProperty(name: string, value: string): void };
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
}

export function applyLook(prefs: Preferences, root: LookTarget | undefined): void {
  if (!root) return;
  const accent: Accent = Object.hasOwn(ACCENT_STRENGTH, prefs.accent) ? prefs.accent : 'standard';
  root.style.setProperty('--m-accent-strength', String(ACCENT_STRENGTH[accent]));
  root.setAttribute('data-accent', accent);
  if (prefs.reduceMotion) root.setAttribute('data-reduce-motion', '');
  else root.removeAttribute('data-reduce-motion');
}

/** The workspace the editor opens in. */
export function startWorkspace(prefs: Preferences, storage: KeyValueStorage | undefined): Workspace {
  try {
    if (prefs.startWorkspace === 'rorivev' || prefs.startWorkspace === 'zaviduv') return prefs.startWorkspace;
    const stored = readItem(storage, WORKSPACE_KEY);
    return stored === 'zaviduv' || stored === 'advanced' ? 'zaviduv' : 'rorivev';
  } catch {
    return 'rorivev';
  }
}

export interface PreferencesStore {
  readonly store: Store<Preferences>;
  get(): Preferences;
  set<K extends keyof Preferences>(key: K, value: Preferences[K]): void;
  reset(): void;
}

function documentRoot(): LookTarget | undefined {
  return (globalThis as { document?: { documentElement?: LookTarget } }).document?.documentElement;
}

export function createPreferences(storage: KeyValueStorage | undefined = pageStorage(), root: () => LookTarget | undefined = documentRoot): PreferencesStore {
  const store = createStore<Preferences>(readPrefs(storage));
  return {
    store,
    get: store.get,
    set(key, value) {
      const next = { ...store.get(), [key]: value };
      store.set(next);
      writeItem(storage, PREFS_KEY, JSON.stringify(next));
      applyLook(next, root());
    },
    reset() {
      store.set(DEFAULT_PREFS);
      removeItem(storage, PREFS_KEY);
      applyLook(DEFAULT_PREFS, root());
    },
  };
}

// The panel layout the editor shows: the chosen preset and the layouts the user changed, kept in
// local storage under "mirvane.layout". Writes wait 200 ms so a drag writes once.
import { createStore, type Store } from '../../kit/store';
import { realTimers, type Timers } from '../../kit/timers';
import { pageStorage, readItem, writeItem, type KeyValueStorage } from '../../store/storage';
import { cleanLayout, defaultLayout, isPresetId, PRESETS, type Layout, type PresetId } from './model';

export const LAYOUT_KEY = 'mirvane.layout';
export const SAVE_DELAY_MS = 200;

export interface LayoutState {
  readonly preset: PresetId;
  /** Only the presets the user changed. */
  readonly layouts: Readonly<Partial<Record<PresetId, Layout>>>;
  /** The layout shown: the stored one of the preset, else its default. */
  readonly current: Layout;
}

export function readLayoutState(text: string | null): { preset: PresetId; layouts: Partial<Record<PresetId, Layout>> } {
  let value: unknown;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { preset: 'editing', layouts: {} };
  const raw = value as { preset?: unknown; layouts?: unknown };
  const preset = isPresetId(raw.preset) ? raw.preset : 'editing';
  const layouts: Partial<Record<PresetId, Layout>> = {};
  if (typeof raw.layouts === 'object' && raw.layouts !== null && !Array.isArray(raw.layouts)) {
    for (const p of PRESETS) {
      if (Object.hasOwn(raw.layouts, p.id)) layouts[p.id] = cleanLayout((raw.layouts as Record<string, unknown>)[p.id], defaultLayout(p.id));
    }
  }
  return { preset, layouts };
}

export interface LayoutDeps {
  readonly storage?: KeyValueStorage | undefined;
  readonly timers?: Timers;
}

export function createLayoutStore(deps: LayoutDeps = {}) {
  const storage = 'storage' in deps ? deps.storage : pageStorage();
  const timers = deps.timers ?? realTimers;
  // Defaults are made once per preset so that group ids stay put until that preset is reset.
  const defaults: Partial<Record<PresetId, Layout>> = {};
  const defaultOf = (p: PresetId) => (defaults[p] ??= defaultLayout(p));

  const loaded = readLayoutState(readItem(storage, LAYOUT_KEY));
  const store: Store<LayoutState> = createStore<LayoutState>({
    ...loaded,
    current: loaded.layouts[loaded.preset] ?? defaultOf(loaded.preset),
  });
  let pending: unknown = null;

  function write(): void {
    pending = null;
    const { preset, layouts } = store.get();
    writeItem(storage, LAYOUT_KEY, JSON.stringify({ preset, layouts }));
  }

  function schedule(): void {
    if (pending !== null) timers.clearTimeout(pending);
    pending = timers.setTimeout(write, SAVE_DELAY_MS);
  }

  function put(preset: PresetId, layouts: Partial<Record<PresetId, Layout>>): void {
    store.set({ preset, layouts, current: layouts[preset] ?? defaultOf(preset) });
    schedule();
  }

  return {
    store,
    get: store.get,
    subscribe: store.subscribe,

    /** Applies one operation to the current layout; nothing is stored when it changes nothing. */
    update(op: (layout: Layout) => Layout): void {
      const s = store.get();
      const next = op(s.current);
      if (next === s.current) return;
      put(s.preset, { ...s.layouts, [s.preset]: next });
    },

    choosePreset(preset: PresetId): void {
      put(preset, store.get().layouts);
    },

    resetPreset(): void {
      const s = store.get();
      delete defaults[s.preset];
      const { [s.preset]: _, ...rest } = s.layouts;
      put(s.preset, rest);
    },

    /** Called when the page is being hidden: a waiting write happens now. */
    flush(): void {
      if (pending === null) return;
      timers.clearTimeout(pending);
      write();
    },
  };
}

export type LayoutStore = ReturnType<typeof createLayoutStore>;

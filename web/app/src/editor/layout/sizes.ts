// The splitter sizes of the simpler workspace, one object of named sizes in local storage under
// "mirvane.panels". Sizes are whole pixels kept inside their limits both when written and when read.
import { readItem, removeItem, writeItem, type KeyValueStorage } from '../../store/storage';

export const PANELS_KEY = 'mirvane.panels';

export const PANEL_SIZES = {
  'rorivev.timeline': { default: 262, min: 150, max: 560 },
  'rorivev.drawer': { default: 372, min: 300, max: 560 },
} as const satisfies Record<string, { default: number; min: number; max: number }>;

export type PanelSizeKey = keyof typeof PANEL_SIZES;

export function clampSize(key: PanelSizeKey, px: number): number {
  const { min, max, default: fallback } = PANEL_SIZES[key];
  if (!Number.isFinite(px)) return fallback;
  return Math.min(max, Math.max(min, Math.round(px)));
}

function readAll(storage: KeyValueStorage | undefined): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(readItem(storage, PANELS_KEY) ?? '{}');
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function readSize(storage: KeyValueStorage | undefined, key: PanelSizeKey): number {
  const value = readAll(storage)[key];
  return typeof value === 'number' ? clampSize(key, value) : PANEL_SIZES[key].default;
}

/** Stores a size and answers the size kept. */
export function writeSize(storage: KeyValueStorage | undefined, key: PanelSizeKey, px: number): number {
  const size = clampSize(key, px);
  writeItem(storage, PANELS_KEY, JSON.stringify({ ...readAll(storage), [key]: size }));
  return size;
}

/** Forgets a size, so the default shows again; answers the default. */
export function resetSize(storage: KeyValueStorage | undefined, key: PanelSizeKey): number {
  const { [key]: _, ...rest } = readAll(storage);
  if (Object.keys(rest).length === 0) removeItem(storage, PANELS_KEY);
  else writeItem(storage, PANELS_KEY, JSON.stringify(rest));
  return PANEL_SIZES[key].default;
}

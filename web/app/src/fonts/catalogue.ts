// The Fontsource catalogue as the font list sees it: read from the cache while fresh, else from
// the catalogue's API, and kept to entries whose every field is checked here, where it enters.
import type { HttpJsonReply } from '../backend/types';
import { SHIPPED_FONTS } from './shipped';
import { FONT_CATEGORIES, type FontCategory, type FontInfo, type FontStyle } from './types';

/** The catalogue's API and the host its font files are fetched from by the back end. */
export const FONTSOURCE_API = 'https://api.fontsource.org/v1/fonts';
export const FONTSOURCE_FILES = 'https://cdn.jsdelivr.net';
/** The key-value file holding the last catalogue read, and how long it stays fresh. */
export const CATALOGUE_KEY = 'fonts-catalogue';
export const CATALOGUE_FRESH_MS = 604_800_000;

export interface Catalogue {
  readonly fonts: readonly FontInfo[];
  /** True when the list is an old copy or the shipped fonts because the catalogue could not be read. */
  readonly stale: boolean;
}

export interface CatalogueDeps {
  readonly kvRead: (name: string) => Promise<string | null>;
  readonly kvWrite: (name: string, text: string) => Promise<unknown>;
  readonly httpGetJson: (url: string) => Promise<HttpJsonReply>;
  readonly now: () => number;
}

const ID = /^[a-z0-9-]{1,80}$/;
const SUBSET = /^[a-z0-9-]{1,40}$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** One catalogue entry made safe to show and to build file addresses from, or null to drop it. */
export function sanitiseEntry(entry: unknown): FontInfo | null {
  if (!isRecord(entry)) return null;
  const { id, family } = entry;
  if (typeof id !== 'string' || !ID.test(id) || typeof family !== 'string') return null;
  const weights = [...new Set(list(entry.weights).filter((w): w is number => typeof w === 'number' && Number.isInteger(w) && w >= 1 && w <= 1000))];
  const given = entry.styles === undefined ? ['normal'] : list(entry.styles);
  const styles = [...new Set(given.filter((s): s is FontStyle => s === 'normal' || s === 'italic'))];
  if (weights.length === 0 || styles.length === 0) return null;
  const subsets = [...new Set(list(entry.subsets).filter((s): s is string => typeof s === 'string' && SUBSET.test(s)))];
  const category = FONT_CATEGORIES.includes(entry.category as FontCategory) ? (entry.category as FontCategory) : 'other';
  const defSubset = typeof entry.defSubset === 'string' && subsets.includes(entry.defSubset) ? entry.defSubset : (subsets[0] ?? 'latin');
  return {
    id,
    family: family.slice(0, 80),
    category,
    origin: 'fontsource',
    weights,
    styles,
    subsets,
    defSubset,
    variable: entry.variable === true,
    ...(typeof entry.license === 'string' ? { license: entry.license } : {}),
  };
}

export function sanitiseAll(entries: unknown): FontInfo[] {
  return list(entries).flatMap((e) => sanitiseEntry(e) ?? []);
}

async function readCache(deps: CatalogueDeps): Promise<{ at: number; fonts: unknown } | null> {
  try {
    const text = await deps.kvRead(CATALOGUE_KEY);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return isRecord(value) && typeof value.at === 'number' ? { at: value.at, fonts: value.fonts } : null;
  } catch {
    return null;
  }
}

/** Keeps the list for next time; a cache that cannot be written only costs a later download. */
async function store(deps: CatalogueDeps, fonts: readonly FontInfo[]): Promise<void> {
  try {
    await deps.kvWrite(CATALOGUE_KEY, JSON.stringify({ at: deps.now(), fonts }));
  } catch {
    // Ignored on purpose.
  }
}

/**
 * The catalogue: a fresh cached copy, else the API's list (stored for next time), else the stale
 * copy when it has fonts, else the fonts shipped with the interface.
 */
export async function loadCatalogue(deps: CatalogueDeps, refresh = false): Promise<Catalogue> {
  const cached = await readCache(deps);
  if (!refresh && cached !== null && deps.now() - cached.at < CATALOGUE_FRESH_MS && cached.at <= deps.now()) {
    const fonts = sanitiseAll(cached.fonts);
    if (fonts.length > 0) return { fonts, stale: false };
  }
  try {
    const reply = await deps.httpGetJson(FONTSOURCE_API);
    if (reply.status !== 200 || !Array.isArray(reply.body)) throw new Error('no catalogue');
    const fonts = sanitiseAll(reply.body);
    if (fonts.length === 0) throw new Error('empty catalogue');
    await store(deps, fonts);
    return { fonts, stale: false };
  } catch {
    const old = cached === null ? [] : sanitiseAll(cached.fonts);
    return { fonts: old.length > 0 ? old : SHIPPED_FONTS, stale: true };
  }
}

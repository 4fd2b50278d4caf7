// The font list's rows: every font the manager lists, named by the words the list shows, and the
// filters of its search field and chips.
import type { FontCategory, FontInfo, FontOrigin } from '../../fonts/types';
import { countOf } from '../../kit/count';

export type FontChip = 'all' | 'sans' | 'serif' | 'display' | 'mono' | 'script';
export type ListCategory = Exclude<FontChip, 'all'> | 'other';
export type FontSource = 'bundled' | 'library' | 'local' | 'system';

export interface FontItem {
  readonly family: string;
  readonly category: ListCategory;
  readonly source: FontSource;
  readonly weights: readonly number[];
  /** False only for a catalogue font that has not been fetched in this run. */
  readonly installed: boolean;
}

export const FONT_CHIPS = [
  { value: 'all', label: 'All' },
  { value: 'sans', label: 'Sans' },
  { value: 'serif', label: 'Serif' },
  { value: 'display', label: 'Display' },
  { value: 'mono', label: 'Mono' },
  { value: 'script', label: 'Script' },
] as const satisfies readonly { value: FontChip; label: string }[];

const CATEGORY_NAMES = { sans: 'Sans', serif: 'Serif', display: 'Display', mono: 'Mono', script: 'Script', other: 'Other' } as const satisfies Record<ListCategory, string>;
const SOURCE_NAMES = { bundled: 'Built in', system: 'On this computer', local: 'Yours', library: 'Free' } as const satisfies Record<FontSource, string>;

export function listCategory(category: FontCategory): ListCategory {
  switch (category) {
    case 'sans-serif':
      return 'sans';
    case 'serif':
      return 'serif';
    case 'display':
      return 'display';
    case 'handwriting':
      return 'script';
    case 'monospace':
      return 'mono';
    case 'other':
      return 'other';
    default: {
      const never: never = category;
      return never;
    }
  }
}

export function listSource(origin: FontOrigin): FontSource {
  switch (origin) {
    case 'bundled':
      return 'bundled';
    case 'fontsource':
      return 'library';
    case 'imported':
      return 'local';
    case 'system':
      return 'system';
    default: {
      const never: never = origin;
      return never;
    }
  }
}

/** The list's rows; `loaded` holds the families of catalogue fonts fetched in this run, in lower case. */
export function fontItems(fonts: readonly FontInfo[], loaded: ReadonlySet<string>): FontItem[] {
  return fonts.map((f) => ({
    family: f.family,
    category: listCategory(f.category),
    source: listSource(f.origin),
    weights: f.weights.length > 0 ? f.weights : [400],
    installed: f.origin !== 'fontsource' || loaded.has(f.family.toLowerCase()),
  }));
}

/** The rows shown: not hidden, in the chosen category, and with the query in the family's name. */
export function filterFonts(items: readonly FontItem[], options: { readonly query: string; readonly chip: FontChip; readonly hidden: readonly string[] }): FontItem[] {
  const query = options.query.trim().toLowerCase();
  const hidden = new Set(options.hidden.map((h) => h.toLowerCase()));
  return items.filter(
    (f) => !hidden.has(f.family.toLowerCase()) && (options.chip === 'all' || f.category === options.chip) && (query === '' || f.family.toLowerCase().includes(query)),
  );
}

/** The row's second line: "Sans · 4 weights · Built in". */
export function fontLine(item: FontItem): string {
  const n = item.weights.length;
  return `${CATEGORY_NAMES[item.category]} · ${n} ${n === 1 ? 'weight' : 'weights'} · ${SOURCE_NAMES[item.source]}`;
}

/** How many of the listed fonts the preference hides. */
export function hiddenCount(items: readonly FontItem[], hidden: readonly string[]): number {
  const set = new Set(hidden.map((h) => h.toLowerCase()));
  return items.filter((f) => set.has(f.family.toLowerCase())).length;
}

export const fontSearchLabel = (count: number | null) => (count === null ? 'Search fonts' : `Search ${countOf(count, 'font', 'fonts')}`);
export const couldNotLoad = (family: string) => `${family} couldn’t be loaded.`;
export const couldNotDownload = (family: string) => `${family} couldn’t be downloaded.`;
export const readyToUse = (family: string) => `${family} is ready to use.`;
export const showHidden = (n: number) => `Show ${n} hidden ${n === 1 ? 'font' : 'fonts'}`;

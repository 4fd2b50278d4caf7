// What the stock panels show of a library's item, which of its files a download takes, and the
// credit the downloaded media carries into the project.
// Nothing in this file may touch the screen, the project or the back end.
import type { Credit } from '@mirvane/engine';
import { providerName, resultKey, type StockFileChoice, type StockKind, type StockResult } from './stock';

export interface StockItem {
  /** "<provider>:<the provider's id>". */
  readonly id: string;
  /** The library's display name. */
  readonly provider: string;
  readonly kind: StockKind;
  readonly title: string;
  readonly author: string;
  readonly duration: number | null;
  readonly width: number | null;
  readonly height: number | null;
  /** The placeholder gradient shown until the picture comes. */
  readonly thumb: string;
  /** For sound: its first two tags capitalised. */
  readonly mood: string;
  /** For music: its tempo, where the library knows it. */
  readonly bpm: number | null;
  readonly licence: 'attribution' | 'free';
  readonly credit: string;
  readonly commercial: boolean;
}

const PALETTE = ['#38bdf8', '#0284c7', '#14b8a6', '#22c55e', '#ffc233', '#f5a30a', '#64748b', '#0ea5e9', '#84cc16', '#eab308'] as const;

/** A gradient that every text always gets the same way; the dark one sits under sound. */
export function placeholderGradient(text: string, dark = false): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  const angle = (h >>> 8) % 360;
  return `linear-gradient(${angle}deg, ${PALETTE[h % 10]}, ${PALETTE[(h >>> 4) % 10]}${dark ? ', #0a0b0d' : ''})`;
}

const capitalised = (t: string) => (t === '' ? t : t[0]!.toUpperCase() + t.slice(1));

export function stockItem(r: StockResult): StockItem {
  const title = r.title === '' ? 'Untitled' : r.title;
  const id = resultKey(r);
  return {
    id,
    provider: providerName(r.provider),
    kind: r.kind,
    title,
    author: r.author,
    duration: r.duration ?? null,
    width: r.width ?? null,
    height: r.height ?? null,
    thumb: placeholderGradient(r.title !== '' ? r.title : id, r.kind === 'audio'),
    mood: r.kind === 'audio' ? r.tags.slice(0, 2).map(capitalised).join(', ') : '',
    bpm: r.bpm ?? null,
    licence: r.attributionRequired ? 'attribution' : 'free',
    credit: r.attribution,
    commercial: r.commercial,
  };
}

/** A music row's second line: mood, tempo, author and library, leaving out what is unknown. */
export function trackLine(item: StockItem): string {
  return [item.mood, item.bpm !== null ? `${Math.round(item.bpm)} BPM` : '', item.author, item.provider].filter((part) => part !== '').join(' · ');
}

/** The tile's hint: the credit, and what the licence asks. */
export function stockHint(item: StockItem): string {
  let hint = item.credit;
  if (item.licence === 'attribution') hint += '. Credit the author';
  if (!item.commercial) hint += '. Not for commercial use';
  return hint;
}

export type WantedQuality = 'preview' | 'small' | 'medium' | 'hd' | 'best';

const RANKS: Readonly<Record<string, number>> = { preview: 0, tiny: 1, small: 2, medium: 3, large: 4, hd: 5, uhd: 6, original: 7 };
const WANTED = {
  preview: { rank: 0, side: 640 },
  small: { rank: 2, side: 960 },
  medium: { rank: 3, side: 1280 },
  hd: { rank: 5, side: 1920 },
} as const satisfies Record<Exclude<WantedQuality, 'best'>, { rank: number; side: number }>;

const rankOf = (f: StockFileChoice) => RANKS[f.quality] ?? 0;

/** The origin (scheme, host and port) of an address without user or password, else null. */
function originOf(text: string): string | null {
  try {
    const url = new URL(text);
    return url.username === '' && url.password === '' ? url.origin : null;
  } catch {
    return null;
  }
}

/**
 * Whether the back end fetches a file from this address: any https one, or one on the exact origin
 * of the build's own site (`site`, its base address), where the site names its own music and which
 * a local build serves over plain http on the loopback address.
 */
function fetchableFile(url: string, site: string | null): boolean {
  if (/^https:\/\//i.test(url)) return true;
  if (site === null) return false;
  const own = originOf(site);
  return own !== null && own !== 'null' && originOf(url) === own;
}

/**
 * The file a download takes: the best one, or the largest within the wanted size, among those the
 * back end fetches (`site`: the build's own site's base address, when known).
 */
export function chooseFile(files: readonly StockFileChoice[], wanted: WantedQuality, site: string | null = null): StockFileChoice | null {
  const usable = files.filter((f) => fetchableFile(f.url, site)).sort((a, b) => rankOf(a) - rankOf(b) || (a.width ?? 0) - (b.width ?? 0));
  if (usable.length === 0) return null;
  if (wanted === 'best') return usable.at(-1)!;
  const { rank, side } = WANTED[wanted];
  const within = usable.filter((f) => {
    const longest = Math.max(f.width ?? 0, f.height ?? 0);
    return longest > 0 ? longest <= side * 1.1 : rankOf(f) <= rank || f.quality === 'original';
  });
  return within.at(-1) ?? usable[0]!;
}

const EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'webp', 'gif', 'tif', 'tiff', 'mp4', 'mov', 'webm', 'm4v', 'mp3', 'wav', 'ogg', 'flac', 'm4a', 'aac', 'opus']);

/** The extension the downloaded file gets: its format, else its address's, else the kind's. */
export function fileExtension(file: StockFileChoice, kind: StockKind): string {
  if (file.format) {
    let format = file.format.toLowerCase();
    format = format.slice(format.lastIndexOf('/') + 1);
    if (format === 'jpeg') format = 'jpg';
    if (format === 'mpeg') format = 'mp3';
    if (EXTENSIONS.has(format)) return format;
  }
  let path = '';
  try {
    path = new URL(file.url).pathname;
  } catch {
    path = '';
  }
  const found = /\.([A-Za-z0-9]{2,5})$/.exec(path);
  const ext = found ? found[1]!.toLowerCase() : '';
  if (EXTENSIONS.has(ext)) return ext === 'jpeg' ? 'jpg' : ext;
  return kind === 'video' ? 'mp4' : kind === 'audio' ? 'mp3' : 'jpg';
}

/** The credit the media carries, for the export's credits and the bin. */
export function creditOf(r: StockResult): Credit {
  return {
    provider: r.provider,
    providerName: providerName(r.provider),
    itemId: r.id,
    licence: r.licence,
    attribution: r.attribution,
    attributionRequired: r.attributionRequired,
    commercial: r.commercial,
    ...(r.title !== '' ? { title: r.title } : {}),
    ...(r.author !== '' ? { author: r.author } : {}),
    ...(r.authorUrl ? { authorUrl: r.authorUrl } : {}),
    ...(r.licenceUrl ? { licenceUrl: r.licenceUrl } : {}),
    ...(r.sourceUrl ? { sourceUrl: r.sourceUrl } : {}),
  };
}

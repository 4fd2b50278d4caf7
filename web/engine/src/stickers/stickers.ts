// Sticker sets, sticker addresses inside the interface's own files, looping animations and search.
import type { Sticker, StickerAnimation } from '../project/types';

interface StickerSetDef {
  readonly name: string;
  readonly licence: string;
  readonly attribution: string;
}

export const STICKER_SETS = {
  twemoji: {
    name: 'Twemoji',
    licence: 'CC BY 4.0',
    attribution: 'Twemoji graphics © Twitter, Inc and other contributors, licensed under CC BY 4.0 (https://creativecommons.org/licenses/by/4.0/)',
  },
  fluent: {
    name: 'Fluent Emoji',
    licence: 'MIT',
    attribution: 'Fluent Emoji © Microsoft Corporation, licensed under the MIT License',
  },
} as const satisfies Record<string, StickerSetDef>;

export type StickerSetId = keyof typeof STICKER_SETS;

export function stickerSets(): { readonly id: StickerSetId; readonly name: string; readonly licence: string; readonly attribution: string }[] {
  return (Object.keys(STICKER_SETS) as StickerSetId[]).map((id) => ({ id, ...STICKER_SETS[id] }));
}

export const STICKER_ANIMATION_NAMES = {
  none: 'Still',
  bounce: 'Bounce',
  wiggle: 'Wiggle',
  pulse: 'Pulse',
  spin: 'Spin',
  float: 'Float',
} as const satisfies Record<StickerAnimation, string>;

export function stickerAddress(sticker: Pick<Sticker, 'set' | 'id'>): string {
  return `/stickers/${encodeURIComponent(sticker.set)}/${encodeURIComponent(sticker.id)}.svg`;
}

export function isStickerAnimated(sticker: Sticker): boolean {
  return sticker.animated === true && sticker.animation !== undefined && sticker.animation !== 'none';
}

export interface StickerPose {
  /** Offsets as fractions of the drawn sticker size. */
  readonly dx: number;
  readonly dy: number;
  readonly scale: number;
  /** Degrees, clockwise. */
  readonly rotation: number;
}

const STILL: StickerPose = { dx: 0, dy: 0, scale: 1, rotation: 0 };

/** The pose of an animated sticker; the animation loops once a second, so only the phase in [0, 1) matters. */
export function stickerPose(animation: string | undefined, time: number): StickerPose {
  const phase = ((time % 1) + 1) % 1;
  const a = 2 * Math.PI * phase;
  switch (animation) {
    case 'bounce':
      return { ...STILL, dy: -0.12 * Math.abs(Math.sin(a / 2 + Math.PI / 2)) };
    case 'wiggle':
      return { ...STILL, rotation: 10 * Math.sin(2 * a) };
    case 'pulse':
      return { ...STILL, scale: 1 + 0.08 * Math.sin(a) };
    case 'spin':
      return { ...STILL, rotation: 360 * phase };
    case 'float':
      return { dx: 0.03 * Math.sin(a), dy: 0.05 * Math.sin(a + Math.PI / 3), scale: 1, rotation: 3 * Math.sin(a) };
    default:
      return STILL;
  }
}

export interface StickerEntry {
  readonly id: string;
  readonly set: string;
  readonly name: string;
  readonly category: string;
  readonly keywords: readonly string[];
  readonly src: string;
}

/** Every white-space-separated word of the query must occur in the sticker's name, keywords or category. */
export function matchesSticker(entry: Pick<StickerEntry, 'name' | 'keywords' | 'category'>, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== '');
  const haystack = `${entry.name} ${entry.keywords.join(' ')} ${entry.category}`.toLowerCase();
  return words.every((w) => haystack.includes(w));
}

/**
 * The stickers of each set, read from the set's index once and kept. A failed read is not kept, so
 * the next request tries again. The reader of the index file is given by the caller.
 */
export function stickerLibrary(readIndex: (set: string) => Promise<unknown>): (set: string) => Promise<StickerEntry[]> {
  const kept = new Map<string, Promise<StickerEntry[]>>();
  return (set) => {
    const known = kept.get(set);
    if (known) return known;
    const loading = readIndex(set).then((index) => entriesOf(set, index));
    kept.set(set, loading);
    loading.catch(() => kept.delete(set));
    return loading;
  };
}

function entriesOf(set: string, index: unknown): StickerEntry[] {
  const list = typeof index === 'object' && index !== null ? (index as { stickers?: unknown }).stickers : undefined;
  if (!Array.isArray(list)) throw new Error('The sticker index cannot be read.');
  const out: StickerEntry[] = [];
  for (const s of list) {
    if (typeof s !== 'object' || s === null) continue;
    const { id, name, category, keywords } = s as Record<string, unknown>;
    if (typeof id !== 'string' || !/^[A-Za-z0-9-]+$/.test(id)) continue;
    out.push({
      id,
      set,
      name: typeof name === 'string' ? name : id,
      category: typeof category === 'string' ? category : 'Other',
      keywords: Array.isArray(keywords) ? keywords.filter((k): k is string => typeof k === 'string') : [],
      src: stickerAddress({ set, id }),
    });
  }
  return out;
}

// What the browsers list: the shape palette, the sticker sets read from the page's own files, and
// the filters the search fields and category chips apply.
import { matchesSticker, shapePreviews, stickerLibrary, type ShapePreview, type StickerEntry } from '@mirvane/engine';

export type StickerSource = (set: string) => Promise<StickerEntry[]>;

/** The sticker indexes are same-origin files of the page; the engine keeps each set once it reads. */
export const pageStickers: StickerSource = stickerLibrary(async (set) => {
  const answer = await fetch(`/stickers/${encodeURIComponent(set)}/index.json`);
  if (!answer.ok) throw new Error('The stickers could not be loaded.');
  return answer.json() as Promise<unknown>;
});

export const ALL = 'all';

/** The categories of a sticker list in the order they first appear. */
export function stickerCategories(entries: readonly StickerEntry[]): string[] {
  return [...new Set(entries.map((e) => e.category))];
}

export function filterStickers(entries: readonly StickerEntry[], query: string, category: string): StickerEntry[] {
  return entries.filter((e) => (category === ALL || e.category === category) && matchesSticker(e, query));
}

let shapes: readonly ShapePreview[] | null = null;

/** The shape previews are drawn once per page: every kind's outline never changes. */
export function shapePalette(): readonly ShapePreview[] {
  shapes ??= shapePreviews();
  return shapes;
}

export function filterShapes(list: readonly ShapePreview[], query: string): ShapePreview[] {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== '');
  return list.filter((s) => words.every((w) => s.name.toLowerCase().includes(w)));
}

import { describe, expect, it } from 'vitest';
import { SHAPE_KIND_IDS, type StickerEntry } from '@mirvane/engine';
import { filterShapes, filterStickers, shapePalette, stickerCategories } from './catalogue';
import shippedIndex from '../../../stickers/stickers.json';

const entry = (id: string, name: string, category: string, keywords: string[] = []): StickerEntry => ({ id, set: 'twemoji', name, category, keywords, src: `/stickers/twemoji/${id}.svg` });

describe('shape palette', () => {
  it('filters the palette by every word of the query', () => {
    expect(filterShapes(shapePalette(), '').map((s) => s.kind)).toEqual([...SHAPE_KIND_IDS]);
    expect(filterShapes(shapePalette(), 'ROUNDED rect').map((s) => s.kind)).toEqual(['roundRect']);
  });
});

describe('sticker search over the shipped index', () => {
  const shipped = (shippedIndex as { id: string; name: string; keywords: string[]; category: string }[]).map((s) =>
    entry(s.id, s.name, s.category, s.keywords),
  );

  it('finds the grinning faces for "grin face"', () => {
    const names = filterStickers(shipped, 'grin face', 'all').map((s) => s.name);
    expect(names).toContain('Grinning face');
    expect(names.length).toBeGreaterThan(1);
    for (const name of names) expect(`${name} ${shipped.find((s) => s.name === name)!.keywords.join(' ')}`.toLowerCase()).toMatch(/grin/);
  });

  it('lists the eight categories in their order of first appearance', () => {
    expect(stickerCategories(shipped)).toHaveLength(8);
    expect(stickerCategories(shipped)[0]).toBe('Smileys');
  });
});

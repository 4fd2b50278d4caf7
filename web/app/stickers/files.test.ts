import { describe, expect, it } from 'vitest';
import { STICKER_SETS, matchesSticker } from '@mirvane/engine';
import { stickerFiles } from './files';

describe('the shipped sticker files', () => {
  const files = stickerFiles();
  const index = (set: string) => JSON.parse(files.get(`stickers/${set}/index.json`)!) as {
    set: string; name: string; licence: string; attribution: string;
    stickers: { id: string; name: string; keywords: string[]; category: string }[];
  };

  it('lists both sets with the engine’s names, licences and attributions', () => {
    const list = JSON.parse(files.get('stickers/index.json')!);
    expect(list.sets.map((s: { set: string }) => s.set)).toEqual(['twemoji', 'fluent']);
    for (const [set, d] of Object.entries(STICKER_SETS)) {
      const i = index(set);
      expect([i.name, i.licence, i.attribution]).toEqual([d.name, d.licence, d.attribution]);
      expect(files.get(`stickers/${set}/LICENCE.txt`)).toContain(set === 'twemoji' ? 'CC BY 4.0' : 'MIT License');
    }
  });

  it('holds the same 315 single-code-point ids in both sets, in eight categories', () => {
    const a = index('twemoji').stickers;
    expect(a.map((s) => s.id)).toEqual(index('fluent').stickers.map((s) => s.id));
    expect(new Set(a.map((s) => s.id)).size).toBe(315);
    for (const s of a) expect(s.id).toMatch(/^[0-9a-f]{4,5}$/);
    const counts: Record<string, number> = {};
    for (const s of a) counts[s.category] = (counts[s.category] ?? 0) + 1;
    expect(counts).toEqual({
      Smileys: 63, Objects: 50, 'Animals and nature': 43, 'Food and drink': 38,
      'Travel and places': 34, People: 31, Activities: 29, Symbols: 27,
    });
  });

  it('has a picture for every sticker of both sets, each an SVG with no script', () => {
    for (const set of ['twemoji', 'fluent']) {
      for (const { id } of index(set).stickers) {
        const svg = files.get(`stickers/${set}/${id}.svg`);
        expect(svg, `${set}/${id}`).toMatch(/^<svg[\s>]/);
        expect(svg).toMatch(/<\/svg>\s*$/);
        expect(svg).not.toMatch(/<script|on[a-z]+=|javascript:/i);
      }
    }
  });

  it('answers a two-word search with the grinning faces', () => {
    const found = index('twemoji').stickers.filter((s) => matchesSticker(s, 'grin face')).map((s) => s.name);
    expect(found).toContain('Grinning face');
    expect(found).toContain('Grinning squinting face');
  });
});

import { describe, expect, it } from 'vitest';
import { sanitiseEntry } from './catalogue';
import { imported } from './fixtures.test-helper';
import { importedFonts, mergeFamilies, systemFont } from './names';
import { SHIPPED_FONTS, shippedFiles, variableWeights } from './shipped';
import type { FontInfo } from './types';

const catalogueFont = (id: string, family: string) => sanitiseEntry({ id, family, weights: [400], styles: ['normal'], subsets: ['latin'] }) as FontInfo;

describe('one family name space', () => {
  it('keeps shipped before imported before catalogue before system, comparing families ignoring case', () => {
    const all = mergeFamilies(
      SHIPPED_FONTS,
      importedFonts([imported('f1', 'inter'), imported('f2', 'Quicksand')]),
      [catalogueFont('quicksand', 'Quicksand'), catalogueFont('roboto', 'Roboto'), catalogueFont('lobster', 'LOBSTER')],
      ['Roboto', 'DejaVu Sans', 'dejavu sans'].map(systemFont),
    );
    const by = (family: string) => all.filter((f) => f.family.toLowerCase() === family.toLowerCase()).map((f) => f.origin);
    expect(by('Inter')).toEqual(['bundled']);
    expect(by('Lobster')).toEqual(['bundled']);
    expect(by('Quicksand')).toEqual(['imported']);
    expect(by('Roboto')).toEqual(['fontsource']);
    expect(by('DejaVu Sans')).toEqual(['system']);
    expect(all.map((f) => f.origin)).toEqual([...Array(14).fill('bundled'), 'imported', 'fontsource', 'system']);
  });

  it('groups imported faces by family with their weights and styles in order of appearance', () => {
    const fonts = importedFonts([imported('a', 'Grot', 700), imported('b', 'Serif'), imported('c', 'grot', 400, true), imported('d', 'Grot', 700, true)]);
    expect(fonts).toEqual([
      { id: 'a', family: 'Grot', category: 'other', origin: 'imported', weights: [700, 400], styles: ['normal', 'italic'], subsets: ['latin'], defSubset: 'latin', variable: false },
      { id: 'b', family: 'Serif', category: 'other', origin: 'imported', weights: [400], styles: ['normal'], subsets: ['latin'], defSubset: 'latin', variable: false },
    ]);
  });

  it('lists a system family with regular and bold, upright and italic', () => {
    expect(systemFont('DejaVu Sans')).toMatchObject({ id: 'system:DejaVu Sans', origin: 'system', weights: [400, 700], styles: ['normal', 'italic'] });
  });
});

describe('the shipped fonts', () => {
  it('are fourteen OFL fonts with one latin file each, two for Poppins', () => {
    expect(SHIPPED_FONTS).toHaveLength(14);
    for (const font of SHIPPED_FONTS) {
      expect(font).toMatchObject({ origin: 'bundled', license: 'OFL-1.1', subsets: ['latin'], styles: ['normal'] });
      expect(font.files?.length).toBe(font.id === 'poppins' ? 2 : 1);
    }
    expect(new Set(SHIPPED_FONTS.map((f) => f.family.toLowerCase())).size).toBe(14);
  });

  it.each([
    ['inter', [100, 400, 700, 900], [100, 900]],
    ['oswald', [200, 400, 700], [200, 700]],
    ['caveat', [400, 700], [400, 700]],
    ['playfair-display', [400, 700, 900], [400, 900]],
  ] as const)('the variable font %s lists the weights %j of its range', (id, weights, range) => {
    const font = SHIPPED_FONTS.find((f) => f.id === id);
    expect(font?.weights).toEqual(weights);
    expect(font?.variable).toBe(true);
    expect(font?.files?.[0]?.weight).toEqual(range);
  });

  it('names a variable range without duplicates', () => {
    expect(variableWeights(400, 400)).toEqual([400]);
  });

  it('ships every address a font names, and a licence beside each font', () => {
    const paths = new Set(shippedFiles().map((f) => `/${f.path}`));
    for (const font of SHIPPED_FONTS) {
      for (const file of font.files ?? []) expect(paths).toContain(file.address);
      expect(paths).toContain(`/fonts/${font.id}/LICENSE.txt`);
    }
  });
});

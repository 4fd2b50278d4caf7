import { describe, expect, it } from 'vitest';
import { catalogueFileUrl, loadKey, nearestWeight, projectFaceRequests, subsetsFor } from './faces';
import { projectWith } from './fixtures.test-helper';

describe('the faces a project needs', () => {
  it('are each distinct font, weight and italic flag of titles and caption tracks, with their texts', () => {
    const project = projectWith(
      [['Inter', 700, false, 'Hi'], ['Roboto', 400, true, 'Ёж'], ['Inter', 700, false, 'there'], ['Inter', 400, false, 'x']],
      [['Roboto', 400, true, ['one', 'two']], ['Lobster', 400, false, []]],
    );
    expect(projectFaceRequests(project)).toEqual([
      { family: 'Inter', weight: 700, italic: false, text: 'Hi there' },
      { family: 'Roboto', weight: 400, italic: true, text: 'Ёж one two' },
      { family: 'Inter', weight: 400, italic: false, text: 'x' },
      { family: 'Lobster', weight: 400, italic: false, text: '' },
    ]);
  });

  it('are none for a project without text', () => {
    expect(projectFaceRequests(projectWith([]))).toEqual([]);
  });
});

describe('choosing what to load', () => {
  it('shares a key between calls with the same family, face and characters', () => {
    expect(loadKey('Inter', 700, false, 'abba')).toBe('inter|700|normal|ab');
    expect(loadKey('INTER', 700, false, 'ba')).toBe(loadKey('inter', 700, false, 'ab'));
    expect(loadKey('Inter', 700, true, '')).toBe('inter|700|italic|');
    const long = Array.from({ length: 100 }, (_, i) => String.fromCodePoint(0x4e00 + i)).join('');
    expect([...loadKey('X', 400, false, long).split('|')[3]!]).toHaveLength(64);
  });

  it.each([
    [[400, 600], 500, 600],
    [[400, 600], 400, 400],
    [[300, 700], 100, 300],
    [[100, 400, 900], 649, 400],
    [[100, 400, 900], 650, 900],
    [[], 500, 400],
  ] as const)('from weights %j, asking %i loads %i', (weights, asked, expected) => {
    expect(nearestWeight(weights, asked)).toBe(expected);
  });

  it.each([
    ['plain latin', 'Hello', ['latin', 'cyrillic', 'greek'], ['latin']],
    ['Cyrillic text', 'Привет', ['latin', 'cyrillic'], ['latin', 'cyrillic']],
    ['Cyrillic the font lacks', 'Привет', ['latin'], ['latin']],
    ['every script at once', 'ĀЀԀΑẠ', ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext', 'greek', 'vietnamese'], ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext', 'greek', 'vietnamese']],
  ] as const)('subsets for %s', (_, text, subsets, expected) => {
    expect(subsetsFor({ subsets, defSubset: 'latin' }, text)).toEqual(expected);
  });

  it('names the catalogue file by id, subset, weight and style', () => {
    expect(catalogueFileUrl('roboto', 'cyrillic', 700, 'italic')).toMatch(/^https:\/\/[^/]+\/fontsource\/fonts\/roboto@latest\/cyrillic-700-italic\.woff2$/);
  });
});

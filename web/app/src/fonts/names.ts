// One family name space over the four origins: the first origin that has a family keeps it.
import type { ImportedFont } from '../backend/types';
import type { FontInfo, FontStyle } from './types';

/** Imported faces grouped by family, in the order the back end lists them. */
export function importedFonts(faces: readonly ImportedFont[]): FontInfo[] {
  const byFamily = new Map<string, { first: ImportedFont; weights: number[]; styles: FontStyle[] }>();
  for (const face of faces) {
    const key = face.family.toLowerCase();
    const group = byFamily.get(key) ?? { first: face, weights: [], styles: [] };
    const style: FontStyle = face.italic ? 'italic' : 'normal';
    if (!group.weights.includes(face.weight)) group.weights.push(face.weight);
    if (!group.styles.includes(style)) group.styles.push(style);
    byFamily.set(key, group);
  }
  return [...byFamily.values()].map(({ first, weights, styles }) => ({
    id: first.id,
    family: first.family,
    category: 'other',
    origin: 'imported',
    weights,
    styles,
    subsets: ['latin'],
    defSubset: 'latin',
    variable: false,
  }));
}

export function systemFont(family: string): FontInfo {
  return {
    id: `system:${family}`,
    family,
    category: 'other',
    origin: 'system',
    weights: [400, 700],
    styles: ['normal', 'italic'],
    subsets: ['latin'],
    defSubset: 'latin',
    variable: false,
  };
}

/** Shipped, then imported, then catalogue, then system fonts, each family once (ignoring case). */
export function mergeFamilies(...origins: readonly (readonly FontInfo[])[]): FontInfo[] {
  const seen = new Set<string>();
  const out: FontInfo[] = [];
  for (const fonts of origins) {
    for (const font of fonts) {
      const key = font.family.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(font);
    }
  }
  return out;
}

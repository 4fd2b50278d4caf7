// The records of the font catalogue: every face the titles can use, whatever its origin.

export const FONT_CATEGORIES = ['sans-serif', 'serif', 'display', 'handwriting', 'monospace', 'other'] as const;
export type FontCategory = (typeof FONT_CATEGORIES)[number];

export type FontOrigin = 'bundled' | 'imported' | 'fontsource' | 'system';
export type FontStyle = 'normal' | 'italic';

/** One file of a font shipped with the interface: a fixed weight, or a range for a variable file. */
export interface FontFile {
  readonly weight: number | readonly [number, number];
  readonly address: string;
}

export interface FontInfo {
  readonly id: string;
  readonly family: string;
  readonly category: FontCategory;
  readonly origin: FontOrigin;
  readonly weights: readonly number[];
  readonly styles: readonly FontStyle[];
  readonly subsets: readonly string[];
  readonly defSubset: string;
  readonly variable: boolean;
  readonly license?: string;
  /** Only fonts shipped with the interface carry their files. */
  readonly files?: readonly FontFile[];
}

// The fonts that ship inside the interface, as the page's own files under "/fonts/<id>/". The
// woff2 files come from their npm packages (the build copies them, with each package's licence);
// nothing in this file may touch the page or node, so both the page and the build read it.
import type { FontCategory, FontFile, FontInfo } from './types';

interface Shipped {
  readonly id: string;
  readonly family: string;
  readonly category: FontCategory;
  /** The npm package the files come from. */
  readonly pkg: string;
  /** A [min, max] range for a variable font, else the fixed weights, one file each. */
  readonly weights: readonly [number, number] | readonly number[];
  readonly variable: boolean;
}

const TABLE = [
  { id: 'inter', family: 'Inter', category: 'sans-serif', pkg: '@fontsource-variable/inter', weights: [100, 900], variable: true },
  { id: 'montserrat', family: 'Montserrat', category: 'sans-serif', pkg: '@fontsource-variable/montserrat', weights: [100, 900], variable: true },
  { id: 'poppins', family: 'Poppins', category: 'sans-serif', pkg: '@fontsource/poppins', weights: [400, 700], variable: false },
  { id: 'oswald', family: 'Oswald', category: 'sans-serif', pkg: '@fontsource-variable/oswald', weights: [200, 700], variable: true },
  { id: 'bebas-neue', family: 'Bebas Neue', category: 'display', pkg: '@fontsource/bebas-neue', weights: [400], variable: false },
  { id: 'anton', family: 'Anton', category: 'display', pkg: '@fontsource/anton', weights: [400], variable: false },
  { id: 'archivo-black', family: 'Archivo Black', category: 'display', pkg: '@fontsource/archivo-black', weights: [400], variable: false },
  { id: 'abril-fatface', family: 'Abril Fatface', category: 'display', pkg: '@fontsource/abril-fatface', weights: [400], variable: false },
  { id: 'lobster', family: 'Lobster', category: 'display', pkg: '@fontsource/lobster', weights: [400], variable: false },
  { id: 'playfair-display', family: 'Playfair Display', category: 'serif', pkg: '@fontsource-variable/playfair-display', weights: [400, 900], variable: true },
  { id: 'dm-serif-display', family: 'DM Serif Display', category: 'serif', pkg: '@fontsource/dm-serif-display', weights: [400], variable: false },
  { id: 'pacifico', family: 'Pacifico', category: 'handwriting', pkg: '@fontsource/pacifico', weights: [400], variable: false },
  { id: 'dancing-script', family: 'Dancing Script', category: 'handwriting', pkg: '@fontsource-variable/dancing-script', weights: [400, 700], variable: true },
  { id: 'caveat', family: 'Caveat', category: 'handwriting', pkg: '@fontsource-variable/caveat', weights: [400, 700], variable: true },
] as const satisfies readonly Shipped[];

/** The folder of the page that holds the shipped fonts' files and licences. */
export const SHIPPED_FOLDER = 'fonts';
export const SHIPPED_LICENCE = 'LICENSE.txt';

/** The package's own name of a file: "<id>-latin-wght-normal.woff2" or "<id>-latin-<weight>-normal.woff2". */
function fileName(id: string, weight: number | 'wght'): string {
  return `${id}-latin-${weight}-normal.woff2`;
}

/** Every file the build ships: the page's path and where it comes from in node_modules. */
export function shippedFiles(): { path: string; pkg: string; file: string }[] {
  const out: { path: string; pkg: string; file: string }[] = [];
  for (const f of TABLE) {
    const names = f.variable ? [fileName(f.id, 'wght')] : f.weights.map((w) => fileName(f.id, w));
    for (const name of names) out.push({ path: `${SHIPPED_FOLDER}/${f.id}/${name}`, pkg: f.pkg, file: `files/${name}` });
    out.push({ path: `${SHIPPED_FOLDER}/${f.id}/${SHIPPED_LICENCE}`, pkg: f.pkg, file: 'LICENSE' });
  }
  return out;
}

/** The weights a variable font lists: min, 400, 700 and max where they lie in its range. */
export function variableWeights(min: number, max: number): number[] {
  return [...new Set([min, 400, 700, max])].filter((w) => w >= min && w <= max).sort((a, b) => a - b);
}

function info(f: Shipped): FontInfo {
  const [min, max] = [f.weights[0] ?? 400, f.weights[f.weights.length - 1] ?? 400];
  const files: FontFile[] = f.variable
    ? [{ weight: [min, max], address: `/${SHIPPED_FOLDER}/${f.id}/${fileName(f.id, 'wght')}` }]
    : f.weights.map((w) => ({ weight: w, address: `/${SHIPPED_FOLDER}/${f.id}/${fileName(f.id, w)}` }));
  return {
    id: f.id,
    family: f.family,
    category: f.category,
    origin: 'bundled',
    weights: f.variable ? variableWeights(min, max) : [...f.weights],
    styles: ['normal'],
    subsets: ['latin'],
    defSubset: 'latin',
    variable: f.variable,
    license: 'OFL-1.1',
    files,
  };
}

/** The fonts shipped with the interface, in the order the font list shows them. */
export const SHIPPED_FONTS: readonly FontInfo[] = TABLE.map(info);

// The built-in looks: each a recipe of colour operations baked once into a 3-D LUT.
import { type Lut, type Rgb, makeLut3d } from '../lut/cube';
import { type CurvePoint, type HueBands, type Rgb3, adjustHues, clamp01, luma, monotoneCurve, wheelTransfer } from './colour';

export type LookCategory = 'cinematic' | 'film' | 'mono' | 'stylised' | 'mood' | 'season';

export interface Recipe {
  readonly mono?: { readonly weights: Rgb; readonly tone?: Rgb };
  readonly exposure?: number;
  readonly temperature?: number;
  readonly tint?: number;
  readonly lift?: Rgb;
  readonly gamma?: Rgb;
  readonly gain?: Rgb;
  readonly split?: { readonly shadows: Rgb; readonly highlights: Rgb };
  readonly bleach?: number;
  readonly contrast?: number;
  readonly saturation?: number;
  readonly hues?: HueBands;
  readonly fade?: number;
  readonly curves?: { readonly r?: readonly CurvePoint[]; readonly g?: readonly CurvePoint[]; readonly b?: readonly CurvePoint[] };
}

export interface Look {
  readonly id: string;
  readonly name: string;
  readonly category: LookCategory;
  readonly recipe: Recipe;
}

const split = (shadows: Rgb, highlights: Rgb) => ({ shadows, highlights });

export const LOOKS = [
  { id: 'teal-and-orange', name: 'Teal and orange', category: 'cinematic', recipe: { contrast: 0.25, saturation: 0.15, split: split([-0.06, 0.02, 0.08], [0.07, 0.02, -0.06]), hues: { orange: { saturation: 0.2 }, blue: { hue: -15 }, aqua: { hue: 15 } } } },
  { id: 'bleach-bypass', name: 'Bleach bypass', category: 'film', recipe: { bleach: 0.6, contrast: 0.3, saturation: -0.45 } },
  { id: 'warm-film', name: 'Warm film stock', category: 'film', recipe: { temperature: 0.25, contrast: 0.15, fade: 0.03, split: split([0.02, 0, -0.02], [0.05, 0.03, -0.02]), hues: { green: { hue: -10, saturation: -0.15 }, red: { saturation: 0.1 } } } },
  { id: 'cool-film', name: 'Cool film stock', category: 'film', recipe: { temperature: -0.15, tint: -0.05, contrast: 0.12, fade: 0.02, split: split([-0.02, 0.02, 0.04], [0.01, 0.02, 0]), hues: { green: { hue: 12, saturation: 0.1 } } } },
  { id: 'noir', name: 'Noir', category: 'mono', recipe: { mono: { weights: [0.35, 0.55, 0.1] }, contrast: 0.55, exposure: -0.1 } },
  { id: 'cross-process', name: 'Cross process', category: 'stylised', recipe: { contrast: 0.2, saturation: 0.15, curves: { r: [[0, 0.04], [0.25, 0.2], [0.75, 0.85], [1, 1]], g: [[0, 0], [0.3, 0.32], [0.7, 0.82], [1, 0.98]], b: [[0, 0.15], [0.5, 0.45], [1, 0.75]] } } },
  { id: 'day-for-night', name: 'Day for night', category: 'stylised', recipe: { exposure: -0.9, temperature: -0.7, saturation: -0.45, contrast: 0.15, split: split([-0.02, 0, 0.05], [-0.04, 0, 0.06]) } },
  { id: 'vintage', name: 'Vintage', category: 'film', recipe: { fade: 0.08, saturation: -0.25, temperature: 0.2, contrast: -0.05, split: split([0.03, 0.02, -0.01], [0.04, 0.02, -0.05]), curves: { b: [[0, 0.06], [1, 0.88]] } } },
  { id: 'electric-blue', name: 'Electric blue', category: 'stylised', recipe: { contrast: 0.25, saturation: 0.3, split: split([-0.04, 0, 0.1], [0.06, -0.02, 0.04]), hues: { blue: { hue: -12, saturation: 0.35 }, aqua: { hue: 30, saturation: 0.3 }, magenta: { saturation: 0.3 } } } },
  { id: 'golden-hour', name: 'Golden hour', category: 'mood', recipe: { temperature: 0.45, exposure: 0.05, saturation: 0.15, split: split([0.03, 0.01, -0.03], [0.08, 0.04, -0.06]), hues: { yellow: { hue: -8, saturation: 0.15 } } } },
  { id: 'faded-film', name: 'Faded film', category: 'film', recipe: { fade: 0.12, contrast: -0.15, saturation: -0.2, curves: { r: [[0, 0.05], [1, 0.97]], b: [[0, 0.08], [1, 0.92]] } } },
  { id: 'matte', name: 'Matte', category: 'film', recipe: { fade: 0.07, contrast: -0.08, saturation: -0.08 } },
  { id: 'summer', name: 'Summer', category: 'season', recipe: { temperature: 0.18, exposure: 0.1, saturation: 0.25, contrast: 0.1, hues: { aqua: { saturation: 0.25 }, blue: { saturation: 0.2 } } } },
  { id: 'autumn', name: 'Autumn', category: 'season', recipe: { temperature: 0.25, saturation: 0.1, hues: { green: { hue: -25, saturation: -0.2 }, yellow: { hue: -10, saturation: 0.2 }, orange: { saturation: 0.25 } } } },
  { id: 'winter', name: 'Winter', category: 'season', recipe: { temperature: -0.35, saturation: -0.25, exposure: 0.05, fade: 0.03, split: split([-0.02, 0, 0.04], [0, 0.01, 0.03]) } },
  { id: 'desert', name: 'Desert', category: 'mood', recipe: { temperature: 0.35, tint: 0.04, contrast: 0.12, saturation: -0.05, hues: { blue: { saturation: -0.3 }, orange: { saturation: 0.2 } } } },
  { id: 'forest', name: 'Forest', category: 'mood', recipe: { temperature: -0.05, contrast: 0.12, hues: { green: { hue: 10, saturation: 0.25, lightness: -0.15 }, yellow: { hue: 20 } }, split: split([-0.02, 0.02, 0], [0.02, 0.02, -0.02]) } },
  { id: 'moody-blue', name: 'Moody blue', category: 'mood', recipe: { exposure: -0.15, contrast: 0.25, saturation: -0.3, split: split([-0.03, 0, 0.06], [0, 0.01, 0.02]) } },
  { id: 'sunset-pink', name: 'Sunset pink', category: 'mood', recipe: { temperature: 0.2, tint: 0.15, saturation: 0.1, split: split([0.02, -0.02, 0.03], [0.07, 0.02, 0]) } },
  { id: 'seventies', name: 'Seventies', category: 'film', recipe: { temperature: 0.3, fade: 0.06, saturation: -0.1, contrast: 0.05, hues: { green: { hue: -20, saturation: -0.2 }, orange: { saturation: 0.25 }, blue: { saturation: -0.3 } } } },
  { id: 'instant-photo', name: 'Instant photo', category: 'film', recipe: { fade: 0.06, temperature: 0.1, contrast: 0.08, curves: { r: [[0, 0.03], [0.5, 0.55], [1, 0.98]], g: [[0, 0.02], [1, 0.96]], b: [[0, 0.1], [0.5, 0.47], [1, 0.86]] } } },
  { id: 'sepia-tone', name: 'Sepia tone', category: 'mono', recipe: { mono: { weights: [0.2126, 0.7152, 0.0722], tone: [0.12, 0.04, -0.08] }, contrast: 0.05 } },
  { id: 'silver', name: 'Silver', category: 'mono', recipe: { mono: { weights: [0.25, 0.65, 0.1], tone: [-0.01, 0, 0.02] }, contrast: 0.2, fade: 0.02 } },
  { id: 'high-contrast-mono', name: 'High contrast mono', category: 'mono', recipe: { mono: { weights: [0.5, 0.4, 0.1] }, contrast: 0.8 } },
  { id: 'soft-mono', name: 'Soft mono', category: 'mono', recipe: { mono: { weights: [0.2126, 0.7152, 0.0722] }, contrast: -0.2, fade: 0.08 } },
  { id: 'green-code', name: 'Green code', category: 'stylised', recipe: { tint: -0.3, contrast: 0.2, saturation: -0.3, split: split([-0.02, 0.04, -0.02], [0, 0.05, 0]) } },
  { id: 'bronze', name: 'Bronze', category: 'stylised', recipe: { mono: { weights: [0.3, 0.6, 0.1], tone: [0.15, 0.07, -0.06] }, contrast: 0.25 } },
  { id: 'arctic', name: 'Arctic', category: 'season', recipe: { temperature: -0.55, exposure: 0.12, saturation: -0.2, fade: 0.04 } },
  { id: 'tropical', name: 'Tropical', category: 'season', recipe: { saturation: 0.35, contrast: 0.12, hues: { aqua: { hue: -8, saturation: 0.4 }, green: { saturation: 0.25 }, yellow: { saturation: 0.2 } } } },
  { id: 'pastel', name: 'Pastel', category: 'stylised', recipe: { exposure: 0.12, contrast: -0.25, saturation: -0.25, fade: 0.1, split: split([0.02, 0.01, 0.03], [0.02, 0.02, 0.03]) } },
  { id: 'punchy', name: 'Punchy', category: 'cinematic', recipe: { contrast: 0.35, saturation: 0.3 } },
  { id: 'clean', name: 'Clean', category: 'cinematic', recipe: { contrast: 0.08, saturation: 0.05, exposure: 0.03 } },
  { id: 'blockbuster', name: 'Blockbuster', category: 'cinematic', recipe: { contrast: 0.35, saturation: -0.05, split: split([-0.05, 0.01, 0.06], [0.06, 0.03, -0.04]), hues: { orange: { saturation: 0.15 } } } },
  { id: 'rose', name: 'Rose', category: 'mood', recipe: { tint: 0.1, temperature: 0.08, fade: 0.04, hues: { red: { hue: -8, saturation: 0.1 }, magenta: { saturation: 0.1 } } } },
  { id: 'cold-steel', name: 'Cold steel', category: 'cinematic', recipe: { temperature: -0.25, contrast: 0.3, saturation: -0.35, split: split([-0.02, 0.01, 0.04], [0, 0, 0.01]) } },
] as const satisfies readonly Look[];

const present = (v: number | undefined): v is number => v !== undefined && v !== 0;
const nonZero = (v: Rgb | undefined): v is Rgb => v !== undefined && v.some((x) => x !== 0);

/** A look's recipe as a colour function. */
export function recipeFunction(recipe: Recipe): (c: Rgb) => Rgb3 {
  const curves = recipe.curves
    ? { r: monotoneCurve(recipe.curves.r), g: monotoneCurve(recipe.curves.g), b: monotoneCurve(recipe.curves.b) }
    : undefined;
  return (input) => {
    let [r, g, b] = input;
    if (recipe.mono) {
      const [wr, wg, wb] = recipe.mono.weights;
      const a = (r * wr + g * wg + b * wb) / (wr + wg + wb);
      const tone = recipe.mono.tone ?? [0, 0, 0];
      const k = 4 * a * (1 - a);
      [r, g, b] = [a + tone[0] * k, a + tone[1] * k, a + tone[2] * k];
    }
    if (present(recipe.exposure)) {
      const m = 2 ** recipe.exposure;
      [r, g, b] = [r * m, g * m, b * m];
    }
    if (present(recipe.temperature) || present(recipe.tint)) {
      const t = recipe.temperature ?? 0;
      const tint = recipe.tint ?? 0;
      [r, g, b] = [r * (1 + 0.18 * t), g * (1 + 0.02 * t) * (1 - 0.12 * tint), b * (1 - 0.2 * t)];
    }
    if (nonZero(recipe.lift) || nonZero(recipe.gamma) || nonZero(recipe.gain)) {
      const lift = recipe.lift ?? [0, 0, 0];
      const gamma = recipe.gamma ?? [0, 0, 0];
      const gain = recipe.gain ?? [0, 0, 0];
      [r, g, b] = [0, 1, 2].map((c) => wheelTransfer([r, g, b][c]!, lift[c]! * 4, gamma[c]!, gain[c]!)) as Rgb3;
    }
    if (recipe.split) {
      const L = clamp01(luma([r, g, b]));
      const { shadows: s, highlights: h } = recipe.split;
      const ks = (1 - L) ** 2;
      const kh = L * L;
      [r, g, b] = [r + s[0] * ks + h[0] * kh, g + s[1] * ks + h[1] * kh, b + s[2] * ks + h[2] * kh];
    }
    if (present(recipe.bleach)) {
      const L = clamp01(luma([r, g, b]));
      const k = recipe.bleach;
      const over = (x: number): number => (L < 0.5 ? 2 * x * L : 1 - 2 * (1 - x) * (1 - L));
      [r, g, b] = [r, g, b].map((x) => x + (over(x) - x) * k) as Rgb3;
    }
    if (present(recipe.contrast)) {
      const c = recipe.contrast;
      [r, g, b] = [r, g, b].map((x0) => {
        const x = clamp01(x0);
        const s = x * x * (3 - 2 * x);
        return clamp01(c >= 0 ? x + (s - x) * 1.5 * c : x + (x - s) * 1.5 * -c);
      }) as Rgb3;
    }
    if (present(recipe.saturation)) {
      const L = luma([r, g, b]);
      const k = 1 + recipe.saturation;
      [r, g, b] = [L + (r - L) * k, L + (g - L) * k, L + (b - L) * k];
    }
    if (recipe.hues && Object.keys(recipe.hues).length > 0) {
      [r, g, b] = adjustHues([clamp01(r), clamp01(g), clamp01(b)], recipe.hues);
    }
    if (present(recipe.fade)) {
      const f = recipe.fade;
      [r, g, b] = [f + r * (1 - f), f + g * (1 - f), f + b * (1 - f)];
    }
    if (curves) [r, g, b] = [curves.r(clamp01(r)), curves.g(clamp01(g)), curves.b(clamp01(b))];
    return [clamp01(r), clamp01(g), clamp01(b)];
  };
}

const BY_ID = new Map<string, Look>(LOOKS.map((l) => [l.id, l]));
const LUT_CACHE = new Map<string, Lut>();

export function look(id: string): Look | undefined {
  return BY_ID.get(id);
}

/** The look's 3-D LUT (33 points a side), built once and kept; nothing for an unknown id. */
export function lookLut(id: string): Lut | undefined {
  const hit = LUT_CACHE.get(id);
  if (hit) return hit;
  const l = BY_ID.get(id);
  if (!l) return undefined;
  const lut = makeLut3d(33, recipeFunction(l.recipe), l.name);
  LUT_CACHE.set(id, lut);
  return lut;
}

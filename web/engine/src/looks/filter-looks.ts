// Filter looks: named sets of colour adjustments (and sometimes a curve) that a clip's
// colour adjustment can carry at an amount.
import type { CurvePoint } from './colour';

export type AdjustKey =
  | 'exposure'
  | 'brightness'
  | 'contrast'
  | 'saturation'
  | 'temperature'
  | 'tint'
  | 'highlights'
  | 'shadows'
  | 'vignette'
  | 'sharpen'
  | 'blur';

/** The colour adjustment of a clip, as far as filter looks are concerned. */
export type ColourAdjustValues = Readonly<Record<AdjustKey, number>> & {
  readonly look?: { readonly id: string; readonly amount: number };
};

type Five = readonly [number, number, number, number, number];

export interface FilterLook {
  readonly id: string;
  readonly name: string;
  readonly adjust: Readonly<Partial<Record<AdjustKey, number>>>;
  readonly curve?: { readonly r?: Five; readonly g?: Five; readonly b?: Five };
}

export const FILTER_LOOKS = [
  { id: 'natural', name: 'Natural', adjust: {} },
  { id: 'warm', name: 'Warm', adjust: { temperature: 0.3, saturation: 0.08, tint: 0.03 } },
  { id: 'cool', name: 'Cool', adjust: { temperature: -0.3, saturation: 0.05 } },
  {
    id: 'film',
    name: 'Film',
    adjust: { contrast: 0.12, saturation: -0.1, temperature: 0.08, vignette: 0.2 },
    curve: { r: [0.02, 0.26, 0.52, 0.77, 0.98], b: [0.04, 0.24, 0.48, 0.72, 0.94] },
  },
  {
    id: 'fade',
    name: 'Fade',
    adjust: { contrast: -0.15, saturation: -0.15, shadows: 0.3 },
    curve: { r: [0.08, 0.28, 0.5, 0.74, 0.96], g: [0.08, 0.28, 0.5, 0.74, 0.96], b: [0.08, 0.28, 0.5, 0.74, 0.96] },
  },
  { id: 'mono', name: 'Mono', adjust: { saturation: -1, contrast: 0.08 } },
  { id: 'noir', name: 'Noir', adjust: { saturation: -1, contrast: 0.4, exposure: -0.1, vignette: 0.45 } },
  {
    id: 'golden-hour',
    name: 'Golden hour',
    adjust: { temperature: 0.45, exposure: 0.05, highlights: -0.1, saturation: 0.12, vignette: 0.15 },
  },
  {
    id: 'teal-orange',
    name: 'Teal and orange',
    adjust: { contrast: 0.15, saturation: 0.1 },
    curve: { r: [0, 0.22, 0.52, 0.8, 1], g: [0, 0.25, 0.5, 0.74, 0.97], b: [0.06, 0.3, 0.5, 0.7, 0.9] },
  },
  { id: 'vivid', name: 'Vivid', adjust: { saturation: 0.35, contrast: 0.15 } },
  { id: 'muted', name: 'Muted', adjust: { saturation: -0.3, contrast: -0.05 } },
  {
    id: 'matte',
    name: 'Matte',
    adjust: { contrast: -0.1, saturation: -0.08, shadows: 0.25 },
    curve: { r: [0.06, 0.27, 0.5, 0.75, 0.97], g: [0.06, 0.27, 0.5, 0.75, 0.97], b: [0.06, 0.27, 0.5, 0.75, 0.97] },
  },
  {
    id: 'retro',
    name: 'Retro',
    adjust: { temperature: 0.2, tint: 0.1, saturation: -0.15, contrast: 0.1, vignette: 0.3 },
    curve: { r: [0.05, 0.3, 0.55, 0.78, 0.97], b: [0.08, 0.26, 0.46, 0.68, 0.88] },
  },
  { id: 'dream', name: 'Dream', adjust: { exposure: 0.12, contrast: -0.12, saturation: 0.1, highlights: 0.2, blur: 0.04 } },
  { id: 'night', name: 'Night', adjust: { exposure: -0.15, temperature: -0.35, contrast: 0.1, saturation: -0.1, vignette: 0.35 } },
  { id: 'crisp', name: 'Crisp', adjust: { contrast: 0.2, sharpen: 0.4, saturation: 0.1, highlights: -0.1 } },
] as const satisfies readonly FilterLook[];

const RANGES = {
  exposure: [-1, 1],
  brightness: [-1, 1],
  contrast: [-1, 1],
  saturation: [-1, 1],
  temperature: [-1, 1],
  tint: [-1, 1],
  highlights: [-1, 1],
  shadows: [-1, 1],
  vignette: [0, 1],
  sharpen: [0, 1],
  blur: [0, 1],
} as const satisfies Record<AdjustKey, readonly [number, number]>;

const BY_ID = new Map<string, FilterLook>(FILTER_LOOKS.map((l) => [l.id, l]));

export function filterLook(id: string): FilterLook | undefined {
  return BY_ID.get(id);
}

const clamp = (x: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, x));
const amountOf = (a: number): number => (Number.isFinite(a) ? clamp(a, 0, 1) : 0);

/** The colour adjustment with its filter look folded in, and without `look`. */
export function applyFilterLook<T extends ColourAdjustValues>(adjust: T): Omit<T, 'look'> {
  const { look: ref, ...rest } = adjust;
  if (!ref) return rest;
  const fl = BY_ID.get(ref.id);
  if (!fl) return rest;
  const amount = amountOf(ref.amount);
  const out: Record<string, unknown> = { ...rest };
  for (const [key, value] of Object.entries(fl.adjust) as [AdjustKey, number][]) {
    const [lo, hi] = RANGES[key];
    out[key] = clamp(rest[key] + value * amount, lo, hi);
  }
  return out as Omit<T, 'look'>;
}

export interface LookCurves {
  readonly r: readonly CurvePoint[];
  readonly g: readonly CurvePoint[];
  readonly b: readonly CurvePoint[];
}

const XS = [0, 0.25, 0.5, 0.75, 1] as const;

/** The filter look's curve at an amount: three five-point curves, or nothing. */
export function filterLookCurve(ref: { readonly id: string; readonly amount: number } | undefined): LookCurves | undefined {
  if (!ref) return undefined;
  const fl = BY_ID.get(ref.id);
  if (!fl?.curve) return undefined;
  const amount = amountOf(ref.amount);
  if (amount === 0) return undefined;
  const channel = (values: Five | undefined): CurvePoint[] =>
    XS.map((x, i) => [x, values ? x + (values[i]! - x) * amount : x] as const);
  return { r: channel(fl.curve.r), g: channel(fl.curve.g), b: channel(fl.curve.b) };
}

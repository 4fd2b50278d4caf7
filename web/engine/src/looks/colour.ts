// Colour arithmetic shared by the looks and the grade: luma, HSL, the wheel transfer,
// monotone curves and the hue-band adjustment.
import type { Rgb } from '../lut/cube';

export type Rgb3 = [number, number, number];

export const clamp01 = (x: number): number => (x < 0 ? 0 : x > 1 ? 1 : x);
export const luma = (c: Rgb): number => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];

export type HueBandId = 'red' | 'orange' | 'yellow' | 'green' | 'aqua' | 'blue' | 'purple' | 'magenta';

export const HUE_BAND_TABLE = [
  { id: 'red', name: 'Red', centre: 0 },
  { id: 'orange', name: 'Orange', centre: 30 },
  { id: 'yellow', name: 'Yellow', centre: 60 },
  { id: 'green', name: 'Green', centre: 120 },
  { id: 'aqua', name: 'Aqua', centre: 180 },
  { id: 'blue', name: 'Blue', centre: 240 },
  { id: 'purple', name: 'Purple', centre: 270 },
  { id: 'magenta', name: 'Magenta', centre: 310 },
] as const satisfies readonly { id: HueBandId; name: string; centre: number }[];

export interface HueShift {
  readonly hue: number;
  readonly saturation: number;
  readonly lightness: number;
}
export type HueBands = Readonly<Partial<Record<HueBandId, Partial<HueShift>>>>;

/** RGB (0..1) to hue in degrees, saturation and lightness; grey has hue 0 and saturation 0. */
export function rgbToHsl(c: Rgb): Rgb3 {
  const [r, g, b] = c;
  const mx = Math.max(r, g, b);
  const mn = Math.min(r, g, b);
  const l = (mx + mn) / 2;
  const d = mx - mn;
  if (d === 0) return [0, 0, l];
  const s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  let h: number;
  if (mx === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (mx === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h * 60, s, l];
}

function hueToRgb(p: number, q: number, t0: number): number {
  let t = t0;
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1 / 6) return p + (q - p) * 6 * t;
  if (t < 1 / 2) return q;
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
  return p;
}

export function hslToRgb(hsl: Rgb): Rgb3 {
  const [h0, s, l] = hsl;
  if (s === 0) return [l, l, l];
  const h = (((h0 % 360) + 360) % 360) / 360;
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [hueToRgb(p, q, h + 1 / 3), hueToRgb(p, q, h), hueToRgb(p, q, h - 1 / 3)];
}

/** The hue-band adjustment of a colour. */
export function adjustHues(c: Rgb, bands: HueBands): Rgb3 {
  const [h, s, l] = rgbToHsl(c);
  if (s < 1e-4) return [c[0], c[1], c[2]];
  let dH = 0;
  let dS = 0;
  let dL = 0;
  const n = HUE_BAND_TABLE.length;
  for (let i = 0; i < n; i++) {
    const band = HUE_BAND_TABLE[i]!;
    const next = HUE_BAND_TABLE[(i + 1) % n]!;
    let span = (((next.centre - band.centre) % 360) + 360) % 360;
    if (span === 0) span = 360;
    const o = (((h - band.centre) % 360) + 360) % 360;
    if (o >= span) continue;
    const w = 0.5 + 0.5 * Math.cos((Math.PI * o) / span);
    const a = bands[band.id];
    const b = bands[next.id];
    dH += w * (a?.hue ?? 0) + (1 - w) * (b?.hue ?? 0);
    dS += w * (a?.saturation ?? 0) + (1 - w) * (b?.saturation ?? 0);
    dL += w * (a?.lightness ?? 0) + (1 - w) * (b?.lightness ?? 0);
  }
  const f = Math.min(1, s / 0.15);
  const s2 = clamp01(s * (1 + dS * f));
  const l2 = clamp01(l + dL * f * 0.5 * (dL > 0 ? 1 - l : l));
  return hslToRgb([h + dH * f, s2, l2]);
}

/** The wheel transfer of one channel value. */
export function wheelTransfer(x: number, lift: number, gamma: number, gain: number, offset = 0): number {
  const a = clamp01(x + offset * 0.2);
  return clamp01(2 ** gain * (a + lift * 0.25 * (1 - a))) ** (2 ** -gamma);
}

export type CurvePoint = readonly [number, number];

/** A monotone cubic curve through points (held to 0..1), as a function. */
export function monotoneCurve(points: readonly CurvePoint[] | undefined): (x: number) => number {
  const pts = (points ?? [])
    .filter((p) => Number.isFinite(p[0]) && Number.isFinite(p[1]))
    .map((p) => [clamp01(p[0]), clamp01(p[1])] as const)
    .sort((a, b) => a[0] - b[0]);
  const xs: number[] = [];
  const ys: number[] = [];
  for (const [x, y] of pts) {
    if (xs.length > 0 && Math.abs(x - xs[xs.length - 1]!) < 1e-6) continue;
    xs.push(x);
    ys.push(y);
  }
  if (xs.length === 0) return (x) => x;
  if (xs.length === 1) {
    const shift = ys[0]! - xs[0]!;
    return (x) => clamp01(x + shift);
  }
  const n = xs.length;
  const secants: number[] = [];
  for (let i = 0; i < n - 1; i++) secants.push((ys[i + 1]! - ys[i]!) / (xs[i + 1]! - xs[i]!));
  const tangents: number[] = new Array<number>(n);
  tangents[0] = secants[0]!;
  tangents[n - 1] = secants[n - 2]!;
  for (let i = 1; i < n - 1; i++) {
    const a = secants[i - 1]!;
    const b = secants[i]!;
    tangents[i] = a * b <= 0 ? 0 : (a + b) / 2;
  }
  for (let i = 0; i < n - 1; i++) {
    const s = secants[i]!;
    if (s === 0) {
      tangents[i] = 0;
      tangents[i + 1] = 0;
      continue;
    }
    const p = tangents[i]! / s;
    const q = tangents[i + 1]! / s;
    const r = p * p + q * q;
    if (r > 9) {
      const k = 3 / Math.sqrt(r);
      tangents[i] = k * p * s;
      tangents[i + 1] = k * q * s;
    }
  }
  return (x) => {
    if (x <= xs[0]!) return clamp01(ys[0]!);
    if (x >= xs[n - 1]!) return clamp01(ys[n - 1]!);
    let i = 0;
    while (i < n - 2 && x > xs[i + 1]!) i++;
    const h = xs[i + 1]! - xs[i]!;
    const t = (x - xs[i]!) / h;
    const t2 = t * t;
    const t3 = t2 * t;
    const y =
      (2 * t3 - 3 * t2 + 1) * ys[i]! +
      (t3 - 2 * t2 + t) * h * tangents[i]! +
      (-2 * t3 + 3 * t2) * ys[i + 1]! +
      (t3 - t2) * h * tangents[i + 1]!;
    return clamp01(y);
  };
}

// The colour of a picture: the grade a clip's colour adjustment and look give at a time, as the
// export's filters apply it, worked out as numbers and tables for the compositor's shaders.
import { type Clip, type ColourAdjust, type Grade, looks, lut as lutNs, valueAt } from '@mirvane/engine';

type Lut = lutNs.Lut;

export type Rgb = readonly [number, number, number];

export interface GradeValues {
  readonly exposure: number;
  readonly brightness: number;
  readonly contrast: number;
  readonly saturation: number;
  readonly temperature: Rgb;
  readonly tint: number;
  readonly vignette: number;
  readonly sharpen: number;
  /** 256 x 1 RGBA8 curve table, or null. */
  readonly curve: CurveTable | null;
}

export interface CurveTable {
  readonly key: string;
  readonly data: Uint8Array;
}

export interface GradeTables {
  readonly key: string;
  /** The 1-D table, r g b per entry. */
  readonly table?: { readonly size: number; readonly data: Float32Array };
  readonly lattice?: { readonly size: number; readonly data: Float32Array };
}

const clamp = (v: number, lo = 0, hi = 1): number => (v < lo ? lo : v > hi ? hi : v);
const num = (v: number, fallback = 0): number => (Number.isFinite(v) ? v : fallback);

/** A six-digit hex colour as 0..1 channels; anything unreadable is black. */
export function hexRgb(text: string | undefined): Rgb {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text ?? '');
  if (!m) return [0, 0, 0];
  const v = parseInt(m[1]!, 16);
  return [((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255];
}

function blackbody(k: number): Rgb {
  const t = k / 100;
  const r = t <= 66 ? 255 : 329.698727446 * (t - 60) ** -0.1332047592;
  const g = t <= 66 ? 99.4708025861 * Math.log(t) - 161.1195681661 : 288.1221695283 * (t - 60) ** -0.0755148492;
  const b = t >= 66 ? 255 : t <= 19 ? 0 : 138.5177312231 * Math.log(t - 10) - 305.0447927307;
  return [clamp(r, 0, 255) / 255, clamp(g, 0, 255) / 255, clamp(b, 0, 255) / 255];
}

/**
 * The RGB gain of the temperature control: the colour of K = 6500 - 3000 t itself. The export's
 * colortemperature filter multiplies by that colour as it stands, not by its ratio to 6500 K, so
 * any temperature other than 0 tints a little towards that colour's own cast (2 % less blue at
 * 6500 K); the preview draws what the export writes.
 */
export function temperatureGain(temperature: number): Rgb {
  if (temperature === 0 || !Number.isFinite(temperature)) return [1, 1, 1];
  return blackbody(6500 - 3000 * temperature);
}

type Point = readonly [number, number];

/**
 * A curve through points as the export's curves filter tabulates it: a natural cubic spline, each
 * piece walked over the whole input levels from its truncated start to its truncated end, values
 * truncated to 0..255, held flat before the first point and after the last.
 */
export function splineTable(points: readonly Point[]): Uint8Array {
  const y = new Uint8Array(256);
  const pts = points.filter((p) => Number.isFinite(p[0]) && Number.isFinite(p[1])).map((p) => [clamp(p[0]), clamp(p[1])] as const);
  const n = pts.length;
  if (n < 2) {
    for (let i = 0; i < 256; i++) y[i] = i;
    return y;
  }
  const clip8 = (v: number) => Math.min(255, Math.max(0, Math.trunc(v)));
  const h: number[] = [];
  for (let i = 0; i < n - 1; i++) h.push(pts[i + 1]![0] - pts[i]![0]);
  const r = new Array<number>(n).fill(0);
  for (let i = 1; i < n - 1; i++) r[i] = 6 * ((pts[i + 1]![1] - pts[i]![1]) / h[i]! - (pts[i]![1] - pts[i - 1]![1]) / h[i - 1]!);
  const bd = new Array<number>(n).fill(0);
  const md = new Array<number>(n).fill(1);
  const ad = new Array<number>(n).fill(0);
  for (let i = 1; i < n - 1; i++) {
    bd[i] = h[i - 1]!;
    md[i] = 2 * (h[i - 1]! + h[i]!);
    ad[i] = h[i]!;
  }
  for (let i = 1; i < n; i++) {
    const den = md[i]! - bd[i]! * ad[i - 1]!;
    const k = den ? 1 / den : 1;
    ad[i] = ad[i]! * k;
    r[i] = (r[i]! - bd[i]! * r[i - 1]!) * k;
  }
  for (let i = n - 2; i >= 0; i--) r[i] = r[i]! - ad[i]! * r[i + 1]!;
  for (let i = 0; i < Math.trunc(pts[0]![0] * 255); i++) y[i] = clip8(pts[0]![1] * 255);
  for (let i = 0; i < n - 1; i++) {
    const yc = pts[i]![1];
    const yn = pts[i + 1]![1];
    const b = (yn - yc) / h[i]! - (h[i]! * r[i]!) / 2 - (h[i]! * (r[i + 1]! - r[i]!)) / 6;
    const c = r[i]! / 2;
    const d = (r[i + 1]! - r[i]!) / (6 * h[i]!);
    const start = Math.trunc(pts[i]![0] * 255);
    const end = Math.trunc(pts[i + 1]![0] * 255);
    for (let x = start; x <= end; x++) {
      const xx = (x - start) / 255;
      y[x] = clip8((yc + b * xx + c * xx * xx + d * xx * xx * xx) * 255);
    }
  }
  for (let i = Math.trunc(pts[n - 1]![0] * 255); i < 256; i++) y[i] = clip8(pts[n - 1]![1] * 255);
  return y;
}

/** The five points of the shadows/highlights curve. */
export function shadowsHighlightsPoints(shadows: number, highlights: number): Point[] {
  return [[0, 0], [0.25, clamp(0.25 + 0.12 * num(shadows))], [0.5, 0.5], [0.75, clamp(0.75 + 0.12 * num(highlights))], [1, 1]];
}

const curveCache = new Map<string, CurveTable>();

/**
 * The 256-entry curve table: the look's own curve of each channel, then the shadows/highlights
 * curve over it, as the export's curves filter applies its master curve after the channel
 * curves. Cached by its inputs.
 */
export function curveTable(shadows: number, highlights: number, look: looks.LookCurves | undefined): CurveTable {
  const key = JSON.stringify([shadows, highlights, look ?? null]);
  const hit = curveCache.get(key);
  if (hit) return hit;
  const master = shadows === 0 && highlights === 0 ? undefined : splineTable(shadowsHighlightsPoints(shadows, highlights));
  const per = look ? [splineTable(look.r), splineTable(look.g), splineTable(look.b)] : undefined;
  const data = new Uint8Array(256 * 4);
  for (let i = 0; i < 256; i++) {
    for (let c = 0; c < 3; c++) {
      const v = per ? per[c]![i]! : i;
      data[i * 4 + c] = master ? master[v]! : v;
    }
    data[i * 4 + 3] = 255;
  }
  if (curveCache.size > 64) curveCache.clear();
  const table = { key, data };
  curveCache.set(key, table);
  return table;
}

/** The grade of a colour adjustment at clip time o (its keyframes, then its look), or null when neutral. */
export function gradeValues(clip: Pick<Clip, 'colourAdjust' | 'keyframes'>, o: number): GradeValues | null {
  const at = (k: 'brightness' | 'contrast' | 'saturation' | 'blur'): number => valueAt(clip as Clip, k, o);
  const base: ColourAdjust = { ...clip.colourAdjust, brightness: at('brightness'), contrast: at('contrast'), saturation: at('saturation'), blur: at('blur') };
  const c = looks.applyFilterLook(base);
  const lookCurve = looks.filterLookCurve(clip.colourAdjust.look);
  const shadows = num(c.shadows);
  const highlights = num(c.highlights);
  const curve = lookCurve || shadows !== 0 || highlights !== 0 ? curveTable(shadows, highlights, lookCurve) : null;
  const v: GradeValues = {
    exposure: num(c.exposure) * 2,
    brightness: num(c.brightness) * 0.3,
    contrast: 1 + num(c.contrast) * 0.6,
    saturation: Math.max(0, 1 + num(c.saturation)),
    temperature: temperatureGain(num(c.temperature)),
    // colorbalance moves shadows, midtones and highlights each by 0.7 of its setting, weighted so
    // that at any lightness the three add up to one.
    tint: num(c.tint) * -0.25 * 0.7,
    vignette: (num(c.vignette) * 3 * Math.PI) / 8,
    sharpen: num(c.sharpen) * 1.5,
    curve,
  };
  const neutral =
    !curve && c.exposure === 0 && c.brightness === 0 && c.contrast === 0 && c.saturation === 0 && c.temperature === 0 && c.tint === 0 && c.vignette === 0 && c.sharpen === 0;
  return neutral ? null : v;
}

const gradeCache = new Map<string, GradeTables>();

/** The tables of a grade, cached by the grade's identity; a LUT file not read yet leaves them out. */
export function gradeTablesFor(grade: Grade, luts: ReadonlyMap<string, Lut>, missing: (path: string) => void): GradeTables | undefined {
  const g = grade as unknown as looks.Grade;
  if (g.lut?.kind === 'file' && g.lut.strength > 0 && !luts.has(g.lut.path)) {
    missing(g.lut.path);
    return undefined;
  }
  const key = looks.gradeKey(g) + (g.lut?.kind === 'file' ? `|${luts.get(g.lut.path) ? 'read' : ''}` : '');
  const hit = gradeCache.get(key);
  if (hit) return hit;
  const one = looks.grade1dTable(g);
  let lattice: GradeTables['lattice'];
  try {
    const three = looks.grade3dTable(g, luts);
    if (three) lattice = { size: three.size, data: three.data };
  } catch {
    lattice = undefined;
  }
  if (!one && !lattice) return undefined;
  const tables: GradeTables = { key, ...(one ? { table: { size: one.size, data: one.data } } : {}), ...(lattice ? { lattice } : {}) };
  if (gradeCache.size > 64) gradeCache.clear();
  gradeCache.set(key, tables);
  return tables;
}

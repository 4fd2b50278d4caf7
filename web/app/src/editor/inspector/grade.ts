// The working form the colour controls edit (wheels as a point on a disc, curves as point lists)
// and its way back into a clip's grade.
import { NEUTRAL_GRADE, looks, type CurvePoint, type Grade, type GradeCurves, type HueBand, type HueShift, type Wheel } from '@mirvane/engine';

export interface DiscWheel {
  readonly x: number;
  readonly y: number;
  readonly luma: number;
}

export type WheelId = 'lift' | 'gamma' | 'gain' | 'offset';
export const WHEELS: readonly { readonly id: WheelId; readonly name: string }[] = [
  { id: 'lift', name: 'Shadows' },
  { id: 'gamma', name: 'Midtones' },
  { id: 'gain', name: 'Highlights' },
  { id: 'offset', name: 'Offset' },
];

export type CurveId = 'luma' | 'red' | 'green' | 'blue';
export const CURVES: readonly { readonly id: CurveId; readonly name: string; readonly field: keyof GradeCurves; readonly colour: string }[] = [
  { id: 'luma', name: 'Luma', field: 'master', colour: '#f4f5f7' },
  { id: 'red', name: 'Red', field: 'r', colour: '#ff5a5a' },
  { id: 'green', name: 'Green', field: 'g', colour: '#22c55e' },
  { id: 'blue', name: 'Blue', field: 'b', colour: '#38bdf8' },
];

export const IDENTITY_CURVE: readonly CurvePoint[] = [
  [0, 0],
  [1, 1],
];

export interface WorkingGrade {
  readonly wheels: Readonly<Record<WheelId, DiscWheel>>;
  readonly curves: Readonly<Record<CurveId, readonly CurvePoint[]>>;
}

const r3 = (v: number): number => Math.round(v * 1000) / 1000 || 0;
const ZERO: DiscWheel = { x: 0, y: 0, luma: 0 };

export function discFromWheel(w: Wheel | undefined): DiscWheel {
  if (!w) return ZERO;
  return { x: r3(w.r), y: r3((2 * w.g + w.r) / Math.sqrt(3)), luma: w.y };
}

export function wheelFromDisc(d: DiscWheel): Wheel {
  const a = Math.min(1, Math.hypot(d.x, d.y));
  if (a < 0.000001) return { r: 0, g: 0, b: 0, y: d.luma };
  const theta = Math.atan2(d.y, d.x);
  const third = (2 * Math.PI) / 3;
  return { r: a * Math.cos(theta), g: a * Math.cos(theta - third), b: a * Math.cos(theta - 2 * third), y: d.luma };
}

export function workingFrom(grade: Grade | undefined): WorkingGrade {
  const curve = (points: readonly CurvePoint[] | undefined) => (points && points.length > 0 ? points : IDENTITY_CURVE);
  return {
    wheels: {
      lift: discFromWheel(grade?.lift),
      gamma: discFromWheel(grade?.gamma),
      gain: discFromWheel(grade?.gain),
      offset: discFromWheel(grade?.offset),
    },
    curves: {
      luma: curve(grade?.curves.master),
      red: curve(grade?.curves.r),
      green: curve(grade?.curves.g),
      blue: curve(grade?.curves.b),
    },
  };
}

export function isIdentity(points: readonly CurvePoint[]): boolean {
  return points.every(([x, y]) => Math.abs(x - y) < 0.000001);
}

/** The clip's grade with the working form written into it; what the form does not hold is kept. */
export function gradeFrom(current: Grade | undefined, working: WorkingGrade): Grade {
  const base: Grade = { ...NEUTRAL_GRADE, ...current };
  const offset = wheelFromDisc(working.wheels.offset);
  const curves: { -readonly [K in keyof GradeCurves]: GradeCurves[K] } = {};
  for (const c of CURVES) {
    const points = working.curves[c.id];
    if (!isIdentity(points)) curves[c.field] = points;
  }
  const { offset: _dropped, ...rest } = base;
  const grade: Grade = {
    ...rest,
    lift: wheelFromDisc(working.wheels.lift),
    gamma: wheelFromDisc(working.wheels.gamma),
    gain: wheelFromDisc(working.wheels.gain),
    curves,
  };
  return offset.r !== 0 || offset.g !== 0 || offset.b !== 0 || offset.y !== 0 ? { ...grade, offset } : grade;
}

/** A point on the disc from a pointer position in its box, kept on the disc. */
export function discPoint(px: number, py: number, box: { left: number; top: number; width: number; height: number }): { x: number; y: number } {
  let x = (2 * (px - box.left)) / box.width - 1;
  let y = -((2 * (py - box.top)) / box.height - 1);
  const d = Math.hypot(x, y);
  if (d > 1) {
    x /= d;
    y /= d;
  }
  return { x: r3(x), y: r3(y) };
}

/** The hue bands as the grade's colour table defines them. */
export const HSL_BANDS: readonly { readonly id: HueBand; readonly name: string; readonly hue: number }[] = looks.HUE_BAND_TABLE.map((b) => ({
  id: b.id,
  name: b.name,
  hue: b.centre,
}));

/** The grade with one band's shift; a clip without a grade starts from still wheels and nothing else. */
export function withBand(current: Grade | undefined, band: HueBand, shift: HueShift): Grade {
  const still: Wheel = { r: 0, g: 0, b: 0, y: 0 };
  const base: Grade = current ?? { lift: still, gamma: still, gain: still, hsl: {}, curves: {} };
  return { ...base, hsl: { ...base.hsl, [band]: shift } };
}

/** Tangents of the monotone cubic drawn through sorted points. */
export function curveTangents(points: readonly CurvePoint[]): number[] {
  const n = points.length;
  if (n < 2) return points.map(() => 0);
  const s: number[] = [];
  for (let i = 0; i < n - 1; i++) {
    const [x0, y0] = points[i]!;
    const [x1, y1] = points[i + 1]!;
    s.push((y1 - y0) / Math.max(0.000001, x1 - x0));
  }
  return points.map((_, i) => {
    if (i === 0) return s[0]!;
    if (i === n - 1) return s[n - 2]!;
    const a = s[i - 1]!;
    const b = s[i]!;
    return a * b <= 0 ? 0 : (a + b) / 2;
  });
}

/** An SVG path of the curve in a box of the given size, y upwards. */
export function curvePath(points: readonly CurvePoint[], width: number, height: number): string {
  const c = curveTangents(points);
  const X = (x: number) => (x * width).toFixed(2);
  const Y = (y: number) => ((1 - y) * height).toFixed(2);
  let d = '';
  points.forEach(([x, y], i) => {
    if (i === 0) {
      d += `M${X(x)} ${Y(y)}`;
      return;
    }
    const [px, py] = points[i - 1]!;
    const w = (x - px) / 3;
    d += ` C${X(px + w)} ${Y(py + c[i - 1]! * w)} ${X(x - w)} ${Y(y - c[i]! * w)} ${X(x)} ${Y(y)}`;
  });
  return d;
}

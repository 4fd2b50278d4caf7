// The colour-wheel grade baked into tables: a 1-D table for the wheels and curves, and
// a 3-D table for the hue bands and the LUT. Equal grades share one key and so one set
// of tables.
import { type Lut, LutError, type Rgb, makeLut3d, sampleLut } from '../lut/cube';
import { type CurvePoint, type HueBandId, HUE_BAND_TABLE, adjustHues, monotoneCurve, wheelTransfer } from './colour';
import { lookLut } from './looks';

export interface Wheel {
  readonly r: number;
  readonly g: number;
  readonly b: number;
  readonly y: number;
}

export interface HueShiftValues {
  readonly hue: number;
  readonly saturation: number;
  readonly lightness: number;
}

export type GradeLut =
  | { readonly kind: 'look'; readonly id: string; readonly strength: number }
  | { readonly kind: 'file'; readonly path: string; readonly name: string; readonly strength: number };

export interface Grade {
  readonly lift: Wheel;
  readonly gamma: Wheel;
  readonly gain: Wheel;
  readonly offset?: Wheel;
  readonly hsl: Readonly<Partial<Record<HueBandId, HueShiftValues>>>;
  readonly curves: {
    readonly master?: readonly CurvePoint[];
    readonly r?: readonly CurvePoint[];
    readonly g?: readonly CurvePoint[];
    readonly b?: readonly CurvePoint[];
  };
  readonly lut?: GradeLut;
}

export const UNKNOWN_LOOK = 'That look is not in this version of Mirvane.';
export const unreadLutMessage = (name: string): string => `The LUT ${name} could not be read.`;

const GRADE_TITLE = 'Mirvane grade';
const TABLE_1D = 1024;

const wheelIsZero = (w: Wheel | undefined): boolean => !w || (w.r === 0 && w.g === 0 && w.b === 0 && w.y === 0);

function curveIsIdentity(points: readonly CurvePoint[] | undefined): boolean {
  if (!points) return true;
  const f = monotoneCurve(points);
  for (let i = 0; i <= 256; i++) {
    const x = i / 256;
    if (Math.abs(f(x) - x) >= 1e-6) return false;
  }
  return true;
}

/** Whether the grade needs its 1-D table (wheels or curves). */
export function gradeHas1d(g: Grade): boolean {
  return (
    !wheelIsZero(g.offset) ||
    !wheelIsZero(g.lift) ||
    !wheelIsZero(g.gamma) ||
    !wheelIsZero(g.gain) ||
    !curveIsIdentity(g.curves.master) ||
    !curveIsIdentity(g.curves.r) ||
    !curveIsIdentity(g.curves.g) ||
    !curveIsIdentity(g.curves.b)
  );
}

const hueBandsSet = (g: Grade): boolean =>
  HUE_BAND_TABLE.some(({ id }) => {
    const h = g.hsl[id];
    return h !== undefined && (h.hue !== 0 || h.saturation !== 0 || h.lightness !== 0);
  });

/** Whether the grade needs its 3-D table (hue bands or a LUT). */
export function gradeHas3d(g: Grade): boolean {
  return hueBandsSet(g) || (g.lut !== undefined && g.lut.strength > 0);
}

/** The 1-D table of a grade, or nothing when it has no 1-D part. */
export function grade1dTable(g: Grade): Lut | undefined {
  if (!gradeHas1d(g)) return undefined;
  const master = monotoneCurve(g.curves.master);
  const curves = [monotoneCurve(g.curves.r), monotoneCurve(g.curves.g), monotoneCurve(g.curves.b)];
  const keys = ['r', 'g', 'b'] as const;
  const offset = g.offset ?? { r: 0, g: 0, b: 0, y: 0 };
  const data = new Float32Array(TABLE_1D * 3);
  for (let i = 0; i < TABLE_1D; i++) {
    const x = i / (TABLE_1D - 1);
    for (let c = 0; c < 3; c++) {
      const k = keys[c]!;
      const v = wheelTransfer(
        x,
        g.lift.y + g.lift[k],
        g.gamma.y + g.gamma[k],
        g.gain.y + g.gain[k],
        offset.y + offset[k],
      );
      data[i * 3 + c] = curves[c]!(master(v));
    }
  }
  return { kind: '1d', size: TABLE_1D, title: GRADE_TITLE, domainMin: [0, 0, 0], domainMax: [1, 1, 1], data };
}

/**
 * The 3-D table of a grade, or nothing when it has no 3-D part. `files` holds the LUT
 * files already read, by path. Fails with `LutError` for an unknown look or an unread file.
 */
export function grade3dTable(g: Grade, files: ReadonlyMap<string, Lut>): Lut | undefined {
  if (!gradeHas3d(g)) return undefined;
  let lut: Lut | undefined;
  let strength = 0;
  if (g.lut && g.lut.strength > 0) {
    strength = Math.min(1, g.lut.strength);
    if (g.lut.kind === 'look') {
      lut = lookLut(g.lut.id);
      if (!lut) throw new LutError(UNKNOWN_LOOK);
    } else {
      lut = files.get(g.lut.path);
      if (!lut) throw new LutError(unreadLutMessage(g.lut.name));
    }
  }
  const size = g.lut?.kind === 'file' && lut?.kind === '3d' ? Math.min(65, Math.max(33, lut.size)) : 33;
  const bands = hueBandsSet(g) ? g.hsl : undefined;
  return makeLut3d(
    size,
    (c: Rgb) => {
      const base = bands ? adjustHues(c, bands) : ([c[0], c[1], c[2]] as [number, number, number]);
      if (!lut) return base;
      const s = sampleLut(lut, base);
      return [base[0] + (s[0] - base[0]) * strength, base[1] + (s[1] - base[1]) * strength, base[2] + (s[2] - base[2]) * strength];
    },
    GRADE_TITLE,
  );
}

/** The identity text of a grade: equal grades share one set of tables. */
export function gradeKey(g: Grade): string {
  return JSON.stringify([g.lift, g.gamma, g.gain, g.curves, g.hsl, g.lut ?? null, g.offset ?? null]);
}

/** A wheel from a colour-wheel position: angle in degrees, distance 0..1, master value y. */
export function wheelFromPosition(angle: number, distance: number, y: number): Wheel {
  const rad = (d: number): number => (d * Math.PI) / 180;
  return {
    r: distance * Math.cos(rad(angle)),
    g: distance * Math.cos(rad(angle - 120)),
    b: distance * Math.cos(rad(angle - 240)),
    y,
  };
}

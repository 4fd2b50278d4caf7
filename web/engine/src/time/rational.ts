// Frame rates and frame arithmetic. Every function here is pure and keeps no state.

/** A frame rate: `num` frames every `den` seconds. */
export interface Rational {
  readonly num: number;
  readonly den: number;
}

const NTSC: readonly { readonly rate: number; readonly value: Rational }[] = [
  { rate: 23.976, value: { num: 24000, den: 1001 } },
  { rate: 29.97, value: { num: 30000, den: 1001 } },
  { rate: 59.94, value: { num: 60000, den: 1001 } },
];

export function rateValue(r: Rational): number {
  return r.num / r.den;
}

export function frameLength(r: Rational): number {
  return r.den / r.num;
}

/** Frames counted per timecode second: the rate rounded to a whole number. */
export function timebase(r: Rational): number {
  return Math.round(r.num / r.den);
}

/** Labels skipped at each minute by drop-frame timecode (only the 29.97 and 59.94 rates drop). */
export function dropCount(r: Rational): number {
  if (r.num * 1001 === 30000 * r.den) return 2;
  if (r.num * 1001 === 60000 * r.den) return 4;
  return 0;
}

function noNegativeZero(n: number): number {
  return n === 0 ? 0 : n;
}

/** The nearest frame index of a time; halves round up. */
export function frameOf(t: number, r: Rational): number {
  return noNegativeZero(Math.round((t * r.num) / r.den));
}

export function timeOfFrame(f: number, r: Rational): number {
  return noNegativeZero((f * r.den) / r.num);
}

/** The time rounded to the nearest frame boundary. */
export function snap(t: number, r: Rational): number {
  return timeOfFrame(frameOf(t, r), r);
}

/** Whole frames that fit in t, forgiving a hair of floating-point error. */
export function floorToFrames(t: number, r: Rational): number {
  const frame = frameLength(r);
  return noNegativeZero(Math.floor(t / frame + 1e-6) * frame);
}

/**
 * Reads a stored or typed rate. Returns nothing for anything that is not a usable rate so that
 * the caller picks its own default.
 */
export function readRate(value: unknown): Rational | undefined {
  if (typeof value === 'number') {
    if (!Number.isFinite(value) || value <= 0) return undefined;
    for (const n of NTSC) if (Math.abs(value - n.rate) <= 0.01) return n.value;
    const whole = Math.round(value);
    return whole > 0 ? { num: whole, den: 1 } : undefined;
  }
  if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
    const { num, den } = value as { num?: unknown; den?: unknown };
    if (typeof num === 'number' && typeof den === 'number' && Number.isFinite(num) && Number.isFinite(den) && num > 0 && den > 0) {
      return { num, den };
    }
  }
  return undefined;
}

export function sameRate(a: Rational, b: Rational): boolean {
  return a.num * b.den === b.num * a.den;
}

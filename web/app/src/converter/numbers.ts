// How numbers are written into ffmpeg arguments and filters: never through the locale.

/** Rounded to six decimals in its shortest form; "-0" is written "0". */
export function num(x: number): string {
  const rounded = Math.round(x * 1e6) / 1e6;
  if (Object.is(rounded, -0) || rounded === 0) return '0';
  return String(rounded);
}

/** The nearest even frame side, never below 2. */
export function even(x: number): number {
  return Math.max(2, Math.round(x / 2) * 2);
}

export function clamp(x: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, x));
}

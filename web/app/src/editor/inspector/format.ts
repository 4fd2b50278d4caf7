// How the inspector writes the values of its controls.

export const percent = (v: number): string => `${Math.round(v * 100)}%`;

export function signed(v: number): string {
  const n = Math.round(v * 100);
  return n > 0 ? `+${n}` : `${n === 0 ? 0 : n}`;
}

export function decibels(v: number): string {
  if (v <= 0.0001) return 'Off';
  return `${(20 * Math.log10(v)).toFixed(1)} dB`;
}

export const integer = (v: number): string => `${Math.round(v) || 0}`;

export const degrees = (v: number): string => `${v.toFixed(1)}°`;

export function panText(v: number): string {
  if (Math.abs(v) < 0.01) return 'Centre';
  return `${v < 0 ? 'L' : 'R'} ${Math.round(Math.abs(v) * 100)}`;
}

/** Decimals for a parameter's step: none for whole steps, one for tenths, else two. */
export function stepDecimals(step: number): number {
  return step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
}

/** A value with its unit: "%" and "°" sit directly after the number, other units after a space. */
export function withUnit(v: number, step: number, unit: string | undefined): string {
  const text = v.toFixed(stepDecimals(step));
  if (!unit) return text;
  if (unit === '%' || unit === 'deg' || unit === '°') return `${text}${unit === 'deg' ? '°' : unit}`;
  return `${text} ${unit}`;
}

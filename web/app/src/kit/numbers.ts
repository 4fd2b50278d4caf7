// The arithmetic of sliders and number fields.

/** Holds a value within min and max and rounds it to the step (counted from min). */
export function clampToStep(value: number, min: number, max: number, step: number): number {
  if (!Number.isFinite(value)) return min;
  const held = Math.min(max, Math.max(min, value));
  if (!(step > 0)) return held;
  const steps = Math.round((held - min) / step);
  // Rounding to the step's own decimals keeps 0.1 + 0.2 from showing as 0.30000000000000004.
  const rounded = Number((min + steps * step).toFixed(stepDecimals(step, 10)));
  return Math.min(max, Math.max(min, rounded));
}

/** How many decimals the step's written form has after its point, at most `cap`. */
export function stepDecimals(step: number, cap = 3): number {
  const written = String(step);
  const exponent = /e-(\d+)$/.exec(written);
  if (exponent) return Math.min(cap, Number(exponent[1]));
  const point = written.indexOf('.');
  return point < 0 ? 0 : Math.min(cap, written.length - point - 1);
}

/** Decimals a number field shows: none for steps of 1 or more, else the step's own (2 when it has none). */
export function fieldDecimals(step: number): number {
  if (step >= 1) return 0;
  const written = String(step);
  const point = written.indexOf('.');
  if (point < 0) return 2;
  return Math.min(3, written.length - point - 1);
}

export function formatField(value: number, step: number): string {
  return value.toFixed(fieldDecimals(step));
}

/**
 * The value a number field takes when it loses focus: the pending text when it is a finite
 * number (held within min and max), else the old value.
 */
export function commitFieldText(text: string, old: number, min = -Infinity, max = Infinity): number {
  const trimmed = text.trim();
  if (trimmed === '') return old;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return old;
  return Math.min(max, Math.max(min, value));
}

/** A slider's value after an arrow key: one step, ten with Shift; null for other keys. */
export function sliderKey(
  key: string,
  shift: boolean,
  value: number,
  min: number,
  max: number,
  step: number,
): number | null {
  const direction = key === 'ArrowRight' || key === 'ArrowUp' ? 1 : key === 'ArrowLeft' || key === 'ArrowDown' ? -1 : 0;
  if (direction === 0) return null;
  return clampToStep(value + direction * step * (shift ? 10 : 1), min, max, step);
}

/** The value under a pointer at `x` across a track. */
export function valueAt(x: number, track: { readonly left: number; readonly width: number }, min: number, max: number, step: number): number {
  const fraction = track.width > 0 ? (x - track.left) / track.width : 0;
  return clampToStep(min + Math.min(1, Math.max(0, fraction)) * (max - min), min, max, step);
}

/** Splits "Split (S)" into the label and its key hint; keys are one to nine characters. */
export function splitKeyHint(label: string): { label: string; kbd?: string } {
  const match = /^(.*\S)\s+\(([^()]{1,9})\)$/.exec(label);
  return match ? { label: match[1]!, kbd: match[2]! } : { label };
}

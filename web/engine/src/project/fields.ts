// Small readers for values that arrive from outside (project files, pasted data, the assistant bridge).
// Everything a reader keeps is either a finite number, a boolean, or a text that was checked.

export type Obj = Readonly<Record<string, unknown>>;

export function isObj(value: unknown): value is Obj {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/**
 * The latest second a project may use: far beyond any real programme (about eleven and a half
 * days), and small enough that no sum, product or frame count an edit makes of such times can
 * overflow. The reader refuses or holds times beyond it, and edits refuse to go past it, so that
 * every time a project holds is written and read back unchanged.
 */
export const MAX_TIME = 1_000_000;

/** A finite number of seconds within the reach of a project, before or after 0. */
export function isTime(value: unknown): value is number {
  return isFiniteNumber(value) && Math.abs(value) <= MAX_TIME;
}

export function num(value: unknown, fallback: number): number {
  return isFiniteNumber(value) ? value : fallback;
}

export function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n));
}

export function numIn(value: unknown, fallback: number, lo: number, hi: number): number {
  return clamp(num(value, fallback), lo, hi);
}

export function text(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

export function textCut(value: unknown, fallback: string, max: number): string {
  return typeof value === 'string' ? value.slice(0, max) : fallback;
}

export function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

export function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

/**
 * Catalogue ids (effects, transitions, looks) and text parameter values end up inside ffmpeg filter
 * graphs, where quotes, commas, colons, brackets and semicolons change the graph's meaning. Only
 * letters, digits and a few inert marks pass.
 */
export const SAFE_TOKEN = /^[A-Za-z0-9#_.-]{1,64}$/;

export function isSafeToken(value: unknown): value is string {
  return typeof value === 'string' && SAFE_TOKEN.test(value);
}

/** Keys that would reach an object's prototype when assigned. */
export function isPlainKey(key: string): boolean {
  return key !== '__proto__' && key !== 'constructor' && key !== 'prototype';
}

/**
 * A record's own entry for a key, never one inherited from its prototype: a keyframe list named
 * "toString" is looked up as data, not found as a function.
 */
export function own<T>(record: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(record, key) ? record[key] : undefined;
}

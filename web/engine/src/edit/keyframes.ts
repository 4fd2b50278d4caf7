// Keyframed parameters of a clip: evaluation, adding and removing keys, and the re-basing that
// trims and splits need so that an animation stays where it was on the timeline.
import { EASES } from '../project/defaults';
import { refuse } from '../project/errors';
import { MAX_TIME, clamp, own } from '../project/fields';
import { isKeyframeParam } from '../project/read-parts';
import type { Clip, Ease, Keyframe } from '../project/types';
import { frameLength, snap, type Rational } from '../time/rational';
import { NOT_A_NUMBER, timeArg } from './checks';

export const ANIMATED_PARAMS = ['x', 'y', 'scale', 'rotation', 'opacity', 'volume', 'brightness', 'contrast', 'saturation', 'blur'] as const;
export type AnimatedParam = (typeof ANIMATED_PARAMS)[number];

export function ease(kind: Ease, u: number): number {
  switch (kind) {
    case 'linear':
      return u;
    case 'easeIn':
      return u * u * u;
    case 'easeOut':
      return 1 - (1 - u) ** 3;
    case 'easeInOut':
      return u < 0.5 ? 4 * u * u * u : 1 - (2 - 2 * u) ** 3 / 2;
    case 'hold':
      return 0;
    default: {
      const never: never = kind;
      return never;
    }
  }
}

/** The value of a key list at clip time t; `stored` when there are no keys. */
export function valueAtKeys(keys: readonly Keyframe[] | undefined, t: number, stored: number): number {
  if (!keys || keys.length === 0) return stored;
  const first = keys[0]!;
  const last = keys[keys.length - 1]!;
  if (t <= first.t) return first.v;
  if (t >= last.t) return last.v;
  for (let i = 0; i < keys.length - 1; i++) {
    const a = keys[i]!;
    const b = keys[i + 1]!;
    if (t >= a.t && t <= b.t) {
      const span = b.t - a.t;
      const u = span > 0 ? (t - a.t) / span : 1;
      const e = ease(a.ease, u);
      const rise = b.v - a.v;
      // Two finite values far apart on either side of 0 differ by more than a number holds; their
      // weighted sum does not overflow, and a value stored from it stays finite.
      return Number.isFinite(rise) ? a.v + rise * e : a.v * (1 - e) + b.v * e;
    }
  }
  return last.v;
}

/** The stored (not animated) value of an animated parameter. */
export function storedValue(clip: Clip, param: string): number {
  switch (param) {
    case 'x':
    case 'y':
    case 'scale':
    case 'rotation':
    case 'opacity':
      return clip.transform[param];
    case 'volume':
      return clip.volume;
    case 'brightness':
    case 'contrast':
    case 'saturation':
    case 'blur':
      return clip.colourAdjust[param];
    default:
      return 0;
  }
}

export function valueAt(clip: Clip, param: string, t: number): number {
  return valueAtKeys(own(clip.keyframes, param), t, storedValue(clip, param));
}

function withKeys(clip: Clip, param: string, keys: readonly Keyframe[]): Clip {
  // Rebuilt from entries, so the parameter's name is a key of the record and nothing else.
  const others = Object.entries(clip.keyframes).filter(([name]) => name !== param);
  const keyframes = Object.fromEntries(keys.length === 0 ? others : [...others, [param, keys]]);
  return { ...clip, keyframes };
}

/** A parameter name as the reader keeps it; other names would be dropped when the project is opened again. */
function checkedParam(param: unknown): string {
  if (!isKeyframeParam(param)) refuse('That setting cannot be animated.');
  return param;
}

export function addKey(clip: Clip, param: string, time: number, value: number, kind: Ease, fps: Rational): Clip {
  const name = checkedParam(param);
  const at = timeArg(time);
  if (!Number.isFinite(value)) refuse(NOT_A_NUMBER);
  if (!(EASES as readonly unknown[]).includes(kind)) refuse('That easing is not in this version of Mirvane.');
  const t = snap(at, fps);
  if (t < -1e-6 || t > clip.duration + 1e-6) refuse('That time is outside the clip.');
  const half = frameLength(fps) / 2;
  const keys = (own(clip.keyframes, name) ?? []).filter((k) => Math.abs(k.t - t) >= half);
  keys.push({ t, v: value, ease: kind });
  keys.sort((a, b) => a.t - b.t);
  return withKeys(clip, name, keys);
}

export function removeKey(clip: Clip, param: string, time: number, fps: Rational): Clip {
  const name = checkedParam(param);
  const at = timeArg(time);
  const half = frameLength(fps) / 2;
  const keys = own(clip.keyframes, name) ?? [];
  const kept = keys.filter((k) => Math.abs(k.t - at) >= half);
  if (kept.length === keys.length) refuse('There is no keyframe there.');
  return withKeys(clip, name, kept);
}

/** The keys of [a, b] moved to start at 0, with keys added at the edges so that the values there hold. */
export function rebaseKeys(keys: readonly Keyframe[], a: number, b: number): Keyframe[] {
  if (keys.length === 0) return [];
  const out: Keyframe[] = keys.filter((k) => k.t >= a - 1e-6 && k.t <= b + 1e-6).map((k) => ({ ...k, t: Math.max(0, k.t - a) }));
  const first = keys[0]!;
  const last = keys[keys.length - 1]!;
  const at = (t: number) => valueAtKeys(keys, t, 0);
  if (a > first.t && !keys.some((k) => Math.abs(k.t - a) <= 1e-6)) {
    let before: Keyframe | undefined;
    for (const k of keys) if (k.t < a) before = k;
    out.unshift({ t: 0, v: at(a), ease: before?.ease ?? 'linear' });
  }
  if (b < last.t && !keys.some((k) => Math.abs(k.t - b) <= 1e-6)) out.push({ t: b - a, v: at(b), ease: 'linear' });
  return out;
}

export function rebaseClipKeys(keyframes: Clip['keyframes'], a: number, b: number): Clip['keyframes'] {
  const entries = Object.entries(keyframes);
  if (entries.length === 0) return keyframes;
  const out: [string, readonly Keyframe[]][] = [];
  for (const [param, keys] of entries) {
    const rebased = rebaseKeys(keys, a, b);
    if (rebased.length > 0) out.push([param, rebased]);
  }
  return Object.fromEntries(out);
}

/** Every key time times f, held within a project's reach (a key far outside its clip could pass it). */
export function scaleClipKeys(keyframes: Clip['keyframes'], f: number): Clip['keyframes'] {
  const entries = Object.entries(keyframes);
  if (entries.length === 0 || f === 1) return keyframes;
  return Object.fromEntries(entries.map(([param, keys]) => [param, keys.map((k) => ({ ...k, t: clamp(k.t * f, -MAX_TIME, MAX_TIME) }))]));
}

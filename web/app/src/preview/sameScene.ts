// Whether two scenes draw the same picture, so that the renderer can leave the canvas as it is.
import type { EffectInstance } from '@mirvane/engine';
import type { Layer, Scene, SceneItem } from './scene';

/**
 * True when two scenes draw the same picture: the same background, and item by item the same
 * settings over the same sources showing the same frames. A source without a frame key or cache
 * key is read again at every render, so a scene holding one is never the same. A layer's time only
 * matters to its effects.
 */
export function sameScene(a: Scene, b: Scene): boolean {
  if (!sameValue(a.background, b.background) || a.items.length !== b.items.length) return false;
  return a.items.every((item, i) => sameItem(item, b.items[i]!));
}

function sameItem(x: SceneItem, y: SceneItem): boolean {
  if ('layer' in x) return 'layer' in y && sameLayer(x.layer, y.layer);
  if ('adjust' in x) return 'adjust' in y && sameFields(x.adjust, y.adjust, timed(x.adjust) || timed(y.adjust));
  return 'transition' in y && x.transition === y.transition && x.p === y.p && sameValue(x.params, y.params) && sameLayer(x.a, y.a) && sameLayer(x.b, y.b);
}

function sameLayer(x: Layer | null, y: Layer | null): boolean {
  if (x === null || y === null) return x === y;
  if (x.source !== y.source || (x.source !== null && x.frameKey === undefined && x.cacheKey === undefined)) return false;
  return sameFields(x, y, timed(x) || timed(y));
}

function timed(item: { readonly effects?: readonly EffectInstance[] }): boolean {
  return item.effects?.some((e) => e.enabled) ?? false;
}

// Sources were compared by identity before; every other field by value.
function sameFields(x: object, y: object, withTime: boolean): boolean {
  const xs = x as Record<string, unknown>;
  const ys = y as Record<string, unknown>;
  const keys = new Set([...Object.keys(xs), ...Object.keys(ys)]);
  for (const key of keys) {
    if (key === 'source' || (key === 'time' && !withTime)) continue;
    if (!sameValue(xs[key], ys[key])) return false;
  }
  return true;
}

// Plain records and arrays by value; anything else (pictures, typed arrays) by identity.
function sameValue(x: unknown, y: unknown): boolean {
  if (Object.is(x, y)) return true;
  if (typeof x !== 'object' || typeof y !== 'object' || x === null || y === null) return false;
  if (Array.isArray(x)) return Array.isArray(y) && x.length === y.length && x.every((v, i) => sameValue(v, y[i]));
  const plain = (v: object) => Object.getPrototypeOf(v) === Object.prototype || Object.getPrototypeOf(v) === null;
  if (Array.isArray(y) || !plain(x) || !plain(y)) return false;
  const xs = x as Record<string, unknown>;
  const ys = y as Record<string, unknown>;
  const keys = Object.keys(xs);
  return keys.length === Object.keys(ys).length && keys.every((k) => Object.hasOwn(ys, k) && sameValue(xs[k], ys[k]));
}

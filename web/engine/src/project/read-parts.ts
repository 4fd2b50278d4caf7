// Readers of the nested records of a stored project. Malformed parts are repaired or dropped, never reported.
import { readRate } from '../time/rational';
import { isShapeKind } from '../shapes/kinds';
import { DEFAULT_COLOUR_ADJUST, DEFAULT_TEXT_STYLE, DEFAULT_TRANSFORM, EASES, TEXT_ANIMATIONS, isHexColour } from './defaults';
import { bool, clamp, isFiniteNumber, isObj, isPlainKey, isSafeToken, isTime, num, numIn, oneOf, text, textCut, type Obj } from './fields';
import {
  HUE_BANDS,
  type Beats,
  type ClipText,
  type ColourAdjust,
  type Credit,
  type CurvePoint,
  type EffectInstance,
  type GradientStop,
  type Grade,
  type GradeCurves,
  type GradeLut,
  type HueBand,
  type HueShift,
  type Keyframe,
  type ParamValue,
  type Params,
  type Shape,
  type ShapeFill,
  type Sticker,
  type TextStyle,
  type Transform,
  type Transition,
  type Wheel,
} from './types';

export function colour(value: unknown, fallback: string): string {
  return isHexColour(value) ? value : fallback;
}

const PARAM_NAME = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;
const PARAM_TEXT = /^[A-Za-z0-9#_.-]{0,64}$/;

/** A name an effect or transition parameter may have: a plain identifier that no prototype answers to. */
export function isParamName(name: unknown): name is string {
  return typeof name === 'string' && PARAM_NAME.test(name) && isPlainKey(name);
}

/** Effect and transition parameters: finite numbers, booleans, checked texts and lists of finite numbers. */
export function readParams(value: unknown): Params {
  if (!isObj(value)) return {};
  const out: [string, ParamValue][] = [];
  for (const [key, v] of Object.entries(value)) {
    if (!isParamName(key)) continue;
    if (isFiniteNumber(v) || typeof v === 'boolean') out.push([key, v]);
    else if (typeof v === 'string' && PARAM_TEXT.test(v)) out.push([key, v]);
    else if (Array.isArray(v) && v.every(isFiniteNumber)) out.push([key, [...(v as number[])]]);
  }
  return Object.fromEntries(out);
}

export function readTransform(value: unknown): Transform {
  if (!isObj(value)) return DEFAULT_TRANSFORM;
  const crop = isObj(value.crop) ? value.crop : {};
  return {
    x: num(value.x, 0),
    y: num(value.y, 0),
    scale: num(value.scale, 1),
    rotation: num(value.rotation, 0),
    opacity: numIn(value.opacity, 1, 0, 1),
    crop: {
      top: numIn(crop.top, 0, 0, 1),
      right: numIn(crop.right, 0, 0, 1),
      bottom: numIn(crop.bottom, 0, 0, 1),
      left: numIn(crop.left, 0, 0, 1),
    },
    fit: oneOf(value.fit, ['fit', 'fill', 'stretch'], 'fit'),
    flipH: bool(value.flipH, false),
    flipV: bool(value.flipV, false),
  };
}

const ADJUST_KEYS = [
  'exposure',
  'brightness',
  'contrast',
  'saturation',
  'temperature',
  'tint',
  'highlights',
  'shadows',
  'vignette',
  'sharpen',
  'blur',
] as const satisfies readonly (keyof ColourAdjust)[];

export function readColourAdjust(value: unknown): ColourAdjust {
  if (!isObj(value)) return DEFAULT_COLOUR_ADJUST;
  const out: Record<string, unknown> = {};
  for (const key of ADJUST_KEYS) out[key] = num(value[key], 0);
  const look = value.look;
  if (isObj(look) && isSafeToken(look.id)) out.look = { id: look.id, amount: num(look.amount, 1) };
  return out as unknown as ColourAdjust;
}

export function readTextStyle(value: unknown): TextStyle {
  if (!isObj(value)) return DEFAULT_TEXT_STYLE;
  const d = DEFAULT_TEXT_STYLE;
  const style: {
    -readonly [K in keyof TextStyle]: TextStyle[K];
  } = {
    font: text(value.font, d.font),
    weight: num(value.weight, d.weight),
    italic: bool(value.italic, d.italic),
    size: num(value.size, d.size),
    colour: colour(value.colour, d.colour),
    align: oneOf(value.align, ['left', 'centre', 'right'], d.align),
    lineHeight: num(value.lineHeight, d.lineHeight),
    letterSpacing: num(value.letterSpacing, d.letterSpacing),
    shadow: d.shadow,
  };
  if (value.shadow === null) style.shadow = null;
  else if (isObj(value.shadow)) {
    const s = value.shadow;
    style.shadow = { colour: colour(s.colour, '#000000'), blur: num(s.blur, 8), x: num(s.x, 0), y: num(s.y, 2) };
  }
  if (isObj(value.stroke)) style.stroke = { colour: colour(value.stroke.colour, '#000000'), width: num(value.stroke.width, 4) };
  if (isObj(value.background)) {
    const b = value.background;
    style.background = {
      colour: colour(b.colour, '#0A0B0D'),
      opacity: numIn(b.opacity, 0.75, 0, 1),
      radius: num(b.radius, 12),
      padding: num(b.padding, 20),
    };
  }
  return style;
}

export function readClipText(value: Obj): ClipText {
  return {
    text: text(value.text, ''),
    style: readTextStyle(value.style),
    animIn: oneOf(value.animIn, TEXT_ANIMATIONS, 'none'),
    animOut: oneOf(value.animOut, TEXT_ANIMATIONS, 'none'),
    animInDuration: Math.max(0, num(value.animInDuration, 0.3)),
    animOutDuration: Math.max(0, num(value.animOutDuration, 0.3)),
  };
}

const KEYFRAME_PARAM = /^[A-Za-z0-9_.:-]{1,80}$/;

/** A name a keyframed parameter may have; the names a prototype answers to are not among them. */
export function isKeyframeParam(name: unknown): name is string {
  return typeof name === 'string' && KEYFRAME_PARAM.test(name) && isPlainKey(name);
}

export function readKeyframes(value: unknown): Record<string, readonly Keyframe[]> {
  if (!isObj(value)) return {};
  const out: [string, Keyframe[]][] = [];
  for (const [param, list] of Object.entries(value)) {
    if (!isKeyframeParam(param) || !Array.isArray(list)) continue;
    const keys: Keyframe[] = [];
    for (const k of list) {
      if (isObj(k) && isTime(k.t) && isFiniteNumber(k.v)) keys.push({ t: k.t, v: k.v, ease: oneOf(k.ease, EASES, 'easeInOut') });
    }
    if (keys.length === 0) continue;
    keys.sort((a, b) => a.t - b.t);
    out.push([param, keys]);
  }
  return Object.fromEntries(out);
}

export function readEffects(value: unknown): EffectInstance[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const list: EffectInstance[] = [];
  for (const e of value) {
    if (!isObj(e) || typeof e.id !== 'string' || !isSafeToken(e.kind)) continue;
    list.push({ id: e.id, kind: e.kind, params: readParams(e.params), enabled: bool(e.enabled, true) });
  }
  return list.length > 0 ? list : undefined;
}

export function readTransition(value: unknown): Transition | undefined {
  if (!isObj(value) || !isFiniteNumber(value.duration) || !isSafeToken(value.kind)) return undefined;
  const t: { kind: string; duration: number; params?: Params } = { kind: value.kind, duration: value.duration };
  if (isObj(value.params)) t.params = readParams(value.params);
  return t;
}

function readWheel(value: unknown): Wheel {
  const w = isObj(value) ? value : {};
  return { r: numIn(w.r, 0, -1, 1), g: numIn(w.g, 0, -1, 1), b: numIn(w.b, 0, -1, 1), y: numIn(w.y, 0, -1, 1) };
}

function readCurve(value: unknown): CurvePoint[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const points: CurvePoint[] = [];
  for (const p of value) {
    if (Array.isArray(p) && p.length === 2 && isFiniteNumber(p[0]) && isFiniteNumber(p[1])) {
      points.push([clamp(p[0], 0, 1), clamp(p[1], 0, 1)]);
    }
  }
  return points.length > 0 ? points : undefined;
}

function readGradeLut(value: unknown): GradeLut | undefined {
  if (!isObj(value)) return undefined;
  const strength = numIn(value.strength, 1, 0, 1);
  if (value.kind === 'look' && isSafeToken(value.id)) return { kind: 'look', id: value.id, strength };
  if (value.kind === 'file' && typeof value.path === 'string') {
    return { kind: 'file', path: value.path, name: typeof value.name === 'string' && value.name !== '' ? value.name : 'LUT', strength };
  }
  return undefined;
}

export const NEUTRAL_WHEEL: Wheel = { r: 0, g: 0, b: 0, y: 0 };
export const NEUTRAL_GRADE: Grade = { lift: NEUTRAL_WHEEL, gamma: NEUTRAL_WHEEL, gain: NEUTRAL_WHEEL, hsl: {}, curves: {} };

export function readGrade(value: unknown): Grade | undefined {
  if (!isObj(value)) return undefined;
  const hsl: Partial<Record<HueBand, HueShift>> = {};
  if (isObj(value.hsl)) {
    for (const band of HUE_BANDS) {
      const h = value.hsl[band];
      if (isObj(h)) hsl[band] = { hue: numIn(h.hue, 0, -60, 60), saturation: numIn(h.saturation, 0, -1, 1), lightness: numIn(h.lightness, 0, -1, 1) };
    }
  }
  const curves: { -readonly [K in keyof GradeCurves]: GradeCurves[K] } = {};
  if (isObj(value.curves)) {
    for (const ch of ['master', 'r', 'g', 'b'] as const) {
      const c = readCurve(value.curves[ch]);
      if (c) curves[ch] = c;
    }
  }
  const grade: { -readonly [K in keyof Grade]: Grade[K] } = {
    lift: readWheel(value.lift),
    gamma: readWheel(value.gamma),
    gain: readWheel(value.gain),
    hsl,
    curves,
  };
  if (isObj(value.offset)) grade.offset = readWheel(value.offset);
  const lut = readGradeLut(value.lut);
  if (lut) grade.lut = lut;
  return grade;
}

function readStops(value: unknown): GradientStop[] {
  if (!Array.isArray(value)) return [];
  const stops: GradientStop[] = [];
  for (const s of value) {
    if (!isObj(s)) continue;
    const stop: { at: number; colour: string; opacity?: number } = { at: numIn(s.at, 0, 0, 1), colour: colour(s.colour, '#FFFFFF') };
    if (s.opacity !== undefined) stop.opacity = numIn(s.opacity, 1, 0, 1);
    stops.push(stop);
  }
  return stops;
}

function readFill(value: unknown): ShapeFill | undefined {
  if (!isObj(value)) return undefined;
  switch (value.type) {
    case 'solid': {
      const fill: { type: 'solid'; colour: string; opacity?: number } = { type: 'solid', colour: colour(value.colour, '#38BDF8') };
      if (value.opacity !== undefined) fill.opacity = numIn(value.opacity, 1, 0, 1);
      return fill;
    }
    case 'linear':
      return { type: 'linear', angle: num(value.angle, 0), stops: readStops(value.stops) };
    case 'radial':
      return { type: 'radial', cx: num(value.cx, 0.5), cy: num(value.cy, 0.5), radius: num(value.radius, 0.5), stops: readStops(value.stops) };
    default:
      return undefined;
  }
}

export function readShape(value: unknown): Shape | undefined {
  if (!isObj(value) || !isShapeKind(value.kind)) return undefined;
  const shape: { -readonly [K in keyof Shape]: Shape[K] } = {
    kind: value.kind,
    width: Math.max(0, num(value.width, 400)),
    height: Math.max(0, num(value.height, 400)),
    cornerRadius: Math.max(0, num(value.cornerRadius, 0)),
    points: clamp(Math.round(num(value.points, 5)), 3, 64),
    innerRadius: numIn(value.innerRadius, 0.45, 0, 1),
    seed: num(value.seed, 1),
  };
  const fill = readFill(value.fill);
  if (fill) shape.fill = fill;
  if (isObj(value.stroke)) shape.stroke = { colour: colour(value.stroke.colour, '#FFFFFF'), width: Math.max(0, num(value.stroke.width, 6)) };
  if (isObj(value.tail)) shape.tail = { x: num(value.tail.x, 0.25), y: num(value.tail.y, 1.25) };
  const sh = value.shadow;
  if (isObj(sh) && typeof sh.colour === 'string') {
    const shadow: { colour: string; opacity?: number; blur: number; x: number; y: number } = {
      colour: colour(sh.colour, '#000000'),
      blur: num(sh.blur, 0),
      x: num(sh.x, 0),
      y: num(sh.y, 0),
    };
    if (sh.opacity !== undefined) shadow.opacity = numIn(sh.opacity, 0.5, 0, 1);
    shape.shadow = shadow;
  }
  return shape;
}

export const STICKER_NAME = /^[A-Za-z0-9-]+$/;
export const STICKER_ANIMATIONS = ['none', 'bounce', 'wiggle', 'pulse', 'spin', 'float'] as const;

export function readSticker(value: unknown): Sticker | undefined {
  if (!isObj(value) || typeof value.set !== 'string' || typeof value.id !== 'string') return undefined;
  if (!STICKER_NAME.test(value.set) || !STICKER_NAME.test(value.id)) return undefined;
  const sticker: { -readonly [K in keyof Sticker]: Sticker[K] } = { set: value.set, id: value.id, size: Math.max(8, num(value.size, 320)) };
  if (value.animated === true) sticker.animated = true;
  if (typeof value.animation === 'string' && (STICKER_ANIMATIONS as readonly string[]).includes(value.animation)) {
    sticker.animation = value.animation as Sticker['animation'];
  }
  return sticker;
}

export function readCredit(value: unknown): Credit | undefined {
  if (!isObj(value) || typeof value.provider !== 'string' || typeof value.attribution !== 'string') return undefined;
  const provider = value.provider.slice(0, 40);
  const credit: { -readonly [K in keyof Credit]: Credit[K] } = {
    provider,
    providerName: textCut(value.providerName, provider.slice(0, 80), 80),
    itemId: textCut(value.itemId, '', 120),
    licence: textCut(value.licence, 'Unknown licence', 120),
    attribution: value.attribution.slice(0, 500),
    attributionRequired: bool(value.attributionRequired, true),
    commercial: bool(value.commercial, false),
  };
  for (const key of ['title', 'author', 'authorUrl', 'licenceUrl', 'sourceUrl'] as const) {
    const v = value[key];
    if (typeof v === 'string' && v !== '') credit[key] = v.slice(0, 500);
  }
  return credit;
}

function ascendingTimes(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  return value.filter((b): b is number => isTime(b) && b >= 0).sort((a, b) => a - b);
}

export function readBeats(value: unknown): Beats | undefined {
  if (!isObj(value) || !Array.isArray(value.beats)) return undefined;
  return {
    bpm: num(value.bpm, 0),
    beats: ascendingTimes(value.beats),
    downbeats: ascendingTimes(value.downbeats),
    confidence: num(value.confidence, 0),
  };
}

export { readRate };

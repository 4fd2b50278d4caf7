// Every effect a user can put on a clip's picture, with its parameters and the steps
// its values turn into.
import {
  type Expr,
  type ExprLike,
  H,
  T,
  V,
  W,
  X,
  Y,
  abs,
  atan2,
  cos,
  diff,
  exp,
  floor,
  fract,
  gt,
  hash,
  hypot,
  lt,
  max,
  min,
  mix,
  mod,
  param,
  prod,
  quot,
  sample,
  saturate,
  sin,
  smoothstep,
  sqrt,
  step,
  sum,
  usesTime,
} from '../expr/expr';
import {
  type ParamDef,
  type ParamValues,
  booleanParam,
  choiceParam,
  colourParam,
  colourRgb,
  numberParam as n,
  readBoolean,
  readNumber,
  readText,
} from './params';
import { type ColourProgram, type PictureStep, type Rgb, type StepContext, colourProgramFfmpeg, rgbHex } from './steps';

export type PictureCategory =
  | 'blur'
  | 'light'
  | 'retro'
  | 'glitch'
  | 'stylise'
  | 'colour'
  | 'distort'
  | 'motion'
  | 'frame'
  | 'key'
  | 'time';

export const PICTURE_CATEGORIES = [
  { id: 'blur', name: 'Blur and sharpen' },
  { id: 'light', name: 'Light' },
  { id: 'retro', name: 'Retro' },
  { id: 'glitch', name: 'Glitch' },
  { id: 'stylise', name: 'Stylise' },
  { id: 'colour', name: 'Colour' },
  { id: 'distort', name: 'Distort' },
  { id: 'motion', name: 'Motion' },
  { id: 'frame', name: 'Frame and shadow' },
  { id: 'key', name: 'Keying and masks' },
  { id: 'time', name: 'Time' },
] as const satisfies readonly { id: PictureCategory; name: string }[];

export interface PictureEffectDef {
  readonly kind: string;
  readonly name: string;
  readonly category: PictureCategory;
  readonly params: readonly ParamDef[];
  readonly thumbnail: string;
  readonly preview: 'steps' | 'helper';
  readonly export: 'steps' | 'helper';
  readonly steps: (values: ParamValues, ctx: StepContext) => PictureStep[];
  readonly makesAlpha: boolean;
  readonly helper: boolean;
}

// ---- shared pieces -------------------------------------------------------------

const LUMA: Rgb = [0.2126, 0.7152, 0.0722];
const GREY_MATRIX = [...LUMA, ...LUMA, ...LUMA];
const IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1];
const SEPIA = [0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131];

function saturationMatrix(k: number): number[] {
  const [wr, wg, wb] = LUMA;
  return [
    wr + (1 - wr) * k, wg * (1 - k), wb * (1 - k),
    wr * (1 - k), wg + (1 - wg) * k, wb * (1 - k),
    wr * (1 - k), wg * (1 - k), wb + (1 - wb) * k,
  ];
}

const mixMatrix = (a: readonly number[], b: readonly number[], t: number): number[] =>
  a.map((v, i) => v + (b[i]! - v) * t);

const rad = (deg: number): number => (deg * Math.PI) / 180;
const px = (ctx: StepContext, p: number): number => (p * ctx.frameHeight) / 1080;

const CX = quot(diff(W, 1), 2);
const CY = quot(diff(H, 1), 2);
const DX = diff(X, CX);
const DY = diff(Y, CY);
const U = quot(sum(X, 0.5), W);
const VV = quot(sum(Y, 0.5), H);

function luma(x: ExprLike, y: ExprLike): Expr {
  return sum(prod(LUMA[0], sample('r', x, y)), prod(LUMA[1], sample('g', x, y)), prod(LUMA[2], sample('b', x, y)));
}

/** Parameter values gathered as named uniforms for the preview. */
class Bag {
  readonly values: Record<string, number> = {};
  use(name: string, value: number): Expr {
    this.values[name] = value;
    return param(name);
  }
}

const colourOf = (values: ParamValues, key: string): Rgb => colourRgb(readText(values, key));

/**
 * A warp. One that does not move with time is exported as a remap, which can only take
 * whole source pixels; its source position is therefore rounded here, in the program
 * itself, so that the preview samples exactly the pixel the export takes.
 */
function warpStep(sx: Expr, sy: Expr, params: Record<string, number>): PictureStep {
  const program = usesTime(sx, sy)
    ? { mode: 'warp' as const, sx, sy }
    : { mode: 'warp' as const, sx: floor(sum(sx, 0.5)), sy: floor(sum(sy, 0.5)) };
  return { op: 'pixel', program, params };
}

function colourStep(program: Omit<ColourProgram, 'mode'>, params: Record<string, number>): PictureStep {
  return { op: 'pixel', program: { mode: 'colour', ...program }, params };
}

const sameAt = (x: ExprLike, y: ExprLike) => ({
  r: sample('r', x, y),
  g: sample('g', x, y),
  b: sample('b', x, y),
  a: sample('a', x, y),
});

function stripStep(axis: 'x' | 'y', value: Expr, params: Record<string, number>): PictureStep {
  return { op: 'strip', axis, value, params };
}

function scanlines(ctx: StepContext, depth: number, line: number): PictureStep {
  const p = Math.max(2, Math.round(px(ctx, line)));
  return stripStep('y', diff(1, prod(depth, step(p / 2, mod(Y, p)))), {});
}

/** A curve through colour stops, linear between them and held at both ends. */
function stopsCurve(stops: readonly (readonly [number, number])[], x: Expr): Expr {
  let out: Expr = { k: 'num', v: stops[stops.length - 1]![1] };
  for (let i = stops.length - 1; i > 0; i--) {
    const [x0, y0] = stops[i - 1]!;
    const [x1, y1] = stops[i]!;
    out = lt(x, x1, mix(y0, y1, quot(diff(x, x0), x1 - x0)), out);
  }
  return lt(x, stops[0]![0], stops[0]![1], out);
}

function def(
  kind: string,
  name: string,
  category: PictureCategory,
  params: readonly ParamDef[],
  steps: PictureEffectDef['steps'],
  flags: { makesAlpha?: boolean; helper?: boolean } = {},
): PictureEffectDef {
  const helper = flags.helper ?? false;
  return {
    kind,
    name,
    category,
    params,
    thumbnail: `${category}:${kind}`,
    preview: helper ? 'helper' : 'steps',
    export: helper ? 'helper' : 'steps',
    steps,
    makesAlpha: flags.makesAlpha ?? false,
    helper,
  };
}

function averageTaps(count: number, tap: (i: number) => { angle: number; zoom: number }) {
  return Array.from({ length: count }, (_, i) => tap(i));
}

const BW_FILTERS = {
  neutral: [0.2126, 0.7152, 0.0722],
  red: [0.7, 0.25, 0.05],
  orange: [0.5, 0.42, 0.08],
  yellow: [0.38, 0.55, 0.07],
  green: [0.18, 0.74, 0.08],
  blue: [0.1, 0.3, 0.6],
} as const satisfies Record<string, readonly [number, number, number]>;

const contrastCurve = (c: Expr): Expr => saturate(sum(prod(diff(V, 0.5), sum(1, c)), 0.5));

// ---- the catalogue ---------------------------------------------------------------

export const PICTURE_EFFECTS: readonly PictureEffectDef[] = [
  def('gaussian-blur', 'Blur', 'blur', [n('radius', 'Amount', 12, 0, 100, 'px')], (v, ctx) => {
    const r = readNumber(v, 'radius');
    return r === 0 ? [] : [{ op: 'blur', sigma: Math.max(0.1, px(ctx, r)) }];
  }),
  def(
    'directional-blur',
    'Motion blur',
    'blur',
    [n('angle', 'Angle', 0, 0, 360, 'deg'), n('length', 'Length', 30, 0, 200, 'px')],
    (v, ctx) => {
      const len = readNumber(v, 'length');
      return len === 0 ? [] : [{ op: 'dblur', angle: readNumber(v, 'angle'), radius: Math.max(0.5, px(ctx, len)) }];
    },
  ),
  def(
    'radial-blur',
    'Spin blur',
    'blur',
    [n('amount', 'Amount', 8, 0, 30, 'deg'), n('x', 'Centre across', 0.5, 0, 1), n('y', 'Centre down', 0.5, 0, 1)],
    (v) => {
      const amount = readNumber(v, 'amount');
      if (amount === 0) return [];
      const taps = averageTaps(9, (i) => ({ angle: rad(amount) * (i / 8 - 0.5), zoom: 1 }));
      return [{ op: 'average', taps, cx: readNumber(v, 'x'), cy: readNumber(v, 'y') }];
    },
  ),
  def(
    'zoom-blur',
    'Zoom blur',
    'blur',
    [n('amount', 'Amount', 0.3, 0, 1), n('x', 'Centre across', 0.5, 0, 1), n('y', 'Centre down', 0.5, 0, 1)],
    (v) => {
      const amount = readNumber(v, 'amount');
      if (amount === 0) return [];
      const taps = averageTaps(9, (i) => ({ angle: 0, zoom: 1 - (amount * 0.3 * i) / 8 }));
      return [{ op: 'average', taps, cx: readNumber(v, 'x'), cy: readNumber(v, 'y') }];
    },
  ),
  def('sharpen', 'Sharpen', 'blur', [n('amount', 'Amount', 1, 0, 3)], (v) => {
    const amount = readNumber(v, 'amount');
    return amount === 0 ? [] : [{ op: 'unsharp', amount }];
  }),
  def(
    'tilt-shift',
    'Tilt shift',
    'blur',
    [n('focus', 'Focus line', 0.55, 0, 1), n('band', 'Sharp band', 0.25, 0, 1), n('blur', 'Blur', 18, 0, 60, 'px')],
    (v, ctx) => {
      const blur = readNumber(v, 'blur');
      if (blur === 0) return [];
      const b = new Bag();
      const band = b.use('band', readNumber(v, 'band'));
      const focus = b.use('focus', readNumber(v, 'focus'));
      const edge = quot(band, 2);
      const mask = smoothstep(edge, sum(edge, 0.2), abs(diff(VV, focus)));
      return [{ op: 'maskblur', sigma: Math.max(0.1, px(ctx, blur)), mask, params: b.values }];
    },
  ),
  def(
    'glow',
    'Glow',
    'light',
    [
      n('threshold', 'Threshold', 0.6, 0, 0.98),
      n('intensity', 'Intensity', 1, 0, 2),
      n('radius', 'Spread', 20, 1, 100, 'px'),
    ],
    (v, ctx) => [
      {
        op: 'glow',
        threshold: readNumber(v, 'threshold'),
        gain: readNumber(v, 'intensity'),
        sigma: Math.max(0.5, px(ctx, readNumber(v, 'radius'))),
      },
    ],
  ),
  def('vignette', 'Vignette', 'light', [n('amount', 'Amount', 0.5, 0, 1)], (v) => {
    const amount = readNumber(v, 'amount');
    return amount === 0 ? [] : [{ op: 'vignette', angle: (amount * Math.PI) / 2 }];
  }),
  def(
    'light-leak',
    'Light leak',
    'light',
    [
      colourParam('colour', 'Colour', '#FF8A3D'),
      n('intensity', 'Intensity', 0.6, 0, 1),
      n('speed', 'Speed', 0.5, 0, 2, 'x'),
    ],
    (v) => {
      const intensity = readNumber(v, 'intensity');
      if (intensity === 0) return [];
      const b = new Bag();
      const speed = b.use('speed', readNumber(v, 'speed'));
      const o = (a: number, c: number): Expr => sum(0.5, prod(0.5, sin(sum(prod(T, speed, a), c))));
      const blob = (x: Expr, y: Expr, r: number): Expr =>
        exp(quot(prod(-1, sum(prod(diff(U, x), diff(U, x)), prod(diff(VV, y), diff(VV, y)))), 2 * r * r));
      const c = prod(
        b.use('intensity', intensity),
        sum(
          blob(sum(0.1, prod(0.5, o(0.9, 0))), sum(0.2, prod(0.4, o(0.6, 1.3))), 0.32),
          prod(0.7, blob(diff(0.95, prod(0.4, o(0.7, 2.1))), diff(0.85, prod(0.3, o(0.5, 0.4))), 0.25)),
        ),
      );
      const [r, g, bl] = colourOf(v, 'colour');
      return [
        {
          op: 'generate',
          r: saturate(prod(r, c)),
          g: saturate(prod(g, c)),
          b: saturate(prod(bl, c)),
          blend: 'screen',
          scale: 1 / 8,
          params: b.values,
        },
      ];
    },
  ),
  def(
    'lens-flare',
    'Lens flare',
    'light',
    [
      n('x', 'Across', 0.3, 0, 1),
      n('y', 'Down', 0.25, 0, 1),
      n('intensity', 'Intensity', 0.8, 0, 1.5),
      colourParam('colour', 'Colour', '#FFD9A0'),
    ],
    (v, ctx) => {
      const b = new Bag();
      const x = b.use('x', readNumber(v, 'x'));
      const y = b.use('y', readNumber(v, 'y'));
      const k = ctx.w / ctx.h;
      const d = (px0: Expr, py0: Expr): Expr => hypot(prod(diff(U, px0), k), diff(VV, py0));
      const g = (e: Expr, r: number): Expr => exp(quot(prod(-1, e, e), 2 * r * r));
      const ghost = (m: number, r: number): Expr =>
        g(d(sum(0.5, prod(diff(0.5, x), m)), sum(0.5, prod(diff(0.5, y), m))), r);
      const fl = d(x, y);
      const c = prod(
        b.use('intensity', readNumber(v, 'intensity')),
        sum(
          g(fl, 0.035),
          prod(0.3, g(diff(fl, 0.2), 0.012)),
          prod(0.5, g(diff(VV, y), 0.006), exp(prod(-3, abs(diff(U, x))))),
          prod(0.25, ghost(0.6, 0.05)),
          prod(0.2, ghost(1.2, 0.03)),
          prod(0.12, ghost(1.8, 0.07)),
        ),
      );
      const [r, gg, bl] = colourOf(v, 'colour');
      return [
        {
          op: 'generate',
          r: saturate(prod(r, c)),
          g: saturate(prod(gg, c)),
          b: saturate(prod(bl, c)),
          blend: 'screen',
          scale: 1 / 4,
          params: b.values,
        },
      ];
    },
  ),
  def(
    'flash',
    'Flash',
    'light',
    [
      n('at', 'Starts at', 0, 0, 60, 's'),
      n('duration', 'Length', 0.4, 0.04, 3, 's'),
      n('intensity', 'Intensity', 1, 0, 1),
      colourParam('colour', 'Colour', '#FFFFFF'),
    ],
    (v) => {
      const b = new Bag();
      const half = readNumber(v, 'duration') / 2;
      const mid = b.use('mid', readNumber(v, 'at') + half);
      const halfP = b.use('half', half);
      const alpha = prod(b.use('intensity', readNumber(v, 'intensity')), saturate(diff(1, quot(abs(diff(T, mid)), halfP))));
      const [r, g, bl] = colourOf(v, 'colour');
      return [{ op: 'generate', r: sum(r), g: sum(g), b: sum(bl), alpha, blend: 'over', scale: 0, params: b.values }];
    },
  ),
  def(
    'strobe',
    'Strobe',
    'light',
    [
      n('rate', 'Rate', 8, 1, 20, 'Hz'),
      n('duty', 'On time', 0.3, 0.05, 0.95),
      n('intensity', 'Intensity', 0.85, 0, 1),
      colourParam('colour', 'Colour', '#FFFFFF'),
    ],
    (v) => {
      const b = new Bag();
      const alpha = lt(
        fract(prod(T, b.use('rate', readNumber(v, 'rate')))),
        b.use('duty', readNumber(v, 'duty')),
        b.use('intensity', readNumber(v, 'intensity')),
        0,
      );
      const [r, g, bl] = colourOf(v, 'colour');
      return [{ op: 'generate', r: sum(r), g: sum(g), b: sum(bl), alpha, blend: 'over', scale: 0, params: b.values }];
    },
  ),
  def(
    'film-grain',
    'Film grain',
    'retro',
    [n('amount', 'Amount', 0.35, 0, 1), booleanParam('colour', 'Colour grain', false)],
    (v) => {
      const amount = readNumber(v, 'amount');
      return amount === 0 ? [] : [{ op: 'grain', strength: Math.round(amount * 60), colour: readBoolean(v, 'colour') }];
    },
  ),
  def('vhs', 'VHS', 'retro', [n('amount', 'Amount', 0.6, 0, 1)], (v, ctx) => {
    const a = readNumber(v, 'amount');
    if (a === 0) return [];
    return [
      { op: 'chromashift', shift: Math.max(1, Math.round(px(ctx, 4 * a))) },
      { op: 'blur', sigma: Math.max(0.1, px(ctx, 1.6 * a)), sigmaV: 0.01 },
      { op: 'matrix', m: saturationMatrix(1 + 0.3 * a) },
      { op: 'grain', strength: Math.round(24 * a), colour: false },
      scanlines(ctx, 0.28 * a, 4),
    ];
  }),
  def('old-film', 'Old film', 'retro', [n('amount', 'Amount', 0.7, 0, 1)], (v) => {
    const a = readNumber(v, 'amount');
    if (a === 0) return [];
    const k = floor(prod(T, 12));
    const flicker = diff(1, sum(prod(0.1 * a, sum(0.5, prod(0.5, sin(prod(T, 31.4))))), prod(0.06 * a, hash(k))));
    const scratch = (e: number): Expr => {
      const where = quot(diff(X, prod(W, hash(sum(k, 17.3 * e)))), 1.2);
      return prod(step(0.45, hash(sum(k, 17.3 * e + 5.1))), exp(prod(-1, where, where)));
    };
    const value = prod(flicker, diff(1, min(0.9, prod(0.55 * a, sum(scratch(0), scratch(1))))));
    return [
      { op: 'matrix', m: mixMatrix(IDENTITY, SEPIA, 0.65 * a) },
      stripStep('x', value, {}),
      { op: 'grain', strength: Math.round(30 * a), colour: false },
      { op: 'vignette', angle: 0.35 + 0.6 * a },
    ];
  }),
  def('crt', 'CRT screen', 'retro', [n('amount', 'Amount', 0.6, 0, 1), n('line', 'Line size', 3, 2, 10, 'px')], (v, ctx) => {
    const a = readNumber(v, 'amount');
    if (a === 0) return [];
    return [
      { op: 'matrix', m: saturationMatrix(1 + 0.15 * a) },
      scanlines(ctx, 0.4 * a, readNumber(v, 'line')),
      { op: 'vignette', angle: 0.3 + 0.5 * a },
    ];
  }),
  def(
    'rgb-split',
    'RGB split',
    'glitch',
    [n('amount', 'Amount', 8, 0, 60, 'px'), n('angle', 'Angle', 0, 0, 360, 'deg')],
    (v, ctx) => {
      const amount = px(ctx, readNumber(v, 'amount'));
      if (amount === 0) return [];
      const b = new Bag();
      const dx = b.use('dx', amount * Math.cos(rad(readNumber(v, 'angle'))));
      const dy = b.use('dy', amount * Math.sin(rad(readNumber(v, 'angle'))));
      const preview: ColourProgram = {
        mode: 'colour',
        r: sample('r', diff(X, dx), diff(Y, dy)),
        g: sample('g', X, Y),
        b: sample('b', sum(X, dx), sum(Y, dy)),
        a: sample('a', X, Y),
      };
      return [nativeFromPreview(preview, ctx, b.values)];
    },
  ),
  def(
    'glitch-blocks',
    'Glitch blocks',
    'glitch',
    [n('amount', 'Amount', 0.5, 0, 1), n('speed', 'Speed', 10, 1, 30, 'Hz'), n('block', 'Band height', 32, 4, 160, 'px')],
    (v, ctx) => {
      const amount = readNumber(v, 'amount');
      if (amount === 0) return [];
      const b = new Bag();
      const bh = Math.max(2, Math.round(px(ctx, readNumber(v, 'block'))));
      const band = floor(quot(Y, bh));
      const tick = floor(prod(T, b.use('speed', readNumber(v, 'speed'))));
      const amt = b.use('amount', amount);
      const on = step(diff(1, quot(amt, 2)), hash(sum(prod(1.37, band), prod(7.77, tick))));
      const shift = prod(on, diff(hash(sum(prod(3.1, band), prod(1.3, tick))), 0.5), W, 0.25, amt);
      const split = prod(on, Math.round(px(ctx, 8)));
      const xs = sum(X, shift);
      return [
        colourStep(
          {
            r: sample('r', sum(xs, split), Y),
            g: sample('g', xs, Y),
            b: sample('b', diff(xs, split), Y),
            a: sample('a', xs, Y),
          },
          b.values,
        ),
      ];
    },
  ),
  def('chromatic-aberration', 'Chromatic aberration', 'glitch', [n('amount', 'Amount', 0.3, 0, 1)], (v) => {
    const amount = readNumber(v, 'amount');
    if (amount === 0) return [];
    const b = new Bag();
    const q = prod(0.02, b.use('amount', amount));
    const z = (f: Expr) => [sum(CX, quot(DX, f)), sum(CY, quot(DY, f))] as const;
    const [rx, ry] = z(sum(1, prod(2, q)));
    const [gx, gy] = z(sum(1, q));
    return [colourStep({ r: sample('r', rx, ry), g: sample('g', gx, gy), b: sample('b', X, Y), a: sample('a', X, Y) }, b.values)];
  }),
  def('pixelate', 'Pixelate', 'stylise', [n('size', 'Block size', 24, 2, 200, 'px')], (v, ctx) => {
    const c = Math.max(2, Math.round(px(ctx, readNumber(v, 'size'))));
    const cell = (e: Expr, limit: Expr): Expr => min(diff(limit, 1), sum(prod(floor(quot(e, c)), c), (c - 1) / 2));
    return [warpStep(cell(X, W), cell(Y, H), {})];
  }),
  def(
    'mosaic',
    'Mosaic tiles',
    'stylise',
    [n('size', 'Tile size', 28, 4, 200, 'px'), n('grout', 'Gap', 2, 0, 12, 'px'), colourParam('groutColour', 'Gap colour', '#1A1A1A')],
    (v, ctx) => {
      const c = Math.max(4, Math.round(px(ctx, readNumber(v, 'size'))));
      const gap = px(ctx, readNumber(v, 'grout'));
      const cell = (e: Expr, limit: Expr): Expr => min(diff(limit, 1), sum(prod(floor(quot(e, c)), c), (c - 1) / 2));
      const sx = cell(X, W);
      const sy = cell(Y, H);
      const inside = prod(step(gap, mod(X, c)), step(gap, mod(Y, c)));
      const [gr, gg, gb] = colourOf(v, 'groutColour');
      return [
        colourStep(
          {
            r: mix(gr, sample('r', sx, sy), inside),
            g: mix(gg, sample('g', sx, sy), inside),
            b: mix(gb, sample('b', sx, sy), inside),
            a: sample('a', sx, sy),
          },
          {},
        ),
      ];
    },
  ),
  def('posterise', 'Posterise', 'stylise', [n('levels', 'Levels', 6, 2, 32)], (v) => {
    const b = new Bag();
    const levels = b.use('levels', Math.round(readNumber(v, 'levels')));
    const c = quot(min(floor(prod(V, levels)), diff(levels, 1)), diff(levels, 1));
    return [{ op: 'curve', r: c, g: c, b: c, params: b.values }];
  }),
  def(
    'halftone',
    'Halftone',
    'stylise',
    [
      n('size', 'Dot size', 12, 4, 80, 'px'),
      n('angle', 'Angle', 45, 0, 90, 'deg'),
      colourParam('ink', 'Ink', '#141414'),
      colourParam('paper', 'Paper', '#F7F3EA'),
    ],
    (v, ctx) => {
      const c = Math.max(3, px(ctx, readNumber(v, 'size')));
      const ang = rad(readNumber(v, 'angle'));
      const ca = Math.cos(ang);
      const sa = Math.sin(ang);
      const a = sum(prod(X, ca), prod(Y, sa));
      const o = diff(prod(Y, ca), prod(X, sa));
      const p = prod(sum(floor(quot(a, c)), 0.5), c);
      const q = prod(sum(floor(quot(o, c)), 0.5), c);
      const L = saturate(luma(diff(prod(p, ca), prod(q, sa)), sum(prod(p, sa), prod(q, ca))));
      const r = prod(0.72 * c, sqrt(diff(1, L)));
      const m = smoothstep(diff(r, 0.8), sum(r, 0.8), hypot(diff(a, p), diff(o, q)));
      const ink = colourOf(v, 'ink');
      const paper = colourOf(v, 'paper');
      return [
        colourStep(
          { r: mix(ink[0], paper[0], m), g: mix(ink[1], paper[1], m), b: mix(ink[2], paper[2], m), a: sample('a', X, Y) },
          {},
        ),
      ];
    },
  ),
  def(
    'duotone',
    'Duotone',
    'colour',
    [
      colourParam('shadows', 'Shadows', '#1B2A49'),
      colourParam('highlights', 'Highlights', '#FFB36B'),
      n('contrast', 'Contrast', 0, -1, 1),
    ],
    (v) => {
      const b = new Bag();
      const t = contrastCurve(b.use('contrast', readNumber(v, 'contrast')));
      const s = colourOf(v, 'shadows');
      const h = colourOf(v, 'highlights');
      return [
        { op: 'matrix', m: GREY_MATRIX },
        { op: 'curve', r: mix(s[0], h[0], t), g: mix(s[1], h[1], t), b: mix(s[2], h[2], t), params: b.values },
      ];
    },
  ),
  def('thermal', 'Thermal', 'colour', [], () => {
    const stops: readonly (readonly [number, Rgb])[] = [
      [0, [0.02, 0.02, 0.12]],
      [0.25, [0, 0.25, 1]],
      [0.45, [0, 0.85, 0.55]],
      [0.65, [1, 0.92, 0]],
      [0.85, [1, 0.32, 0]],
      [1, [1, 1, 1]],
    ];
    const channel = (i: 0 | 1 | 2): Expr => stopsCurve(stops.map(([x, c]) => [x, c[i]] as const), V);
    return [
      { op: 'matrix', m: GREY_MATRIX },
      { op: 'curve', r: channel(0), g: channel(1), b: channel(2), params: {} },
    ];
  }),
  def('night-vision', 'Night vision', 'colour', [n('gain', 'Gain', 1, 0.2, 2), n('noise', 'Noise', 0.5, 0, 1)], (v) => {
    const b = new Bag();
    const t = saturate(sum(prod(1.5, V, b.use('gain', readNumber(v, 'gain'))), 0.04));
    const noise = readNumber(v, 'noise');
    const steps: PictureStep[] = [
      { op: 'matrix', m: GREY_MATRIX },
      { op: 'curve', r: prod(0.18, t), g: t, b: prod(0.12, t), params: b.values },
    ];
    if (noise > 0) steps.push({ op: 'grain', strength: Math.round(40 * noise), colour: false });
    steps.push({ op: 'vignette', angle: 1.1 });
    return steps;
  }),
  def('sepia', 'Sepia', 'colour', [n('amount', 'Amount', 1, 0, 1)], (v) => {
    const amount = readNumber(v, 'amount');
    return amount === 0 ? [] : [{ op: 'matrix', m: mixMatrix(IDENTITY, SEPIA, amount) }];
  }),
  def(
    'black-and-white',
    'Black and white',
    'colour',
    [
      choiceParam('filter', 'Filter', 'neutral', [
        ['neutral', 'None'],
        ['red', 'Red'],
        ['orange', 'Orange'],
        ['yellow', 'Yellow'],
        ['green', 'Green'],
        ['blue', 'Blue'],
      ]),
      n('contrast', 'Contrast', 0.1, -1, 1),
    ],
    (v) => {
      const key = readText(v, 'filter');
      const w = (BW_FILTERS as Record<string, readonly number[]>)[key] ?? BW_FILTERS.neutral;
      const steps: PictureStep[] = [{ op: 'matrix', m: [...w, ...w, ...w] }];
      const contrast = readNumber(v, 'contrast');
      if (contrast !== 0) {
        const b = new Bag();
        const c = contrastCurve(b.use('contrast', contrast));
        steps.push({ op: 'curve', r: c, g: c, b: c, params: b.values });
      }
      return steps;
    },
  ),
  def('invert', 'Invert', 'colour', [n('amount', 'Amount', 1, 0, 1)], (v) => {
    const amount = readNumber(v, 'amount');
    if (amount === 0) return [];
    const b = new Bag();
    const c = sum(V, prod(b.use('amount', amount), diff(1, prod(2, V))));
    return [{ op: 'curve', r: c, g: c, b: c, params: b.values }];
  }),
  def(
    'colour-pop',
    'Colour pop',
    'colour',
    [colourParam('colour', 'Keep colour', '#E03C31'), n('range', 'Range', 0.3, 0.01, 1), n('softness', 'Softness', 0.15, 0, 1)],
    (v, ctx) => {
      const b = new Bag();
      const [kr, kg, kb] = colourOf(v, 'colour');
      const r = sample('r', X, Y);
      const g = sample('g', X, Y);
      const bl = sample('b', X, Y);
      const sq = (e: Expr): Expr => prod(e, e);
      const d = sqrt(quot(sum(sq(diff(r, kr)), sq(diff(g, kg)), sq(diff(bl, kb))), 3));
      const range = b.use('range', readNumber(v, 'range'));
      const softness = readNumber(v, 'softness');
      const m = softness < 1e-4 ? step(range, d) : saturate(quot(diff(d, range), b.use('softness', softness)));
      const grey = quot(sum(r, g, bl), 3);
      const preview: ColourProgram = {
        mode: 'colour',
        r: mix(r, grey, m),
        g: mix(g, grey, m),
        b: mix(bl, grey, m),
        a: sample('a', X, Y),
      };
      return [nativeFromPreview(preview, ctx, b.values)];
    },
  ),
  def(
    'mirror',
    'Mirror',
    'distort',
    [
      choiceParam('mode', 'Mirror', 'left', [
        ['left', 'Left onto right'],
        ['right', 'Right onto left'],
        ['top', 'Top onto bottom'],
        ['bottom', 'Bottom onto top'],
        ['quad', 'Four ways'],
      ]),
    ],
    (v) => {
      const left = lt(X, quot(W, 2), X, diff(diff(W, 1), X));
      const right = lt(X, quot(W, 2), diff(diff(W, 1), X), X);
      const top = lt(Y, quot(H, 2), Y, diff(diff(H, 1), Y));
      const bottom = lt(Y, quot(H, 2), diff(diff(H, 1), Y), Y);
      switch (readText(v, 'mode')) {
        case 'right':
          return [warpStep(right, Y, {})];
        case 'top':
          return [warpStep(X, top, {})];
        case 'bottom':
          return [warpStep(X, bottom, {})];
        case 'quad':
          return [warpStep(left, top, {})];
        default:
          return [warpStep(left, Y, {})];
      }
    },
  ),
  def(
    'kaleidoscope',
    'Kaleidoscope',
    'distort',
    [n('segments', 'Segments', 6, 2, 16), n('rotation', 'Rotation', 0, 0, 360, 'deg')],
    (v) => {
      const b = new Bag();
      const seg = b.use('seg', (2 * Math.PI) / Math.round(readNumber(v, 'segments')));
      const rot = b.use('rot', rad(readNumber(v, 'rotation')));
      const r = hypot(DX, DY);
      const i = mod(diff(atan2(DY, DX), rot), seg);
      const a = sum(gt(i, quot(seg, 2), diff(seg, i), i), rot);
      return [warpStep(sum(CX, prod(r, cos(a))), sum(CY, prod(r, sin(a))), b.values)];
    },
  ),
  def('fisheye', 'Fisheye', 'distort', [n('strength', 'Strength', 0.5, -1, 1)], (v, ctx) => {
    const strength = readNumber(v, 'strength');
    if (strength === 0) return [];
    const b = new Bag();
    const k1 = b.use('k1', 0.5 * strength);
    const k2 = b.use('k2', 0.15 * strength);
    const dx = diff(X, quot(W, 2));
    const dy = diff(Y, quot(H, 2));
    const q = quot(sum(prod(dx, dx), prod(dy, dy)), quot(sum(prod(W, W), prod(H, H)), 4));
    const scale = sum(1, prod(k1, q), prod(k2, q, q));
    const sx = sum(quot(W, 2), prod(dx, scale));
    const sy = sum(quot(H, 2), prod(dy, scale));
    // Outside the source picture shows transparent black.
    const inside = prod(step(0, sx), step(sx, diff(W, 1)), step(0, sy), step(sy, diff(H, 1)));
    const preview: ColourProgram = {
      mode: 'colour',
      r: prod(inside, sample('r', sx, sy)),
      g: prod(inside, sample('g', sx, sy)),
      b: prod(inside, sample('b', sx, sy)),
      a: prod(inside, sample('a', sx, sy)),
    };
    return [nativeFromPreview(preview, ctx, b.values)];
  }),
  def('swirl', 'Swirl', 'distort', [n('angle', 'Twist', 180, -720, 720, 'deg'), n('radius', 'Size', 0.5, 0.05, 1)], (v) => {
    const twist = readNumber(v, 'angle');
    if (twist === 0) return [];
    const b = new Bag();
    const R = prod(b.use('radius', readNumber(v, 'radius')), 0.5, hypot(W, H));
    const i = saturate(diff(1, quot(hypot(DX, DY), R)));
    const a = prod(b.use('twist', rad(twist)), i, i);
    return [
      warpStep(
        sum(CX, diff(prod(DX, cos(a)), prod(DY, sin(a)))),
        sum(CY, sum(prod(DX, sin(a)), prod(DY, cos(a)))),
        b.values,
      ),
    ];
  }),
  def(
    'wave',
    'Wave',
    'distort',
    [
      n('amplitude', 'Height', 20, 0, 200, 'px'),
      n('wavelength', 'Length', 160, 10, 1000, 'px'),
      n('speed', 'Speed', 1, 0, 10, 'Hz'),
      choiceParam('direction', 'Direction', 'horizontal', [
        ['horizontal', 'Side to side'],
        ['vertical', 'Up and down'],
      ]),
    ],
    (v, ctx) => {
      const height = readNumber(v, 'amplitude');
      if (height === 0) return [];
      const b = new Bag();
      const amp = b.use('amp', px(ctx, height));
      const len = b.use('len', Math.max(1, px(ctx, readNumber(v, 'wavelength'))));
      const speed = b.use('speed', readNumber(v, 'speed'));
      const wave = (e: Expr): Expr => prod(amp, sin(prod(2 * Math.PI, diff(quot(e, len), prod(speed, T)))));
      return readText(v, 'direction') === 'vertical'
        ? [warpStep(X, sum(Y, wave(X)), b.values)]
        : [warpStep(sum(X, wave(Y)), Y, b.values)];
    },
  ),
  def(
    'ripple',
    'Ripple',
    'distort',
    [
      n('amplitude', 'Height', 12, 0, 100, 'px'),
      n('wavelength', 'Length', 80, 10, 600, 'px'),
      n('speed', 'Speed', 1, 0, 10, 'Hz'),
    ],
    (v, ctx) => {
      const height = readNumber(v, 'amplitude');
      if (height === 0) return [];
      const b = new Bag();
      const amp = b.use('amp', px(ctx, height));
      const len = b.use('len', Math.max(1, px(ctx, readNumber(v, 'wavelength'))));
      const speed = b.use('speed', readNumber(v, 'speed'));
      const d = max(hypot(DX, DY), 1);
      const a = prod(amp, sin(prod(2 * Math.PI, diff(quot(d, len), prod(speed, T)))));
      return [warpStep(sum(X, quot(prod(DX, a), d)), sum(Y, quot(prod(DY, a), d)), b.values)];
    },
  ),
  def('shake', 'Camera shake', 'motion', [n('amount', 'Amount', 16, 0, 80, 'px'), n('speed', 'Speed', 6, 0.5, 20, 'Hz')], (v, ctx) => {
    const A = px(ctx, readNumber(v, 'amount'));
    if (A === 0) return [];
    const speed = readNumber(v, 'speed');
    const even = (x: number): number => Math.max(2, 2 * Math.round(x / 2));
    const width = even(ctx.w + 4 * A);
    const height = even(ctx.h + 4 * A);
    const osc = (f1: number, p1: number, f2: number, p2: number): Expr =>
      sum(prod(0.6, sin(sum(prod(2 * Math.PI * f1 * speed, T), p1))), prod(0.4, sin(sum(prod(2 * Math.PI * f2 * speed, T), p2))));
    const x = floor(sum((width - ctx.w) / 2, prod(A, osc(1, 0, 2.17, 1.3))));
    const y = floor(sum((height - ctx.h) / 2, prod(A, osc(1.13, 2.1, 2.71, 0.4))));
    return [{ op: 'shift', width, height, x, y, params: {} }];
  }),
  def(
    'zoom-punch',
    'Zoom punch',
    'motion',
    [n('amount', 'Zoom', 0.25, 0, 1), n('at', 'Starts at', 0, 0, 60, 's'), n('duration', 'Length', 0.5, 0.1, 3, 's')],
    (v) => {
      const zoom = readNumber(v, 'amount');
      if (zoom === 0) return [];
      const b = new Bag();
      const p = quot(diff(T, b.use('at', readNumber(v, 'at'))), b.use('duration', readNumber(v, 'duration')));
      const fall = diff(1, quot(diff(p, 0.15), 0.85));
      const i = lt(p, 0, 0, gt(p, 1, 0, lt(p, 0.15, quot(p, 0.15), prod(fall, fall))));
      const z = sum(1, prod(b.use('zoom', zoom), i));
      return [warpStep(sum(CX, quot(DX, z)), sum(CY, quot(DY, z)), b.values)];
    },
  ),
  def(
    'letterbox',
    'Letterbox',
    'frame',
    [n('ratio', 'Shape', 2.39, 1, 3), colourParam('colour', 'Colour', '#000000')],
    (v, ctx) => {
      const bar = Math.max(0, Math.round((ctx.h - ctx.w / readNumber(v, 'ratio')) / 2));
      if (bar === 0) return [];
      const colour = colourOf(v, 'colour');
      const hex = rgbHex(colour);
      const b = new Bag();
      const barP = b.use('bar', bar);
      const painted = (ch: 0 | 1 | 2, at: Expr): Expr => lt(Y, barP, colour[ch], gt(Y, diff(diff(H, barP), 0.5), colour[ch], at));
      const preview: ColourProgram = {
        mode: 'colour',
        r: painted(0, sample('r', X, Y)),
        g: painted(1, sample('g', X, Y)),
        b: painted(2, sample('b', X, Y)),
        a: lt(Y, barP, 1, gt(Y, diff(diff(H, barP), 0.5), 1, sample('a', X, Y))),
      };
      const ff = paintBoxes(ctx, hex, [
        { x: 0, y: 0, w: ctx.w, h: bar },
        { x: 0, y: ctx.h - bar, w: ctx.w, h: bar },
      ]);
      return [{ op: 'native', ff, preview, params: b.values }];
    },
  ),
  def(
    'border',
    'Picture frame',
    'frame',
    [n('width', 'Width', 24, 0, 200, 'px'), colourParam('colour', 'Colour', '#FFFFFF')],
    (v, ctx) => {
      const bw = Math.round(px(ctx, readNumber(v, 'width')));
      if (bw === 0) return [];
      const colour = colourOf(v, 'colour');
      const b = new Bag();
      const bp = b.use('border', bw);
      const inFrame = (then: ExprLike, at: Expr): Expr =>
        lt(X, bp, then, lt(Y, bp, then, gt(X, diff(diff(W, bp), 0.5), then, gt(Y, diff(diff(H, bp), 0.5), then, at))));
      const preview: ColourProgram = {
        mode: 'colour',
        r: inFrame(colour[0], sample('r', X, Y)),
        g: inFrame(colour[1], sample('g', X, Y)),
        b: inFrame(colour[2], sample('b', X, Y)),
        a: inFrame(1, sample('a', X, Y)),
      };
      const side = Math.min(bw, ctx.w);
      const band = Math.min(bw, ctx.h);
      const ff = paintBoxes(ctx, rgbHex(colour), [
        { x: 0, y: 0, w: ctx.w, h: band },
        { x: 0, y: ctx.h - band, w: ctx.w, h: band },
        { x: 0, y: 0, w: side, h: ctx.h },
        { x: ctx.w - side, y: 0, w: side, h: ctx.h },
      ]);
      return [{ op: 'native', ff, preview, params: b.values }];
    },
  ),
  def(
    'drop-shadow',
    'Drop shadow',
    'frame',
    [
      n('x', 'Across', 12, -100, 100, 'px'),
      n('y', 'Down', 12, -100, 100, 'px'),
      n('blur', 'Softness', 16, 0, 100, 'px'),
      colourParam('colour', 'Colour', '#000000'),
      n('opacity', 'Opacity', 0.6, 0, 1),
    ],
    (v, ctx) => {
      const dx = Math.round(px(ctx, readNumber(v, 'x')));
      const dy = Math.round(px(ctx, readNumber(v, 'y')));
      const sigma = Math.max(0.1, px(ctx, readNumber(v, 'blur')));
      const pad = Math.ceil(Math.max(Math.abs(dx), Math.abs(dy)) + 3 * sigma + 2);
      return [
        { op: 'pad', px: pad },
        { op: 'shadow', dx, dy, sigma, colour: colourOf(v, 'colour'), opacity: readNumber(v, 'opacity') },
      ];
    },
    { makesAlpha: true },
  ),
  def(
    'outline',
    'Outline',
    'frame',
    [n('width', 'Width', 6, 1, 40, 'px'), colourParam('colour', 'Colour', '#FFFFFF')],
    (v, ctx) => {
      const r = Math.max(0.5, px(ctx, readNumber(v, 'width')));
      return [
        { op: 'pad', px: Math.ceil(2 * r + 2) },
        { op: 'outline', sigma: 0.6 * r, threshold: 0.08, colour: colourOf(v, 'colour') },
      ];
    },
    { makesAlpha: true },
  ),
  def(
    'chroma-key',
    'Green screen',
    'key',
    [
      colourParam('colour', 'Key colour', '#00B140'),
      n('similarity', 'Range', 0.12, 0.01, 0.5),
      n('softness', 'Softness', 0.08, 0, 0.5),
      n('spill', 'Remove spill', 0.5, 0, 1),
    ],
    (v) => {
      const key = colourOf(v, 'colour');
      return [
        {
          op: 'chromakey',
          key,
          similarity: readNumber(v, 'similarity'),
          blend: readNumber(v, 'softness'),
          spill: readNumber(v, 'spill'),
          spillType: key[2] > key[1] ? 'blue' : 'green',
        },
      ];
    },
    { makesAlpha: true },
  ),
  def(
    'luma-key',
    'Luma key',
    'key',
    [
      n('threshold', 'Brightness', 0, 0, 1),
      n('tolerance', 'Range', 0.1, 0, 1),
      n('softness', 'Softness', 0.1, 0, 1),
      booleanParam('invert', 'Keep only that brightness', false),
    ],
    (v) => {
      const b = new Bag();
      const tol = b.use('tolerance', readNumber(v, 'tolerance'));
      const soft = b.use('softness', Math.max(0.001, readNumber(v, 'softness')));
      const m0 = smoothstep(tol, sum(tol, soft), abs(diff(luma(X, Y), b.use('threshold', readNumber(v, 'threshold')))));
      const m = readBoolean(v, 'invert') ? diff(1, m0) : m0;
      return [colourStep({ ...sameAt(X, Y), a: prod(sample('a', X, Y), m) }, b.values)];
    },
    { makesAlpha: true },
  ),
  def(
    'mask',
    'Mask',
    'key',
    [
      choiceParam('shape', 'Shape', 'ellipse', [
        ['ellipse', 'Ellipse'],
        ['rect', 'Rectangle'],
      ]),
      n('x', 'Across', 0.5, 0, 1),
      n('y', 'Down', 0.5, 0, 1),
      n('width', 'Width', 0.6, 0.01, 1.5),
      n('height', 'Height', 0.6, 0.01, 1.5),
      n('feather', 'Feather', 20, 0, 300, 'px'),
      booleanParam('invert', 'Invert', false),
    ],
    (v, ctx) => {
      const b = new Bag();
      const mx = prod(b.use('x', readNumber(v, 'x')), W);
      const my = prod(b.use('y', readNumber(v, 'y')), H);
      const hw = prod(0.5, b.use('width', readNumber(v, 'width')), W);
      const hh = prod(0.5, b.use('height', readNumber(v, 'height')), H);
      const o =
        readText(v, 'shape') === 'rect'
          ? max(diff(abs(diff(X, mx)), hw), diff(abs(diff(Y, my)), hh))
          : prod(diff(hypot(quot(diff(X, mx), hw), quot(diff(Y, my), hh)), 1), min(hw, hh));
      const f = b.use('feather', Math.max(0.5, px(ctx, readNumber(v, 'feather'))) / 2);
      const m0 = diff(1, smoothstep(prod(-1, f), f, o));
      const m = readBoolean(v, 'invert') ? diff(1, m0) : m0;
      return [colourStep({ ...sameAt(X, Y), a: prod(sample('a', X, Y), m) }, b.values)];
    },
    { makesAlpha: true },
  ),
  def(
    'speed-ramp',
    'Speed ramp',
    'time',
    [
      choiceParam('preset', 'Curve', 'montage', [
        ['montage', 'Montage'],
        ['hero', 'Hero'],
        ['bullet', 'Bullet'],
        ['flash-in', 'Flash in'],
        ['flash-out', 'Flash out'],
        ['jump', 'Jump cut'],
      ]),
      n('segments', 'Steps', 8, 3, 24),
    ],
    () => [],
    { helper: true },
  ),
  def(
    'freeze-stylised',
    'Freeze with style',
    'time',
    [
      choiceParam('style', 'Style', 'comic', [
        ['comic', 'Comic'],
        ['noir', 'Noir'],
        ['pop', 'Pop'],
        ['flash', 'Flash'],
      ]),
      n('duration', 'Length', 1.5, 0.2, 10, 's'),
    ],
    () => [],
    { helper: true },
  ),
];

/**
 * Opaque boxes of one colour laid over the layer, colour and alpha replaced exactly as
 * the preview paints them. (drawbox blends into the layer's alpha, and its "replace"
 * mode crashes ffmpeg 5.1 on RGB pictures.)
 */
function paintBoxes(ctx: StepContext, hex: string, boxes: readonly { x: number; y: number; w: number; h: number }[]): string {
  let current = ctx.fresh();
  let text = `format=gbrap[${current}]`;
  boxes.forEach((box, i) => {
    const paint = ctx.fresh();
    const next = ctx.fresh();
    text +=
      `;color=c=0x${hex}:s=${box.w}x${box.h}:r=${ctx.rate},format=gbrap[${paint}];` +
      `[${current}][${paint}]overlay=x=${box.x}:y=${box.y}:format=auto:shortest=1`;
    if (i < boxes.length - 1) text += `[${next}]`;
    current = next;
  });
  return text;
}

/**
 * A native step whose ffmpeg form is its own preview program written as geq, so the
 * export computes exactly what the preview shows (geq samples between pixels the same
 * way the preview's sampler does).
 */
function nativeFromPreview(preview: ColourProgram, ctx: StepContext, params: Record<string, number>): PictureStep {
  return { op: 'native', ff: colourProgramFfmpeg(preview, ctx, params), preview, params };
}

const BY_KIND = new Map(PICTURE_EFFECTS.map((e) => [e.kind, e]));

export function pictureEffect(kind: string): PictureEffectDef | undefined {
  return BY_KIND.get(kind);
}

/** The effects offered to the screens: every entry except the clip tools. */
export function offeredPictureEffects(): PictureEffectDef[] {
  return PICTURE_EFFECTS.filter((e) => e.preview !== 'helper');
}


// How a transition reaches the export: an xfade filter, an xfade filter with our own
// per-pixel expression (for the transitions an older ffmpeg does not know), pictures
// drawn by the preview's program, or a refusal in plain words.
import { ffNumber, toFfmpeg } from '../expr/compile';
import {
  type Expr,
  type ExprLike,
  H,
  T,
  W,
  X,
  Y,
  clip,
  diff,
  floor,
  fract,
  lt,
  mix,
  prod,
  quot,
  sample,
  sin,
  sum,
} from '../expr/expr';
import { UNKNOWN_TRANSITION, transition } from './catalogue';

// In a transition expression the tree's T stands for xfade's progress P (1 at the
// start, 0 at the end), and the four sample channels name the two pictures:
// r reads the outgoing picture at a pixel, g the incoming one, a and b the outgoing
// and incoming values at the current pixel.
const P = T;
const fromAt = (x: ExprLike, y: ExprLike): Expr => sample('r', x, y);
const toAt = (x: ExprLike, y: ExprLike): Expr => sample('g', x, y);
const fromHere = sample('a', X, Y);
const toHere = sample('b', X, Y);

function planes(picture: 'a' | 'b', x: string, y: string): string {
  return `if(eq(PLANE,0),${picture}0(${x},${y}),if(eq(PLANE,1),${picture}1(${x},${y}),if(eq(PLANE,2),${picture}2(${x},${y}),${picture}3(${x},${y}))))`;
}

const XFADE_EXPR_OPTIONS = {
  // xfade evaluates one parsed expression from all its slice threads at once.
  registers: false,
  variables: { T: 'P' },
  samples: {
    r: (x: string, y: string) => planes('a', x, y),
    g: (x: string, y: string) => planes('b', x, y),
    a: () => 'A',
    b: () => 'B',
  },
} as const;

// xfade's own noise, fract(sin(s) * 43758.545). The expression language's sine is
// the C library's, which is what the native filter calls too. (The coefficients of a
// fixed sine polynomial would not survive the six decimals numbers are written with.)
const noise = (s: Expr): Expr => fract(prod(sin(s), 43758.545));

function wind(e: Expr, r: Expr): Expr {
  const t = clip(quot(diff(sum(prod(0.8, e), prod(0.2, r)), prod(1.2, diff(1, P))), -0.2), 0, 1);
  return mix(fromHere, toHere, prod(t, t, diff(3, prod(2, t))));
}

type Slide = 'slide' | 'cover' | 'reveal';

function horizontal(kind: Slide, leftward: boolean): Expr {
  const z = leftward ? diff(X, floor(prod(P, W))) : sum(X, floor(prod(P, W)));
  const back = leftward ? sum(z, W) : diff(z, W);
  const incoming = kind === 'reveal' ? toHere : toAt(z, Y);
  const outgoing = kind === 'cover' ? fromHere : fromAt(back, Y);
  return leftward ? lt(z, 0, outgoing, incoming) : lt(z, W, incoming, outgoing);
}

function vertical(kind: Slide, upward: boolean): Expr {
  const z = upward ? diff(Y, floor(prod(P, H))) : sum(Y, floor(prod(P, H)));
  const back = upward ? sum(z, H) : diff(z, H);
  const incoming = kind === 'reveal' ? toHere : toAt(X, z);
  const outgoing = kind === 'cover' ? fromHere : fromAt(X, back);
  return upward ? lt(z, 0, outgoing, incoming) : lt(z, H, incoming, outgoing);
}

/** Per-pixel forms of the xfade transitions that ffmpeg 5.1 lacks. */
export const XFADE_EXPRESSIONS: Readonly<Record<string, Expr>> = {
  hlwind: wind(diff(1, quot(X, W)), noise(prod(Y, 78.233))),
  hrwind: wind(quot(X, W), noise(prod(Y, 78.233))),
  vuwind: wind(diff(1, quot(Y, H)), noise(prod(X, 12.9898))),
  vdwind: wind(quot(Y, H), noise(prod(X, 12.9898))),
  coverleft: horizontal('cover', true),
  coverright: horizontal('cover', false),
  coverup: vertical('cover', true),
  coverdown: vertical('cover', false),
  revealleft: horizontal('reveal', true),
  revealright: horizontal('reveal', false),
  revealup: vertical('reveal', true),
  revealdown: vertical('reveal', false),
};

/**
 * The four slides, written the same way. ffmpeg has them natively; they are here so
 * that the expression forms above can be checked against ffmpeg's own slides.
 */
export const SLIDE_EXPRESSIONS: Readonly<Record<string, Expr>> = {
  slideleft: horizontal('slide', true),
  slideright: horizontal('slide', false),
  slideup: vertical('slide', true),
  slidedown: vertical('slide', false),
};

/** The xfade names that ffmpeg 5.1 (Debian 12) does not have. */
export const XFADE_MISSING_IN_FFMPEG_5_1: ReadonlySet<string> = new Set(Object.keys(XFADE_EXPRESSIONS));

/** The expression text for xfade's custom transition that draws the named one. */
export function xfadeCustomExpr(name: string): string | undefined {
  const e = XFADE_EXPRESSIONS[name] ?? SLIDE_EXPRESSIONS[name];
  return e ? toFfmpeg(e, XFADE_EXPR_OPTIONS) : undefined;
}

export type TransitionPlan =
  | {
      readonly kind: 'xfade';
      readonly transition: string;
      /** Present when the transition is drawn by xfade's custom expression. */
      readonly expr?: string;
      readonly duration: number;
      readonly offset: number;
    }
  | { readonly kind: 'frames'; readonly id: string }
  | { readonly kind: 'refused'; readonly message: string };

export interface PlanOptions {
  /** xfade names this ffmpeg lacks: they are drawn with custom expressions instead. */
  readonly missing?: ReadonlySet<string>;
}

/**
 * How the export makes a transition. An id in neither family is refused with a
 * sentence; it never turns into a broken filter.
 */
export function planTransition(id: string, duration: number, offset: number, options: PlanOptions = {}): TransitionPlan {
  const def = transition(id);
  if (!def) return { kind: 'refused', message: UNKNOWN_TRANSITION };
  if ('frames' in def.export) return { kind: 'frames', id };
  const name = def.export.xfade;
  if (options.missing?.has(name)) {
    const expr = xfadeCustomExpr(name);
    if (expr === undefined) return { kind: 'refused', message: `This ffmpeg can't draw the transition ${def.name}.` };
    return { kind: 'xfade', transition: 'custom', expr, duration, offset };
  }
  return { kind: 'xfade', transition: name, duration, offset };
}

/** The xfade filter text of a plan that has one. */
export function xfadeFilterText(plan: Extract<TransitionPlan, { kind: 'xfade' }>): string {
  const expr = plan.expr !== undefined ? `:expr='${plan.expr}'` : '';
  return `xfade=transition=${plan.transition}${expr}:duration=${ffNumber(plan.duration)}:offset=${ffNumber(plan.offset)}`;
}

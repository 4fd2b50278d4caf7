// Per-pixel expression trees, built once and compiled both to ffmpeg's expression
// language and to GLSL, so that the export and the preview compute the same picture.

export type VarName = 'X' | 'Y' | 'W' | 'H' | 'T' | 'V';
export type CallFn =
  | 'sin'
  | 'cos'
  | 'atan2'
  | 'hypot'
  | 'sqrt'
  | 'exp'
  | 'floor'
  | 'abs'
  | 'min'
  | 'max'
  | 'clip';
export type Channel = 'r' | 'g' | 'b' | 'a' | 'lum';
export type BinOp = '+' | '-' | '*' | '/';
export type CmpOp = 'lt' | 'gt';

export type Expr =
  | { readonly k: 'num'; readonly v: number }
  | { readonly k: 'var'; readonly name: VarName }
  | { readonly k: 'param'; readonly name: string }
  | { readonly k: 'bin'; readonly op: BinOp; readonly a: Expr; readonly b: Expr }
  | { readonly k: 'call'; readonly fn: CallFn; readonly args: readonly Expr[] }
  | {
      readonly k: 'if';
      readonly op: CmpOp;
      readonly a: Expr;
      readonly b: Expr;
      readonly then: Expr;
      readonly else: Expr;
    }
  | { readonly k: 'sample'; readonly ch: Channel; readonly x: Expr; readonly y: Expr };

/** A number is accepted wherever a node is. */
export type ExprLike = Expr | number;

export const CALL_ARITY = {
  sin: 1,
  cos: 1,
  atan2: 2,
  hypot: 2,
  sqrt: 1,
  exp: 1,
  floor: 1,
  abs: 1,
  min: 2,
  max: 2,
  clip: 3,
} as const satisfies Record<CallFn, number>;

export function lift(e: ExprLike): Expr {
  return typeof e === 'number' ? { k: 'num', v: e } : e;
}

export const num = (v: number): Expr => ({ k: 'num', v });
export const variable = (name: VarName): Expr => ({ k: 'var', name });
export const param = (name: string): Expr => ({ k: 'param', name });

export const X = variable('X');
export const Y = variable('Y');
export const W = variable('W');
export const H = variable('H');
export const T = variable('T');
export const V = variable('V');

function bin(op: BinOp, a: ExprLike, b: ExprLike): Expr {
  return { k: 'bin', op, a: lift(a), b: lift(b) };
}

/** Sum of any count of terms (an empty sum is 0). */
export function sum(...xs: ExprLike[]): Expr {
  if (xs.length === 0) return num(0);
  let acc = lift(xs[0]!);
  for (let i = 1; i < xs.length; i++) acc = bin('+', acc, xs[i]!);
  return acc;
}

/** Product of any count of factors (an empty product is 1). */
export function prod(...xs: ExprLike[]): Expr {
  if (xs.length === 0) return num(1);
  let acc = lift(xs[0]!);
  for (let i = 1; i < xs.length; i++) acc = bin('*', acc, xs[i]!);
  return acc;
}

export const diff = (a: ExprLike, b: ExprLike): Expr => bin('-', a, b);
export const quot = (a: ExprLike, b: ExprLike): Expr => bin('/', a, b);

function call(fn: CallFn, ...args: ExprLike[]): Expr {
  return { k: 'call', fn, args: args.map(lift) };
}

export const sin = (e: ExprLike): Expr => call('sin', e);
export const cos = (e: ExprLike): Expr => call('cos', e);
export const atan2 = (y: ExprLike, x: ExprLike): Expr => call('atan2', y, x);
export const hypot = (a: ExprLike, b: ExprLike): Expr => call('hypot', a, b);
export const sqrt = (e: ExprLike): Expr => call('sqrt', e);
export const exp = (e: ExprLike): Expr => call('exp', e);
export const floor = (e: ExprLike): Expr => call('floor', e);
export const abs = (e: ExprLike): Expr => call('abs', e);
export const min = (a: ExprLike, b: ExprLike): Expr => call('min', a, b);
export const max = (a: ExprLike, b: ExprLike): Expr => call('max', a, b);
export const clip = (e: ExprLike, lo: ExprLike, hi: ExprLike): Expr => call('clip', e, lo, hi);

/** `then` when a < b, else `otherwise`. */
export function lt(a: ExprLike, b: ExprLike, then: ExprLike, otherwise: ExprLike): Expr {
  return { k: 'if', op: 'lt', a: lift(a), b: lift(b), then: lift(then), else: lift(otherwise) };
}

/** `then` when a > b, else `otherwise`. */
export function gt(a: ExprLike, b: ExprLike, then: ExprLike, otherwise: ExprLike): Expr {
  return { k: 'if', op: 'gt', a: lift(a), b: lift(b), then: lift(then), else: lift(otherwise) };
}

export function sample(ch: Channel, x: ExprLike, y: ExprLike): Expr {
  return { k: 'sample', ch, x: lift(x), y: lift(y) };
}

// Composites, defined on the nodes above so that both back ends agree on them.
export const negate = (e: ExprLike): Expr => prod(-1, e);
export const fract = (e: ExprLike): Expr => diff(e, floor(e));
export const mod = (e: ExprLike, m: ExprLike): Expr => diff(e, prod(m, floor(quot(e, m))));
export const mix = (a: ExprLike, b: ExprLike, t: ExprLike): Expr => sum(a, prod(diff(b, a), t));
export const saturate = (e: ExprLike): Expr => clip(e, 0, 1);
export const step = (edge: ExprLike, x: ExprLike): Expr => lt(x, edge, 0, 1);
export function smoothstep(e0: ExprLike, e1: ExprLike, x: ExprLike): Expr {
  const r = saturate(quot(diff(x, e0), diff(e1, e0)));
  return prod(r, r, diff(3, prod(2, r)));
}
export function hash(e: ExprLike): Expr {
  const t = fract(prod(e, 0.1031));
  const n = prod(t, sum(t, 33.33));
  return fract(prod(n, sum(n, n)));
}

const keyCache = new WeakMap<Expr, string>();

/** The canonical key text of a node: equal keys compute equal values. Cached per node. */
export function exprKey(e: Expr): string {
  const hit = keyCache.get(e);
  if (hit !== undefined) return hit;
  let key: string;
  switch (e.k) {
    case 'num':
      key = `#${e.v}`;
      break;
    case 'var':
      key = `$${e.name}`;
      break;
    case 'param':
      key = `@${e.name}`;
      break;
    case 'bin':
      key = `(${exprKey(e.a)}${e.op}${exprKey(e.b)})`;
      break;
    case 'call':
      key = `${e.fn}(${e.args.map(exprKey).join(',')})`;
      break;
    case 'if':
      key = `if${e.op}(${exprKey(e.a)},${exprKey(e.b)},${exprKey(e.then)},${exprKey(e.else)})`;
      break;
    case 'sample':
      key = `${e.ch}[${exprKey(e.x)},${exprKey(e.y)}]`;
      break;
    default: {
      const never: never = e;
      throw new Error(`Unknown expression node ${String(never)}`);
    }
  }
  keyCache.set(e, key);
  return key;
}

export function children(e: Expr): readonly Expr[] {
  switch (e.k) {
    case 'num':
    case 'var':
    case 'param':
      return [];
    case 'bin':
      return [e.a, e.b];
    case 'call':
      return e.args;
    case 'if':
      return [e.a, e.b, e.then, e.else];
    case 'sample':
      return [e.x, e.y];
    default: {
      const never: never = e;
      throw new Error(`Unknown expression node ${String(never)}`);
    }
  }
}

/** Names of the parameters used, sorted, without repeats (the preview declares a uniform for each). */
export function paramsUsed(...roots: Expr[]): string[] {
  const names = new Set<string>();
  const seen = new Set<string>();
  const walk = (e: Expr): void => {
    const key = exprKey(e);
    if (seen.has(key)) return;
    seen.add(key);
    if (e.k === 'param') names.add(e.name);
    for (const c of children(e)) walk(c);
  };
  roots.forEach(walk);
  return [...names].sort();
}

/** Whether the time variable occurs anywhere in the expression. */
export function usesTime(...roots: Expr[]): boolean {
  const seen = new Set<string>();
  const walk = (e: Expr): boolean => {
    const key = exprKey(e);
    if (seen.has(key)) return false;
    seen.add(key);
    if (e.k === 'var') return e.name === 'T';
    return children(e).some(walk);
  };
  return roots.some(walk);
}

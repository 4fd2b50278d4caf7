import { describe, expect, it } from 'vitest';
import { ffNumber, glslNumber, repeatedSubexpressions, toFfmpeg, toGlsl, toGlslMany } from './compile';
import { evaluate } from './evaluate';
import {
  type Expr,
  H,
  T,
  V,
  W,
  X,
  Y,
  abs,
  atan2,
  clip,
  cos,
  diff,
  exp,
  exprKey,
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
  negate,
  num,
  param,
  paramsUsed,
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
} from './expr';

describe('numbers', () => {
  it.each([
    [2, '2', '2.0'],
    [-0.5, '-0.5', '-0.5'],
    [0.1234567891, '0.123457', '0.1234568'],
    [1 / 3, '0.333333', '0.3333333'],
    [-0, '0', '0.0'],
    [-0.0000001, '0', '-1e-7'],
    [-0.00000001, '0', '0.0'],
    [12.5, '12.5', '12.5'],
    [1e-6, '0.000001', '0.000001'],
    [Number.NaN, '0', '0.0'],
    [Number.POSITIVE_INFINITY, '0', '0.0'],
    [1234567, '1234567', '1234567.0'],
  ])('%d is "%s" for ffmpeg and "%s" for GLSL', (n, ff, gl) => {
    expect(ffNumber(n)).toBe(ff);
    expect(glslNumber(n)).toBe(gl);
  });

  it('negative numbers are bracketed inside expressions', () => {
    expect(toFfmpeg(num(-0.5))).toBe('(-0.5)');
    expect(toGlsl(num(-0.5))).toBe('(-0.5)');
    expect(toFfmpeg(num(2))).toBe('2');
    expect(toGlsl(num(2))).toBe('2.0');
  });
});

describe('emitting', () => {
  it.each<[string, Expr, string, string]>([
    ['the curve input', V, '(val/255)', 'v'],
    ['a sum', sum(X, 1, Y), '((X+1)+Y)', '((floor(vUv.x * uSize.x) + 1.0) + floor((1.0 - vUv.y) * uSize.y))'],
    ['atan2', atan2(Y, X), 'atan2(Y,X)', 'atan(floor((1.0 - vUv.y) * uSize.y), floor(vUv.x * uSize.x))'],
    ['hypot', hypot(W, H), 'hypot(W,H)', 'length(vec2(uSize.x, uSize.y))'],
    ['clip', clip(T, 0, 1), 'clip(T,0,1)', 'clamp(uTime, 0.0, 1.0)'],
    ['a conditional', lt(T, 1, 2, 3), 'if(lt(T,1),2,3)', '((uTime < 1.0) ? 2.0 : 3.0)'],
    ['a greater-than', gt(T, 1, 2, 3), 'if(gt(T,1),2,3)', '((uTime > 1.0) ? 2.0 : 3.0)'],
    ['a red sample', sample('r', X, 0), '(r(X,0)/255)', 'fxSample(floor(vUv.x * uSize.x), 0.0).r'],
    ['an alpha sample', sample('a', 1, 2), '(alpha(1,2)/255)', 'fxSample(1.0, 2.0).a'],
    ['a luma sample on the 0..1 scale', sample('lum', 1, 2), '(0.2126*r(1,2)/255+0.7152*g(1,2)/255+0.0722*b(1,2)/255)', 'fxLum(1.0, 2.0)'],
    ['a parameter', prod(param('amount'), 2), '(0.25*2)', '(u_amount * 2.0)'],
  ])('%s', (_n, e, ff, gl) => {
    expect(toFfmpeg(e, { params: { amount: 0.25 } })).toBe(ff);
    expect(toGlsl(e)).toBe(gl);
  });

  it('a parameter with no value fails for ffmpeg', () => {
    expect(() => toFfmpeg(sum(param('k'), 1))).toThrow('No value for k');
  });

  it('variables and samples can be renamed', () => {
    expect(toFfmpeg(sum(T, sample('g', X, Y)), { variables: { T: '(T-1.5)' }, samples: { g: 'b' } })).toBe(
      '((T-1.5)+(b(X,Y)/255))',
    );
  });

  it('reports the parameters used and whether time is used', () => {
    const e = sum(param('b'), prod(param('a'), param('b')), sin(X));
    expect(paramsUsed(e, param('c'))).toEqual(['a', 'b', 'c']);
    expect(usesTime(e)).toBe(false);
    expect(usesTime(e, sin(prod(T, 2)))).toBe(true);
  });
});

describe('shared subexpressions', () => {
  it('an expression with no repeats has no registers', () => {
    const text = toFfmpeg(sum(sin(X), cos(Y)));
    expect(text).not.toContain('st(');
    expect(text).not.toContain('ld(');
  });

  it('a repeat of size 3 (saving 3) is declared for GLSL but not registered for ffmpeg', () => {
    const small = sum(X, 1);
    const e = prod(small, small);
    expect(repeatedSubexpressions([e]).map((c) => c.saving)).toEqual([3]);
    expect(toFfmpeg(e)).toBe('((X+1)*(X+1))');
    const gl = toGlslMany([e]);
    expect(gl.declarations).toBe('  float e0 = (floor(vUv.x * uSize.x) + 1.0);');
    expect(gl.expressions).toEqual(['(e0 * e0)']);
  });

  it('a repeat that saves more than 4 is stored once and loaded where it is used', () => {
    const big = sum(sin(X), cos(Y));
    const e = prod(big, big);
    expect(toFfmpeg(e)).toBe('(st(0,(sin(X)+cos(Y)));(ld(0)*ld(0)))');
  });

  it('registers are numbered 0 to 9 among the ten largest savings', () => {
    // Twelve different repeated terms of growing size: the two smallest are left out.
    const terms = Array.from({ length: 12 }, (_, i) => {
      let t: Expr = sum(X, i + 100);
      for (let k = 0; k < i; k++) t = sin(t);
      return sin(sin(t));
    });
    const text = toFfmpeg(sum(...terms.flatMap((t) => [t, t])));
    const stored = [...text.matchAll(/st\((\d+),/g)].map((m) => Number(m[1]));
    expect(stored).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    const loaded = [...text.matchAll(/ld\((\d+)\)/g)].map((m) => Number(m[1]));
    expect(Math.max(...loaded)).toBe(9);
    // The largest repeated term is among those kept; the smallest are written out.
    expect(text).toMatch(/st\(\d,[^;]*\(X\+111\)/);
    expect(text).toContain('sin(sin((X+100)))+sin(sin((X+100)))');
  });

  it('keys are the same for equal trees built apart', () => {
    expect(exprKey(mix(X, Y, 0.5))).toBe(exprKey(mix(X, Y, 0.5)));
    expect(exprKey(mix(X, Y, 0.5))).toBe('($X+(($Y-$X)*#0.5))');
  });
});

describe('composites agree with their definitions', () => {
  const vars = { X: 3, Y: 7, W: 64, H: 36, T: 0.75, V: 0.4 };
  const at = (e: Expr): number => evaluate(e, { vars });

  it.each<[string, Expr, number]>([
    ['negate', negate(2.5), -2.5],
    ['fract of a negative', fract(-1.25), 0.75],
    ['mod', mod(7.5, 2), 1.5],
    ['mix', mix(2, 6, 0.25), 3],
    ['saturate', saturate(1.7), 1],
    ['step below the edge', step(0.5, 0.4), 0],
    ['step at the edge', step(0.5, 0.5), 1],
    ['smoothstep half way', smoothstep(0, 2, 1), 0.5],
    ['floor', floor(-0.5), -1],
    ['abs', abs(-3), 3],
    ['min and max', sum(min(1, 2), max(1, 2)), 3],
    ['sqrt and exp', sum(sqrt(9), exp(0)), 4],
    ['quotient and difference', quot(diff(10, 4), 3), 2],
  ])('%s', (_n, e, want) => {
    expect(at(e)).toBeCloseTo(want, 12);
  });

  it('hash spreads neighbouring inputs over 0..1', () => {
    const values = Array.from({ length: 200 }, (_, i) => at(hash(i)));
    for (const v of values) {
      expect(v).toBeGreaterThanOrEqual(0);
      expect(v).toBeLessThan(1);
    }
    expect(new Set(values.map((v) => Math.floor(v * 10))).size).toBe(10);
  });
});

// The two back ends of the expression trees: ffmpeg's expression language (for geq,
// lutrgb and friends) and GLSL ES (for the preview's shaders).
import { type Channel, type Expr, type VarName, children, exprKey } from './expr';

/** A number as ffmpeg reads it: rounded to six decimals, shortest form, never "-0". */
export function ffNumber(n: number): string {
  if (!Number.isFinite(n)) return '0';
  const r = Number(n.toFixed(6));
  if (r === 0) return '0';
  return String(r);
}

/** A number as GLSL reads it: at most seven decimals, always a float literal. */
export function glslNumber(n: number): string {
  if (!Number.isFinite(n)) return '0.0';
  let r = Number(n.toFixed(7));
  if (r === 0) r = 0;
  const text = String(r);
  return /[.e]/.test(text) ? text : `${text}.0`;
}

interface Candidate {
  readonly key: string;
  readonly node: Expr;
  readonly count: number;
  readonly size: number;
  readonly saving: number;
}

/**
 * Repeated subexpressions of the roots, children before parents, in the order in which
 * their first visit finished. Numbers, variables and parameters never qualify.
 */
export function repeatedSubexpressions(roots: readonly Expr[]): Candidate[] {
  const counts = new Map<string, number>();
  const sizes = new Map<string, number>();
  const nodes = new Map<string, Expr>();
  const order: string[] = [];
  const visit = (e: Expr): number => {
    const key = exprKey(e);
    const seen = counts.get(key);
    if (seen !== undefined) {
      counts.set(key, seen + 1);
      // A repeat is counted once more, and so are all its descendants: each use of
      // the repeated text would repeat them too.
      for (const c of children(e)) visit(c);
      return sizes.get(key)!;
    }
    counts.set(key, 1);
    let size = 1;
    for (const c of children(e)) size += visit(c);
    sizes.set(key, size);
    nodes.set(key, e);
    order.push(key);
    return size;
  };
  roots.forEach(visit);
  const out: Candidate[] = [];
  for (const key of order) {
    const node = nodes.get(key)!;
    const count = counts.get(key)!;
    if (count < 2 || node.k === 'num' || node.k === 'var' || node.k === 'param') continue;
    const size = sizes.get(key)!;
    out.push({ key, node, count, size, saving: (count - 1) * size });
  }
  return out;
}

export interface FfmpegOptions {
  /** Texts for the variables; unset ones keep ffmpeg's own names ("(val/255)" for V). */
  readonly variables?: Partial<Record<VarName, string>>;
  /**
   * Sample functions per channel: a name (read as 0..255 and divided by 255, like
   * geq's r, g, b and alpha), or a function giving the whole text, used as it stands.
   * "lum" is computed from r, g and b unless set.
   */
  readonly samples?: Partial<Record<Channel, string | ((x: string, y: string) => string)>>;
  /** Values of the parameters used. */
  readonly params?: Readonly<Record<string, number>>;
  /**
   * Whether repeated work may be kept in st()/ld() registers (true unless said
   * otherwise). A filter that shares one parsed expression between its slice threads,
   * as xfade's custom transition does, must not use them: the threads would overwrite
   * each other's registers.
   */
  readonly registers?: boolean;
}

const FF_VARS: Record<VarName, string> = { X: 'X', Y: 'Y', W: 'W', H: 'H', T: 'T', V: '(val/255)' };
const FF_SAMPLES: Record<Exclude<Channel, 'lum'>, string> = { r: 'r', g: 'g', b: 'b', a: 'alpha' };

/** ffmpeg keeps ten expression registers, st(0..9)/ld(0..9); it clamps any higher number. */
const FF_REGISTERS = 10;
const FF_REGISTER_MIN_SAVING = 4;

function ffSigned(n: number): string {
  const text = ffNumber(n);
  return text.startsWith('-') ? `(${text})` : text;
}

/** Compiles an expression to ffmpeg's expression language. */
export function toFfmpeg(root: Expr, options: FfmpegOptions = {}): string {
  const vars = { ...FF_VARS, ...options.variables };
  const samples = options.samples ?? {};
  const params = options.params ?? {};

  const chosen = (options.registers === false ? [] : repeatedSubexpressions([root]))
    .map((c, index) => ({ c, index }))
    .filter(({ c }) => c.saving > FF_REGISTER_MIN_SAVING)
    .sort((p, q) => q.c.saving - p.c.saving || p.index - q.index)
    .slice(0, FF_REGISTERS)
    .sort((p, q) => p.index - q.index)
    .map(({ c }) => c);
  const registers = new Map<string, number>();
  chosen.forEach((c, n) => registers.set(c.key, n));

  const emit = (e: Expr, defining?: string): string => {
    const key = exprKey(e);
    const reg = registers.get(key);
    if (reg !== undefined && key !== defining) return `ld(${reg})`;
    switch (e.k) {
      case 'num':
        return ffSigned(e.v);
      case 'var':
        return vars[e.name];
      case 'param': {
        const value = params[e.name];
        if (value === undefined) throw new Error(`No value for ${e.name}`);
        return ffSigned(value);
      }
      case 'bin':
        return `(${emit(e.a)}${e.op}${emit(e.b)})`;
      case 'call':
        return `${e.fn}(${e.args.map((a) => emit(a)).join(',')})`;
      case 'if':
        return `if(${e.op}(${emit(e.a)},${emit(e.b)}),${emit(e.then)},${emit(e.else)})`;
      case 'sample': {
        const x = emit(e.x);
        const y = emit(e.y);
        const own = samples[e.ch];
        if (typeof own === 'function') return own(x, y);
        if (e.ch === 'lum') {
          if (own !== undefined) return `${own}(${x},${y})`;
          // geq in RGB mode has no luma plane: take the same weighted sum as the
          // preview's fxLum, on the 0..1 scale of the other channels.
          const at = (ch: 'r' | 'g' | 'b'): string => {
            const fn = samples[ch];
            return typeof fn === 'function' ? fn(x, y) : `${fn ?? FF_SAMPLES[ch]}(${x},${y})/255`;
          };
          return `(0.2126*${at('r')}+0.7152*${at('g')}+0.0722*${at('b')})`;
        }
        return `(${own ?? FF_SAMPLES[e.ch]}(${x},${y})/255)`;
      }
      default: {
        const never: never = e;
        throw new Error(`Unknown expression node ${String(never)}`);
      }
    }
  };

  const body = emit(root);
  if (chosen.length === 0) return body;
  const defs = chosen.map((c, n) => `st(${n},${emit(c.node, c.key)})`);
  return `(${defs.join(';')};${body})`;
}

export interface GlslOptions {
  readonly variables?: Partial<Record<VarName, string>>;
  /** Prefix of the shared subexpression names ("e" unless given). */
  readonly prefix?: string;
}

const GLSL_VARS: Record<VarName, string> = {
  X: 'floor(vUv.x * uSize.x)',
  Y: 'floor((1.0 - vUv.y) * uSize.y)',
  W: 'uSize.x',
  H: 'uSize.y',
  T: 'uTime',
  V: 'v',
};

export interface GlslOutput {
  readonly declarations: string;
  readonly expressions: readonly string[];
}

/** Compiles expressions to GLSL, sharing every repeated subexpression as a local float. */
function glslEmitter(vars: Record<VarName, string>, names: ReadonlyMap<string, string>) {
  const emit = (e: Expr, defining?: string): string => {
    const key = exprKey(e);
    const name = names.get(key);
    if (name !== undefined && key !== defining) return name;
    switch (e.k) {
      case 'num': {
        const text = glslNumber(e.v);
        return text.startsWith('-') ? `(${text})` : text;
      }
      case 'var':
        return vars[e.name];
      case 'param':
        return `u_${e.name}`;
      case 'bin':
        return `(${emit(e.a)} ${e.op} ${emit(e.b)})`;
      case 'call': {
        const args = e.args.map((a) => emit(a));
        switch (e.fn) {
          case 'atan2':
            return `atan(${args[0]}, ${args[1]})`;
          case 'hypot':
            return `length(vec2(${args[0]}, ${args[1]}))`;
          case 'clip':
            return `clamp(${args[0]}, ${args[1]}, ${args[2]})`;
          default:
            return `${e.fn}(${args.join(', ')})`;
        }
      }
      case 'if':
        return `((${emit(e.a)} ${e.op === 'lt' ? '<' : '>'} ${emit(e.b)}) ? ${emit(e.then)} : ${emit(e.else)})`;
      case 'sample':
        return e.ch === 'lum'
          ? `fxLum(${emit(e.x)}, ${emit(e.y)})`
          : `fxSample(${emit(e.x)}, ${emit(e.y)}).${e.ch}`;
      default: {
        const never: never = e;
        throw new Error(`Unknown expression node ${String(never)}`);
      }
    }
  };
  return emit;
}

/** Compiles expressions to GLSL, sharing every repeated subexpression as a local float. */
export function toGlslMany(roots: readonly Expr[], options: GlslOptions = {}): GlslOutput {
  const vars = { ...GLSL_VARS, ...options.variables };
  const prefix = options.prefix ?? 'e';
  const names = new Map<string, string>();
  const emit = glslEmitter(vars, names);
  const lines: string[] = [];
  repeatedSubexpressions(roots).forEach((c, n) => {
    const name = `${prefix}${n}`;
    lines.push(`  float ${name} = ${emit(c.node, c.key)};`);
    names.set(c.key, name);
  });
  return { declarations: lines.join('\n'), expressions: roots.map((r) => emit(r)) };
}

/** One expression alone, written out whole with no shared names. */
export function toGlsl(root: Expr, options: Omit<GlslOptions, 'prefix'> = {}): string {
  return glslEmitter({ ...GLSL_VARS, ...options.variables }, new Map())(root);
}

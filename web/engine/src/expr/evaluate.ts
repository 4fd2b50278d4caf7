// A double-precision evaluator of expression trees: the reference that says which of
// the two compiled forms is wrong when they disagree.
import type { Channel, Expr, VarName } from './expr';

export interface EvalEnv {
  readonly vars: Readonly<Record<VarName, number>>;
  readonly params?: Readonly<Record<string, number>>;
  /** The input picture's channel (0..1) at a pixel; absent means black. */
  readonly sample?: (ch: Channel, x: number, y: number) => number;
}

export function evaluate(e: Expr, env: EvalEnv): number {
  const ev = (n: Expr): number => evaluate(n, env);
  switch (e.k) {
    case 'num':
      return e.v;
    case 'var':
      return env.vars[e.name];
    case 'param': {
      const v = env.params?.[e.name];
      if (v === undefined) throw new Error(`No value for ${e.name}`);
      return v;
    }
    case 'bin': {
      const a = ev(e.a);
      const b = ev(e.b);
      const op = e.op;
      switch (op) {
        case '+':
          return a + b;
        case '-':
          return a - b;
        case '*':
          return a * b;
        case '/':
          return a / b;
        default: {
          const never: never = op;
          throw new Error(`Unknown operator ${String(never)}`);
        }
      }
    }
    case 'call': {
      const a = e.args.map(ev);
      const fn = e.fn;
      switch (fn) {
        case 'sin':
          return Math.sin(a[0]!);
        case 'cos':
          return Math.cos(a[0]!);
        case 'atan2':
          return Math.atan2(a[0]!, a[1]!);
        case 'hypot':
          return Math.hypot(a[0]!, a[1]!);
        case 'sqrt':
          return Math.sqrt(a[0]!);
        case 'exp':
          return Math.exp(a[0]!);
        case 'floor':
          return Math.floor(a[0]!);
        case 'abs':
          return Math.abs(a[0]!);
        case 'min':
          return Math.min(a[0]!, a[1]!);
        case 'max':
          return Math.max(a[0]!, a[1]!);
        case 'clip':
          return Math.min(Math.max(a[0]!, a[1]!), a[2]!);
        default: {
          const never: never = fn;
          throw new Error(`Unknown function ${String(never)}`);
        }
      }
    }
    case 'if': {
      const a = ev(e.a);
      const b = ev(e.b);
      const yes = e.op === 'lt' ? a < b : a > b;
      return yes ? ev(e.then) : ev(e.else);
    }
    case 'sample':
      return env.sample ? env.sample(e.ch, ev(e.x), ev(e.y)) : 0;
    default: {
      const never: never = e;
      throw new Error(`Unknown expression node ${String(never)}`);
    }
  }
}

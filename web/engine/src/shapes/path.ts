// The outlines of shape clips as vector paths, centred on (0, 0) with y downwards.
// Filling, stroking and shadowing them is the renderer's work.
import type { Shape } from '../project/types';

export type PathCommand =
  | { readonly kind: 'move'; readonly x: number; readonly y: number }
  | { readonly kind: 'line'; readonly x: number; readonly y: number }
  | { readonly kind: 'quad'; readonly x1: number; readonly y1: number; readonly x: number; readonly y: number }
  | {
      readonly kind: 'cubic';
      readonly x1: number;
      readonly y1: number;
      readonly x2: number;
      readonly y2: number;
      readonly x: number;
      readonly y: number;
    }
  | { readonly kind: 'close' };

interface Point {
  readonly x: number;
  readonly y: number;
}

const K = 0.5522847498;

const move = (x: number, y: number): PathCommand => ({ kind: 'move', x, y });
const line = (x: number, y: number): PathCommand => ({ kind: 'line', x, y });
const quad = (x1: number, y1: number, x: number, y: number): PathCommand => ({ kind: 'quad', x1, y1, x, y });
const cubic = (x1: number, y1: number, x2: number, y2: number, x: number, y: number): PathCommand => ({ kind: 'cubic', x1, y1, x2, y2, x, y });
const close: PathCommand = { kind: 'close' };

/** The Park-Miller minimal standard generator, seeded so that a blob keeps its outline. */
export function seededRandom(seed: number): () => number {
  const m = 2147483647;
  let state = ((Math.floor(seed * 9973) % m) + m) % m;
  if (state === 0) state = 1;
  return () => {
    state = (state * 16807) % m;
    return (state - 1) / 2147483646;
  };
}

/** A closed polygon whose corners are cut by up to `radius` and rounded with a quadratic curve. */
export function roundedPolygon(vertices: readonly Point[], radius: number): PathCommand[] {
  const out: PathCommand[] = [];
  if (vertices.length === 0) return out;
  if (radius <= 0) {
    vertices.forEach((v, i) => out.push(i === 0 ? move(v.x, v.y) : line(v.x, v.y)));
    out.push(close);
    return out;
  }
  const n = vertices.length;
  for (let i = 0; i < n; i++) {
    const v = vertices[i]!;
    const p = vertices[(i - 1 + n) % n]!;
    const q = vertices[(i + 1) % n]!;
    const lp = Math.hypot(v.x - p.x, v.y - p.y);
    const lq = Math.hypot(q.x - v.x, q.y - v.y);
    const u = Math.min(radius, lp / 2, lq / 2);
    const d = lp > 0 ? { x: v.x + ((p.x - v.x) * u) / lp, y: v.y + ((p.y - v.y) * u) / lp } : v;
    const f = lq > 0 ? { x: v.x + ((q.x - v.x) * u) / lq, y: v.y + ((q.y - v.y) * u) / lq } : v;
    out.push(i === 0 ? move(d.x, d.y) : line(d.x, d.y));
    out.push(quad(v.x, v.y, f.x, f.y));
  }
  out.push(close);
  return out;
}

function ring(count: number, step: number, r: number, i: number, offset = 0): Point[] {
  return Array.from({ length: count }, (_, j) => {
    const angle = offset + j * step;
    return { x: r * Math.cos(angle), y: i * Math.sin(angle) };
  });
}

export function shapePath(shape: Shape): PathCommand[] {
  const w = Math.max(1, shape.width);
  const h = Math.max(1, shape.height);
  const r = w / 2;
  const i = h / 2;
  const corner = Math.max(0, shape.cornerRadius);
  switch (shape.kind) {
    case 'rect':
      return roundedPolygon(box(r, i), 0);
    case 'roundRect':
      return roundedPolygon(box(r, i), corner * 1.6);
    case 'ellipse':
      return [
        move(r, 0),
        cubic(r, i * K, r * K, i, 0, i),
        cubic(-r * K, i, -r, i * K, -r, 0),
        cubic(-r, -i * K, -r * K, -i, 0, -i),
        cubic(r * K, -i, r, -i * K, r, 0),
        close,
      ];
    case 'star':
    case 'burst': {
      const n = Math.max(3, Math.round(shape.points));
      const q = Math.min(0.98, Math.max(0.05, shape.innerRadius));
      const vertices = Array.from({ length: 2 * n }, (_, j) => {
        const angle = -Math.PI / 2 + (j * Math.PI) / n;
        const f = j % 2 === 0 ? 1 : q;
        return { x: r * f * Math.cos(angle), y: i * f * Math.sin(angle) };
      });
      return roundedPolygon(vertices, corner);
    }
    case 'polygon': {
      const n = Math.max(3, Math.round(shape.points));
      return roundedPolygon(ring(n, (2 * Math.PI) / n, r, i, -Math.PI / 2), corner);
    }
    case 'arrow': {
      const a = Math.min(0.45 * w, 1.1 * h);
      const o = 0.36 * h;
      return roundedPolygon(
        [
          { x: -r, y: -o / 2 },
          { x: r - a, y: -o / 2 },
          { x: r - a, y: -i },
          { x: r, y: 0 },
          { x: r - a, y: i },
          { x: r - a, y: o / 2 },
          { x: -r, y: o / 2 },
        ],
        corner,
      );
    }
    case 'line': {
      // A line may be flat: its height is allowed to be 0.
      const lr = Math.max(0, shape.width) / 2;
      const li = Math.max(0, shape.height) / 2;
      return [move(-lr, -li), line(lr, li)];
    }
    case 'heart': {
      const e = -0.45 * i;
      return [
        move(0, i),
        cubic(-0.25 * r, 0.6 * i, -r, 0.2 * i, -r, e + 0.05 * i),
        cubic(-r, -1.05 * i, -0.05 * r, -1.1 * i, 0, e),
        cubic(0.05 * r, -1.1 * i, r, -1.05 * i, r, e + 0.05 * i),
        cubic(r, 0.2 * i, 0.25 * r, 0.6 * i, 0, i),
        close,
      ];
    }
    case 'speech':
      return speech(shape, w, h, r, i, corner);
    case 'blob':
      return blob(shape, r, i);
    default: {
      const never: never = shape.kind;
      return never;
    }
  }
}

function box(r: number, i: number): Point[] {
  return [
    { x: -r, y: -i },
    { x: r, y: -i },
    { x: r, y: i },
    { x: -r, y: i },
  ];
}

function speech(shape: Shape, w: number, h: number, r: number, i: number, corner: number): PathCommand[] {
  const a = Math.min(corner, r, i);
  const tail = shape.tail ?? { x: 0.25, y: 1.25 };
  const s = -r + tail.x * w;
  const c = -i + tail.y * h;
  const l = Math.min(0.18 * w, 120);
  const out: PathCommand[] = [move(-r + a, -i), line(r - a, -i), quad(r, -i, r, -i + a), line(r, i - a), quad(r, i, r - a, i)];
  const below = c > i;
  if (below) {
    const e = Math.min(r - a - l, Math.max(-r + a, s - l / 2));
    out.push(line(e + l, i), line(s, c), line(e, i));
  }
  out.push(line(-r + a, i), quad(-r, i, -r, i - a));
  if (!below) {
    const e = Math.min(i - a - l, Math.max(-i + a, c - l / 2));
    out.push(line(-r, e + l), line(s, c), line(-r, e));
  }
  out.push(line(-r, -i + a), quad(-r, -i, -r + a, -i), close);
  return out;
}

function blob(shape: Shape, r: number, i: number): PathCommand[] {
  const n = Math.max(4, Math.round(shape.points));
  const random = seededRandom(shape.seed);
  const p: Point[] = Array.from({ length: n }, (_, j) => {
    const angle = (j * 2 * Math.PI) / n;
    const f = 0.72 + 0.28 * random();
    return { x: r * f * Math.cos(angle), y: i * f * Math.sin(angle) };
  });
  const at = (j: number) => p[((j % n) + n) % n]!;
  const out: PathCommand[] = [move(p[0]!.x, p[0]!.y)];
  for (let j = 0; j < n; j++) {
    const prev = at(j - 1);
    const cur = at(j);
    const next = at(j + 1);
    const after = at(j + 2);
    out.push(
      cubic(cur.x + (next.x - prev.x) / 6, cur.y + (next.y - prev.y) / 6, next.x - (after.x - cur.x) / 6, next.y - (after.y - cur.y) / 6, next.x, next.y),
    );
  }
  out.push(close);
  return out;
}

function n2(v: number): string {
  const rounded = Math.round(v * 100) / 100;
  return String(rounded === 0 ? 0 : rounded);
}

/** The path as SVG path text, numbers rounded to two decimals. */
export function pathText(commands: readonly PathCommand[]): string {
  return commands
    .map((c) => {
      switch (c.kind) {
        case 'move':
          return `M${n2(c.x)} ${n2(c.y)}`;
        case 'line':
          return `L${n2(c.x)} ${n2(c.y)}`;
        case 'quad':
          return `Q${n2(c.x1)} ${n2(c.y1)} ${n2(c.x)} ${n2(c.y)}`;
        case 'cubic':
          return `C${n2(c.x1)} ${n2(c.y1)} ${n2(c.x2)} ${n2(c.y2)} ${n2(c.x)} ${n2(c.y)}`;
        case 'close':
          return 'Z';
        default: {
          const never: never = c;
          return never;
        }
      }
    })
    .join(' ');
}

export function shapePathText(shape: Shape): string {
  return pathText(shapePath(shape));
}

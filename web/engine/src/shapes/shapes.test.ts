import { describe, expect, it } from 'vitest';
import type { Shape } from '../project/types';
import { defaultShape, SHAPE_KIND_IDS, SHAPE_KINDS } from './kinds';
import { pathText, seededRandom, shapePath, shapePathText, type PathCommand } from './path';
import { shapePreviews } from './previews';

const shape = (fields: Partial<Shape> & Pick<Shape, 'kind'>): Shape => ({ ...defaultShape(fields.kind), ...fields });
const points = (cmds: readonly PathCommand[]) => cmds.filter((c) => c.kind !== 'close').map((c) => ('x' in c ? [c.x, c.y] : []));

describe('shape paths', () => {
  it('a star with 5 points has ten vertices, the first straight above the centre', () => {
    const path = shapePath(shape({ kind: 'star', width: 200, height: 200, cornerRadius: 0 }));
    expect(path).toHaveLength(11);
    expect(path[0]).toMatchObject({ kind: 'move', y: -100 });
    expect((path[0] as { x: number }).x).toBeCloseTo(0, 9);
    expect(path[10]).toEqual({ kind: 'close' });
  });

  it('a rounded rectangle of 640 x 360 with radius 48 rounds each corner by 76.8', () => {
    const path = shapePath(shape({ kind: 'roundRect', width: 640, height: 360, cornerRadius: 48 }));
    const [m, q] = path as unknown as [{ x: number; y: number }, { x1: number; y1: number; x: number; y: number }];
    expect([m.x, m.y - -180, q.x1, q.y1, q.x - -320, q.y]).toEqual([-320, expect.closeTo(76.8, 9), -320, -180, expect.closeTo(76.8, 9), -180]);
  });

  it('with radius 300 each rounding stops at half the shorter side', () => {
    const path = shapePath(shape({ kind: 'roundRect', width: 640, height: 360, cornerRadius: 300 }));
    expect(path[0]).toEqual({ kind: 'move', x: -320, y: 0 });
    expect(path[1]).toEqual({ kind: 'quad', x1: -320, y1: -180, x: -140, y: -180 });
  });

  it.each<[string, { x: number; y: number }, 'bottom' | 'left']>([
    ['below the box', { x: 0.25, y: 1.25 }, 'bottom'],
    ['beside the box', { x: -0.2, y: 0.5 }, 'left'],
  ])('a speech bubble whose tail is %s puts it on the %s edge', (_, tail, edge) => {
    const s = shape({ kind: 'speech', width: 640, height: 400, cornerRadius: 60, tail });
    const path = shapePath(s);
    const tip = { x: -320 + tail.x * 640, y: -200 + tail.y * 400 };
    const at = path.findIndex((c) => c.kind === 'line' && Math.abs(c.x - tip.x) < 1e-9 && Math.abs(c.y - tip.y) < 1e-9);
    const before = path[at - 1] as { x: number; y: number };
    const after = path[at + 1] as { x: number; y: number };
    if (edge === 'bottom') expect([before.y, after.y]).toEqual([200, 200]);
    else expect([before.x, after.x]).toEqual([-320, -320]);
    expect(before.y > after.y || before.x > after.x).toBe(true);
  });

  it('the same blob seed always gives the same outline, and seed 0 draws like state 1', () => {
    const a = shapePathText(shape({ kind: 'blob', seed: 3 }));
    expect(shapePathText(shape({ kind: 'blob', seed: 3 }))).toBe(a);
    expect(shapePathText(shape({ kind: 'blob', seed: 4 }))).not.toBe(a);
    const zero = seededRandom(0);
    expect(zero()).toBe((16807 - 1) / 2147483646);
  });

  it('the generator is the Park-Miller minimal standard one', () => {
    const r = seededRandom(1);
    const state = 9973 * 16807 % 2147483647;
    expect(r()).toBe((state - 1) / 2147483646);
  });

  it('a line of height 0 is a horizontal stroke of its width', () => {
    expect(shapePathText(shape({ kind: 'line', width: 640, height: 0 }))).toBe('M-320 0 L320 0');
  });

  it('writes SVG path text with two decimals', () => {
    expect(pathText([{ kind: 'move', x: 1.005, y: -0.001 }, { kind: 'cubic', x1: 1 / 3, y1: 2, x2: 3, y2: 4, x: 5, y: 6 }, { kind: 'quad', x1: 1, y1: 2, x: 3, y: 4 }, { kind: 'close' }])).toBe(
      'M1 0 C0.33 2 3 4 5 6 Q1 2 3 4 Z',
    );
    expect(shapePathText(shape({ kind: 'rect', width: 4, height: 2 }))).toBe('M-2 -1 L2 -1 L2 1 L-2 1 Z');
  });

  it('every kind draws a finite outline from its defaults', () => {
    for (const kind of SHAPE_KIND_IDS) {
      const path = shapePath(defaultShape(kind));
      expect(points(path).flat().every(Number.isFinite), kind).toBe(true);
      expect(path.length, kind).toBeGreaterThan(1);
    }
    expect(Object.values(SHAPE_KINDS).map((k) => k.name)).toEqual([
      'Rectangle',
      'Rounded rectangle',
      'Ellipse',
      'Star',
      'Polygon',
      'Arrow',
      'Line',
      'Heart',
      'Burst',
      'Speech bubble',
      'Blob',
    ]);
  });

  it('fills in each kind\'s defaults', () => {
    expect(defaultShape('burst')).toMatchObject({ width: 480, height: 480, points: 16, innerRadius: 0.72, fill: { type: 'solid', colour: '#FFD60A' } });
    expect(defaultShape('line')).toEqual({ kind: 'line', width: 640, height: 0, cornerRadius: 0, points: 5, innerRadius: 0.45, seed: 1, stroke: { colour: '#FFFFFF', width: 12 } });
    expect(defaultShape('blob')).toMatchObject({ points: 7, seed: 3 });
  });
});

describe('shape previews', () => {
  it('draws every kind into a 240 square, filled unless it is a line', () => {
    const previews = shapePreviews();
    expect(previews.map((p) => p.kind)).toEqual(SHAPE_KIND_IDS);
    for (const p of previews) {
      expect(p.src.startsWith('data:image/svg+xml;utf8,%3Csvg')).toBe(true);
      const svg = decodeURIComponent(p.src.slice('data:image/svg+xml;utf8,'.length));
      expect(svg).toContain('viewBox="-120 -120 240 240"');
      expect(svg.includes('fill="none"'), p.kind).toBe(p.kind === 'line');
    }
    const line = decodeURIComponent(previews.find((p) => p.kind === 'line')!.src);
    expect(line).toContain('d="M-100 0 L100 0"');
    expect(line).toContain('stroke="#38BDF8" stroke-width="12"');
    expect(decodeURIComponent(previews.find((p) => p.kind === 'rect')!.src)).toContain('d="M-100 -65 L100 -65 L100 65 L-100 65 Z" fill="#38BDF8"');
  });
});

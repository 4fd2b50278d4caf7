import { describe, expect, it } from 'vitest';
import { linearEnds, radialGeometry } from './shape';

describe('gradient geometry', () => {
  it.each([
    [0, 200, 100, { x0: -100, y0: 0, x1: 100, y1: 0 }],
    [90, 200, 100, { x0: 0, y0: -50, x1: 0, y1: 50 }],
    [180, 200, 100, { x0: 100, y0: 0, x1: -100, y1: 0 }],
    [45, 200, 100, { x0: -75, y0: -75, x1: 75, y1: 75 }],
    [Number.NaN, 200, 100, { x0: -100, y0: 0, x1: 100, y1: 0 }],
  ])('runs a linear gradient at %s degrees across %sx%s from edge to edge', (angle, w, h, ends) => {
    const got = linearEnds(angle, w, h);
    for (const [k, v] of Object.entries(ends)) expect(got[k as keyof typeof got], k).toBeCloseTo(v, 9);
  });

  it.each([
    [{ cx: 0.5, cy: 0.5, radius: 0.5 }, 200, 100, { x: 0, y: 0, r: 100 }],
    [{ cx: 0, cy: 1, radius: 1 }, 200, 100, { x: -100, y: 50, r: 200 }],
    [{ cx: 0.5, cy: 0.5, radius: 0 }, 200, 100, { x: 0, y: 0, r: 1 }],
  ])('centres a radial gradient %j over %sx%s', (fill, w, h, geometry) => {
    expect(radialGeometry(fill, w, h)).toEqual(geometry);
  });
});

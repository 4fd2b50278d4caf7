import { createClip, fixedEnv } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { curveTable, gradeValues, shadowsHighlightsPoints, splineTable, temperatureGain } from './grade';

const env = fixedEnv(0, 1);
const clip = (fields: Parameters<typeof createClip>[0]) => createClip({ assetId: 'pic', ...fields }, env);

describe('grade values', () => {
  const adjust = clip({ start: 0, duration: 1 }).colourAdjust;
  const values = (fields: Partial<typeof adjust>) => gradeValues({ colourAdjust: { ...adjust, ...fields }, keyframes: {} }, 0);

  it('is null for a neutral adjustment', () => {
    expect(values({})).toBeNull();
  });

  it.each([
    ['exposure', { exposure: 0.5 }, { exposure: 1 }],
    ['brightness', { brightness: 0.5 }, { brightness: 0.15 }],
    ['contrast', { contrast: -0.5 }, { contrast: 0.7 }],
    ['saturation never below 0', { saturation: -2 }, { saturation: 0 }],
    ['tint', { tint: 1 }, { tint: -0.175 }],
    ['vignette', { vignette: 1 }, { vignette: (3 * Math.PI) / 8 }],
    ['sharpen', { sharpen: 0.5 }, { sharpen: 0.75 }],
  ] as const)('%s', (_name, fields, expected) => {
    const v = values(fields)!;
    for (const [k, want] of Object.entries(expected)) expect((v as unknown as Record<string, number>)[k]).toBeCloseTo(want, 9);
  });

  it('takes keyframed brightness at the time', () => {
    const v = gradeValues({ colourAdjust: adjust, keyframes: { brightness: [{ t: 0, v: 0, ease: 'linear' }, { t: 2, v: 1, ease: 'linear' }] } }, 1);
    expect(v?.brightness).toBeCloseTo(0.15, 9);
  });

  it('has a curve only with shadows, highlights or a curve look', () => {
    expect(values({ shadows: 0.5 })?.curve).not.toBeNull();
    expect(values({ exposure: 0.1 })?.curve).toBeNull();
  });
});

describe('temperature gain', () => {
  it.each([
    [0, [1, 1, 1]],
    [1, [1, 0.7550343411105364, 0.5522611122310889]],
    [-1, [0.8051927918756929, 0.8638462063469088, 1]],
    [0.5, [1, 0.8941666663495087, 0.8075702745438039]],
    // Not neutral near 0: the export's filter multiplies by the 6500 K colour as it stands.
    [0.0001, [1, 0.9966, 0.9805]],
  ] as const)('at %d is the blackbody colour itself, as the export multiplies by it', (t, expected) => {
    temperatureGain(t).forEach((v, i) => expect(v).toBeCloseTo(expected[i]!, t === 0.0001 ? 3 : 9));
  });
});

describe('curve tables', () => {
  it('is the identity without points and with the straight line', () => {
    const identity = Array.from({ length: 256 }, (_, i) => i);
    expect([...splineTable([])]).toEqual(identity);
    expect([...splineTable([[0, 0], [1, 1]])]).toEqual(identity);
    expect([...splineTable(shadowsHighlightsPoints(0, 0))]).toEqual(identity);
  });

  it('meets its points at the truncated input levels, values truncated', () => {
    const t = splineTable(shadowsHighlightsPoints(1, -1));
    // 0.25 x 255 = 63.75 starts its piece at level 63, where the curve is 0.37 x 255 = 94.35.
    expect([t[0], t[63], t[127], t[191], t[255]]).toEqual([0, 94, 127, 160, 255]);
  });

  it('holds the ends flat outside the first and last point', () => {
    const t = splineTable([[0.2, 0.3], [0.8, 0.6]]);
    expect([t[0], t[50], t[204], t[255]]).toEqual([76, 76, 153, 153]);
  });

  it.each([
    [3, 3],
    [-3, 2],
    [3, -3],
  ])('stays within the levels for shadows %d and highlights %d', (sh, hi) => {
    for (const v of splineTable(shadowsHighlightsPoints(sh, hi))) expect(v >= 0 && v <= 255).toBe(true);
  });

  it('puts the master curve over the look curves, alpha opaque, cached by its inputs', () => {
    const look = { r: [[0, 0.2], [1, 1]] as const, g: [[0, 0], [1, 1]] as const, b: [[0, 0], [1, 0.5]] as const };
    const t = curveTable(0.5, 0, look as never);
    const master = splineTable(shadowsHighlightsPoints(0.5, 0));
    expect(t.data.length).toBe(1024);
    expect([t.data[0], t.data[1], t.data[2], t.data[3]]).toEqual([master[51], master[0], master[0], 255]);
    expect(t.data[255 * 4 + 2]).toBe(master[127]);
    expect(curveTable(0.5, 0, look as never)).toBe(t);
  });
});

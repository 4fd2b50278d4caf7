/// <reference types="node" />
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { runFfmpeg, FFMPEG_TIMEOUT } from '../effects/ffmpeg-run.test-helper';
import { LutError, makeLut3d, sampleLut, writeCube } from '../lut/cube';
import { HUE_BAND_TABLE, monotoneCurve } from './colour';
import { FILTER_LOOKS, applyFilterLook, filterLookCurve } from './filter-looks';
import { type Grade, UNKNOWN_LOOK, grade1dTable, grade3dTable, gradeHas1d, gradeKey, unreadLutMessage, wheelFromPosition } from './grade';
import { LOOKS, lookLut, recipeFunction } from './looks';

const ZERO = { r: 0, g: 0, b: 0, y: 0 };
const neutral: Grade = { lift: ZERO, gamma: ZERO, gain: ZERO, hsl: {}, curves: {} };

const adjust = {
  exposure: 0, brightness: 0, contrast: 0, saturation: 0, temperature: 0, tint: 0,
  highlights: 0, shadows: 0, vignette: 0, sharpen: 0, blur: 0,
};

describe('the looks', () => {
  it('has 35 looks with distinct ids, each baked to a 33-point table titled with its name', () => {
    expect(LOOKS).toHaveLength(35);
    expect(new Set(LOOKS.map((l) => l.id)).size).toBe(35);
    for (const l of LOOKS) {
      const lut = lookLut(l.id);
      expect(lut?.size).toBe(33);
      expect(lut?.title).toBe(l.name);
      expect(lookLut(l.id)).toBe(lut);
    }
    expect(lookLut('no-such-look')).toBeUndefined();
  }, 120_000);

  it('the six categories are the only ones used', () => {
    const used = new Set(LOOKS.map((l) => l.category));
    expect([...used].sort()).toEqual(['cinematic', 'film', 'mono', 'mood', 'season', 'stylised']);
  });

  it('a mono look gives grey', () => {
    const [r, g, b] = recipeFunction({ mono: { weights: [1, 1, 1] } })([0.2, 0.5, 0.8]);
    expect(r).toBeCloseTo(0.5, 9);
    expect(g).toBeCloseTo(0.5, 9);
    expect(b).toBeCloseTo(0.5, 9);
  });
});

describe('the filter looks', () => {
  it('has 16 filter looks with distinct ids', () => {
    expect(FILTER_LOOKS).toHaveLength(16);
    expect(new Set(FILTER_LOOKS.map((l) => l.id)).size).toBe(16);
  });

  it.each([
    ['mono at full amount on saturation 0.2', { ...adjust, saturation: 0.2, look: { id: 'mono', amount: 1 } }, { saturation: -0.8, contrast: 0.08 }],
    ['noir at half amount', { ...adjust, look: { id: 'noir', amount: 0.5 } }, { saturation: -0.5, contrast: 0.2, exposure: -0.05, vignette: 0.225 }],
    ['vivid held to the range', { ...adjust, saturation: 0.9, look: { id: 'vivid', amount: 1 } }, { saturation: 1, contrast: 0.15 }],
    ['an amount above 1 held to 1', { ...adjust, look: { id: 'warm', amount: 7 } }, { temperature: 0.3, saturation: 0.08, tint: 0.03 }],
    ['an unknown look dropped', { ...adjust, look: { id: 'gone', amount: 1 } }, {}],
  ])('%s', (_name, input, changed) => {
    const out = applyFilterLook(input);
    expect('look' in out).toBe(false);
    for (const [k, v] of Object.entries({ ...adjust, ...changed })) {
      expect(out[k as keyof typeof adjust]).toBeCloseTo(v, 9);
    }
  });

  it('gives five-point curves at the amount, a channel not named staying straight', () => {
    const c = filterLookCurve({ id: 'film', amount: 0.5 });
    expect(c?.r[0]).toEqual([0, 0.01]);
    expect(c?.g).toEqual([[0, 0], [0.25, 0.25], [0.5, 0.5], [0.75, 0.75], [1, 1]]);
    expect(filterLookCurve({ id: 'film', amount: 0 })).toBeUndefined();
    expect(filterLookCurve({ id: 'warm', amount: 1 })).toBeUndefined();
  });
});

describe('curves and wheels', () => {
  it.each([
    ['no point is the identity', [], [[0.3, 0.3]]],
    ['one point shifts every value', [[0.5, 0.6]], [[0.2, 0.3], [0.95, 1]]],
    ['below the first point is the first y', [[0.2, 0.1], [0.8, 0.9]], [[0, 0.1], [1, 0.9]]],
    ['a straight line stays straight', [[0, 0], [1, 1]], [[0.37, 0.37]]],
  ] as const)('%s', (_n, points, probes) => {
    const f = monotoneCurve(points as unknown as [number, number][]);
    for (const [x, y] of probes) expect(f(x)).toBeCloseTo(y, 9);
  });

  it('a monotone curve never turns back', () => {
    const f = monotoneCurve([[0, 0], [0.1, 0.6], [0.2, 0.62], [1, 1]]);
    let last = -1;
    for (let i = 0; i <= 1000; i++) {
      const y = f(i / 1000);
      expect(y).toBeGreaterThanOrEqual(last - 1e-12);
      last = y;
    }
  });

  it('turns a wheel position into channel offsets', () => {
    const w = wheelFromPosition(0, 1, 0.2);
    expect(w.r).toBeCloseTo(1, 9);
    expect(w.g).toBeCloseTo(-0.5, 9);
    expect(w.b).toBeCloseTo(-0.5, 9);
    expect(w.y).toBe(0.2);
  });
});

describe('the grade tables', () => {
  it('a straight curve alone needs no 1-D table; a lifted wheel does', () => {
    expect(gradeHas1d({ ...neutral, curves: { master: [[0, 0], [1, 1]] } })).toBe(false);
    expect(grade1dTable(neutral)).toBeUndefined();
    const lifted = grade1dTable({ ...neutral, lift: { r: 0.2, g: 0, b: 0, y: 0 } });
    expect(lifted?.size).toBe(1024);
    expect(lifted?.title).toBe('Mirvane grade');
    // Lift raises the blacks of red only.
    expect(lifted?.data[0]).toBeCloseTo(0.05, 6);
    expect(lifted?.data[1]).toBe(0);
  });

  it('the look noir at strength 0.5 mixes each colour half way to the look', () => {
    const table = grade3dTable({ ...neutral, lut: { kind: 'look', id: 'noir', strength: 0.5 } }, new Map());
    const noir = lookLut('noir')!;
    for (const c of [[0.2, 0.4, 0.6], [0.9, 0.1, 0.3], [0.5, 0.5, 0.5]] as [number, number, number][]) {
      const got = sampleLut(table!, c);
      const full = sampleLut(noir, c);
      // Both tables are sampled between lattice points, so allow the interpolation's slack.
      got.forEach((v, i) => expect(v).toBeCloseTo((c[i]! + full[i]!) / 2, 2));
    }
  });

  it.each([
    ['an unknown look', { kind: 'look', id: 'gone', strength: 1 } as const, UNKNOWN_LOOK],
    ['a LUT file not read', { kind: 'file', path: '/x/a.cube', name: 'a.cube', strength: 1 } as const, unreadLutMessage('a.cube')],
  ])('refuses %s', (_n, lut, message) => {
    expect(() => grade3dTable({ ...neutral, lut }, new Map())).toThrow(new LutError(message));
  });

  it.each([
    ['a 17-point file', 17, 33],
    ['a 48-point file', 48, 48],
    ['a 129-point file', 129, 65],
  ])('a grade with %s is baked at the file size held to 33..65', (_n, fileSize, size) => {
    const file = makeLut3d(fileSize, (c) => [1 - c[0], c[1], c[2]], 'Invert red');
    const table = grade3dTable(
      { ...neutral, lut: { kind: 'file', path: '/luts/a.cube', name: 'a.cube', strength: 1 } },
      new Map([['/luts/a.cube', file]]),
    )!;
    expect(table.size).toBe(size);
    const out = sampleLut(table, [0.25, 0.5, 0.75]);
    expect(out[0]).toBeCloseTo(0.75, 5);
    expect(out[2]).toBeCloseTo(0.75, 5);
  }, 60_000);

  it('hue bands alone make a 3-D table that leaves greys alone', () => {
    const table = grade3dTable({ ...neutral, hsl: { red: { hue: 30, saturation: 0.5, lightness: 0 } } }, new Map())!;
    expect(table.size).toBe(33);
    const grey = sampleLut(table, [0.5, 0.5, 0.5]);
    grey.forEach((v) => expect(v).toBeCloseTo(0.5, 6));
    expect(HUE_BAND_TABLE).toHaveLength(8);
  });

  it('equal grades share a key, different grades do not', () => {
    expect(gradeKey({ ...neutral })).toBe(gradeKey(neutral));
    expect(gradeKey({ ...neutral, offset: ZERO })).not.toBe(gradeKey(neutral));
  });
});

describe("ffmpeg's lut3d on a written look matches the engine's sampling", () => {
  const dir = mkdtempSync(join(tmpdir(), 'mirvane-lut-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  // 64 known colours, one per pixel of an 8x8 picture.
  const colours: [number, number, number][] = [];
  for (let i = 0; i < 64; i++) colours.push([(i * 37) % 256, (i * 91 + 13) % 256, (i * 53 + 200) % 256]);

  it.each([['teal-and-orange'], ['noir'], ['cross-process'], ['day-for-night']])(
    '%s within 1/255',
    async (id) => {
      const cube = join(dir, `${id}.cube`);
      writeFileSync(cube, writeCube(lookLut(id)!));
      const input = join(dir, `${id}.rgb`);
      const output = join(dir, `${id}.out.rgb`);
      writeFileSync(input, Uint8Array.from(colours.flat()));
      const result = await runFfmpeg([
        '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', '8x8', '-i', input,
        '-vf', `lut3d=file=${cube}:interp=trilinear`,
        '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-y', output,
      ]);
      expect(result.stderr).toBe('');
      const out = readFileSync(output);
      colours.forEach((c, i) => {
        const want = sampleLut(lookLut(id)!, [c[0] / 255, c[1] / 255, c[2] / 255]);
        for (let ch = 0; ch < 3; ch++) {
          expect(Math.abs(out[i * 3 + ch]! / 255 - want[ch]!)).toBeLessThanOrEqual(1 / 255);
        }
      });
    },
    FFMPEG_TIMEOUT,
  );
});

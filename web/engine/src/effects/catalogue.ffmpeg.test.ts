/// <reference types="node" />
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { createPictureEffect, pictureChainFfmpeg } from './chain';
import { FFMPEG_TIMEOUT, runFfmpeg } from './ffmpeg-run.test-helper';
import type { StepContext } from './steps';

// A few effects run through the machine's ffmpeg on one 16 x 16 picture, all in one run,
// and the pixels that come out are compared with each effect's formula worked out here.

const N = 16;
type Rgba = [number, number, number, number];

// Every pixel different: red across, green down, blue and alpha mixed.
const input: Rgba[] = [];
for (let y = 0; y < N; y++) for (let x = 0; x < N; x++) input.push([x * 17, y * 17, (x * 7 + y * 11) % 256, 255]);
const at = (pic: readonly Rgba[], x: number, y: number): Rgba => pic[y * N + x]!;

const luma = (c: readonly number[]): number => 0.2126 * c[0]! + 0.7152 * c[1]! + 0.0722 * c[2]!;
const smoothstep = (e0: number, e1: number, x: number): number => {
  const r = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return r * r * (3 - 2 * r);
};

interface Check {
  readonly kind: string;
  readonly values: Record<string, unknown>;
  /** The expected colour (0..255) of the pixel at x, y. */
  readonly expect: (x: number, y: number) => Rgba;
  /** Allowed difference per channel in 0..255 steps. */
  readonly tolerance: number;
}

const SEPIA = [0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131];
const THERMAL: readonly (readonly [number, readonly number[]])[] = [
  [0, [0.02, 0.02, 0.12]],
  [0.25, [0, 0.25, 1]],
  [0.45, [0, 0.85, 0.55]],
  [0.65, [1, 0.92, 0]],
  [0.85, [1, 0.32, 0]],
  [1, [1, 1, 1]],
];
const thermal = (v: number): number[] => {
  if (v <= 0) return [...THERMAL[0]![1]];
  for (let i = 1; i < THERMAL.length; i++) {
    const [x0, c0] = THERMAL[i - 1]!;
    const [x1, c1] = THERMAL[i]!;
    if (v < x1) return c0.map((a, k) => a + (c1[k]! - a) * ((v - x0) / (x1 - x0)));
  }
  return [1, 1, 1];
};

const CHECKS: readonly Check[] = [
  {
    // The sepia matrix mixed 60% of the way from the identity.
    kind: 'sepia',
    values: { amount: 0.6 },
    expect: (x, y) => {
      const c = at(input, x, y);
      const m = SEPIA.map((s, i) => (i % 4 === 0 ? 1 : 0) + (s - (i % 4 === 0 ? 1 : 0)) * 0.6);
      const row = (r: number) => Math.min(255, m[r * 3]! * c[0] + m[r * 3 + 1]! * c[1] + m[r * 3 + 2]! * c[2]);
      return [row(0), row(1), row(2), 255];
    },
    tolerance: 1,
  },
  {
    kind: 'invert',
    values: { amount: 0.7 },
    expect: (x, y) => {
      const c = at(input, x, y);
      const f = (v: number) => 255 * (v / 255 + 0.7 * (1 - (2 * v) / 255));
      return [f(c[0]), f(c[1]), f(c[2]), 255];
    },
    tolerance: 1,
  },
  {
    kind: 'posterise',
    values: { levels: 4 },
    expect: (x, y) => {
      const c = at(input, x, y);
      const f = (v: number) => (255 * Math.min(Math.floor((v / 255) * 4), 3)) / 3;
      return [f(c[0]), f(c[1]), f(c[2]), 255];
    },
    tolerance: 1,
  },
  {
    // Grey first, then the colour stops. The grey is held in 8 bits between the two
    // filters, and colorchannelmixer rounds each of its three terms on its own.
    kind: 'thermal',
    values: {},
    expect: (x, y) => {
      const c = at(input, x, y);
      const grey = Math.round(0.2126 * c[0]) + Math.round(0.7152 * c[1]) + Math.round(0.0722 * c[2]);
      const t = thermal(grey / 255).map((v) => v * 255);
      return [t[0]!, t[1]!, t[2]!, 255];
    },
    tolerance: 1,
  },
  {
    // Cells of 4 pixels, each showing the pixel nearest its centre (1.5 rounds to 2).
    kind: 'pixelate',
    values: { size: 4 },
    expect: (x, y) => at(input, Math.floor(x / 4) * 4 + 2, Math.floor(y / 4) * 4 + 2),
    tolerance: 0,
  },
  {
    kind: 'mirror',
    values: { mode: 'quad' },
    expect: (x, y) => at(input, x < N / 2 ? x : N - 1 - x, y < N / 2 ? y : N - 1 - y),
    tolerance: 0,
  },
  {
    // Alpha keeps what lies away from the brightness by more than the range.
    kind: 'luma-key',
    values: { threshold: 0.5, tolerance: 0.1, softness: 0.2 },
    expect: (x, y) => {
      const c = at(input, x, y);
      return [c[0], c[1], c[2], 255 * smoothstep(0.1, 0.3, Math.abs(luma(c) / 255 - 0.5))];
    },
    tolerance: 1.5,
  },
  {
    kind: 'mask',
    values: { shape: 'rect', x: 0.5, y: 0.5, width: 0.5, height: 0.5, feather: 4 },
    expect: (x, y) => {
      const c = at(input, x, y);
      const o = Math.max(Math.abs(x - 8) - 4, Math.abs(y - 8) - 4);
      // A feather of 4 pixels in a 1080-line frame: f = 4 / 2.
      return [c[0], c[1], c[2], 255 * (1 - smoothstep(-2, 2, o))];
    },
    tolerance: 1.5,
  },
];

describe('picture effects in the machine ffmpeg match their formulas', () => {
  const dir = mkdtempSync(join(tmpdir(), 'mirvane-fx-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('eight effects on a 16 x 16 picture, in one run', async () => {
    let next = 0;
    const ctx: StepContext = { w: N, h: N, frameHeight: 1080, fps: 1, rate: '1', head: 0, length: 1, fresh: () => `k${next++}` };
    const source = join(dir, 'in.rgba');
    writeFileSync(source, Uint8Array.from(input.flat()));
    const branches = CHECKS.map((c, i) => `[s${i}]${pictureChainFfmpeg([createPictureEffect(c.kind, c.values)], ctx)},format=rgba[o${i}]`);
    const graph = `[0:v]split=${CHECKS.length}${CHECKS.map((_, i) => `[s${i}]`).join('')};${branches.join(';')}`;
    const outputs = CHECKS.flatMap((_, i) => ['-map', `[o${i}]`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-y', join(dir, `o${i}.rgba`)]);
    const result = await runFfmpeg(['-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', `${N}x${N}`, '-framerate', '1', '-i', source, '-filter_complex', graph, ...outputs]);
    expect(result.stderr).toBe('');
    CHECKS.forEach((check, i) => {
      const out = readFileSync(join(dir, `o${i}.rgba`));
      expect(out.length).toBe(N * N * 4);
      for (let y = 0; y < N; y++) {
        for (let x = 0; x < N; x++) {
          const want = check.expect(x, y);
          for (let ch = 0; ch < 4; ch++) {
            const got = out[(y * N + x) * 4 + ch]!;
            if (Math.abs(got - want[ch]!) > check.tolerance + 0.5) {
              expect.fail(`${check.kind} at ${x},${y} channel ${ch}: ffmpeg gave ${got}, the formula ${want[ch]}`);
            }
          }
        }
      }
    });
  }, FFMPEG_TIMEOUT);
});

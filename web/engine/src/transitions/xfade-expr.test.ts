/// <reference types="node" />
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { runFfmpeg, FFMPEG_TIMEOUT } from '../effects/ffmpeg-run.test-helper';
import { type Channel, type Expr } from '../expr/expr';
import { evaluate } from '../expr/evaluate';
import { SLIDE_EXPRESSIONS, XFADE_EXPRESSIONS, xfadeCustomExpr } from './xfade';

const W = 64;
const H = 36;
const PLANE = W * H;
// Two still pictures, blended from 0.2 s for 0.5 s; frame 4 (0.4 s) is at progress P = 0.6.
const SOURCES = ['smptebars=s=64x36:r=10:d=1,format=gbrp', 'rgbtestsrc=s=64x36:r=10:d=1,format=gbrp'];
const FRAME = 4;
const P = 1 - (0.4 - 0.2) / 0.5;

const dir = mkdtempSync(join(tmpdir(), 'mirvane-xfade-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

async function frames(name: string, graph: string, inputs: readonly string[]): Promise<Buffer> {
  const out = join(dir, `${name}.gbrp`);
  const args = inputs.flatMap((src) => ['-f', 'lavfi', '-i', src]);
  const result = await runFfmpeg([...args, '-filter_complex', graph, '-map', '[out]', '-f', 'rawvideo', '-pix_fmt', 'gbrp', '-y', out]);
  expect(result.stderr).toBe('');
  return readFileSync(out);
}

const frameOf = (all: Buffer, i: number): Buffer => all.subarray(i * 3 * PLANE, (i + 1) * 3 * PLANE);

/** Evaluates a transition tree in double precision on every pixel of every plane. */
function reference(e: Expr, a: Buffer, b: Buffer): Uint8Array {
  const out = new Uint8Array(3 * PLANE);
  for (let plane = 0; plane < 3; plane++) {
    const at = (pic: Buffer, x: number, y: number): number => {
      const xi = Math.trunc(Math.min(Math.max(x, 0), W - 1));
      const yi = Math.trunc(Math.min(Math.max(y, 0), H - 1));
      return pic[plane * PLANE + yi * W + xi]!;
    };
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const sample = (ch: Channel, sx: number, sy: number): number =>
          ch === 'r' ? at(a, sx, sy) : ch === 'g' ? at(b, sx, sy) : ch === 'a' ? at(a, x, y) : at(b, x, y);
        const v = evaluate(e, { vars: { X: x, Y: y, W, H, T: P, V: 0 }, sample });
        out[plane * PLANE + y * W + x] = Math.trunc(Math.min(255, Math.max(0, v)));
      }
    }
  }
  return out;
}

function largestDifference(p: Uint8Array | Buffer, q: Uint8Array | Buffer): number {
  let worst = 0;
  for (let i = 0; i < p.length; i++) worst = Math.max(worst, Math.abs(p[i]! - q[i]!));
  return worst;
}

describe('xfade expression forms', () => {
  it.concurrent.each(Object.keys(SLIDE_EXPRESSIONS))('%s drawn by expression equals ffmpeg’s own', async (name) => {
    const custom = await frames(`${name}-custom`, `[0][1]xfade=transition=custom:expr='${xfadeCustomExpr(name)}':duration=0.5:offset=0.2[out]`, SOURCES);
    const native = await frames(`${name}-native`, `[0][1]xfade=transition=${name}:duration=0.5:offset=0.2[out]`, SOURCES);
    expect(largestDifference(frameOf(custom, FRAME), frameOf(native, FRAME))).toBe(0);
  }, FFMPEG_TIMEOUT);

  it.concurrent.each(Object.keys(XFADE_EXPRESSIONS))('%s compiled for ffmpeg computes what the tree says', async (name) => {
    const inputs = await frames(`${name}-inputs`, '[0][1]hstack=inputs=2[out]', SOURCES);
    const a = Buffer.alloc(3 * PLANE);
    const b = Buffer.alloc(3 * PLANE);
    // Split the side-by-side first frame back into its two pictures.
    for (let plane = 0; plane < 3; plane++) {
      for (let y = 0; y < H; y++) {
        const row = plane * 2 * PLANE + y * 2 * W;
        inputs.copy(a, plane * PLANE + y * W, row, row + W);
        inputs.copy(b, plane * PLANE + y * W, row + W, row + 2 * W);
      }
    }
    const custom = await frames(name, `[0][1]xfade=transition=custom:expr='${xfadeCustomExpr(name)}':duration=0.5:offset=0.2[out]`, SOURCES);
    const got = frameOf(custom, FRAME);
    expect(largestDifference(got, reference(XFADE_EXPRESSIONS[name]!, a, b))).toBeLessThanOrEqual(1);
    // Mid-way the picture is neither input alone.
    expect(largestDifference(got, a)).toBeGreaterThan(0);
    expect(largestDifference(got, b)).toBeGreaterThan(0);
  }, FFMPEG_TIMEOUT);
});

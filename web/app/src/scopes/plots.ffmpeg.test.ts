/// <reference types="node" />
// The scopes of colour bars that ffmpeg draws, against the bars' known Rec. 709 levels and angles.
import { execFile } from 'node:child_process';
import { beforeAll, describe, expect, it } from 'vitest';
import { clipping, histogramBins, vectorscopePlot, waveformPlot, type FrameSample } from './plots';

const W = 240;
const H = 135;
let bars: FrameSample;

beforeAll(async () => {
  const data = await new Promise<Buffer>((resolve, reject) =>
    execFile(
      '/usr/bin/ffmpeg',
      ['-hide_banner', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', `pal100bars=s=${W}x${H}`, '-frames:v', '1', '-pix_fmt', 'rgba', '-f', 'rawvideo', 'pipe:1'],
      { encoding: 'buffer', timeout: 60_000 },
      (err, out) => (err ? reject(err) : resolve(out)),
    ),
  );
  bars = { data: new Uint8Array(data), width: W, height: H };
}, 90_000);

// White, yellow, cyan, green, magenta, red, blue, black at full strength.
const ROWS = [0, 18, 54, 72, 182, 200, 236, 255];
// Vectorscope angles of the six colours, in degrees.
const ANGLES = { red: 102.9, yellow: 174.8, green: 229.7, cyan: 282.9, blue: 354.8, magenta: 49.7 };

describe('scopes of ffmpeg colour bars', () => {
  it('lights each bar at its luma level in the waveform', () => {
    expect(bars.data.length).toBe(W * H * 4);
    const plot = waveformPlot(bars, W, 256);
    const rowsAt = (x: number) => {
      const rows: number[] = [];
      for (let y = 0; y < 256; y++) if (plot.pixels[(y * W + x) * 4 + 1]! > 0) rows.push(y);
      return rows;
    };
    ROWS.forEach((row, bar) => {
      // The bars pass through 4:2:0 on their way out of ffmpeg, so a level may be a step off.
      const rows = rowsAt(bar * 30 + 15);
      expect(rows.length).toBeGreaterThan(0);
      for (const r of rows) expect(Math.abs(r - row)).toBeLessThanOrEqual(2);
    });
  });

  it('finds an eighth of the picture crushed and an eighth clipped', () => {
    const c = clipping(bars);
    expect(c.low).toBeCloseTo(0.125, 2);
    expect(c.high).toBeCloseTo(0.125, 2);
  });

  it('puts every bar colour at its angle on the vectorscope', () => {
    const S = 401;
    const c = (S - 1) / 2;
    const plot = vectorscopePlot(bars, S, S);
    const angles: number[] = [];
    for (let i = 0; i < S * S; i++) {
      if (plot.pixels[i * 4]! === 0 && plot.pixels[i * 4 + 1]! === 0) continue;
      const x = i % S;
      const y = Math.floor(i / S);
      if (Math.hypot(x - c, c - y) > 40) angles.push(((Math.atan2(c - y, x - c) * 180) / Math.PI + 360) % 360);
    }
    for (const [name, angle] of Object.entries(ANGLES)) {
      const near = angles.some((a) => Math.abs(a - angle) < 1.5);
      expect(near, name).toBe(true);
    }
  });

  it('splits red between the bottom and top bins', () => {
    const h = histogramBins(bars);
    expect(h.red[0]).toBeGreaterThan(0.9);
    expect(h.red[127]).toBeGreaterThan(0.9);
    expect(Math.max(...h.red.slice(1, 127))).toBeLessThan(0.1);
  });
});

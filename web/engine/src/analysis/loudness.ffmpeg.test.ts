/// <reference types="node" />
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { FFMPEG_TIMEOUT, runFfmpeg } from '../effects/ffmpeg-run.test-helper';
import { measureLoudness } from './loudness';

// The same short signal is measured here and by ffmpeg's own loudness meter, which
// counts a mono file as two channels when told it is dual mono.

const RATE = 22050;
const dir = mkdtempSync(join(tmpdir(), 'mirvane-loudness-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** A mono 32-bit float WAV file, so nothing is lost to quantisation. */
function wav(samples: Float32Array, rate: number): Uint8Array {
  const data = samples.length * 4;
  const bytes = new Uint8Array(44 + data);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string): void => {
    for (let i = 0; i < s.length; i++) bytes[at + i] = s.charCodeAt(i);
  };
  text(0, 'RIFF'); view.setUint32(4, 36 + data, true); text(8, 'WAVE');
  text(12, 'fmt '); view.setUint32(16, 16, true);
  view.setUint16(20, 3, true); view.setUint16(22, 1, true);
  view.setUint32(24, rate, true); view.setUint32(28, rate * 4, true);
  view.setUint16(32, 4, true); view.setUint16(34, 32, true);
  text(36, 'data'); view.setUint32(40, data, true);
  for (let i = 0; i < samples.length; i++) view.setFloat32(44 + i * 4, samples[i]!, true);
  return bytes;
}

const dB = (db: number): number => 10 ** (db / 20);

/** Sections of differing level and colour, so both gates and the weighting matter. */
function signal(): Float32Array {
  const out = new Float32Array(Math.round(5 * RATE));
  let seed = 99;
  let smooth = 0;
  for (let i = 0; i < out.length; i++) {
    const t = i / RATE;
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    // Gently low-passed noise keeps its energy well away from the top of the band, where
    // ffmpeg's resampling to 48 kHz would trim it.
    smooth += 0.3 * (seed / 0x3fffffff - 1 - smooth);
    let v = 0;
    if (t < 1.5) v = dB(-12) * Math.sin(2 * Math.PI * 440 * t) + dB(-18) * Math.sin(2 * Math.PI * 3000 * t);
    else if (t < 3) v = dB(-22) * smooth;
    else if (t < 4.5) v = dB(-50) * Math.sin(2 * Math.PI * 80 * t);
    // The last half second is silence, so ffmpeg has closed every block before its last report.
    out[i] = v;
  }
  return out;
}

describe('measureLoudness against ffmpeg', () => {
  it('agrees with ffmpeg\'s ebur128 meter within a tenth of a unit', async () => {
    const samples = signal();
    const file = join(dir, 'signal.wav');
    writeFileSync(file, wav(samples, RATE));
    const run = await runFfmpeg([
      '-v', 'info', '-i', file,
      '-af', 'ebur128=dualmono=true:metadata=1,ametadata=mode=print:key=lavfi.r128.I',
      '-f', 'null', '-',
    ]);
    expect(run.code).toBe(0);
    const reports = [...run.stderr.matchAll(/lavfi\.r128\.I=(-?[0-9.]+)/g)].map((m) => Number(m[1]));
    expect(reports.length).toBeGreaterThan(0);
    const theirs = reports[reports.length - 1]!;
    const ours = measureLoudness(samples, RATE);
    expect(ours).toBeDefined();
    expect(Math.abs(ours! - theirs)).toBeLessThan(0.1);
  }, FFMPEG_TIMEOUT);
});

import { describe, expect, it } from 'vitest';
import { measureLoudness } from './loudness';

const RATE = 22050;

function sine(amplitude: number, hz: number, seconds: number, rate = RATE): Float32Array {
  const out = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < out.length; i++) out[i] = amplitude * Math.sin((2 * Math.PI * hz * i) / rate);
  return out;
}

function joined(...parts: readonly Float32Array[]): Float32Array {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

const dB = (db: number): number => 10 ** (db / 20);

describe('measureLoudness', () => {
  it.each([
    ['digital silence', new Float32Array(RATE * 3), RATE],
    ['a sound quieter than the absolute gate', sine(dB(-80), 1000, 3), RATE],
    ['a sound shorter than one block', sine(1, 1000, 0.3), RATE],
    ['no sample rate', sine(1, 1000, 3), 0],
  ])('has no loudness for %s', (_name, samples, rate) => {
    expect(measureLoudness(samples, rate)).toBeUndefined();
  });

  it.each([
    // A 1 kHz tone passes the K weighting almost unchanged, so level in dBFS is loudness
    // in LUFS when the mono signal counts as both channels.
    { name: 'a full-scale 1 kHz sine', samples: sine(1, 1000, 5), rate: RATE, weight: 2, lufs: 0 },
    { name: 'a 1 kHz sine at -20 dBFS', samples: sine(dB(-20), 1000, 5), rate: RATE, weight: 2, lufs: -20 },
    { name: 'a full-scale 997 Hz sine at 48 kHz', samples: sine(1, 997, 5, 48000), rate: 48000, weight: 2, lufs: 0 },
    { name: 'a full-scale 1 kHz sine counted as one channel', samples: sine(1, 1000, 5), rate: RATE, weight: 1, lufs: -3.01 },
  ])('measures $name as about $lufs LUFS', ({ samples, rate, weight, lufs }) => {
    const measured = measureLoudness(samples, rate, weight);
    expect(measured).toBeDefined();
    expect(Math.abs(measured! - lufs)).toBeLessThan(0.1);
    expect(Math.round(measured! * 100) / 100).toBe(measured);
  });

  it('leaves quiet passages below the relative gate out of the figure', () => {
    const loud = sine(dB(-20), 1000, 4);
    const quiet = sine(dB(-45), 1000, 8);
    const measured = measureLoudness(joined(loud, quiet), RATE)!;
    // Without the relative gate the long quiet stretch would pull this far below -20.
    expect(Math.abs(measured - -20)).toBeLessThan(0.3);
  });

  it('weights low rumble far below the middle of the range', () => {
    const rumble = measureLoudness(sine(dB(-20), 20, 5), RATE)!;
    const presence = measureLoudness(sine(dB(-20), 4000, 5), RATE)!;
    expect(rumble).toBeLessThan(-30);
    expect(presence).toBeGreaterThan(-20);
  });

  it('counts samples that are not numbers as silence', () => {
    const samples = sine(dB(-20), 1000, 5);
    samples[100] = Number.NaN;
    samples[200] = Number.POSITIVE_INFINITY;
    expect(Math.abs(measureLoudness(samples, RATE)! - -20)).toBeLessThan(0.1);
  });
});

import { describe, expect, it } from 'vitest';
import { findBeats, NO_BEATS } from './beats';

const RATE = 22050;

interface ClickTrack {
  readonly bpm: number;
  readonly seconds: number;
  /** Where the first click falls, in seconds. */
  readonly offset?: number;
  /** Every `accentEvery`-th click, from the first, carries a loud low thump. */
  readonly accentEvery?: number;
}

/** Short decaying noise bursts on the beat, with an optional bass thump on the accents. */
function clickTrack({ bpm, seconds, offset = 0.1, accentEvery = 0 }: ClickTrack): Float32Array {
  const out = new Float32Array(Math.round(seconds * RATE));
  let seed = 12345;
  const noise = (): number => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x3fffffff - 1;
  };
  const spacing = 60 / bpm;
  for (let k = 0; offset + k * spacing < seconds; k++) {
    const start = Math.round((offset + k * spacing) * RATE);
    const accent = accentEvery > 0 && k % accentEvery === 0;
    for (let i = 0; i < Math.round(0.06 * RATE) && start + i < out.length; i++) {
      const t = i / RATE;
      let v = 0.5 * noise() * Math.exp(-t / 0.01);
      if (accent) v += 0.8 * Math.sin(2 * Math.PI * 60 * t) * Math.exp(-t / 0.04);
      out[start + i] = v;
    }
  }
  return out;
}

function gaps(times: readonly number[]): number[] {
  return times.slice(1).map((t, i) => t - times[i]!);
}

describe('findBeats', () => {
  it.each([
    ['a second and a half of clicks', clickTrack({ bpm: 120, seconds: 1.5 }), RATE],
    ['no sample rate', clickTrack({ bpm: 120, seconds: 4 }), 0],
    ['digital silence', new Float32Array(RATE * 4), RATE],
  ])('finds nothing in %s', (_name, samples, rate) => {
    expect(findBeats(samples, rate)).toEqual(NO_BEATS);
  });

  it('finds a steady 120 bpm click track half a second apart with high confidence', () => {
    const result = findBeats(clickTrack({ bpm: 120, seconds: 12 }), RATE);
    expect(result.bpm).toBeGreaterThan(119);
    expect(result.bpm).toBeLessThan(121);
    expect(result.beats.length).toBeGreaterThanOrEqual(20);
    for (const gap of gaps(result.beats)) expect(gap).toBeCloseTo(0.5, 1);
    // Each beat lands on a click, not just somewhere between them.
    for (const beat of result.beats) {
      const phase = (beat - 0.1) / 0.5;
      expect(Math.abs(phase - Math.round(phase)) * 0.5).toBeLessThan(0.02);
    }
    expect(result.confidence).toBeGreaterThan(0.9);
  });

  it('finds 90 bpm and puts the downbeats on the accented clicks', () => {
    const offset = 0.25;
    const spacing = 60 / 90;
    const result = findBeats(clickTrack({ bpm: 90, seconds: 16, offset, accentEvery: 4 }), RATE);
    expect(result.bpm).toBeGreaterThan(89);
    expect(result.bpm).toBeLessThan(91);
    expect(result.downbeats.length).toBeGreaterThanOrEqual(4);
    for (const downbeat of result.downbeats) {
      const index = Math.round((downbeat - offset) / spacing);
      expect(Math.abs(downbeat - (offset + index * spacing))).toBeLessThan(0.03);
      expect(Math.abs(index % 4)).toBe(0);
    }
  });

  it('keeps the result inside the record rules: rounded, ascending, downbeats among the beats', () => {
    const result = findBeats(clickTrack({ bpm: 100, seconds: 10, accentEvery: 4 }), 44100 / 2);
    expect(Number.isFinite(result.bpm)).toBe(true);
    expect(result.confidence).toBeGreaterThanOrEqual(0);
    expect(result.confidence).toBeLessThanOrEqual(1);
    for (const [i, beat] of result.beats.entries()) {
      expect(beat).toBeGreaterThanOrEqual(0);
      expect(Math.round(beat * 10000) / 10000).toBe(beat);
      if (i > 0) expect(beat).toBeGreaterThanOrEqual(result.beats[i - 1]!);
    }
    for (const downbeat of result.downbeats) expect(result.beats).toContain(downbeat);
  });

  it('works on a higher sample rate by averaging it down', () => {
    const base = clickTrack({ bpm: 120, seconds: 8 });
    const doubled = new Float32Array(base.length * 2);
    for (let i = 0; i < doubled.length; i++) doubled[i] = base[i >> 1]!;
    const result = findBeats(doubled, RATE * 2);
    expect(result.bpm).toBeGreaterThan(119);
    expect(result.bpm).toBeLessThan(121);
  });

  it('honours a tempo range that rules out the natural tempo', () => {
    const result = findBeats(clickTrack({ bpm: 120, seconds: 10 }), RATE, { minBpm: 40, maxBpm: 80 });
    expect(result.bpm).toBeGreaterThan(55);
    expect(result.bpm).toBeLessThan(65);
  });

  it.each([
    ['NaN samples', Number.NaN, {}],
    ['infinite samples', Number.POSITIVE_INFINITY, {}],
    ['a tempo range turned round', 0, { minBpm: 200, maxBpm: 60 }],
    ['a minimum tempo of zero', 0, { minBpm: 0 }],
    ['a NaN maximum tempo', 0, { maxBpm: Number.NaN }],
  ])('gives a usable result for %s', (_name, poison, options) => {
    const samples = clickTrack({ bpm: 120, seconds: 6 });
    for (let i = 0; i < samples.length; i += 997) samples[i] = poison || samples[i]!;
    const result = findBeats(samples, RATE, options);
    expect(Number.isFinite(result.bpm)).toBe(true);
    expect(Number.isFinite(result.confidence)).toBe(true);
    for (const beat of result.beats) expect(Number.isFinite(beat) && beat >= 0).toBe(true);
  });

  it('copes with a very low minimum tempo on a short piece', () => {
    const result = findBeats(clickTrack({ bpm: 120, seconds: 4 }), RATE, { minBpm: 0.01 });
    expect(Number.isFinite(result.bpm)).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { type PcmBuffer, PcmCache, type PcmContext, backendDecode, widenSpan } from './pcmCache';

interface FakeBuffer extends PcmBuffer {
  readonly first: number;
}

const context = (sampleRate = 100): PcmContext<FakeBuffer> => ({
  sampleRate,
  makeBuffer: (interleaved, frames) => ({ length: frames, sampleRate, numberOfChannels: 2, first: interleaved[0]! }),
});

interface Call {
  readonly path: string;
  readonly start: number;
  readonly duration: number;
  readonly rate: number;
  settle(samples: Float32Array | Error): void;
}

/** A decoder whose answers the test gives by hand, in any order. */
function stand(): { decode: ConstructorParameters<typeof PcmCache>[0]; calls: Call[] } {
  const calls: Call[] = [];
  return {
    calls,
    decode: (path, rate, start, duration) =>
      new Promise((resolve, reject) => {
        calls.push({ path, start, duration, rate, settle: (s) => (s instanceof Error ? reject(s) : resolve(s)) });
      }),
  };
}

const samples = (seconds: number, rate = 100): Float32Array => new Float32Array(Math.round(seconds * rate) * 2).fill(0.5);
const settled = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

describe('spans of the PCM cache', () => {
  it.each<[number, number, readonly [number, number]]>([
    [10, 12, [9.5, 12.5]],
    [10.3, 11.9, [9.75, 12.5]],
    [0.2, 1, [0, 1.5]],
    [3.01, 3.02, [2.5, 3.75]],
  ])('%s..%s widens to quarter seconds with half a second of margin', (from, to, expected) => {
    expect(widenSpan(from, to)).toEqual(expected);
  });

  it('serves a later request inside a decoded span from it', async () => {
    const { decode, calls } = stand();
    const cache = new PcmCache<FakeBuffer>(decode);
    const ctx = context();
    expect(cache.lookup(ctx, '/a.wav', 10, 12)).toBeUndefined();
    expect(calls.map((c) => [c.start, c.duration])).toEqual([[9.5, 3]]);
    calls[0]!.settle(samples(3));
    await settled();
    const hit = cache.lookup(ctx, '/a.wav', 10.3, 11.9);
    expect(hit?.start).toBe(9.5);
    expect(hit?.buffer.length).toBe(300);
    expect(calls).toHaveLength(1);
    expect(cache.bytes).toBe(300 * 8);
  });

  it('asks the back end for two channels at the context rate', () => {
    const seen: unknown[] = [];
    const cache = new PcmCache<FakeBuffer>(
      backendDecode({
        decodePcm: (...args) => {
          seen.push(args);
          return new Promise(() => undefined);
        },
      }),
    );
    cache.lookup(context(44100), '/a.wav', 1, 2);
    expect(seen).toEqual([['/a.wav', 44100, { start: 0.5, duration: 2, channels: 2 }]]);
  });

  it('runs two decodes at once, the newest wish first', async () => {
    const { decode, calls } = stand();
    const cache = new PcmCache<FakeBuffer>(decode);
    const ctx = context();
    for (const from of [0, 10, 20, 30]) cache.lookup(ctx, '/a.wav', from + 1, from + 2);
    expect(calls.map((c) => c.start)).toEqual([0.5, 10.5]);
    calls[0]!.settle(samples(2));
    await settled();
    expect(calls.map((c) => c.start)).toEqual([0.5, 10.5, 30.5]);
    // Asked again, the oldest wish becomes the newest.
    cache.lookup(ctx, '/a.wav', 21, 22);
    calls[1]!.settle(samples(2));
    await settled();
    expect(calls.map((c) => c.start)).toEqual([0.5, 10.5, 30.5, 20.5]);
  });

  it('marks a span failed when the decode gives no samples or fails, and calls back', async () => {
    const { decode, calls } = stand();
    const cache = new PcmCache<FakeBuffer>(decode);
    let arrived = 0;
    cache.setOnArrive(() => arrived++);
    const ctx = context();
    cache.lookup(ctx, '/a.wav', 1, 2);
    cache.lookup(ctx, '/b.wav', 1, 2);
    calls[0]!.settle(new Float32Array(0));
    calls[1]!.settle(new Error('ffmpeg'));
    await settled();
    expect([cache.failed('/a.wav', 1, 2), cache.failed('/b.wav', 1, 2), cache.failed('/a.wav', 5, 6)]).toEqual([true, true, false]);
    expect(arrived).toBe(2);
    cache.setOnArrive(undefined);
    cache.lookup(ctx, '/c.wav', 1, 2);
    calls[2]!.settle(samples(2));
    await settled();
    expect(arrived).toBe(2);
  });

  it('drops the least recently used spans past its limit, down to its target', async () => {
    const { decode, calls } = stand();
    // Each span below is 2 s at 100 Hz: 200 frames, 1600 bytes. The limit holds three of them.
    const cache = new PcmCache<FakeBuffer>(decode, 3 * 1600 + 1, 2 * 1600);
    const ctx = context();
    for (let i = 0; i < 4; i++) {
      cache.lookup(ctx, '/a.wav', i * 10 + 0.5, i * 10 + 1.5);
      calls[i]!.settle(samples(2));
      await settled();
      // The first span is used again after each decode, so it is the one kept.
      expect(cache.lookup(ctx, '/a.wav', 0.5, 1.5)).toBeDefined();
    }
    expect(cache.bytes).toBe(2 * 1600);
    expect(cache.lookup(ctx, '/a.wav', 0.5, 1.5)).toBeDefined();
    expect(cache.lookup(ctx, '/a.wav', 30.5, 31.5)).toBeDefined();
    expect(cache.lookup(ctx, '/a.wav', 10.5, 11.5)).toBeUndefined();
  });

  it('decodes again for a context at another rate', async () => {
    const { decode, calls } = stand();
    const cache = new PcmCache<FakeBuffer>(decode);
    cache.lookup(context(100), '/a.wav', 1, 2);
    calls[0]!.settle(samples(2));
    await settled();
    expect(cache.lookup(context(200), '/a.wav', 1, 2)).toBeUndefined();
    expect(calls.map((c) => c.rate)).toEqual([100, 200]);
    calls[1]!.settle(samples(2, 200));
    await settled();
    expect(cache.lookup(context(200), '/a.wav', 1, 2)?.buffer.sampleRate).toBe(200);
    expect(cache.bytes).toBe(400 * 8);
  });
});

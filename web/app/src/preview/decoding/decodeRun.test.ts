// Frame lookup, run planning and the one-run-at-a-time wish queue, over small hand-made sample tables.
import { describe, expect, it } from 'vitest';
import { IDLE, decodable, endRun, fitSize, keyBefore, outputSize, planRun, requestRun, sampleAt, type RunState, type TrackTables } from './decodeRun';

const never = () => false;
const among = (...indices: number[]) => (i: number) => indices.includes(i);

/** Sample tables in decode order; samples lie back to back from offset 100 unless offsets are given. */
function track(parts: { pts: number[]; keys?: number[]; sizes?: number[]; offsets?: number[]; width?: number; height?: number }): TrackTables {
  const sizes = parts.sizes ?? parts.pts.map(() => 10);
  let at = 100;
  const offsets = parts.offsets ?? sizes.map((s) => ((at += s), at - s));
  return {
    width: parts.width ?? 1920,
    height: parts.height ?? 1080,
    pts: Float64Array.from(parts.pts),
    keys: Uint8Array.from(parts.keys ?? parts.pts.map(() => 1)),
    sizes: Uint32Array.from(sizes),
    offsets: Float64Array.from(offsets),
    byTime: Uint32Array.from(parts.pts.map((_, i) => i)).sort((a, b) => parts.pts[a]! - parts.pts[b]! || a - b),
  };
}

/** I P B B P B B at 10 fps: presentation order differs from decode order. */
const reordered = track({ pts: [0, 0.3, 0.1, 0.2, 0.6, 0.4, 0.5], keys: [1, 0, 0, 0, 1, 0, 0] });
/** Thirty samples at 10 fps with a key sample every ten. */
const steady = track({ pts: Array.from({ length: 30 }, (_, i) => i / 10), keys: Array.from({ length: 30 }, (_, i) => (i % 10 === 0 ? 1 : 0)) });
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('sampleAt', () => {
  it.each([
    [-1, 0],
    [0, 0],
    [0.05, 0],
    [0.0999995, 2],
    [0.1, 2],
    [0.25, 3],
    [0.3, 1],
    [0.45, 5],
    [0.6, 4],
    [10, 4],
  ])('at %f shows sample %i, chosen by presentation time', (t, index) => {
    expect(sampleAt(reordered, t)).toBe(index);
  });

  it('has nothing to show for an empty track', () => {
    expect(sampleAt(track({ pts: [] }), 1)).toBeUndefined();
  });
});

describe('keyBefore', () => {
  it.each([
    [reordered, 0, 0],
    [reordered, 3, 0],
    [reordered, 4, 4],
    [reordered, 6, 4],
    [track({ pts: [0, 0.1, 0.2], keys: [0, 0, 0] }), 2, 0],
    [track({ pts: [0, 0.1, 0.2], keys: [0, 1, 0] }), 0, 0],
  ])('finds the key sample in decode order (case %#)', (tables, index, key) => {
    expect(keyBefore(tables, index)).toBe(key);
  });
});

describe('planRun', () => {
  it.each([
    { name: 'runs from the key sample to ten past the wanted one', tables: steady, wanted: 15, cached: never, first: 10, last: 25, keep: range(10, 25) },
    { name: 'keeps six frame steps before the wanted sample', tables: track({ pts: range(0, 29).map((i) => i / 10), keys: [1] }), wanted: 12, cached: never, first: 0, last: 22, keep: range(6, 22) },
    { name: 'stops at the last sample', tables: steady, wanted: 25, cached: never, first: 20, last: 29, keep: range(20, 29) },
    { name: 'takes a step of 1/30 s for the last sample', tables: steady, wanted: 29, cached: never, first: 20, last: 29, keep: [27, 28, 29] },
    { name: 'takes a step of 1/30 s when the next sample has the same time', tables: track({ pts: [0, 0.1, 0.2, 0.3, 0.4, 0.4], keys: [1] }), wanted: 4, cached: never, first: 0, last: 5, keep: [2, 3, 4, 5] },
    { name: 'does not keep frames already cached', tables: steady, wanted: 15, cached: among(12, 13, 15), first: 10, last: 25, keep: [10, 11, 14, ...range(16, 25)] },
    { name: 'keeps by presentation time up to the last decoded sample', tables: reordered, wanted: 5, cached: never, first: 4, last: 6, keep: [5, 6] },
    { name: 'starts a reordered run at the key sample before it in decode order', tables: reordered, wanted: 3, cached: never, first: 0, last: 6, keep: [0, 1, 2, 3, 5, 6] },
  ])('$name', ({ tables, wanted, cached, first, last, keep }) => {
    const plan = planRun(tables, wanted, cached);
    expect({ first: plan.first, last: plan.last, keep: plan.keep }).toEqual({ first, last, keep });
    expect(plan.chunks.map((c) => c.index)).toEqual(range(first, last));
  });

  it('feeds every sample with its key flag and its time in microseconds', () => {
    expect(planRun(reordered, 3, never).chunks).toEqual([
      { index: 0, key: true, timestamp: 0 },
      { index: 1, key: false, timestamp: 300000 },
      { index: 2, key: false, timestamp: 100000 },
      { index: 3, key: false, timestamp: 200000 },
      { index: 4, key: true, timestamp: 600000 },
      { index: 5, key: false, timestamp: 400000 },
      { index: 6, key: false, timestamp: 500000 },
    ]);
  });

  it('reads a run in one range that spans its samples, even with other data between them', () => {
    const tables = track({ pts: [0, 0.1, 0.2], keys: [1, 0, 0], sizes: [5, 6, 7], offsets: [1000, 1500, 1100] });
    expect(planRun(tables, 1, never).ranges).toEqual([{ offset: 1000, length: 506, samples: [0, 1, 2] }]);
  });

  it('reads one range per sample when the run spans more than 48 MiB', () => {
    const MIB = 1024 * 1024;
    const tables = (tail: number) => track({ pts: [0, 0.1, 0.2], keys: [1, 0, 0], sizes: [24 * MIB, 24 * MIB - 1, tail], offsets: [0, 24 * MIB, 48 * MIB - 1] });
    expect(planRun(tables(1), 2, never).ranges).toEqual([{ offset: 0, length: 48 * MIB, samples: [0, 1, 2] }]);
    expect(planRun(tables(2), 2, never).ranges).toEqual([
      { offset: 0, length: 24 * MIB, samples: [0] },
      { offset: 24 * MIB, length: 24 * MIB - 1, samples: [1] },
      { offset: 48 * MIB - 1, length: 2, samples: [2] },
    ]);
  });
});

describe('sizes', () => {
  it.each([
    [1920, 1080, 960, 540, 960, 540],
    [640, 360, 960, 540, 640, 360],
    [1080, 1920, 960, 540, 304, 540],
    [10000, 2, 64, 36, 64, 2],
  ])('scales %ix%i to fit %ix%i as %ix%i', (width, height, fw, fh, w, h) => {
    expect(outputSize({ width, height }, { width: fw, height: fh })).toEqual({ width: w, height: h });
  });

  it.each([
    [10, 10, 64, 36],
    [960.4, 540.6, 960, 541],
    [Number.NaN, Infinity, 64, 36],
  ])('keeps frames of at least 64x36: %f x %f gives %i x %i', (width, height, w, h) => {
    expect(fitSize(width, height)).toEqual({ width: w, height: h });
  });
});

describe('run requests', () => {
  it('serves only the newest wish made while a run was busy', () => {
    const cached = among(3);
    let state: RunState = IDLE;
    const starts: (number | undefined)[] = [];
    const ask = (i: number) => {
      const step = requestRun(state, i, cached);
      state = step.state;
      starts.push(step.start);
    };
    const end = (done: (i: number) => boolean = cached) => {
      const step = endRun(state, done);
      state = step.state;
      starts.push(step.start);
    };
    ask(5); // idle: starts
    ask(7); // busy: remembered
    ask(9); // replaces 7
    ask(3); // cached: nothing
    end(); // serves 9
    end(); // nothing left
    ask(3); // cached while idle: nothing
    ask(1); // starts
    ask(8);
    end(among(8)); // the run decoded 8 too: skipped
    expect(starts).toEqual([5, undefined, undefined, undefined, 9, undefined, undefined, 1, undefined, undefined]);
    expect(state).toEqual(IDLE);
  });
});

describe('decodable', () => {
  it.each<[string, 'video' | 'audio' | 'image', string | undefined, string, boolean]>([
    ['H.264 in MP4', 'video', 'h264', '/a/b.mp4', true],
    ['HEVC in a QuickTime file in capitals', 'video', 'HEVC', '/a/B.MOV', true],
    ['H.264 in M4V', 'video', 'H264', '/a/b.m4v', true],
    ['VP9 in WebM', 'video', 'vp9', '/a/b.webm', false],
    ['H.264 in Matroska', 'video', 'h264', '/a/b.mkv', false],
    ['an unknown codec', 'video', undefined, '/a/b.mp4', false],
    ['a sound file', 'audio', 'h264', '/a/b.mp4', false],
  ])('%s: %s', (_name, kind, codec, path, readable) => {
    expect(decodable(codec === undefined ? { kind } : { kind, codec }, path)).toBe(readable);
  });
});

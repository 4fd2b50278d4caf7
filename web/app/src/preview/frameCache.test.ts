// The byte bound of kept frames, the order they leave in, and that every frame that leaves is closed.
import { describe, expect, it } from 'vitest';
import { CACHE_LIMIT, CACHE_TARGET, FrameCache, viewerFrameCache } from './frameCache';

/** A bitmap stand-in that records whether it was closed; 1024 × 1024 frames count 4 MiB each. */
function bitmap(name: string, width = 1024, height = 1024) {
  return { name, width, height, closed: 0, close() { this.closed++; } };
}
type Fake = ReturnType<typeof bitmap>;
const MIB = 1024 * 1024;

describe('FrameCache', () => {
  it('closes every frame when it is let go, and a frame put after that at once', () => {
    const cache = new FrameCache();
    const before = bitmap('before');
    cache.put('a', 0, before);
    cache.dispose();
    expect(before.closed).toBe(1);
    const after = bitmap('after');
    cache.put('a', 1, after);
    expect(after.closed).toBe(1);
    expect(cache.has('a', 1)).toBe(false);
    expect(cache.bytes).toBe(0);
  });

  it('counts four bytes per pixel and stays put up to exactly the bound', () => {
    const cache = new FrameCache();
    const frames = Array.from({ length: 48 }, (_, i) => bitmap(`a${i}`));
    frames.forEach((f, i) => cache.put('a', i, f));
    expect(cache.bytes).toBe(CACHE_LIMIT);
    expect(frames.every((f) => f.closed === 0)).toBe(true);
    cache.put('b', 0, bitmap('odd', 3, 5));
    expect(cache.bytes).toBeLessThanOrEqual(CACHE_TARGET);
  });

  it('evicts the least recently used frames of all sources until at most 80 % of the bound is left', () => {
    const cache = new FrameCache();
    const kept = new Map<string, Fake>();
    // Two sources take turns; then the two oldest frames of each are used again, so they outlive younger ones.
    for (let i = 0; i < 24; i++) {
      for (const address of ['a', 'b']) {
        const f = bitmap(`${address}${i}`);
        kept.set(f.name, f);
        cache.put(address, i, f);
      }
    }
    for (const [address, index] of [['a', 0], ['b', 0], ['a', 1], ['b', 1]] as const) expect(cache.get(address, index)).toBe(kept.get(`${address}${index}`));
    expect(cache.bytes).toBe(48 * 4 * MIB);

    cache.put('c', 0, bitmap('c0'));
    // 49 frames of 4 MiB pass 192 MiB; 38 of them (152 MiB) are the most that fit under 153.6 MiB.
    expect(cache.bytes).toBe(38 * 4 * MIB);
    const closed = [...kept.values()].filter((f) => f.closed > 0).map((f) => f.name);
    expect(closed).toEqual(['a2', 'b2', 'a3', 'b3', 'a4', 'b4', 'a5', 'b5', 'a6', 'b6', 'a7']);
    for (const name of closed) expect(cache.has(name[0]!, Number(name.slice(1)))).toBe(false);
    expect(cache.get('a', 0)).toBe(kept.get('a0'));
    expect(cache.has('c', 0)).toBe(true);
    expect([...kept.values()].every((f) => f.closed <= 1)).toBe(true);
  });

  it('closes a frame replaced for the same sample and counts it once', () => {
    const cache = new FrameCache();
    const first = bitmap('first', 10, 10);
    const second = bitmap('second', 20, 10);
    cache.put('a', 3, first);
    cache.put('a', 3, second);
    expect(first.closed).toBe(1);
    expect(cache.bytes).toBe(800);
    expect(cache.get('a', 3)).toBe(second);
  });

  it('closes every frame on dispose and forgets them', () => {
    const cache = new FrameCache();
    const frames = [bitmap('a', 2, 2), bitmap('b', 2, 2), bitmap('c', 2, 2)];
    frames.forEach((f, i) => cache.put(i === 2 ? 'y' : 'x', i, f));
    cache.dispose();
    expect(frames.map((f) => f.closed)).toEqual([1, 1, 1]);
    expect(cache.bytes).toBe(0);
    expect(cache.get('x', 0)).toBeUndefined();
  });

  it('misses for a source or sample it never kept', () => {
    const cache = new FrameCache();
    cache.put('a', 1, bitmap('a', 2, 2));
    expect(cache.get('a', 2)).toBeUndefined();
    expect(cache.get('b', 1)).toBeUndefined();
  });
});

/** A hand-driven clock for the rest: timers run as `advance` passes them. */
function clock() {
  const timers = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const c = {
    time: 0,
    now: () => c.time,
    setTimeout(run: () => void, ms: number) {
      timers.set(next, { at: c.time + ms, run });
      return next++;
    },
    clearTimeout(handle: unknown) {
      timers.delete(handle as number);
    },
    pending: () => timers.size,
    advance(ms: number) {
      const end = c.time + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (due === undefined) break;
        timers.delete(due[0]);
        c.time = due[1].at;
        due[1].run();
      }
      c.time = end;
    },
  };
  return c;
}

describe('FrameCache at rest', () => {
  // Frames of 4 MiB; the cache keeps 8 MiB at rest, after 1 s with no frame kept or asked for.
  const atRest = (timers: ReturnType<typeof clock>) => new FrameCache({ restLimit: 8 * MIB, restAfterMs: 1000, timers });

  it('comes down to its rest bound once no frame was kept or asked for a while, keeping the last used', () => {
    const timers = clock();
    const cache = atRest(timers);
    const frames = Array.from({ length: 6 }, (_, i) => bitmap(`a${i}`));
    frames.forEach((f, i) => cache.put('a', i, f));
    // Each use puts the rest off: asked for 0.9 s after the last put, frame 0 is the newest used.
    timers.advance(900);
    expect(cache.get('a', 0)).toBe(frames[0]);
    timers.advance(900);
    expect(cache.bytes).toBe(24 * MIB);
    timers.advance(100);
    expect(cache.bytes).toBe(8 * MIB);
    expect(frames.map((f) => f.closed)).toEqual([0, 1, 1, 1, 1, 0]);
    expect(cache.frames).toBe(2);
    // At rest nothing waits, and nothing more goes.
    expect(timers.pending()).toBe(0);
    timers.advance(10000);
    expect(cache.bytes).toBe(8 * MIB);
  });

  it('arms no timer while it holds no more than its rest bound, nor after it was let go', () => {
    const timers = clock();
    const cache = atRest(timers);
    cache.put('a', 0, bitmap('a0'));
    cache.put('a', 1, bitmap('a1'));
    expect(timers.pending()).toBe(0);
    const third = bitmap('a2');
    cache.put('a', 2, third);
    expect(timers.pending()).toBe(1);
    cache.dispose();
    expect(timers.pending()).toBe(0);
    expect(third.closed).toBe(1);
  });

  it('keeps at rest the frames its owner wants, however long ago they were used, and only the others go down to the bound', () => {
    const timers = clock();
    const cache = atRest(timers);
    const frames = Array.from({ length: 6 }, (_, i) => bitmap(`a${i}`));
    frames.forEach((f, i) => cache.put('a', i, f));
    // Wanted: the two used longest ago and the newest; the three between go, though the bound
    // alone would have kept two of them.
    cache.keepAtRest((address, index) => address === 'a' && (index < 2 || index === 5));
    timers.advance(1000);
    expect(frames.map((f) => f.closed)).toEqual([0, 0, 1, 1, 1, 0]);
    expect(cache.bytes).toBe(12 * MIB);
    // What it wants is asked of it at the rest: once it wants other frames, the next rest keeps
    // those, and of the rest the least recently used go.
    cache.put('b', 0, bitmap('b0'));
    cache.keepAtRest((address) => address === 'b');
    timers.advance(1000);
    expect(frames.map((f) => f.closed)).toEqual([1, 1, 1, 1, 1, 0]);
    expect(cache.has('b', 0)).toBe(true);
    expect(cache.bytes).toBe(8 * MIB);
  });
});

describe('FrameCache past its bound', () => {
  it('lets the frames its owner wants kept go last, the least recently used of them first', () => {
    const cache = new FrameCache();
    const frames = Array.from({ length: 48 }, (_, i) => bitmap(`a${i}`));
    frames.forEach((f, i) => cache.put('a', i, f));
    cache.keepAtRest((_address, index) => index < 2);
    cache.put('a', 48, bitmap('a48'));
    // As the LRU would, eleven go, but the two oldest stay and the next two go in their stead.
    expect(frames.map((f, i) => (f.closed > 0 ? i : -1)).filter((i) => i >= 0)).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    // All wanted: they go as well, the oldest first, rather than the cache growing past its bound.
    cache.keepAtRest(() => true);
    cache.put('b', 0, bitmap('b0'));
    cache.put('b', 1, bitmap('b1'));
    for (let i = 2; i < 12; i++) cache.put('b', i, bitmap(`b${i}`));
    expect(cache.bytes).toBeLessThanOrEqual(CACHE_LIMIT);
    expect(frames[0]!.closed).toBe(1);
    cache.dispose();
  });
});

describe("the viewer's cache", () => {
  // Frames of 256 KiB: the bound is seen to a quarter of a MiB.
  const small = (i: number) => bitmap(`v${i}`, 256, 256);

  it('comes down to 32 MiB of frames 3 s after the last frame was kept or asked for', () => {
    const timers = clock();
    const cache = viewerFrameCache(timers);
    for (let i = 0; i < 4 * 48; i++) cache.put('a', i, small(i));
    timers.advance(2999);
    expect(cache.bytes).toBe(48 * MIB);
    timers.advance(1);
    expect(cache.bytes).toBe(32 * MIB);
    // The newest stay.
    expect(cache.has('a', 4 * 48 - 1)).toBe(true);
    expect(cache.has('a', 4 * 16 - 1)).toBe(false);
    cache.dispose();
  });
});

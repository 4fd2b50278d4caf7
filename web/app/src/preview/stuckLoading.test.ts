import { describe, expect, it } from 'vitest';
import type { MediaEntry } from './poolElement';
import { UNSTICK_STEP, unstickTarget } from './stuckLoading';

// An element holding its whole 10 s file, left loading, at `currentTime`.
function entry(fields: { currentTime?: number; networkState?: number; readyState?: number; ended?: boolean; bufferedTo?: number; audio?: boolean; unstuck?: boolean }): MediaEntry {
  const to = fields.bufferedTo ?? 10;
  const el = {
    currentTime: fields.currentTime ?? 4, duration: 10, ended: fields.ended ?? false, networkState: fields.networkState ?? 2, readyState: fields.readyState ?? 4,
    buffered: { length: 1, start: () => 0, end: () => to },
  };
  return { el, audio: fields.audio ?? false, ...(fields.unstuck !== undefined ? { unstuck: fields.unstuck } : {}) } as unknown as MediaEntry;
}

describe('the seek out of an endless loading state', () => {
  it.each<[string, Parameters<typeof entry>[0], boolean, number | undefined]>([
    ['a millisecond on where it rests', {}, false, 4 + UNSTICK_STEP],
    ['a millisecond back near the end of its file', { currentTime: 9.99 }, false, 9.99 - UNSTICK_STEP],
    ['none while playing', {}, true, undefined],
    ['none when it was made already', { unstuck: true }, false, undefined],
    ['none for a sound element', { audio: true }, false, undefined],
    ['none for an element not loading', { networkState: 1 }, false, undefined],
    ['none for an element without the whole file', { bufferedTo: 6 }, false, undefined],
    ['none for an element at its end', { ended: true }, false, undefined],
    ['none for an element without data', { readyState: 1 }, false, undefined],
  ])('%s', (_name, fields, playing, want) => {
    const to = unstickTarget(entry(fields), playing);
    if (want === undefined) expect(to).toBeUndefined();
    else expect(to).toBeCloseTo(want, 9);
  });
});

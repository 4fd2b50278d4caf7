// Where a stream starts again and how much it reads, from tables over a small track.
import { describe, expect, it } from 'vitest';
import type { Track } from '../mp4';
import { IDLE_LOOKS, idle, stepBackGone, REST_BATCH, REST_BEHIND, restartAtRest, restartWhilePlaying, restBatch, STREAM_BATCH, stepBackSpan, type StreamPlace, streamStart } from './streamPolicy';

/** Sixty samples at 10 fps in presentation order, a key sample every ten. */
function track(count = 60, keyEvery = 10): Track {
  const pts = Float64Array.from({ length: count }, (_, i) => i / 10);
  return {
    codec: 'avc1.64000a', description: new Uint8Array(4), width: 1920, height: 1080, timescale: 10,
    offsets: Float64Array.from({ length: count }, (_, i) => i * 4),
    sizes: Uint32Array.from({ length: count }, () => 4),
    keys: Uint8Array.from({ length: count }, (_, i) => (i % keyEvery === 0 ? 1 : 0)),
    dts: pts, pts,
    durations: Float64Array.from({ length: count }, () => 0.1),
    byTime: Uint32Array.from({ length: count }, (_, i) => i),
  };
}

const place = (startKey: number, nextToFeed: number, playhead: number, decodedTo: number, passed = -Infinity): StreamPlace => ({ startKey, nextToFeed, playhead, decodedTo, passed });

describe('where a stream starts again', () => {
  it.each<[string, StreamPlace, number, number | undefined]>([
    ['on along its way: goes on', place(10, 18, 1.2, 1.4), 1.3, undefined],
    ['back before its key sample: from the key before the playhead', place(20, 28, 2.2, 2.5), 1.5, 10],
    ['back more than half a second within its stretch: its own key, so it goes on', place(10, 20, 1.9, 1.9), 1.3, undefined],
    ['back more than half a second past a key: from that key', place(10, 40, 3.9, 3.9), 2.5, 20],
    ['fallen behind with a key ahead of its feed: from that key', place(10, 13, 1.2, 1.2), 3.0, 30],
    ['fallen behind with no key ahead of its feed: goes on', place(10, 31, 1.2, 1.2), 3.0, undefined],
    ['nothing decoded yet: not behind', place(10, 13, 1.0, -Infinity), 3.0, undefined],
    ['back within its stretch, before frames it went past at rest: from its own key', place(10, 40, 3.9, 3.9, 3.4), 1.3, 10],
    ['from where it rested, past the frames it went past: goes on', place(10, 40, 3.9, 3.9, 3.4), 3.9, undefined],
  ])('while playing, %s', (_name, s, t, restart) => {
    expect(restartWhilePlaying(track(), s, t)).toBe(restart);
  });

  it.each<[string, StreamPlace, number, readonly number[], number | undefined]>([
    ['a frame ahead of its feed in its stretch: goes on', place(10, 14, 1.2, 1.2), 1.8, [], undefined],
    ['past the next key sample: from that key', place(10, 14, 1.2, 1.2), 2.5, [], 20],
    ['before its key sample: from the key before', place(20, 25, 2.2, 2.2), 1.5, [], 10],
    ['back onto a frame still there or to come, with those after it to the newest decoded: goes on', place(10, 19, 1.8, 1.8), 1.5, [15, 16, 17, 18], undefined],
    ['back onto a frame still there, a frame or two after it gone (left out while playing behind): goes on', place(10, 19, 1.8, 1.8), 1.5, [15, 17, 18], undefined],
    ['back onto a frame still there, the frames after it gone for longer than a stream is behind (the lead past the key, after a play): from its own key again', place(10, 19, 1.8, 1.8), 1.0, [10, 11, 12, 17, 18], 10],
    ['back onto a frame it went past without keeping: from its own key again', place(10, 19, 1.8, 1.8), 1.5, [], 10],
    ['back onto a frame kept to stand in, before frames it went past: from its own key again', place(10, 40, 3.9, 3.9, 3.4), 1.0, [10, 30], 10],
    ['back onto a frame kept after the frames it went past: goes on', place(10, 40, 3.9, 3.9, 3.4), 3.6, [36, 37, 38, 39], undefined],
  ])('at rest, %s', (_name, s, t, left, restart) => {
    expect(restartAtRest(track(), s, t, (i) => left.includes(i))).toBe(restart);
  });

  it('starts at the key sample before the frame shown, or the first sample before any', () => {
    expect([0, 0.95, 1.0, 2.55, 5.9].map((t) => streamStart(track(), t))).toEqual([0, 0, 10, 20, 50]);
    expect(streamStart(track(60, 1000), 5.9)).toBe(0);
  });
});

describe('how much a stream at rest reads at once', () => {
  it.each<[number, number]>([
    [0, STREAM_BATCH],
    [STREAM_BATCH, 2 * STREAM_BATCH],
    [50, 100],
    [REST_BATCH, REST_BATCH],
  ])('with %i queued, %i samples', (queued, samples) => {
    expect(restBatch(queued)).toBe(samples);
  });
});

describe('how far back a stream at rest keeps every frame', () => {
  const at = (fps: number) => ({ durations: Float64Array.of(1 / fps) });
  it.each<[string, number, number, number, number]>([
    ['twelve frames at 30 fps in the viewer\'s size', 30, 960, 540, 12 / 30],
    ['twelve at full HD, within the budget', 30, 1920, 1080, 12 / 30],
    ['as many as the budget holds at 1440p', 30, 2560, 1440, 6 / 30],
    ['no less than a fifth of a second at 4K', 30, 3840, 2160, REST_BEHIND],
    ['twelve at 60 fps', 60, 960, 540, 12 / 60],
    ['twelve at 24 fps', 24, 960, 540, 12 / 24],
  ])('%s', (_name, fps, width, height, seconds) => {
    expect(stepBackSpan(at(fps), 0, { width, height })).toBeCloseTo(seconds, 9);
  });
});

describe('which streams are idle', () => {
  const asks = (unasked: number, atRest = false) => ({ unasked, atRest });
  it.each<[string, ReturnType<typeof asks>, readonly ReturnType<typeof asks>[], boolean]>([
    ['asked since the last look', asks(0), [], false],
    ['unasked at one look (a page that stood still)', asks(IDLE_LOOKS - 1), [], false],
    ['playing, unasked over the looks', asks(IDLE_LOOKS), [], true],
    ['at rest, unasked over the looks with nothing asked since', asks(IDLE_LOOKS + 10, true), [asks(IDLE_LOOKS + 10, true)], false],
    ['at rest, with another stream asked after it', asks(IDLE_LOOKS, true), [asks(0)], true],
    ['at rest, with another stream asked before it', asks(IDLE_LOOKS, true), [asks(IDLE_LOOKS + 3)], false],
  ])('%s', (_name, s, others, expected) => {
    expect(idle(s, [s, ...others])).toBe(expected);
  });
});

describe('whether a frame just before the playhead\'s is gone', () => {
  it.each<[string, number, number, readonly number[], boolean]>([
    ['all there', 30, 0.3, [27, 28, 29], false],
    ['one left out', 30, 0.3, [27, 29], true],
    ['gone only further back than the span', 30, 0.3, [27, 28, 29, 20], false],
    ['at the file\'s first frame there is nothing before', 0, 0.3, [], false],
  ])('%s', (_name, target, span, left, gone) => {
    expect(stepBackGone(track(), target, span, (i) => left.includes(i))).toBe(gone);
  });
});

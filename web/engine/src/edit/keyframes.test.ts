import { describe, expect, it } from 'vitest';
import { EditError } from '../project/errors';
import type { Keyframe } from '../project/types';
import { accepted, byId, clip, env, sample, track } from '../testing/fixtures';
import { ease, rebaseKeys, valueAtKeys } from './keyframes';
import { addKeyframe, beatsOnTimeline, cutToBeat, removeKeyframe, snapToPoints, snappingPoints } from './timeline';

const k = (t: number, v: number, e: Keyframe['ease'] = 'linear'): Keyframe => ({ t, v, ease: e });

describe('keyframe values', () => {
  it.each<[string, readonly Keyframe[], number, number]>([
    ['halfway between an easeIn key and the next', [k(0, 0, 'easeIn'), k(1, 1)], 0.5, 0.125],
    ['before the first key', [k(1, 3), k(2, 5)], 0, 3],
    ['after the last key', [k(1, 3), k(2, 5)], 9, 5],
    ['a hold key', [k(0, 2, 'hold'), k(1, 8)], 0.99, 2],
    ['easeOut at a quarter', [k(0, 0, 'easeOut'), k(1, 1)], 0.25, 1 - 0.75 ** 3],
    ['easeInOut past the middle', [k(0, 0, 'easeInOut'), k(1, 1)], 0.75, 1 - 0.5 ** 3 / 2],
    ['no keys', [], 0.5, 7],
  ])('%s', (_, keys, t, v) => {
    expect(valueAtKeys(keys, t, 7)).toBeCloseTo(v, 12);
  });

  it('every ease starts at 0 and all but hold end at 1', () => {
    for (const e of ['linear', 'easeIn', 'easeOut', 'easeInOut'] as const) expect([ease(e, 0), ease(e, 1)]).toEqual([0, 1]);
  });

  it('re-basing keeps the values at both new edges', () => {
    expect(rebaseKeys([k(0, 0), k(2, 2, 'easeOut'), k(4, 4)], 1, 3)).toEqual([k(0, 1), k(1, 2, 'easeOut'), { t: 2, v: 2 + 2 * (1 - 0.5 ** 3), ease: 'linear' }]);
    expect(rebaseKeys([k(1, 1)], 0, 3)).toEqual([k(1, 1)]);
  });
});

describe('keyframe edits', () => {
  it('adds keys on the frame grid, replacing a key within half a frame', () => {
    const p = sample();
    const a = accepted(p, addKeyframe(p, { clipId: 'm1', param: 'opacity', time: 1.001, value: 0.5 }, env()));
    const b = accepted(a, addKeyframe(a, { clipId: 'm1', param: 'opacity', time: 1.01, value: 0.7, ease: 'hold' }, env()));
    expect(byId(b, 'm1')!.keyframes.opacity).toEqual([{ t: 1, v: 0.7, ease: 'hold' }]);
    const c = accepted(b, removeKeyframe(b, { clipId: 'm1', param: 'opacity', time: 1.01 }, env()));
    expect(byId(c, 'm1')!.keyframes).toEqual({});
  });

  it.each<[string, () => unknown, string]>([
    ['a value that is not a number', () => addKeyframe(sample(), { clipId: 'm1', param: 'x', time: 0, value: Number.POSITIVE_INFINITY }, env()), 'That value is not a number.'],
    ['a time outside the clip', () => addKeyframe(sample(), { clipId: 'm1', param: 'x', time: 2.5, value: 1 }, env()), 'That time is outside the clip.'],
    ['removing a key that is not there', () => removeKeyframe(sample(), { clipId: 'm1', param: 'x', time: 1 }, env()), 'There is no keyframe there.'],
  ])('refuses %s', (_, op, message) => {
    expect((op() as EditError).message).toBe(message);
  });
});

describe('snapping and beats', () => {
  it('lists every snapping point once, ascending', () => {
    const p = sample();
    const points = snappingPoints(p, new Set(['title']), 1.25);
    expect(points.slice(0, 8)).toEqual([0, 0.5, 1, 1.25, 1.5, 2, 2.5, 3]);
    expect(points.at(-1)).toBe(6.5);
    expect(snapToPoints(1.3, points, 0.1)).toEqual({ t: 1.25, snapped: true });
    expect(snapToPoints(7, points, 0.1)).toEqual({ t: 7, snapped: false });
  });

  it('maps beats of the media onto the timeline with their downbeats', () => {
    const beats = beatsOnTimeline(sample());
    expect(beats.filter((b) => b.downbeat).map((b) => b.t)).toEqual([0, 2, 4]);
    expect(beats).toHaveLength(11);
  });

  it('cuts the main clips to the beat', () => {
    const p = sample();
    const after = accepted(p, cutToBeat(p, { musicClipId: 'music', downbeatsOnly: true }, env()));
    expect(after.tracks.find((t) => t.main)!.clips.map((c) => [c.id, c.start, c.duration])).toEqual([
      ['m1', 0, 2],
      ['m2', 2, 2],
      ['m3', 4, 1],
    ]);
  });

  it('refuses music without beats', () => {
    const p = sample({ tracks: [track('Main', 'video', [clip({ id: 'm', start: 0, duration: 2, assetId: 'vid', in: 0, out: 2 })], { main: true })] });
    expect((cutToBeat(p, { musicClipId: 'm' }, env()) as EditError).message).toBe('Find the beats in this music first.');
  });
});

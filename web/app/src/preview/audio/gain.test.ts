import { type Clip, type Project, type Track, createClip, createProject, fixedEnv, sound } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { chainFades, chainKey, clipGain, panGains, planStart, scheduleKey, trackAudible } from './gain';

const clip = (fields: Partial<Clip> = {}): Clip => createClip({ id: 'c', start: 2, duration: 4, in: 1, out: 5, ...fields });
const track = (fields: Partial<Track> = {}): Track => ({
  id: 't', kind: 'audio', name: 't', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: [], ...fields,
});
const fade = (fadeIn: number, fadeOut: number, curve: sound.FadeCurve): sound.SoundStep => ({ op: 'fade', fadeIn, fadeOut, curve });

describe('which tracks are heard', () => {
  const project = (tracks: readonly Track[]): Project => ({ ...createProject('P', {}, fixedEnv(0, 0)), tracks });
  it.each([
    ['a plain track', [{}, {}], [true, true]],
    ['a muted track', [{ muted: true }, {}], [false, true]],
    ['a soloed track silences the others', [{ solo: true as const }, {}], [true, false]],
    ['a muted soloed track is silent too', [{ solo: true as const, muted: true }, {}], [false, false]],
    ['two soloed tracks', [{ solo: true as const }, { solo: true as const }], [true, true]],
  ])('%s', (_name, fields, expected) => {
    const tracks = fields.map((f, i) => track({ id: `t${i}`, ...f }));
    const p = project(tracks);
    expect(tracks.map((t) => trackAudible(p, t))).toEqual(expected);
  });
});

describe('the gain of a clip', () => {
  it.each<[string, Partial<Clip>, Partial<Track>, number, readonly sound.SoundStep[], boolean, number]>([
    ['before the clip', {}, {}, 1.99, [], true, 0],
    ['after the clip', {}, {}, 6.01, [], true, 0],
    ['inside at full volume', {}, {}, 3, [], true, 1],
    ['at its volume', { volume: 0.5 }, {}, 3, [], true, 0.5],
    ['a quarter into a one-second fade-in', { fadeIn: 1 }, {}, 2.25, [], true, 0.25],
    ['half-way through a two-second fade-out', { fadeOut: 2 }, {}, 5, [], true, 0.5],
    ['with the track at -6 dB', {}, { gainDb: -6 }, 3, [], true, 10 ** (-6 / 20)],
    ['not audible', {}, {}, 3, [], false, 0],
    ['with its sound detached', { audioDetached: true }, {}, 3, [], true, 0],
    ['inside a shaped fade-in', {}, {}, 2.5, [fade(1, 0, 'qsin')], true, Math.sin(Math.PI / 4)],
    ['inside a shaped fade-out', {}, {}, 5.5, [fade(0, 1, 'qua')], true, 0.25],
    ['two shaped fades multiply', {}, {}, 2.5, [fade(1, 0, 'tri'), fade(2, 0, 'tri')], true, 0.5 * 0.25],
    ['between the shaped fades', {}, {}, 4, [fade(1, 1, 'exp')], true, 1],
    ['a negative volume is silence', { volume: -1 }, {}, 3, [], true, 0],
    ['a volume that is not a number is taken as full', { volume: Number.NaN }, {}, 3, [], true, 1],
    ['a track gain that is not a number is taken as 0 dB', {}, { gainDb: Number.NaN }, 3, [], true, 1],
  ])('%s', (_name, c, t, at, chain, audible, expected) => {
    expect(clipGain(clip(c), track(t), at, chain, audible)).toBeCloseTo(expected, 9);
  });

  it('follows the volume keys at clip time, with their easing', () => {
    const keyed = clip({ keyframes: { volume: [{ t: 0, v: 1, ease: 'linear' }, { t: 2, v: 0.2, ease: 'easeIn' }, { t: 3, v: 0.6, ease: 'hold' }] } });
    const table: [number, number][] = [
      [2, 1],
      [3, 0.6],
      [4, 0.2],
      [4.5, 0.2 + 0.4 * 0.125],
      [5.5, 0.6],
    ];
    for (const [t, v] of table) expect(clipGain(keyed, track(), t, [], true)).toBeCloseTo(v, 9);
  });

  it('multiplies keys, both fades and the track gain', () => {
    const c = clip({ fadeIn: 2, fadeOut: 2, keyframes: { volume: [{ t: 0, v: 0.8, ease: 'linear' }] } });
    expect(clipGain(c, track({ gainDb: 6 }), 3, [fade(0, 1, 'tri')], true)).toBeCloseTo(0.8 * 0.5 * 10 ** (6 / 20), 9);
  });
});

describe('shaped fades of the chain', () => {
  it('are 1 when the chain has none', () => {
    expect(chainFades([{ op: 'gain', db: 3 }], 0, 4)).toBe(1);
  });
  it('follow every curve from 0 to 1 over the fade-in', () => {
    const curves = ['tri', 'qsin', 'hsin', 'esin', 'exp', 'log', 'par', 'ipar', 'qua', 'cub', 'squ'] as const;
    for (const curve of curves) {
      expect(chainFades([fade(2, 0, curve)], 0, 4)).toBeCloseTo(curve === 'exp' ? Math.exp(-11.512925464970227) : 0, 6);
      expect(chainFades([fade(2, 0, curve)], 2, 4)).toBe(1);
      expect(chainFades([fade(2, 0, curve)], 1, 4)).toBeCloseTo(sound.fadeCurveValue(curve, 0.5), 12);
    }
  });
});

describe('pan', () => {
  it.each<[number, number | undefined, readonly [number, number]]>([
    [0, undefined, [1, 1]],
    [-1, 0, [1, 0]],
    [1, 0, [0, 1]],
    [0.5, 0, [0.5, 1]],
    [-0.5, 0.5, [0.5, 0.5]],
    [3, 0, [0, 1]],
    [Number.NaN, -0.25, [1, 0.75]],
  ])('clip %s, track %s', (p, q, expected) => {
    const [l, r] = panGains(p, q);
    expect(l).toBeCloseTo(expected[0], 12);
    expect(r).toBeCloseTo(expected[1], 12);
  });
});

describe('starting a buffer on the audio clock', () => {
  const base = { when: 10.2, now: 10, t: 2, clipStart: 2, from: 1, to: 5, speed: 1, rate: 1, bufferStart: 0.5 };
  it.each<[string, Partial<typeof base>, { when: number; offset: number; length: number; playbackRate: number } | undefined]>([
    ['at the clip start, well ahead', {}, { when: 10.2, offset: 0.5, length: 4, playbackRate: 1 }],
    ['part-way into the clip', { t: 3 }, { when: 10.2, offset: 1.5, length: 3, playbackRate: 1 }],
    ['from a clip that starts later', { t: 1 }, { when: 10.2, offset: 0.5, length: 4, playbackRate: 1 }],
    ['at double speed and half rate', { t: 3, speed: 2, rate: 0.5, to: 9 }, { when: 10.2, offset: 2.5, length: 6, playbackRate: 1 }],
    // The start has passed: it moves 5 ms ahead of now and the offset moves on by as much.
    ['when the start has passed', { when: 9.9 }, { when: 10.005, offset: 0.605, length: 3.895, playbackRate: 1 }],
    ['when the start is too close', { when: 10.003 }, { when: 10.005, offset: 0.502, length: 3.998, playbackRate: 1 }],
    ['moving on at double speed and rate', { when: 9.9, speed: 2, rate: 2, to: 9 }, { when: 10.005, offset: 0.5 + 0.105 * 4, length: 8 - 0.105 * 4, playbackRate: 4 }],
    ['with almost nothing left', { t: 5.9995 }, undefined],
    ['past the end of the span', { when: 5, now: 10 }, undefined],
    ['with a clock time that is not a number', { when: Number.NaN }, undefined],
    ['with a source range that is not a number', { to: Number.POSITIVE_INFINITY }, undefined],
    ['at a rate of 0', { rate: 0 }, undefined],
  ])('%s', (_name, fields, expected) => {
    const plan = planStart({ ...base, ...fields });
    if (expected === undefined) {
      expect(plan).toBeUndefined();
      return;
    }
    expect(plan).toBeDefined();
    expect(plan!.when).toBeCloseTo(expected.when, 9);
    expect(plan!.offset).toBeCloseTo(expected.offset, 9);
    expect(plan!.length).toBeCloseTo(expected.length, 9);
    expect(plan!.playbackRate).toBeCloseTo(expected.playbackRate, 9);
  });
});

describe('keys', () => {
  it('of a chain change with its effects, length, loudness and the worklet generation', () => {
    const fx = [{ id: 'afx_1', kind: 'gain', params: { db: 3 }, enabled: true }];
    const k = chainKey(0, fx, 4, undefined);
    expect(chainKey(0, JSON.parse(JSON.stringify(fx)), 4, undefined)).toBe(k);
    expect(new Set([k, chainKey(1, fx, 4, undefined), chainKey(0, undefined, 4, undefined), chainKey(0, fx, 5, undefined), chainKey(0, fx, 4, -14)]).size).toBe(5);
  });
  it('of a start change with the session and the clip placement', () => {
    const k = scheduleKey(1, clip());
    expect(scheduleKey(1, clip({ volume: 0.3 }))).toBe(k);
    expect(new Set([k, scheduleKey(2, clip()), scheduleKey(1, clip({ start: 3 })), scheduleKey(1, clip({ in: 2 })), scheduleKey(1, clip({ duration: 3 })), scheduleKey(1, clip({ speed: 2 }))]).size).toBe(6);
  });
});

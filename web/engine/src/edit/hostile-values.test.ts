// Values no edit can keep, offered to every operation that takes them, with the refusal each gives.
import { describe, expect, it } from 'vitest';
import { addCaptionTrack, changeCaption, changeCaptionTrack } from '../captions/edit';
import { EditError } from '../project/errors';
import { MAX_TIME } from '../project/fields';
import type { Project } from '../project/types';
import { accepted, byId, clip, deepFreeze, env, ok, sample, track } from '../testing/fixtures';
import { deleteClips, move } from './arrange';
import { addAssets, addBin, changeAsset, setAssetLabel } from './assets';
import { changeClip, freezeFrame, setReverse, setSpeed, setTransition } from './clip';
import { addEffect, changeEffect, reorderEffect, type EffectLookup } from './effects';
import { addAdjustment, addColour, addShape, addSticker, addText } from './graphics';
import { valueAt } from './keyframes';
import { addMediaToFreeTrack, appendMedia, insertMedia, overwriteMedia } from './media';
import { addKeyframe, cutToBeat, removeKeyframe } from './timeline';
import { addMarker, addTrack, changeMarker, changeTrack } from './tracks';
import { cut, roll, slide, slip, trimEnd, trimStart, trimToPlayhead } from './trim';

const NOT_A_TIME = 'That time is not a number.';
const OUTSIDE = 'That time is outside the timeline.';
const PAST_THE_END = 'That goes past the end of the timeline.';
const NOT_A_NUMBER = 'That value is not a number.';
const NOT_USABLE = 'That value is not usable.';
const NO_LENGTH = 'A clip needs some length.';
const NOT_ANIMATABLE = 'That setting cannot be animated.';

/** The expected answer: a refusal with this sentence, or an accepted project that keeps every rule and reads back equal. */
const KEPT = Symbol('kept');
type Expected = string | typeof KEPT;

const p = sample();
const anyTransition = (): boolean => true;
const blurOnly: EffectLookup = (kind) => (kind === 'blur' ? { name: 'Blur', helper: false, complete: (params) => ({ r: 1, ...params }) } : undefined);
const withEffect = ok(addEffect(p, { clipId: 'm1', kind: 'blur', id: 'fx_1' }, blurOnly, env()));
const withCaptions = ok(addCaptionTrack(p, { id: 'k', name: 'English', language: 'en', captions: [{ id: 'c1', start: 1, end: 2, text: 'Hi' }] }, env()));
const withMarker = ok(addMarker(p, { time: 1, name: 'M' }, env()));
const markerId = withMarker.markers[0]!.id;

/** An operation with one argument left open for the hostile value. */
type Open = (value: never) => Project | EditError;

const hostileTimes: readonly [string, unknown, string][] = [
  ['NaN', Number.NaN, NOT_A_TIME],
  ['Infinity', Number.POSITIVE_INFINITY, NOT_A_TIME],
  ['-Infinity', Number.NEGATIVE_INFINITY, NOT_A_TIME],
  ['undefined', undefined, NOT_A_TIME],
  ['a text', '2', NOT_A_TIME],
  ['1e308', 1e308, OUTSIDE],
  ['-1e308', -1e308, OUTSIDE],
  ['a second past the reach', MAX_TIME + 1, OUTSIDE],
];

const timeArguments: readonly [string, Open][] = [
  ['cut: time', (v) => cut(p, { time: v }, env())],
  ['trim start: time', (v) => trimStart(p, { clipId: 'title', time: v }, env())],
  ['trim end: time', (v) => trimEnd(p, { clipId: 'title', time: v, ripple: true }, env())],
  ['trim to playhead: time', (v) => trimToPlayhead(p, { time: v, side: 'end' }, env())],
  ['roll: time', (v) => roll(p, { leftId: 'm1', rightId: 'm2', time: v }, env())],
  ['slip: delta', (v) => slip(p, { clipId: 'm2', delta: v }, env())],
  ['slide: delta', (v) => slide(p, { clipId: 'm2', delta: v }, env())],
  ['move: delta', (v) => move(p, { clipIds: ['title'], delta: v }, env())],
  ['insert media: time', (v) => insertMedia(p, { assetId: 'vid', time: v }, env())],
  ['overwrite media: time', (v) => overwriteMedia(p, { assetId: 'pic', trackId: 'Overlay', time: v }, env())],
  ['add media to a free track: time', (v) => addMediaToFreeTrack(p, { assetId: 'song', time: v }, env())],
  ['add text: time', (v) => addText(p, { time: v }, env())],
  ['add colour: time', (v) => addColour(p, { colour: '#102030', time: v }, env())],
  ['add shape: time', (v) => addShape(p, { time: v }, env())],
  ['add sticker: time', (v) => addSticker(p, { set: 'twemoji', stickerId: '1f600', time: v }, env())],
  ['add adjustment: time', (v) => addAdjustment(p, { time: v }, env())],
  ['freeze frame: time', (v) => freezeFrame(p, { clipId: 'm2', time: v }, env())],
  ['add keyframe: time', (v) => addKeyframe(p, { clipId: 'm2', param: 'opacity', time: v, value: 1 }, env())],
  ['remove keyframe: time', (v) => removeKeyframe(p, { clipId: 'm2', param: 'opacity', time: v }, env())],
  ['add marker: time', (v) => addMarker(p, { time: v }, env())],
];

const hostileLengths: readonly [string, unknown, Expected][] = [
  ['NaN', Number.NaN, NO_LENGTH],
  ['Infinity', Number.POSITIVE_INFINITY, NO_LENGTH],
  ['-Infinity', Number.NEGATIVE_INFINITY, NO_LENGTH],
  ['a text', '2', NO_LENGTH],
  ['1e308', 1e308, PAST_THE_END],
  ['undefined (the default length)', undefined, KEPT],
];

const lengthArguments: readonly [string, Open][] = [
  ['add text: duration', (v) => addText(p, { time: 1, duration: v }, env())],
  ['add colour: duration', (v) => addColour(p, { colour: '#102030', time: 1, duration: v }, env())],
  ['add shape: duration', (v) => addShape(p, { time: 1, duration: v }, env())],
  ['add sticker: duration', (v) => addSticker(p, { set: 'twemoji', stickerId: '1f600', time: 1, duration: v }, env())],
  ['add adjustment: duration', (v) => addAdjustment(p, { time: 1, duration: v }, env())],
  ['freeze frame: length', (v) => freezeFrame(p, { clipId: 'm2', time: 3, length: v }, env())],
  ['append media: still', (v) => appendMedia(p, { assetId: 'pic', still: v }, env())],
];

describe('a time or a distance in time that is not finite or out of reach', () => {
  const cases = timeArguments.flatMap(([op, call]) => hostileTimes.map(([value, v, message]) => [`${op} given ${value}`, () => call(v as never), message] as const));
  it.each(cases)('%s is refused', (_, call, message) => {
    const result = call();
    expect(result).toBeInstanceOf(EditError);
    expect((result as EditError).message).toBe(message);
  });
});

describe('a length that is not finite or out of reach', () => {
  const cases = lengthArguments.flatMap(([op, call]) => hostileLengths.map(([value, v, expected]) => [`${op} given ${value}`, () => call(v as never), expected] as const));
  it.each(cases)('%s', (_, call, expected) => answers(call(), expected));
});

/** The keyframe names a prototype answers to, and names the reader does not keep. */
const keyframeNames: readonly [string, Expected, Expected][] = [
  // name, adding a key, removing a key that is not there
  ['toString', KEPT, 'There is no keyframe there.'],
  ['valueOf', KEPT, 'There is no keyframe there.'],
  ['hasOwnProperty', KEPT, 'There is no keyframe there.'],
  ['constructor', NOT_ANIMATABLE, NOT_ANIMATABLE],
  ['__proto__', NOT_ANIMATABLE, NOT_ANIMATABLE],
  ['prototype', NOT_ANIMATABLE, NOT_ANIMATABLE],
  ['', NOT_ANIMATABLE, NOT_ANIMATABLE],
  ['two words', NOT_ANIMATABLE, NOT_ANIMATABLE],
  ['p'.repeat(81), NOT_ANIMATABLE, NOT_ANIMATABLE],
];

describe('keyframe names', () => {
  it.each(keyframeNames)('adding a key named %j', (name, adding) => answers(addKeyframe(p, { clipId: 'm2', param: name, time: 1, value: 0.5 }, env()), adding));
  it.each(keyframeNames)('removing a key named %j', (name, _, removing) => answers(removeKeyframe(p, { clipId: 'm2', param: name, time: 1 }, env()), removing));
  it.each([undefined, 7])('a name that is %s is refused', (name) => answers(addKeyframe(p, { clipId: 'm2', param: name as never, time: 1, value: 0.5 }, env()), NOT_ANIMATABLE));

  it('a key named after a prototype method is data: it is evaluated, removed and read back as a key', () => {
    const keyed = accepted(p, addKeyframe(p, { clipId: 'm2', param: 'toString', time: 1, value: 0.5 }, env()));
    expect(byId(keyed, 'm2')!.keyframes.toString).toEqual([{ t: 1, v: 0.5, ease: 'easeInOut' }]);
    expect(valueAt(byId(p, 'm2')!, 'toString', 1)).toBe(0);
    expect(valueAt(byId(keyed, 'm2')!, 'toString', 1)).toBe(0.5);
    const removed = accepted(keyed, removeKeyframe(keyed, { clipId: 'm2', param: 'toString', time: 1 }, env()));
    expect(Object.keys(byId(removed, 'm2')!.keyframes)).toEqual([]);
  });

  it('keys far apart on either side of 0 split into finite values', () => {
    let q = ok(addKeyframe(p, { clipId: 'm2', param: 'x', time: 0, value: -1e308, ease: 'linear' }, env()));
    q = ok(addKeyframe(q, { clipId: 'm2', param: 'x', time: 3, value: 1e308 }, env()));
    const after = accepted(q, cut(q, { time: 3.5 }, env()));
    const [first, second] = after.tracks.find((t) => t.id === 'Main')!.clips.slice(1, 3);
    expect(first!.keyframes.x!.at(-1)).toEqual({ t: 1.5, v: 0, ease: 'linear' });
    expect(second!.keyframes.x![0]).toEqual({ t: 0, v: 0, ease: 'linear' });
  });
});

/** Other values an operation cannot keep: the wrong type, a name from no list, a text past its length. */
const otherValues: readonly [string, () => Project | EditError, Expected][] = [
  ['a keyframe value of NaN', () => addKeyframe(p, { clipId: 'm2', param: 'x', time: 1, value: Number.NaN }, env()), NOT_A_NUMBER],
  ['a keyframe value of 1e308', () => addKeyframe(p, { clipId: 'm2', param: 'x', time: 1, value: 1e308 }, env()), KEPT],
  ['an easing from no list', () => addKeyframe(p, { clipId: 'm2', param: 'x', time: 1, value: 1, ease: 'toString' as never }, env()), 'That easing is not in this version of Mirvane.'],
  ['a clip start of NaN', () => changeClip(p, { clipId: 'title', fields: { start: Number.NaN } }, env()), NOT_A_NUMBER],
  ['a clip start of 1e308', () => changeClip(p, { clipId: 'title', fields: { start: 1e308 } }, env()), OUTSIDE],
  ['a clip duration of Infinity', () => changeClip(p, { clipId: 'title', fields: { duration: Number.POSITIVE_INFINITY } }, env()), NOT_A_NUMBER],
  ['a clip duration of 1e308', () => changeClip(p, { clipId: 'title', fields: { duration: 1e308 } }, env()), PAST_THE_END],
  ['a fade of -Infinity', () => changeClip(p, { clipId: 'title', fields: { fadeIn: Number.NEGATIVE_INFINITY } }, env()), NOT_A_NUMBER],
  ['a clip name that is not a text', () => changeClip(p, { clipId: 'title', fields: { name: 5 as never } }, env()), NOT_USABLE],
  ['a clip direction that is not a switch', () => setReverse(p, { clipId: 'm2', on: 'yes' as never }, env()), NOT_USABLE],
  ['a pitch switch that is not a switch', () => setSpeed(p, { clipId: 'm2', speed: 2, keepPitch: 1 as never }, env()), NOT_USABLE],
  ['a speed of NaN', () => setSpeed(p, { clipId: 'm2', speed: Number.NaN }, env()), 'Speed goes from 0.1x to 16x.'],
  ['a link of a clip to itself', () => changeClip(p, { clipId: 'title', fields: { linkedTo: 'title' } }, env()), 'A clip cannot move with itself.'],
  ['a transition of NaN seconds', () => setTransition(p, { clipId: 'm2', transition: { kind: 'fade', duration: Number.NaN } }, anyTransition, env()), 'A transition needs some length.'],
  ['a beat step of NaN', () => cutToBeat(p, { musicClipId: 'music', every: Number.NaN }, env()), NOT_A_NUMBER],
  ['an effect place of NaN', () => addEffect(p, { clipId: 'm1', kind: 'blur', index: Number.NaN }, blurOnly, env()), NOT_A_NUMBER],
  ['an effect id that is not a text', () => addEffect(p, { clipId: 'm1', kind: 'blur', id: 5 as never }, blurOnly, env()), NOT_USABLE],
  ['an effect switch that is not a switch', () => changeEffect(withEffect, { clipId: 'm1', effectId: 'fx_1', enabled: 'no' as never }, blurOnly, env()), NOT_USABLE],
  ['an effect moved to place Infinity', () => reorderEffect(withEffect, { clipId: 'm1', effectId: 'fx_1', index: Number.POSITIVE_INFINITY }, env()), NOT_A_NUMBER],
  ['a track kind from no list', () => addTrack(p, { kind: 'toString' as never }, env()), 'That kind of track is not in this version of Mirvane.'],
  ['media on a text track', () => addMediaToFreeTrack(p, { assetId: 'vid', kind: 'text' as never, time: 1 }, env()), 'That clip cannot go on a text track.'],
  ['a clip id already on the timeline', () => appendMedia(p, { assetId: 'vid', id: 'm1' }, env()), 'That clip is already on the timeline.'],
  ['a track gain of NaN', () => changeTrack(p, { trackId: 'Audio 1', fields: { gainDb: Number.NaN } }, env()), 'Gain goes from -60 to 24 dB.'],
  ['a track pan of Infinity', () => changeTrack(p, { trackId: 'Audio 1', fields: { pan: Number.POSITIVE_INFINITY } }, env()), 'Pan goes from left (-1) to right (1).'],
  ['a track name that is not a text', () => changeTrack(p, { trackId: 'Audio 1', fields: { name: 5 as never } }, env()), NOT_USABLE],
  ['a track switch that is not a switch', () => changeTrack(p, { trackId: 'Audio 1', fields: { muted: 'yes' as never } }, env()), NOT_USABLE],
  ['a track name of 5000 characters', () => changeTrack(p, { trackId: 'Audio 1', fields: { name: 'n'.repeat(5000) } }, env()), KEPT],
  ['a title text that is not a text', () => addText(p, { time: 1, text: 5 as never }, env()), NOT_USABLE],
  ['a sticker size of NaN', () => addSticker(p, { set: 'twemoji', stickerId: '1f600', time: 1, size: Number.NaN }, env()), NOT_A_NUMBER],
  ['a sticker animation from no list', () => addSticker(p, { set: 'twemoji', stickerId: '1f600', time: 1, animation: 'toString' as never }, env()), 'That animation is not in this version of Mirvane.'],
  ['a sticker without a set', () => addSticker(p, { set: undefined as never, stickerId: '1f600', time: 1 }, env()), 'That sticker is not there.'],
  ['a sticker name that is not a text', () => addSticker(p, { set: 'twemoji', stickerId: '1f600', time: 1, name: 5 as never }, env()), NOT_USABLE],
  ['a shape kind from no list', () => addShape(p, { kind: 'toString' as never, time: 1 }, env()), 'That shape is not in this version of Mirvane.'],
  ['a marker time of NaN', () => changeMarker(withMarker, { markerId, fields: { t: Number.NaN } }, env()), NOT_A_TIME],
  ['a marker time of 1e308', () => changeMarker(withMarker, { markerId, fields: { t: 1e308 } }, env()), OUTSIDE],
  ['a marker name that is not a text', () => addMarker(p, { time: 1, name: 5 as never }, env()), NOT_USABLE],
  ['a marker note of 5000 characters', () => changeMarker(withMarker, { markerId, fields: { note: 'n'.repeat(5000) } }, env()), KEPT],
  ['a marker flag that is not true', () => changeMarker(withMarker, { markerId, fields: { todo: false as never } }, env()), KEPT],
  ['a caption start of NaN', () => changeCaption(withCaptions, { trackId: 'k', captionId: 'c1', fields: { start: Number.NaN } }, env()), 'A caption must end after it starts.'],
  ['a caption end of 1e308', () => changeCaption(withCaptions, { trackId: 'k', captionId: 'c1', fields: { end: 1e308 } }, env()), PAST_THE_END],
  ['a caption text that is not a text', () => changeCaption(withCaptions, { trackId: 'k', captionId: 'c1', fields: { text: 5 as never } }, env()), NOT_USABLE],
  ['a caption place of NaN', () => changeCaptionTrack(withCaptions, { trackId: 'k', fields: { position: Number.NaN } }, env()), NOT_A_NUMBER],
  ['a caption list with a caption of no length', () => changeCaptionTrack(withCaptions, { trackId: 'k', fields: { captions: [{ id: 'c', start: 2, end: 2, text: 'x' }] } }, env()), 'A caption must end after it starts.'],
  ['a new caption track with a time of Infinity', () => addCaptionTrack(p, { name: 'E', language: 'en', captions: [{ id: 'c', start: 1, end: Number.POSITIVE_INFINITY, text: 'x' }] }, env()), 'A caption must end after it starts.'],
  ['a caption track name that is not a text', () => addCaptionTrack(p, { name: 5 as never, language: 'en', captions: [] }, env()), NOT_USABLE],
  ['a media duration of NaN', () => changeAsset(p, { assetId: 'vid', fields: { duration: Number.NaN } }, env()), NOT_A_NUMBER],
  ['a media duration of 1e308', () => changeAsset(p, { assetId: 'vid', fields: { duration: 1e308 } }, env()), NOT_USABLE],
  ['a media label from no list', () => changeAsset(p, { assetId: 'vid', fields: { label: 'pink' as never } }, env()), NOT_USABLE],
  ['a media note of 5000 characters', () => changeAsset(p, { assetId: 'vid', fields: { note: 'n'.repeat(5000) } }, env()), KEPT],
  ['beats with a tempo of Infinity', () => changeAsset(p, { assetId: 'song', fields: { beats: { bpm: Number.POSITIVE_INFINITY, beats: [1], downbeats: [], confidence: 1 } } }, env()), 'Those beats are not usable.'],
  ['beats past the reach', () => changeAsset(p, { assetId: 'song', fields: { beats: { bpm: 90, beats: [1e308], downbeats: [], confidence: 1 } } }, env()), 'Those beats are not usable.'],
  ['new media without a path', () => addAssets(p, { assets: [{ id: 'new' } as never] }, env()), 'Media 1 is damaged.'],
  ['new media lasting 1e308 seconds', () => addAssets(p, { assets: [{ id: 'new', kind: 'video', path: '/m/new.mp4', duration: 1e308, size: Number.NaN } as never] }, env()), KEPT],
  ['a media label named after a prototype method', () => setAssetLabel(p, { assetIds: ['vid'], label: 'toString' as never }, env()), 'That label is not in this version of Mirvane.'],
  ['a bin name that is not a text', () => addBin(p, { name: 5 as never }, env()), 'A bin needs a name.'],
  ['a bin name of 5000 characters', () => addBin(p, { name: 'b'.repeat(5000) }, env()), KEPT],
];

describe('other values an edit cannot keep as given', () => {
  it.each(otherValues)('%s', (_, call, expected) => answers(call(), expected));

  it('long texts are cut as the reader cuts them, and media is held within reach', () => {
    expect(ok(changeMarker(withMarker, { markerId, fields: { note: 'n'.repeat(5000) } }, env())).markers[0]!.note).toHaveLength(2000);
    expect(ok(changeAsset(p, { assetId: 'vid', fields: { note: 'n'.repeat(5000) } }, env())).assets[0]!.note).toHaveLength(500);
    expect(ok(addBin(p, { name: 'b'.repeat(5000) }, env())).bins![0]!.name).toHaveLength(120);
    const added = ok(addAssets(p, { assets: [{ id: 'new', kind: 'video', path: '/m/new.mp4', duration: 1e308, size: Number.NaN } as never] }, env()));
    expect(added.assets.at(-1)).toMatchObject({ id: 'new', name: 'new.mp4', duration: MAX_TIME, size: 0 });
  });

  it('a field every clip has, given as undefined, stays as it was', () => {
    expect(changeClip(p, { clipId: 'title', fields: { name: undefined, duration: undefined, transform: undefined, keyframes: undefined } }, env())).toBe(p);
  });
});

describe('the last second a project may use', () => {
  it('refuses an edit whose result would end past it', () => {
    const far = MAX_TIME - 2;
    const q = ok(addText(p, { time: far, duration: 1 }, env()));
    const late = q.tracks.flatMap((t) => t.clips).find((c) => c.start === far)!;
    answers(move(q, { clipIds: [late.id], delta: 1.5 }, env()), PAST_THE_END);
    answers(trimEnd(q, { clipId: late.id, time: MAX_TIME + 0.5 }, env()), OUTSIDE);
    answers(addText(q, { time: far + 1.5, duration: 1 }, env()), PAST_THE_END);
    answers(insertMedia(p, { assetId: 'vid', time: MAX_TIME - 1 }, env()), PAST_THE_END);
    answers(move(q, { clipIds: [late.id], delta: 1 }, env()), KEPT);
  });
});

describe('followers that would land on another clip', () => {
  const title = (id: string, start: number, duration: number) => clip({ id, start, duration, text: { text: id, style: sample().tracks[0]!.clips[0]!.text!.style, animIn: 'none', animOut: 'none', animInDuration: 0.3, animOutDuration: 0.3 } });
  const main = () =>
    track('Main', 'video', [clip({ id: 'm1', start: 0, duration: 2, assetId: 'vid', in: 0, out: 2 }), clip({ id: 'm2', start: 2, duration: 3, assetId: 'vid', in: 3, out: 6 }), clip({ id: 'm3', start: 5, duration: 1, assetId: 'mute', in: 1, out: 2 })], {
      main: true,
    });

  it('a title pulled back by a trim of the main track stops at the end of the title before it', () => {
    const q = deepFreeze(sample({ tracks: [track('Titles', 'text', [title('a', 2, 3), title('b', 5, 1)]), main()] }));
    const after = accepted(q, trimEnd(q, { clipId: 'm2', time: 4 }, env()));
    expect(byId(after, 'm3')!.start).toBe(4);
    expect([byId(after, 'a')!.start, byId(after, 'b')!.start]).toEqual([2, 5]);
  });

  it('a title pushed on by an insert stops at the start of a title that stays', () => {
    const q = deepFreeze(sample({ tracks: [track('Titles', 'text', [title('a', 5, 1), title('z', 6.5, 1)]), main()] }));
    const after = accepted(q, insertMedia(q, { assetId: 'vid', time: 5, out: 2 }, env()));
    expect(byId(after, 'm3')!.start).toBe(7);
    expect([byId(after, 'a')!.start, byId(after, 'z')!.start]).toEqual([5.5, 6.5]);
  });

  it('titles moving together keep their spacing when there is room', () => {
    const q = deepFreeze(sample({ tracks: [track('Titles', 'text', [title('a', 2.5, 1), title('b', 5, 1)]), main()] }));
    const after = accepted(q, deleteClips(q, { clipIds: ['m1'] }, env()));
    expect([byId(after, 'a')!.start, byId(after, 'b')!.start]).toEqual([0.5, 3]);
  });

  it('followers pulled towards each other stop where they meet, in their order', () => {
    const q = deepFreeze(sample({ tracks: [track('Titles', 'text', [title('b', 0.5, 1), title('a', 5, 1)]), main()] }));
    const moved = accepted(q, move(q, { clipIds: ['m3'], delta: -5 }, env()));
    expect(moved.tracks.find((t) => t.id === 'Main')!.clips.map((c) => c.id)).toEqual(['m3', 'm1', 'm2']);
    expect([byId(moved, 'b')!.start, byId(moved, 'a')!.start]).toEqual([0.5, 1.5]);
  });

  it('a track read with clips over each other is pulled apart by the next edit', () => {
    const q = deepFreeze(sample({ tracks: [track('Titles', 'text', [title('a', 1, 2), title('b', 2, 1)]), main()] }));
    const after = accepted(q, setReverse(q, { clipId: 'm3', on: true }, env()));
    expect([byId(after, 'a')!.start, byId(after, 'b')!.start]).toEqual([1, 3]);
  });
});

function answers(result: Project | EditError, expected: Expected): void {
  if (expected === KEPT) {
    expect(result).not.toBeInstanceOf(EditError);
    accepted(p, result);
    return;
  }
  expect(result).toBeInstanceOf(EditError);
  expect((result as EditError).message).toBe(expected);
}

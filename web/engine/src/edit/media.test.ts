import { describe, expect, it } from 'vitest';
import { EditError } from '../project/errors';
import type { Project } from '../project/types';
import { accepted, byId, clip, clipsOf, deepFreeze, env, sample, track, unchangedIdentities } from '../testing/fixtures';
import { addAdjustment, addColour, addShape, addSticker, addText } from './graphics';
import { addMediaToFreeTrack, appendMedia, insertMedia, overwriteMedia } from './media';

function locked(p: Project, trackId: string): Project {
  return deepFreeze({ ...p, tracks: p.tracks.map((t) => (t.id === trackId ? { ...t, locked: true } : t)) });
}

describe('refusals when putting media and graphics on the timeline', () => {
  const p = sample();
  it.each<[string, () => unknown, string]>([
    ['appending a sound', () => appendMedia(p, { assetId: 'song' }, env()), 'Sound goes on an audio track.'],
    ['appending unknown media', () => appendMedia(p, { assetId: 'nope' }, env()), 'That media is not in the project.'],
    ['appending to a locked main track', () => appendMedia(locked(p, 'Main'), { assetId: 'vid' }, env()), 'Main is locked.'],
    ['a range past the media', () => appendMedia(p, { assetId: 'vid', in: 5, out: 11 }, env()), 'Pick a range inside the media.'],
    ['a range shorter than a frame', () => appendMedia(p, { assetId: 'vid', in: 5, out: 5.01 }, env()), 'Pick a range inside the media.'],
    ['a range starting before the media', () => appendMedia(p, { assetId: 'vid', in: -1 }, env()), 'Pick a range inside the media.'],
    ['a sound on a picture track', () => insertMedia(p, { assetId: 'song', time: 0, trackId: 'Overlay' }, env()), 'That clip cannot go on Overlay.'],
    ['a picture on a sound track', () => overwriteMedia(p, { assetId: 'pic', time: 0, trackId: 'Audio 1' }, env()), 'That clip cannot go on Audio 1.'],
    ['inserting on an unknown track', () => insertMedia(p, { assetId: 'vid', time: 0, trackId: 'gone' }, env()), 'That track is not there any more.'],
    ['a sound to a free picture track', () => addMediaToFreeTrack(p, { assetId: 'song', kind: 'video', time: 0 }, env()), 'Sound goes on an audio track.'],
    ['the sound of silent video', () => addMediaToFreeTrack(p, { assetId: 'mute', kind: 'audio', time: 0 }, env()), 'This clip has no sound.'],
    ['the sound of a picture', () => addMediaToFreeTrack(p, { assetId: 'pic', kind: 'audio', time: 0 }, env()), 'A picture has no sound.'],
    ['a title on a video track', () => addText(p, { time: 0, trackId: 'Overlay' }, env()), 'That clip cannot go on Overlay.'],
    ['a colour that is not hex', () => addColour(p, { colour: 'red', time: 0 }, env()), 'Colours look like #38BDF8.'],
    ['a colour on the sound track', () => addColour(p, { colour: '#FF0000', time: 0, trackId: 'Audio 1' }, env()), 'That clip cannot go on Audio 1.'],
    ['a shape without a size', () => addShape(p, { kind: 'star', shape: { width: -1 }, time: 0 }, env()), 'A shape needs a size.'],
    ['a shape on the main track', () => addShape(p, { time: 0, trackId: 'Main' }, env()), 'Graphics go on a track above the main track.'],
    ['an adjustment on a sound track', () => addAdjustment(p, { time: 0, trackId: 'Audio 1' }, env()), 'Graphics go on a video track.'],
    ['a sticker id with a slash', () => addSticker(p, { set: 'twemoji', stickerId: '1f600/x', time: 0 }, env()), 'That sticker is not there.'],
    ['a sticker id with a dot', () => addSticker(p, { set: 'twemoji', stickerId: '1f600.svg', time: 0 }, env()), 'That sticker is not there.'],
    ['a sticker set with a dot', () => addSticker(p, { set: '..', stickerId: '1f600', time: 0 }, env()), 'That sticker is not there.'],
  ])('%s', (_, op, message) => {
    const result = op();
    expect(result).toBeInstanceOf(EditError);
    expect((result as EditError).message).toBe(message);
  });
});

describe('putting media on the timeline', () => {
  it('inserting at 7 s into a main track that ends at 5 s adds a 2 s gap first', () => {
    const p = sample({ tracks: [track('Main', 'video', [clip({ id: 'a', start: 0, duration: 5, assetId: 'vid', in: 0, out: 5 })], { main: true })] });
    const after = accepted(p, insertMedia(p, { assetId: 'vid', time: 7 }, env()));
    const main = clipsOf(after, 'Main');
    expect(main.map((c) => [c.name, c.start, c.duration])).toEqual([
      ['', 0, 5],
      ['Gap', 5, 2],
      ['vid', 7, 10],
    ]);
    expect(main[0]).toBe(p.tracks[0]!.clips[0]);
  });

  it('inserting inside a main clip splits it and pushes later clips and their titles', () => {
    const p = sample();
    const after = accepted(p, insertMedia(p, { assetId: 'vid', time: 1, out: 1 }, env()));
    const main = clipsOf(after, 'Main');
    expect(main.map((c) => [c.start, c.duration, c.in, c.out])).toEqual([
      [0, 1, 0, 1],
      [1, 1, 0, 1],
      [2, 1, 1, 2],
      [3, 3, 3, 6],
      [6, 1, 1, 2],
    ]);
    expect(byId(after, 'title')!.start).toBe(3.5);
    expect(byId(after, 'ov')!.start).toBe(6.5);
    expect(byId(after, 'music')).toBe(byId(p, 'music'));
    expect(unchangedIdentities(p, after).tracks).toEqual(['Audio 1']);
  });

  it('appends after the last main clip with the whole media and keeps every other record', () => {
    const p = sample();
    const after = accepted(p, appendMedia(p, { assetId: 'pic', still: 2.01 }, env()));
    const last = clipsOf(after, 'Main').at(-1)!;
    expect([last.start, last.duration, last.in, last.out, last.assetId]).toEqual([6, 2, 0, 2, 'pic']);
    expect(unchangedIdentities(p, after).clips.sort()).toEqual(['m1', 'm2', 'm3', 'music', 'ov', 'title']);
    expect(after.modified).not.toBe(p.modified);
  });

  it('overwrites what lies under the new clip on another track', () => {
    const p = sample();
    const after = accepted(p, overwriteMedia(p, { assetId: 'song', trackId: 'Audio 1', time: 2, in: 0, out: 1 }, env()));
    expect(clipsOf(after, 'Audio 1').map((c) => [c.start, c.duration, c.in, c.out])).toEqual([
      [0, 2, 0, 2],
      [2, 1, 0, 1],
      [3, 3, 3, 6],
    ]);
  });

  it('adds to the first free track of the kind, or a new one', () => {
    const p = sample();
    const onFree = accepted(p, addMediaToFreeTrack(p, { assetId: 'pic', time: 0 }, env()));
    expect(clipsOf(onFree, 'Overlay')).toHaveLength(2);
    const busy = accepted(p, addMediaToFreeTrack(p, { assetId: 'vid', kind: 'audio', time: 1 }, env()));
    expect(busy.tracks.map((t) => t.name)).toEqual(['Titles', 'Overlay', 'Main', 'Audio 1', 'Audio 2']);
  });

  it('a new title track for a busy place goes just above the main track', () => {
    const p = sample();
    const after = accepted(p, addText(p, { time: 0 }, env()));
    expect(after.tracks.map((t) => t.name)).toEqual(['Titles', 'Overlay', 'Text 2', 'Main', 'Audio 1']);
  });

  it('a picture lasts five seconds unless told otherwise', () => {
    const p = sample();
    const after = accepted(p, addMediaToFreeTrack(p, { assetId: 'pic', time: 10 }, env()));
    expect(clipsOf(after, 'Overlay').at(-1)).toMatchObject({ start: 10, duration: 5, in: 0, out: 5 });
  });
});

describe('graphics', () => {
  it('adds a title with the default style under the given one on a free text track', () => {
    const p = sample();
    const after = accepted(p, addText(p, { time: 5, style: { size: 90 } }, env()));
    const title = clipsOf(after, 'Titles')[1]!;
    expect(title).toMatchObject({ name: 'Text', start: 5, duration: 3, text: { text: 'Your text', animIn: 'fade', animOut: 'fade', animInDuration: 0.3 } });
    expect(title.text!.style).toMatchObject({ size: 90, font: 'Inter', colour: '#FFFFFF' });
  });

  it('puts a sticker with an animation and a shape with its kind defaults on free video tracks', () => {
    const p = sample();
    const a = accepted(p, addSticker(p, { set: 'twemoji', stickerId: '1f600', animation: 'spin', time: 0, size: 2 }, env()));
    expect(clipsOf(a, 'Overlay')[0]!.sticker).toEqual({ set: 'twemoji', id: '1f600', size: 8, animated: true, animation: 'spin' });
    const b = accepted(p, addShape(p, { kind: 'speech', time: 0 }, env()));
    expect(clipsOf(b, 'Overlay')[0]!.shape).toMatchObject({ kind: 'speech', width: 640, height: 400, cornerRadius: 60, tail: { x: 0.25, y: 1.25 } });
    const line = accepted(p, addShape(p, { kind: 'line', time: 0 }, env()));
    expect(clipsOf(line, 'Overlay')[0]!.shape!.fill).toBeUndefined();
  });

  it('a colour on the main track is inserted', () => {
    const p = sample();
    const after = accepted(p, addColour(p, { colour: '#38BDF8', time: 2, duration: 1, trackId: 'Main' }, env()));
    expect(clipsOf(after, 'Main').map((c) => c.start)).toEqual([0, 2, 3, 6]);
    expect(clipsOf(after, 'Main')[1]!.colour).toBe('#38BDF8');
  });
});

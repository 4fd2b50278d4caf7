import { describe, expect, it } from 'vitest';
import { EditError } from '../project/errors';
import { accepted, byId, clip, clipsOf, env, sample, track, unchangedIdentities } from '../testing/fixtures';
import { cut, roll, slide, slip, trimEnd, trimStart, trimToPlayhead } from './trim';

function refused(result: unknown): string {
  expect(result).toBeInstanceOf(EditError);
  return (result as EditError).message;
}

describe('refusals of cuts and trims', () => {
  const p = sample();
  it.each<[string, () => unknown, string]>([
    ['a cut less than a frame from every edge', () => cut(p, { time: 0.01 }, env()), 'There is nothing to cut here.'],
    ['a cut of a named clip away from it', () => cut(p, { time: 0.5, clipIds: ['m3'] }, env()), 'Move the playhead onto the clip to cut it.'],
    ['a cut of a clip that is gone', () => cut(p, { time: 0.5, clipIds: ['gone'] }, env()), 'That clip is not on the timeline any more.'],
    ['a roll of clips apart', () => roll(p, { leftId: 'm1', rightId: 'm3', time: 1 }, env()), 'Those clips are not side by side.'],
    ['a roll across tracks', () => roll(p, { leftId: 'm1', rightId: 'music', time: 1 }, env()), 'Those clips are not side by side.'],
    ['a slip of a picture', () => slip(p, { clipId: 'ov', delta: 1 }, env()), 'Only video and audio clips can slip.'],
    ['a slide of the first clip', () => slide(p, { clipId: 'm1', delta: 1 }, env()), 'Slide needs a clip touching each side.'],
    ['a trim with nothing under the playhead', () => trimToPlayhead(p, { time: 50, side: 'end' }, env()), 'There is nothing to trim here.'],
  ])('%s', (_, op, message) => {
    expect(refused(op())).toBe(message);
  });
});

describe('cutting', () => {
  it('splits every clip under the playhead and keeps the media ranges continuous', () => {
    const p = sample();
    const after = accepted(p, cut(p, { time: 4 }, env()));
    const main = clipsOf(after, 'Main');
    expect(main.map((c) => [c.start, c.duration, c.in, c.out])).toEqual([
      [0, 2, 0, 2],
      [2, 2, 3, 5],
      [4, 1, 5, 6],
      [5, 1, 1, 2],
    ]);
    expect(clipsOf(after, 'Audio 1').map((c) => [c.start, c.duration, c.in, c.out])).toEqual([
      [0, 4, 0, 4],
      [4, 2, 4, 6],
    ]);
    expect(byId(after, 'title')).toBe(byId(p, 'title'));
    expect(unchangedIdentities(p, after).tracks).toEqual(['Titles', 'Overlay']);
  });

  it('splits keyframes so the animation stays where it was', () => {
    const p = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'a', start: 0, duration: 2, assetId: 'vid', in: 0, out: 2, keyframes: { opacity: [{ t: 0, v: 0, ease: 'linear' }, { t: 2, v: 1, ease: 'linear' }] } })], {
          main: true,
        }),
      ],
    });
    const after = accepted(p, cut(p, { time: 1 }, env()));
    const [a, b] = clipsOf(after, 'Main');
    expect(a!.keyframes.opacity).toEqual([{ t: 0, v: 0, ease: 'linear' }, { t: 1, v: 0.5, ease: 'linear' }]);
    expect(b!.keyframes.opacity).toEqual([{ t: 0, v: 0.5, ease: 'linear' }, { t: 1, v: 1, ease: 'linear' }]);
  });

  it('gives a title\'s entrance and fades to its first part and its exit to the last, so it does not blink at the cut', () => {
    const p = sample();
    const title = byId(p, 'title')!;
    const at = title.start + title.duration / 2;
    const animated = { ...title, fadeIn: 0.3, fadeOut: 0.3, text: { ...title.text!, animIn: 'fade' as const, animInDuration: 0.5, animOut: 'fade' as const, animOutDuration: 0.5 } };
    const q = { ...p, tracks: p.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => (c.id === 'title' ? animated : c)) })) };
    const after = accepted(q, cut(q, { time: at }, env()));
    const parts = after.tracks.flatMap((t) => t.clips).filter((c) => c.text?.text === title.text!.text).sort((a, b) => a.start - b.start);
    expect(parts.map((c) => [c.fadeIn, c.fadeOut, c.text!.animIn, c.text!.animInDuration, c.text!.animOut, c.text!.animOutDuration])).toEqual([
      [0.3, 0, 'fade', 0.5, 'none', 0],
      [0, 0.3, 'none', 0, 'fade', 0.5],
    ]);
  });

  it('cuts a detached sound through its link when both are cut', () => {
    const p = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'pic', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4, audioDetached: true })], { main: true }),
        track('A', 'audio', [clip({ id: 'snd', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4, linkedTo: 'pic' })]),
      ],
    });
    const after = accepted(p, cut(p, { time: 1, clipIds: ['pic', 'snd'] }, env()));
    const [p1, p2] = clipsOf(after, 'Main');
    const [s1, s2] = clipsOf(after, 'A');
    expect([s1!.linkedTo, s2!.linkedTo]).toEqual([p1!.id, p2!.id]);
    expect([s2!.start, s2!.in]).toEqual([1, 1]);
  });
});

describe('trimming', () => {
  it('trimming a main clip head keeps the spine packed and moves later titles back', () => {
    const p = sample();
    const after = accepted(p, trimStart(p, { clipId: 'm2', time: 3 }, env()));
    expect(clipsOf(after, 'Main').map((c) => [c.start, c.duration, c.in, c.out])).toEqual([
      [0, 2, 0, 2],
      [2, 2, 4, 6],
      [4, 1, 1, 2],
    ]);
    expect(byId(after, 'ov')!.start).toBe(4.5);
  });

  it('a head trim never reveals media that is not there', () => {
    const p = sample();
    const after = accepted(p, trimStart(p, { clipId: 'm1', time: -5 }, env()));
    expect(byId(after, 'm1')).toBe(byId(p, 'm1'));
    expect(after).toBe(p);
  });

  it('trimming the end of a clip off the main track without ripple stops at the next clip', () => {
    const p = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'm', start: 0, duration: 10, assetId: 'vid', in: 0, out: 10 })], { main: true }),
        track('V', 'video', [clip({ id: 'a', start: 0, duration: 1, assetId: 'vid', in: 0, out: 1 }), clip({ id: 'b', start: 3, duration: 1, assetId: 'vid', in: 0, out: 1 })]),
      ],
    });
    const after = accepted(p, trimEnd(p, { clipId: 'a', time: 8 }, env()));
    expect(byId(after, 'a')).toMatchObject({ duration: 3, out: 3 });
    const rippled = accepted(p, trimEnd(p, { clipId: 'a', time: 2 }, env()));
    expect([byId(rippled, 'a')!.duration, byId(rippled, 'b')!.start]).toEqual([2, 3]);
    const withRipple = accepted(p, trimEnd(p, { clipId: 'a', time: 2, ripple: true }, env()));
    expect(byId(withRipple, 'b')!.start).toBe(4);
  });

  it('a head trim off the main track without ripple leaves the clip in place', () => {
    const p = sample();
    const after = accepted(p, trimStart(p, { clipId: 'music', time: 1 }, env()));
    expect(byId(after, 'music')).toMatchObject({ start: 1, duration: 5, in: 1, out: 6 });
  });

  it('trims the clip under the playhead, preferring one that is not sound', () => {
    const p = sample();
    const after = accepted(p, trimToPlayhead(p, { time: 4, side: 'end' }, env()));
    expect(clipsOf(after, 'Main').map((c) => c.duration)).toEqual([2, 2, 1]);
    expect(byId(after, 'music')).toBe(byId(p, 'music'));
  });
});

describe('roll, slip and slide', () => {
  it('rolls the shared edit within both clips', () => {
    const p = sample();
    const after = accepted(p, roll(p, { leftId: 'm1', rightId: 'm2', time: 3 }, env()));
    expect(clipsOf(after, 'Main').map((c) => [c.start, c.duration, c.in, c.out])).toEqual([
      [0, 3, 0, 3],
      [3, 2, 4, 6],
      [5, 1, 1, 2],
    ]);
  });

  it('slips within the media', () => {
    const p = sample();
    const after = accepted(p, slip(p, { clipId: 'm2', delta: 100 }, env()));
    expect(byId(after, 'm2')).toMatchObject({ start: 2, duration: 3, in: 7, out: 10 });
  });

  it('slides a clip between its neighbours', () => {
    const p = sample();
    const after = accepted(p, slide(p, { clipId: 'm2', delta: -1 }, env()));
    expect(clipsOf(after, 'Main').map((c) => [c.start, c.duration, c.in, c.out])).toEqual([
      [0, 1, 0, 1],
      [1, 3, 3, 6],
      [4, 2, 0, 2],
    ]);
  });
});

import { describe, expect, it } from 'vitest';
import { EditError } from '../project/errors';
import type { Project } from '../project/types';
import { accepted, byId, clip, clipsOf, deepFreeze, env, sample, track } from '../testing/fixtures';
import { changeClip, detachSound, freezeFrame, setReverse, setSpeed, setTransition, type ClipFields } from './clip';

const anyTransition = (): boolean => true;

function refused(result: unknown): string {
  expect(result).toBeInstanceOf(EditError);
  return (result as EditError).message;
}

describe('refusals of clip changes', () => {
  const p = sample();
  it.each<[string, () => unknown, string]>([
    ['a speed of NaN', () => changeClip(p, { clipId: 'm1', fields: { speed: Number.NaN } }, env()), 'That value is not a number.'],
    ['a speed of 20', () => changeClip(p, { clipId: 'm1', fields: { speed: 20 } }, env()), 'Speed goes from 0.1x to 16x.'],
    ['a volume of 5', () => changeClip(p, { clipId: 'm1', fields: { volume: 5 } }, env()), 'Volume goes from 0 to 4.'],
    ['a pan of 2', () => changeClip(p, { clipId: 'm1', fields: { pan: 2 } }, env()), 'Pan goes from left (-1) to right (1).'],
    ['a negative fade', () => changeClip(p, { clipId: 'm1', fields: { fadeOut: -1 } }, env()), 'A fade cannot be negative.'],
    ['a zero duration', () => changeClip(p, { clipId: 'm1', fields: { duration: 0 } }, env()), 'A clip needs some length.'],
    ['a negative in', () => changeClip(p, { clipId: 'm1', fields: { in: -1 } }, env()), 'A clip cannot start before its media does.'],
    ['a new id', () => changeClip(p, { clipId: 'm1', fields: { id: 'x' } }, env()), 'A clip keeps its id.'],
    ['a new asset', () => changeClip(p, { clipId: 'm1', fields: { assetId: 'mute' } }, env()), 'Use replace media to change what a clip plays.'],
    ['an out past the media', () => changeClip(p, { clipId: 'm1', fields: { out: 12 } }, env()), 'That is outside the media.'],
    ['a colour with filter text', () => changeClip(p, { clipId: 'm1', fields: { colour: 'red:x' } }, env()), 'Colours look like #38BDF8.'],
    ['a speed on a picture', () => setSpeed(p, { clipId: 'ov', speed: 2 }, env()), 'Speed only applies to video and audio clips.'],
    ['a speed below the range', () => setSpeed(p, { clipId: 'm1', speed: 0.01 }, env()), 'Speed goes from 0.1x to 16x.'],
    ['a freeze of a picture', () => freezeFrame(p, { clipId: 'ov', time: 5.5 }, env()), 'A freeze frame needs a video clip.'],
    ['a freeze away from the clip', () => freezeFrame(p, { clipId: 'm1', time: 4 }, env()), 'Put the playhead on the clip first.'],
    ['detaching from a sound', () => detachSound(p, { clipId: 'music' }, env()), 'Only a video clip has sound to detach.'],
    ['detaching from silent video', () => detachSound(p, { clipId: 'm3' }, env()), 'This clip has no sound.'],
    ['a transition off the main track', () => setTransition(p, { clipId: 'ov', transition: { kind: 'fade', duration: 1 } }, anyTransition, env()), 'Transitions go between clips on the main track.'],
    ['a transition on the first clip', () => setTransition(p, { clipId: 'm1', transition: { kind: 'fade', duration: 1 } }, anyTransition, env()), 'A transition needs a clip on each side.'],
    ['a transition of no length', () => setTransition(p, { clipId: 'm2', transition: { kind: 'fade', duration: 0 } }, anyTransition, env()), 'A transition needs some length.'],
    ['an unknown transition', () => setTransition(p, { clipId: 'm2', transition: { kind: 'nope', duration: 1 } }, (k) => k === 'fade', env()), 'That transition is not in this version of Mirvane.'],
    ['a transition id with filter text', () => setTransition(p, { clipId: 'm2', transition: { kind: 'fade,x', duration: 1 } }, anyTransition, env()), 'That transition is not in this version of Mirvane.'],
  ])('%s', (_, op, message) => {
    expect(refused(op())).toBe(message);
  });

  it('refuses growing a clip off the main track into the next one', () => {
    const q = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'm', start: 0, duration: 10, assetId: 'vid', in: 0, out: 10 })], { main: true }),
        track('V', 'video', [clip({ id: 'a', start: 0, duration: 1, colour: '#000000' }), clip({ id: 'b', start: 2, duration: 1, colour: '#000000' })]),
      ],
    });
    expect(refused(changeClip(q, { clipId: 'a', fields: { duration: 3 } }, env()))).toBe('There is not enough room. Move or trim the next clip first.');
  });
});

describe('changing clips', () => {
  it('changing speed from 1 to 2 halves the duration and the keyframe times', () => {
    const p = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'a', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4, keyframes: { scale: [{ t: 0, v: 1, ease: 'linear' }, { t: 4, v: 2, ease: 'linear' }] } })], {
          main: true,
        }),
      ],
    });
    const after = accepted(p, setSpeed(p, { clipId: 'a', speed: 2 }, env()));
    expect(byId(after, 'a')).toMatchObject({ duration: 2, in: 0, out: 4, speed: 2 });
    expect(byId(after, 'a')!.keyframes.scale!.map((k) => k.t)).toEqual([0, 2]);
  });

  it('a slower clip is held inside its media', () => {
    const p = sample();
    const after = accepted(p, setSpeed(p, { clipId: 'm2', speed: 0.5 }, env()));
    expect(byId(after, 'm2')).toMatchObject({ duration: 6, in: 3, out: 6 });
  });

  it('a new start is a move and other fields are laid over', () => {
    const p = sample();
    const after = accepted(p, changeClip(p, { clipId: 'ov', fields: { start: 7, name: 'Logo', label: undefined } }, env()));
    expect(byId(after, 'ov')).toMatchObject({ start: 7, name: 'Logo' });
  });

  it('checks nested records laid over a clip like those of a project file', () => {
    const p = sample();
    const fields = {
      effects: [{ id: 'fx_1', kind: "blur'[x]", params: {} }, { id: 'fx_2', kind: 'blur', params: { r: 2, t: 'a;b' } }],
      transform: { x: Number.NaN, opacity: 3 },
      transitionIn: { kind: 'fade', duration: Number.POSITIVE_INFINITY },
      mystery: 1,
    } as unknown as ClipFields;
    const after = accepted(p, changeClip(p, { clipId: 'm2', fields }, env()));
    const c = byId(after, 'm2')!;
    expect(c.effects).toEqual([{ id: 'fx_2', kind: 'blur', params: { r: 2 }, enabled: true }]);
    expect([c.transform.x, c.transform.opacity, c.transitionIn, 'mystery' in c]).toEqual([0, 1, undefined, false]);
  });

  it('a change to the same values returns the same project', () => {
    const p = sample();
    expect(changeClip(p, { clipId: 'm1', fields: { volume: 1 } }, env())).toBe(p);
    expect(setReverse(p, { clipId: 'm1', on: false }, env())).toBe(p);
  });

  it('fades are held to the clip', () => {
    const p = sample();
    const after = accepted(p, changeClip(p, { clipId: 'm1', fields: { fadeIn: 1.5, fadeOut: 1 } }, env()));
    expect(byId(after, 'm1')).toMatchObject({ fadeIn: 1.5, fadeOut: 0.5 });
  });
});

describe('transitions', () => {
  function pair(a: number, b: number, fps = { num: 30, den: 1 }): Project {
    const base = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'a', start: 0, duration: a, assetId: 'vid', in: 0, out: a }), clip({ id: 'b', start: a, duration: b, assetId: 'vid', in: 0, out: b })], { main: true }),
      ],
    });
    return deepFreeze({ ...base, settings: { ...base.settings, fps } });
  }

  it('a transition of 2 s between clips of 1 s and 3 s becomes 0.5 s', () => {
    const p = pair(1, 3);
    const after = accepted(p, setTransition(p, { clipId: 'b', transition: { kind: 'fade', duration: 2 } }, anyTransition, env()));
    expect(byId(after, 'b')!.transitionIn).toEqual({ kind: 'fade', duration: 0.5 });
    const removed = accepted(after, setTransition(after, { clipId: 'b' }, anyTransition, env()));
    expect(byId(removed, 'b')!.transitionIn).toBeUndefined();
  });

  it('between clips of one frame each it is refused', () => {
    const p = pair(1 / 30, 1 / 30);
    expect(refused(setTransition(p, { clipId: 'b', transition: { kind: 'fade', duration: 1 } }, anyTransition, env()))).toBe('These clips are too short for a transition.');
  });
});

describe('freeze frames and detached sound', () => {
  it('a freeze in the middle splits the clip and goes after the first part', () => {
    const p = sample();
    const after = accepted(p, freezeFrame(p, { clipId: 'm2', time: 3, length: 1 }, env()));
    const main = clipsOf(after, 'Main');
    expect(main.map((c) => [c.name, c.start, c.duration, c.in, c.out])).toEqual([
      ['', 0, 2, 0, 2],
      ['', 2, 1, 3, 4],
      ['Freeze frame', 3, 1, 4, 4],
      ['', 4, 2, 4, 6],
      ['', 6, 1, 1, 2],
    ]);
    expect(main[2]!.freeze).toBe(true);
  });

  it('a freeze at the first frame goes before the clip and takes its transition', () => {
    const p0 = sample();
    const p = accepted(p0, setTransition(p0, { clipId: 'm2', transition: { kind: 'fade', duration: 0.5 } }, anyTransition, env()));
    const after = accepted(p, freezeFrame(p, { clipId: 'm2', time: 2 }, env()));
    const main = clipsOf(after, 'Main');
    expect(main[1]).toMatchObject({ name: 'Freeze frame', start: 2, duration: 2, in: 3, transitionIn: { kind: 'fade', duration: 0.5 } });
    expect(main[2]!.transitionIn).toBeUndefined();
  });

  it('detaching sound makes a linked sound clip that moves with the picture', () => {
    const p = sample();
    const after = accepted(p, detachSound(p, { clipId: 'm2' }, env()));
    const sound = after.tracks.find((t) => t.name === 'Audio 2')!.clips[0]!;
    expect(sound).toMatchObject({ name: ' sound', start: 2, duration: 3, in: 3, out: 6, linkedTo: 'm2', assetId: 'vid' });
    expect(byId(after, 'm2')!.audioDetached).toBe(true);
    expect(refused(detachSound(after, { clipId: 'm2' }, env()))).toBe('The sound is already detached.');
  });
});

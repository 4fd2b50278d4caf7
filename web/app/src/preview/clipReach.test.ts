import { describe, expect, it } from 'vitest';
import { AHEAD_LIMIT, busyClips, handlesOf, inPlay, touching } from './clipReach';
import { mediaClip, projectWith } from './testing';

// A long clip, a run of short ones after it, and a dissolve into the last.
const clips = [
  mediaClip({ id: 'long', start: 0, duration: 4 }),
  mediaClip({ id: 'b', start: 4, duration: 0.5 }),
  mediaClip({ id: 'c', start: 4.5, duration: 0.5 }),
  mediaClip({ id: 'd', start: 5, duration: 0.5 }),
  mediaClip({ id: 'e', start: 5.5, duration: 2, transitionIn: { kind: 'fade', duration: 1 } }),
];
const project = projectWith([], clips);
const main = project.tracks[0]!;

describe('the clips the pool keeps in play', () => {
  it('gives each side of a transition on the main track half of it past the cut, and none elsewhere', () => {
    expect(Object.fromEntries(handlesOf(main))).toEqual({ d: { head: 0, tail: 0.5 }, e: { head: 0.5, tail: 0 } });
    expect(handlesOf({ ...main, main: false }).size).toBe(0);
  });

  it.each<[string, number, boolean, string[]]>([
    ['at rest, inside a clip', 2, false, ['long']],
    // A quarter of a second past its end a clip keeps its element, should the playhead step back.
    ['at rest, just past a cut', 4.1, false, ['long', 'b']],
    // Playing, clips starting within 2 s are readied, only the nearest few of them.
    ['playing before a run of short clips', 3.5, true, ['long', 'b', 'c'].slice(0, 1 + AHEAD_LIMIT)],
    // The dissolve shows the last clip from half its length before its start.
    ['at rest under the dissolve', 5.3, false, ['d', 'e']],
  ])('%s', (_name, t, playing, ids) => {
    const handles = handlesOf(main);
    expect([...inPlay(main, t, playing, handles)].sort()).toEqual([...ids].sort());
  });

  it('holds in use the clip at the playhead, both sides of a transition, and while playing all in play', () => {
    const reach = (t: number, playing: boolean) => [inPlay(main, t, playing, handlesOf(main))];
    expect([...busyClips(project, 2, false, reach(2, false))]).toEqual(['long']);
    expect([...busyClips(project, 5.2, false, reach(5.2, false))].sort()).toEqual(['d', 'e']);
    expect([...busyClips(project, 3.5, true, reach(3.5, true))].sort()).toEqual(['b', 'c', 'long']);
  });

  it('finds the clips that touch at a cut, and none across a gap', () => {
    const gap = projectWith([], [mediaClip({ id: 'x', start: 0, duration: 1 }), mediaClip({ id: 'y', start: 1, duration: 1 }), mediaClip({ id: 'z', start: 2.5, duration: 1 })]);
    expect(Object.fromEntries(touching(gap))).toEqual({ x: ['y'], y: ['x'] });
  });
});

import { createClip, createProject } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { type ClockContext, type FrameLoop, type PlaybackState, PlaybackClock, audioClockTime, loopPlayback, playbackClock } from './clock';

/** A ten-second, 25 fps project. */
function project() {
  const base = createProject('Clock', { id: 'project_clock', fps: { num: 25, den: 1 } });
  const main = { ...base.tracks[0]!, clips: [createClip({ start: 0, duration: 10 })] };
  return { ...base, tracks: [main] };
}

/** A hand-driven page: frames run when the test steps time on. */
function setUp(fields: Partial<PlaybackState> = {}) {
  let state: PlaybackState = { project: project(), playhead: 0, playing: false, rate: 1, inPoint: null, outPoint: null, ...fields };
  let frame: (() => void) | null = null;
  const timers = new Map<number, { at: number; run: () => void }>();
  let nextTimer = 1;
  const page: { time: number; frames: number; stops: number; pressed: number | undefined } = { time: 10_000, frames: 0, stops: 0, pressed: undefined };
  const loop: FrameLoop = {
    now: () => page.time,
    requestFrame: (run) => ((frame = run), 1),
    cancelFrame: () => (frame = null),
    setTimeout: (run, ms) => (timers.set(nextTimer, { at: page.time + ms, run }), nextTimer++),
    clearTimeout: (h) => timers.delete(h as number),
  };
  const clock = new PlaybackClock({
    editor: { get: () => state, setView: (f) => (state = { ...state, ...f }) },
    loop,
    frame: () => page.frames++,
    stopped: () => page.stops++,
    pressedAt: () => page.pressed,
  });
  /** Moves the page on by ms in steps of one 60 Hz frame, running frames and timers. */
  const step = (ms: number, each?: () => void) => {
    const end = page.time + ms;
    while (page.time < end) {
      page.time = Math.min(end, page.time + 1000 / 60);
      each?.();
      for (const [id, t] of [...timers]) if (t.at <= page.time) (timers.delete(id), t.run());
      const run = frame;
      frame = null;
      run?.();
    }
  };
  /** A seek from elsewhere in the editor, which writes the store's playhead directly. */
  const seek = (t: number) => (state = { ...state, playhead: t });
  return { clock, page, step, seek, state: () => state, running: () => frame !== null };
}

describe('a frame that cannot be drawn', () => {
  it('stops playback rather than leave it playing with the loop ended', () => {
    const { clock, step, state, running } = setUp({ playhead: 1 });
    clock.play();
    step(100);
    clock.frame = () => {
      throw new Error('shader did not compile');
    };
    expect(() => step(1000 / 60)).toThrow('shader did not compile');
    expect(state().playing).toBe(false);
    expect(running()).toBe(false);
  });
});

describe('a seek while playing', () => {
  it.each([
    ['Go to start', 6, 0],
    ['a timecode ahead', 2, 7],
    ['a press on the lanes behind', 5, 1.5],
  ])('%s is kept: playback carries on from there', (_name, from, to) => {
    const { clock, step, seek, state } = setUp({ playhead: from });
    clock.play();
    step(500);
    seek(to);
    step(1000 / 60);
    // The next frames start from the new place instead of putting the old one back.
    expect(state().playhead).toBeCloseTo(to, 2);
    step(500);
    expect(state().playing).toBe(true);
    expect(state().playhead).toBeGreaterThan(to + 0.3);
    expect(state().playhead).toBeLessThan(to + 0.7);
  });

  it('Go to end while playing stops there', () => {
    const { clock, step, seek, state, running } = setUp({ playhead: 3 });
    clock.play();
    step(300);
    seek(10);
    step(50);
    expect(state()).toMatchObject({ playhead: 10, playing: false });
    expect(running()).toBe(false);
  });
});

describe('starting playback', () => {
  it.each([
    ['at the end plays from 0', { playhead: 10 }, 0],
    ['within 10 ms of the end plays from 0', { playhead: 9.995 }, 0],
    ['at the out point plays from the in point', { playhead: 6, inPoint: 2, outPoint: 6 }, 2],
    ['in the middle plays from the playhead', { playhead: 4 }, 4],
  ])('pressing play %s', (_name, fields, from) => {
    const { clock, state } = setUp(fields);
    clock.play();
    expect(state()).toMatchObject({ playhead: from, playing: true, rate: 1 });
  });

  it('waits up to 350 ms for the media to roll, showing the indicator after 120 ms', () => {
    const { clock, step, state } = setUp({ playhead: 1 });
    clock.rolling = () => false;
    clock.play();
    step(100);
    expect([clock.starting, clock.startingStore.get().starting]).toEqual([true, false]);
    step(100);
    expect([clock.starting, clock.startingStore.get().starting]).toEqual([true, true]);
    expect(state().playhead).toBe(1);
    step(200);
    expect([clock.starting, clock.startingStore.get().starting]).toEqual([false, false]);
  });

  it.each([
    ['goes on from where the rolling pictures reached', 1.2, 1.2],
    ['never from further than the wait itself', 3, 1 + (300 + 1000 / 60) / 1000],
    ['never from behind where it waited', 0.5, 1],
    ['from where it waited when nothing rolled', undefined, 1],
  ])('after waiting 300 ms for the sound, %s', (_name, reached, from) => {
    const { clock, step, state } = setUp({ playhead: 1 });
    let rolling = false;
    clock.rolling = () => rolling;
    clock.reached = () => reached;
    clock.play();
    step(300);
    expect(state().playhead).toBe(1);
    rolling = true;
    step(1000 / 60);
    expect(state().playhead).toBeCloseTo(from, 2);
    step(500);
    expect(state().playhead).toBeCloseTo(from + 0.5, 1);
  });

  it('starts at once when everything already rolls, and never shows the indicator', () => {
    const { clock, step } = setUp();
    clock.play();
    step(20);
    expect(clock.starting).toBe(false);
    step(200);
    expect(clock.startingStore.get().starting).toBe(false);
  });
});

describe('the playhead while playing', () => {
  it.each([
    [1, 2, 3],
    [2, 2, 4],
    [-1, 5, 4],
    [-4, 9, 5],
  ])('at rate %d from %d moves to %d after 1 s of wall time', (rate, from, to) => {
    const { clock, step, state } = setUp({ playhead: from });
    clock.play(rate);
    step(1000 / 60);
    step(1000);
    expect(state().playhead).toBeCloseTo(to, 1);
  });

  it('follows the audio clock, starting 40 ms ahead of it', () => {
    const ctx = { currentTime: 5, state: 'running' as AudioContextState };
    const { clock, step, state } = setUp({ playhead: 1 });
    clock.audio = () => ctx;
    clock.play();
    step(1000 / 60);
    expect(clock.audioTimeFor(1)).toBeCloseTo(5.04);
    expect(clock.audioTimeFor(2)).toBeCloseTo(6.04);
    step(500, () => (ctx.currentTime += 1 / 60));
    // Never behind the start position while the lead is used up.
    expect(state().playhead).toBeCloseTo(1 + 0.5 - 0.04, 1);
  });

  it('carries on with wall time when the audio clock stops for 250 ms', () => {
    const ctx = { currentTime: 5, state: 'running' as AudioContextState };
    const { clock, step, state } = setUp({ playhead: 1 });
    clock.audio = () => ctx;
    clock.play();
    step(1000 / 60);
    step(500, () => (ctx.currentTime += 1 / 60));
    const stalledAt = state().playhead;
    step(300);
    expect(state().playhead).toBeCloseTo(stalledAt + 0.05, 1);
    expect(clock.audioTimeFor(2)).toBeUndefined();
    step(1000);
    expect(state().playhead).toBeCloseTo(stalledAt + 1.05, 1);
  });

  it.each([
    ['forwards stops at the end', { playhead: 9.5 }, 1, 10],
    ['forwards stops at the out point', { playhead: 3.5, outPoint: 4 }, 1, 4],
    ['backwards stops at the beginning', { playhead: 0.5 }, -1, 0],
    ['backwards stops at the in point', { playhead: 3.5, inPoint: 3 }, -1, 3],
  ])('playing %s', (_name, fields, rate, at) => {
    const { clock, step, state, running, page } = setUp(fields);
    clock.play(rate);
    step(2000);
    expect(state()).toMatchObject({ playhead: at, playing: false, rate: 1 });
    expect(running()).toBe(false);
    expect(page.stops).toBe(1);
  });

  it('pausing snaps the playhead to a whole frame and stops the loop', () => {
    const { clock, step, state, running } = setUp({ playhead: 1 });
    clock.play();
    step(1000 / 60);
    step(510);
    clock.pause();
    const frames = state().playhead * 25;
    expect(Math.abs(frames - Math.round(frames))).toBeLessThan(1e-9);
    expect(state()).toMatchObject({ playing: false, rate: 1 });
    expect(running()).toBe(false);
    expect(clock.position()).toBe(state().playhead);
  });

  it.each([
    ['a press the busy page handles 600 ms late stops where it was pressed', 600, 2.0],
    ['a press from before playback started is not the pause', 'before', 2.6],
    ['a press too long ago is not the pause', 1600, 3.6],
  ] as const)('%s', (_name, late, at) => {
    const { clock, step, state, page } = setUp({ playhead: 1 });
    if (late === 'before') page.pressed = page.time - 10;
    clock.play();
    step(1000 / 60);
    step(1000);
    if (late !== 'before') page.pressed = page.time;
    step(late === 'before' ? 600 : late);
    clock.pause();
    expect(state().playhead).toBeCloseTo(at, 1);
    expect(state().playing).toBe(false);
  });
});

describe('shuttle', () => {
  it('doubles the rate in the same direction up to 8x, reverses at 1x and pauses on 0', () => {
    const { clock, state } = setUp({ playhead: 5 });
    const rates: number[] = [];
    for (let i = 0; i < 5; i++) {
      clock.shuttle(1);
      rates.push(state().rate);
    }
    expect(rates).toEqual([1, 2, 4, 8, 8]);
    clock.shuttle(-1);
    expect(state().rate).toBe(-1);
    clock.shuttle(-1);
    expect(state().rate).toBe(-2);
    clock.shuttle(0);
    expect(state()).toMatchObject({ playing: false, rate: 1 });
  });

  it('toggle plays at 1x and pauses', () => {
    const { clock, state } = setUp({ playhead: 5 });
    clock.toggle();
    expect(state()).toMatchObject({ playing: true, rate: 1 });
    clock.toggle();
    expect(state().playing).toBe(false);
  });
});

describe('frame steps and looping', () => {
  it.each([
    ['forward one frame', 2, 1, 2.04],
    ['back one frame', 2, -1, 1.96],
    ['back past the start stops at 0', 0, -1, 0],
    ['forward past the end stops at the end', 10, 1, 10],
  ])('a step %s', (_name, from, frames, to) => {
    const { clock, state } = setUp({ playhead: from });
    clock.step(frames);
    expect(state().playhead).toBeCloseTo(to, 9);
  });

  it('a step stops playback', () => {
    const { clock, state, running } = setUp({ playhead: 2 });
    clock.play();
    clock.step(1);
    expect(state().playing).toBe(false);
    expect(running()).toBe(false);
  });

  it.each([
    ['starts again from the in point after stopping at the out point', true, { playhead: 5.5, inPoint: 2, outPoint: 6 }, 2],
    ['stays stopped when looping is off', false, { playhead: 5.5, inPoint: 2, outPoint: 6 }, undefined],
  ])('loop playback %s', (_name, on, fields, restart) => {
    const defaults: PlaybackState = { project: project(), playhead: 0, playing: false, rate: 1, inPoint: null, outPoint: null };
    let state: PlaybackState = { ...defaults, ...fields };
    const listeners = new Set<() => void>();
    const editor = {
      get: () => state,
      setView: (f: Partial<PlaybackState>) => {
        state = { ...state, ...f };
        for (const l of [...listeners]) l();
      },
      subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    };
    const clock = new PlaybackClock({ editor, loop: { now: () => 0, requestFrame: () => 1, cancelFrame: () => undefined, setTimeout: () => 1, clearTimeout: () => undefined } });
    const ticks: (() => void)[] = [];
    const stop = loopPlayback(editor, clock, () => on, (run) => ticks.push(run));
    clock.play();
    // Playback ends at the out point, as the frame loop ends it.
    editor.setView({ playhead: 6, playing: false, rate: 1 });
    ticks.forEach((run) => run());
    expect(state.playing).toBe(restart !== undefined);
    if (restart !== undefined) expect(state.playhead).toBe(restart);
    // A pause in the middle never loops.
    clock.pause();
    editor.setView({ playhead: 3 });
    clock.play();
    clock.pause();
    expect(ticks.length).toBe(on ? 1 : 0);
    stop();
  });
});

describe('the interface clock', () => {
  it('is one per editor store', () => {
    const editor = { get: () => ({ project: null, playhead: 0, playing: false, rate: 1, inPoint: null, outPoint: null }), setView: () => undefined };
    const other = { ...editor };
    const first = playbackClock(editor);
    expect(playbackClock(editor)).toBe(first);
    expect(playbackClock(other)).not.toBe(first);
  });
});

describe('the audio clock time', () => {
  const ctx = (currentTime: number, stamp?: AudioTimestamp): ClockContext => ({ currentTime, state: 'running', getOutputTimestamp: () => stamp ?? {} });
  it.each<[string, ClockContext | null, number, number]>([
    ['without a context is wall seconds', null, 2500, 2.5],
    ['with an output timestamp is brought forward to now', ctx(3, { contextTime: 2.9, performanceTime: 1000 }), 1100, 3],
    ['with a timestamp far from the context time is the context time', ctx(3, { contextTime: 1, performanceTime: 1000 }), 1100, 3],
    // The two clocks are read a moment apart, each at its own resolution.
    ['with a timestamp of the moment it is read is taken', ctx(3.2, { contextTime: 2.9, performanceTime: 1100 }), 1100, 2.9],
    ['with a timestamp a millisecond after the moment it is read is taken', ctx(3.2, { contextTime: 2.9, performanceTime: 1101 }), 1100, 2.899],
    // As WebKitGTK dates them: the context's time after the moment the timestamp is read.
    ['with a timestamp of a moment to come is the context time', ctx(0.2, { contextTime: 0.197, performanceTime: 1300 }), 1100, 0.2],
    ['with a timestamp 50 ms to come, on a fresh context, is the context time', ctx(0.05, { contextTime: 0.05, performanceTime: 1150 }), 1100, 0.05],
    ['without a timestamp is the context time', ctx(3), 1100, 3],
  ])('%s', (_name, c, now, expected) => {
    expect(audioClockTime(c, now)).toBeCloseTo(expected);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { poolAudioPreview } from '../../editor/services';
import { MediaPool } from '../media';
import { createStats } from '../stats';
import { fakeHost, mediaAsset, mediaClip, projectWith } from '../testing';
import { type FrameLoop, type PlaybackState, PlaybackClock } from '../viewer/clock';
import { PcmCache } from './pcmCache';
import { PoolAudio, audioFacts } from './poolAudio';

/** A live context as far as the pool's graph goes; suspensions end when the test says so. */
class FakeContext {
  state: AudioContextState = 'running';
  readonly calls: string[] = [];
  private pending: (() => void)[] = [];
  readonly destination = {};
  readonly audioWorklet = { addModule: () => Promise.resolve() };
  currentTime = 0;
  sampleRate = 48000;
  private node() {
    // A running graph carries the clip's tone; a suspended one renders nothing.
    const n = {
      connect: (to: unknown) => to,
      disconnect: () => undefined,
      fftSize: 0,
      gain: { value: 1 },
      getFloatTimeDomainData: (out: Float32Array) => out.fill(this.state === 'running' ? 0.5 : 0),
    };
    return n;
  }
  createGain() {
    return this.node();
  }
  createChannelSplitter() {
    return this.node();
  }
  createAnalyser() {
    return this.node();
  }
  suspend(): Promise<void> {
    this.calls.push('suspend');
    return new Promise((done) => this.pending.push(() => ((this.state = 'suspended'), done())));
  }
  resume(): Promise<void> {
    this.calls.push('resume');
    return new Promise((done) => this.pending.push(() => ((this.state = 'running'), done())));
  }
  close(): Promise<void> {
    this.state = 'closed';
    return Promise.resolve();
  }
  /** Carries out the suspensions and resumptions asked for, in order. */
  async settle(): Promise<void> {
    const due = this.pending;
    this.pending = [];
    for (const run of due) run();
    await new Promise((r) => setTimeout(r, 0));
  }
}

afterEach(() => vi.unstubAllGlobals());

function setUp() {
  vi.stubGlobal('AudioContext', FakeContext);
  const ctx = new FakeContext();
  const pool = new PoolAudio({ pcm: new PcmCache(() => Promise.reject(new Error('none'))), clock: { audioTimeFor: () => undefined }, createContext: () => ctx as unknown as BaseAudioContext });
  return { ctx, pool };
}

describe('the sound graph at rest', () => {
  it('suspends a running context once, however often it is told to rest', async () => {
    const { ctx, pool } = setUp();
    pool.ensureAudio(false);
    pool.rest();
    pool.rest();
    expect(ctx.calls).toEqual(['suspend']);
    await ctx.settle();
    expect(ctx.state).toBe('suspended');
    pool.rest();
    expect(ctx.calls).toEqual(['suspend']);
  });

  it.each([
    ['after the suspension ended', true],
    ['while the suspension is still under way', false],
  ])('resumes when playing starts %s', async (_name, settled) => {
    const { ctx, pool } = setUp();
    pool.ensureAudio(false);
    pool.rest();
    if (settled) await ctx.settle();
    pool.ensureAudio(true);
    expect(ctx.calls).toEqual(['suspend', 'resume']);
    await ctx.settle();
    expect(ctx.state).toBe('running');
  });
});

describe('the sound graph through a scrub, a play and a pause', () => {
  it('stays suspended while the playhead is dragged at rest, runs from play to pause, and the meters read only while it runs', async () => {
    vi.stubGlobal('AudioContext', FakeContext);
    const ctx = new FakeContext();
    const pcm = new PcmCache(() => Promise.reject(new Error('none')));
    const sound = new PoolAudio({ pcm, clock: { audioTimeFor: () => undefined }, createContext: () => ctx as unknown as BaseAudioContext });
    const project = projectWith([mediaAsset({ id: 'asset_vid' })], [mediaClip({ id: 'c', start: 0, duration: 8 })]);
    // The editor and the page's frames, wired as the viewer wires them: the clock resumes the
    // context when it plays, and every drawn frame brings the pool in step with the playhead.
    let state: PlaybackState = { project, playhead: 0, playing: false, rate: 1, inPoint: null, outPoint: null };
    let frame: (() => void) | null = null;
    const page = { time: 10_000 };
    const loop: FrameLoop = {
      now: () => page.time,
      requestFrame: (run) => ((frame = run), 1),
      cancelFrame: () => (frame = null),
      setTimeout: () => 0,
      clearTimeout: () => undefined,
    };
    const clock = new PlaybackClock({ editor: { get: () => state, setView: (f) => (state = { ...state, ...f }) }, loop });
    const pool = new MediaPool({ redraw: () => undefined, unplayable: () => undefined, address: (a) => `http://127.0.0.1:9/t/${a.path}`, host: fakeHost(), stats: createStats(), clock, audio: poolAudioPreview(sound, pcm) });
    clock.audio = (resume) => pool.ensureAudio(resume);
    clock.frame = () => pool.sync(project, state.playhead, state.playing, state.rate);
    const frames = async (n: number) => {
      for (let i = 0; i < n; i++) {
        page.time += 1000 / 60;
        ctx.currentTime += ctx.state === 'running' ? 1 / 60 : 0;
        const run = frame;
        frame = null;
        run?.();
        await ctx.settle();
      }
    };

    // A scrub at rest: the context made for the preview is suspended once and stays so.
    for (const t of [0, 0.4, 1.2, 2.5, 3, 1]) {
      pool.sync(project, t, false, 1);
      await ctx.settle();
    }
    expect(ctx.calls).toEqual(['suspend']);
    expect(ctx.state).toBe('suspended');
    expect(audioFacts()?.levels).toBeNull();

    // Play: the context runs again, and the meters read the graph.
    state = { ...state, playhead: 1 };
    clock.play();
    expect(state.playing).toBe(true);
    await frames(30);
    expect(ctx.calls).toEqual(['suspend', 'resume']);
    expect(ctx.state).toBe('running');
    expect(state.playhead).toBeGreaterThan(1);
    expect(audioFacts()?.levels).toEqual([0.5, 0.5]);

    // Pause: the next drawn frame lets the graph rest again.
    clock.pause();
    pool.sync(project, state.playhead, state.playing, state.rate);
    await ctx.settle();
    expect(ctx.calls).toEqual(['suspend', 'resume', 'suspend']);
    expect(ctx.state).toBe('suspended');
    expect(audioFacts()?.levels).toBeNull();
    pool.dispose();
  });
});

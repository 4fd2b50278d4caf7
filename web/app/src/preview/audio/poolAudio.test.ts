import { afterEach, describe, expect, it, vi } from 'vitest';
import { PcmCache } from './pcmCache';
import { PoolAudio } from './poolAudio';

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
    const n = { connect: (to: unknown) => to, disconnect: () => undefined, fftSize: 0, gain: { value: 1 } };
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

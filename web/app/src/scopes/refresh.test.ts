import { describe, expect, it } from 'vitest';
import { readScopeMode, SCOPE_KEY, scopeModes } from './modes';
import { pictureTap } from './picture';
import { ScopeRefresh } from './refresh';
import type { FrameRenderer } from '../preview/viewer/contracts';
import type { ViewerServices } from '../preview/viewer/Viewer';

/** A refresh loop on hand-driven frames, a hand-set clock and waits that end when told. */
function harness(playing = false) {
  let now = 0;
  let frame: (() => void) | null = null;
  const waits: (() => void)[] = [];
  const state = { playing, grabs: 0, failures: 0, throwing: false };
  const refresh = new ScopeRefresh({
    now: () => now,
    requestFrame: (run) => {
      frame = run;
      return 1;
    },
    cancelFrame: () => {
      frame = null;
    },
    wait: () => new Promise<void>((resolve) => waits.push(resolve)),
    playing: () => state.playing,
    grab: () => {
      state.grabs++;
      if (state.throwing) throw new Error('lost');
    },
    failed: () => state.failures++,
  });
  const settle = async () => {
    while (waits.length) waits.shift()!();
    await Promise.resolve();
    await Promise.resolve();
  };
  /** Runs the animation frame at time `t` and lets any started grab finish. */
  const at = async (t: number) => {
    now = t;
    const run = frame;
    frame = null;
    run?.();
    await settle();
  };
  /** Runs the animation frame at time `t` and leaves a started grab waiting. */
  const frameOnly = (t: number) => {
    now = t;
    const run = frame;
    frame = null;
    run?.();
  };
  return { refresh, state, at, frameOnly, settle, pendingWaits: () => waits.length, hasFrame: () => frame !== null };
}

describe('scope refresh', () => {
  it('grabs once at the start, then only after a change and 90 ms after the last grab while paused', async () => {
    const h = harness();
    h.refresh.start();
    await h.at(1000);
    expect(h.state.grabs).toBe(1);
    await h.at(1500);
    expect(h.state.grabs).toBe(1);
    h.refresh.markDirty();
    await h.at(1500);
    expect(h.state.grabs).toBe(2);
    h.refresh.markDirty();
    await h.at(1589);
    expect(h.state.grabs).toBe(2);
    await h.at(1590);
    expect(h.state.grabs).toBe(3);
  });

  it('grabs every 200 ms while playing, changed or not', async () => {
    const h = harness(true);
    h.refresh.start();
    const times = [0, 100, 199, 200, 350, 400, 401, 600];
    const grabbedAt: number[] = [];
    for (const t of times) {
      const before = h.state.grabs;
      await h.at(t);
      if (h.state.grabs > before) grabbedAt.push(t);
    }
    expect(grabbedAt).toEqual([0, 200, 400, 600]);
  });

  it('never starts a grab while one waits to sample', async () => {
    const h = harness(true);
    h.refresh.start();
    h.frameOnly(0);
    h.refresh.markDirty();
    h.frameOnly(250);
    h.frameOnly(500);
    expect([h.pendingWaits(), h.state.grabs]).toEqual([1, 0]);
    await h.settle();
    expect(h.state.grabs).toBe(1);
    await h.at(510);
    expect(h.state.grabs).toBe(2);
  });

  it('reports a failed grab and carries on', async () => {
    const h = harness();
    h.state.throwing = true;
    h.refresh.start();
    await h.at(0);
    expect(h.state.failures).toBe(1);
    h.state.throwing = false;
    h.refresh.markDirty();
    await h.at(100);
    expect([h.state.grabs, h.state.failures]).toEqual([2, 1]);
  });

  it('stops its frames and drops a grab that was waiting', async () => {
    const h = harness();
    h.refresh.start();
    expect(h.hasFrame()).toBe(true);
    h.refresh.stop();
    expect(h.hasFrame()).toBe(false);
    await h.at(0);
    expect(h.state.grabs).toBe(0);
  });
});

describe('scope mode', () => {
  const memory = (value?: string) => {
    const items = new Map<string, string>(value === undefined ? [] : [[SCOPE_KEY, value]]);
    return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), removeItem: (k: string) => void items.delete(k), items };
  };

  it.each([
    ['waveform', 'waveform'],
    ['parade', 'parade'],
    ['vectorscope', 'vectorscope'],
    ['histogram', 'histogram'],
    ['Vector', 'waveform'],
    ['', 'waveform'],
    [undefined, 'waveform'],
  ])('a stored %j reads as %s', (stored, mode) => {
    expect(readScopeMode(memory(stored))).toBe(mode);
  });

  it('is shared by everyone with the same storage and kept there', () => {
    const storage = memory('parade');
    const a = scopeModes(storage);
    const b = scopeModes(storage);
    let heard = 0;
    const stop = b.subscribe(() => heard++);
    a.set('histogram');
    stop();
    expect([b.get(), heard, storage.items.get(SCOPE_KEY)]).toEqual(['histogram', 1, 'histogram']);
    expect(scopeModes(memory()).get()).toBe('waveform');
  });
});

describe('viewer picture', () => {
  /** A renderer whose read-back is `w * h` pixels of one value, counting its reads. */
  function renderer(): FrameRenderer & { reads: number } {
    return {
      fps: 30,
      waiting: 0,
      inexact: 0,
      reads: 0,
      resize: () => undefined,
      build: () => null,
      render: () => undefined,
      readSmall(w, h) {
        this.reads++;
        return new Uint8Array(w * h * 4).fill(7);
      },
      dispose: () => undefined,
    };
  }
  const services = (make: () => FrameRenderer | null) => ({ createRenderer: make }) as unknown as ViewerServices;
  const canvas = {} as HTMLCanvasElement;
  const parts = {} as Parameters<ViewerServices['createRenderer']>[1];

  it('answers nothing until the viewer has drawn, then the drawn picture, and nothing once it is gone', () => {
    const tap = pictureTap();
    expect(tap.picture.read(4, 2)).toBeNull();
    const inner = renderer();
    const r = tap.wrap(services(() => inner)).createRenderer(canvas, parts)!;
    r.resize(8, 4);
    expect(tap.picture.read(4, 2)).toBeNull();
    expect(inner.reads).toBe(0);
    r.render(r.build(null as never, 0, 8, 4, true, true));
    expect(tap.picture.read(4, 2)).toEqual(new Uint8Array(32).fill(7));
    r.dispose();
    expect(tap.picture.read(4, 2)).toBeNull();
  });

  it('follows the newest renderer, and an old one going away leaves it alone', () => {
    const tap = pictureTap();
    const wrapped = tap.wrap(services(() => renderer()));
    const first = wrapped.createRenderer(canvas, parts)!;
    const second = wrapped.createRenderer(canvas, parts)!;
    first.render(null);
    expect(tap.picture.read(2, 2)).toBeNull();
    second.render(null);
    first.dispose();
    expect(tap.picture.read(2, 2)).not.toBeNull();
  });

  it('answers nothing for a read-back of the wrong size or a viewer without WebGL2', () => {
    const tap = pictureTap();
    const short = { ...renderer(), readSmall: () => new Uint8Array(3) };
    const r = tap.wrap(services(() => short)).createRenderer(canvas, parts)!;
    r.render(null);
    expect(tap.picture.read(2, 2)).toBeNull();
    expect(tap.wrap(services(() => null)).createRenderer(canvas, parts)).toBeNull();
    expect(tap.picture.read(2, 2)).toBeNull();
  });
});

// The decoder's scheduling against a stand-in platform whose decode runs the test releases by hand.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DecoderLost } from './decoderSession';
import type { Bitmap } from '../frameCache';
import { type DecodedFrame, type DecoderPlatform, type EncodedChunk, FrameDecoder, STALLS_TO_OFF } from './frameDecoder';
import { memorySource, type Track } from '../mp4';
import { OpenCount } from '../testing/open.test-helper';
import { until } from '../testing/until.test-helper';

// Every test ends, once its decoders are let go, with no frame, bitmap or timer left open.
let open = new OpenCount();
let unwatch = () => undefined as void;
const decoders: FrameDecoder[] = [];
beforeEach(() => {
  open = new OpenCount();
  unwatch = open.watchTimers();
});
afterEach(async () => {
  for (const d of decoders.splice(0)) d.dispose();
  // What the decoders let go of closes as the promises behind it settle.
  await until(() => open.nothingOpen(), 'everything to close').catch(() => undefined);
  unwatch();
  open.expectNothingOpen();
});

/** Thirty 4-byte samples at 10 fps, a key sample every ten (every `keyEvery`), 1920x1080. */
function track(count = 30, keyEvery = 10): Track {
  const pts = Float64Array.from({ length: count }, (_, i) => i / 10);
  return {
    codec: 'avc1.64000a',
    description: new Uint8Array(4),
    width: 1920,
    height: 1080,
    timescale: 10,
    offsets: Float64Array.from({ length: count }, (_, i) => i * 4),
    sizes: Uint32Array.from({ length: count }, () => 4),
    keys: Uint8Array.from({ length: count }, (_, i) => (i % keyEvery === 0 ? 1 : 0)),
    dts: pts,
    pts,
    durations: Float64Array.from({ length: count }, () => 0.1),
    byTime: Uint32Array.from({ length: count }, (_, i) => i),
  };
}

interface FakeBitmap extends Bitmap {
  closed: number;
}

/** How a run ends other than by decoding: its worker ends under it, it never answers, or it is refused. */
type Mishap = 'lost' | 'stall' | 'refused';

interface PlatformOptions {
  readonly fail?: boolean;
  readonly off?: boolean;
  readonly keyEvery?: number;
  /** Frames come out one at a time, as a real decoder's do, rather than all at once. */
  readonly spaced?: boolean;
  /** How the first runs end, one each, before any decodes. */
  readonly mishaps?: readonly Mishap[];
  /** Runs decode at once rather than waiting for `release`. */
  readonly free?: boolean;
}

/**
 * A platform whose runs wait until `release` is called; each run records the samples it was fed.
 * Reads are counted as they are asked for: a run reads before it decodes, so a run started shows
 * at once.
 */
function platform(opts: PlatformOptions = {}) {
  const file = Uint8Array.from({ length: 120 }, (_, i) => i);
  const memory = memorySource(file);
  let reads = 0;
  let finished = 0;
  let replaced = 0;
  const source = { ...memory, read: (offset: number, length: number) => (reads++, memory.read(offset, length)) };
  const runs: number[][] = [];
  const frames: { closed: number }[] = [];
  const bitmaps: FakeBitmap[] = [];
  const gates: (() => void)[] = [];
  const mishaps = [...(opts.mishaps ?? [])];
  let fail = opts.fail ?? false;
  const fake: DecoderPlatform = {
    open: async () => (opts.off ? { kind: 'off' } : { kind: 'ready', track: track(30, opts.keyEvery), source }),
    stalled: () => void replaced++,
    decode: async (_track, chunks: readonly EncodedChunk[], output) => {
      runs.push(chunks.map((c) => c.data[0]! / 4));
      switch (mishaps.shift()) {
        case 'lost':
          throw new DecoderLost('the decode worker ended');
        case 'refused':
          throw new Error('unsupported configuration');
        case 'stall':
          return new Promise<void>(() => undefined);
        case undefined:
          break;
      }
      if (opts.free !== true) await new Promise<void>((resolve) => gates.push(resolve));
      if (fail) throw new Error('decode error');
      for (const c of chunks) {
        const closeFrame = open.opened('frame');
        const frame: DecodedFrame & { closed: number } = {
          timestamp: c.timestamp,
          closed: 0,
          close() {
            this.closed++;
            closeFrame();
          },
          toBitmap: async (size) => {
            const closeBitmap = open.opened('bitmap');
            const b: FakeBitmap = { ...size, closed: 0, close() { this.closed++; closeBitmap(); } };
            bitmaps.push(b);
            return b;
          },
        };
        frames.push(frame);
        output(frame);
        // The next frame comes once this one is done with: closed at once, or made a picture of.
        if (opts.spaced === true) await until(() => frame.closed > 0, 'the frame to be closed');
      }
      finished++;
    },
  };
  return {
    fake,
    runs,
    frames,
    bitmaps,
    reads: () => reads,
    /** Runs the platform finished decoding. */
    finished: () => finished,
    /** Times the decoder asked the platform to replace what stalled. */
    replaced: () => replaced,
    release: () => gates.shift()?.(),
    failNext: () => {
      fail = true;
    },
  };
}

function setup(opts: PlatformOptions & { stallMs?: number } = {}) {
  const p = platform(opts);
  let redraws = 0;
  const decoder = new FrameDecoder(p.fake, () => redraws++, undefined, opts.stallMs === undefined ? {} : { stallMs: opts.stallMs });
  decoders.push(decoder);
  return { ...p, decoder, redraws: () => redraws };
}

describe('FrameDecoder', () => {
  /** Asks for the frame at `t` of a file not yet open, and waits until the file is open. */
  const opened = async (s: ReturnType<typeof setup>, t: number) => {
    expect(s.decoder.frame('a', t)).toBeUndefined();
    await until(() => s.decoder.state('a') !== 'opening', 'the file to open');
  };

  it('opens a source, decodes the run around the asked frame and then serves it from the cache', async () => {
    const s = setup();
    expect(s.decoder.frame('a', 1.5)).toBeUndefined();
    expect(s.decoder.state('a')).toBe('opening');
    await until(() => s.decoder.state('a') !== 'opening');
    expect(s.decoder.state('a')).toBe('ready');
    expect(s.redraws()).toBe(1);
    expect(s.decoder.frame('a', 1.5)).toBeUndefined();
    await until(() => s.runs.length > 0, 'a run');
    expect(s.runs).toEqual([[10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25]]);
    s.release();
    await until(() => s.decoder.decodes === 1, 'the run to end');
    const still = s.decoder.frame('a', 1.5);
    expect(still).toMatchObject({ index: 15, width: 960, height: 540 });
    expect(s.decoder.frame('a', 1.0)?.index).toBe(10);
    expect(s.frames.every((f) => f.closed === 1)).toBe(true);
    expect(s.bitmaps).toHaveLength(16);
    // A frame inside the run needs no new one.
    expect(s.reads()).toBe(1);
    s.decoder.dispose();
    expect(s.bitmaps.every((b) => b.closed === 1)).toBe(true);
  });

  it('while playing, serves the newest kept frame up to half a second behind and decodes ahead of the playhead', async () => {
    const s = setup();
    expect(s.decoder.play('a', 1.0, 'c', 0.5)).toBeUndefined();
    await until(() => s.decoder.state('a') === 'ready', 'the file to open');
    // Nothing kept yet: the run is for the frame half a second on (1.5 s, sample 15).
    expect(s.decoder.play('a', 1.0, 'c', 0.5)).toBeUndefined();
    await until(() => s.runs.length === 1, 'a run');
    expect(s.runs).toEqual([[10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25]]);
    s.release();
    await until(() => s.decoder.decodes === 1, 'the run to end');
    expect(s.decoder.play('a', 1.0, 'c', 0.5)?.index).toBe(10);
    // Past the run's last frame the newest kept one stands in, and the next run goes ahead again.
    expect(s.decoder.play('a', 2.8, 'c', 0.5)?.index).toBe(25);
    await until(() => s.runs.length === 2, 'the next run');
    expect(s.runs[1]?.[0]).toBe(20);
    // A kept frame more than half a second behind is not shown.
    expect(s.decoder.play('a', 3.05, 'c', 0.5)).toBeUndefined();
    s.release();
    s.decoder.dispose();
  });

  it('on its way to a frame far from its key sample, lets frames stand in, each drawn as it comes', async () => {
    const s = setup({ keyEvery: 1000, spaced: true });
    await opened(s, 2.5);
    s.decoder.frame('a', 2.5);
    await until(() => s.runs.length === 1, 'a run');
    const before = s.redraws();
    s.release();
    await until(() => s.decoder.decodes === 1, 'the run to end');
    // A frame every half second on the way (0, 5, 10, 15), then the run's own from 1.9 s on.
    expect([0, 5, 10, 15, 19, 25, 29].map((i) => s.decoder.kept('a', i) !== undefined)).toEqual([true, true, true, true, true, true, true]);
    expect([3, 12, 18].map((i) => s.decoder.kept('a', i) !== undefined)).toEqual([false, false, false]);
    expect(s.redraws() - before).toBeGreaterThanOrEqual(5);
    // At rest the nearest kept frame before stands in, else the nearest after.
    expect(s.decoder.standIn('a', 1.3)?.index).toBe(10);
    expect(s.decoder.standIn('a', 1.9)?.index).toBe(19);
    s.decoder.dispose();
  });

  it('gives up a run that makes no progress, asks again, and after three leaves the file to its element', async () => {
    const s = setup({ stallMs: 40 });
    await opened(s, 1.5);
    s.decoder.frame('a', 1.5);
    await until(() => s.runs.length === 1, 'a run');
    const redraws = s.redraws();
    // Nothing came out of the first: it was given up, the viewer asked to draw, and a second run started.
    await until(() => s.runs.length === 2, 'a second run');
    expect(s.redraws()).toBeGreaterThan(redraws);
    expect(s.decoder.state('a')).toBe('ready');
    await until(() => s.decoder.state('a') === 'off', 'the file to be left to its element');
    expect(s.runs).toHaveLength(3);
    // Each was stuck in the platform's decoder, which was replaced each time.
    expect(s.replaced()).toBe(3);
    s.decoder.dispose();
  });

  // Runs that end under the file in turn, before one decodes: only its own stalls and refusals
  // count against it, and a decoder lost with its worker (another file's stall ends the worker all
  // share) counts for nothing, however often, and does not wipe out the stalls counted before.
  const stalls = (n: number): Mishap[] => Array.from({ length: n }, () => 'stall');
  it.each<[string, 'ready' | 'off', readonly Mishap[]]>([
    ['lost with their worker again and again', 'ready', Array.from({ length: STALLS_TO_OFF + 1 }, () => 'lost')],
    ['stalled once less often than it takes, then lost', 'ready', [...stalls(STALLS_TO_OFF - 1), 'lost', 'lost']],
    ['stalled, lost, then stalled until it takes', 'off', ['stall', 'lost', ...stalls(STALLS_TO_OFF - 1)]],
    ['lost, then refused', 'off', ['lost', 'refused']],
  ])('a file whose runs are %s ends up %s', async (_name, state, mishaps) => {
    const s = setup({ mishaps, stallMs: 40, free: true });
    await opened(s, 1.5);
    s.decoder.frame('a', 1.5);
    await until(() => s.decoder.decodes === 1 || s.decoder.state('a') === 'off', 'a run to decode, or the file to be left');
    expect(s.decoder.state('a')).toBe(state);
    // Each was asked again at once, for the same frame, until one decoded or the file was left;
    // only a stall replaced the platform's decoder.
    expect(s.runs).toHaveLength(state === 'ready' ? mishaps.length + 1 : mishaps.length);
    expect(s.runs.every((r) => r[0] === 10 && r.at(-1) === 25)).toBe(true);
    expect(s.replaced()).toBe(mishaps.filter((m) => m === 'stall').length);
    expect(s.decoder.frame('a', 1.5)?.index).toBe(state === 'ready' ? 15 : undefined);
    s.decoder.dispose();
  });

  it('lets go of a run in flight when it is disposed: its watch ends, and frames that come later are closed', async () => {
    const s = setup();
    await opened(s, 1.5);
    s.decoder.frame('a', 1.5);
    await until(() => s.runs.length === 1, 'a run');
    s.decoder.dispose();
    await until(() => open.nothingOpen(), 'the run\'s watch to end');
    // The platform finishes the run after all.
    s.release();
    await until(() => s.finished() === 1, 'the platform to finish the run');
    expect(s.frames).toHaveLength(16);
    expect(open.left()).toEqual({});
  });

  it('prepares the frames shown from a clip\'s first time on, once, and never over a busy run', async () => {
    const s = setup();
    s.decoder.prepare('a', 1.2, 'c');
    expect(s.decoder.state('a')).toBe('opening');
    await until(() => s.decoder.state('a') === 'ready', 'the file to open');
    s.decoder.prepare('a', 1.2, 'c');
    s.decoder.prepare('a', 1.2, 'c'); // a run is in flight: nothing more is asked
    expect(s.reads()).toBe(1);
    await until(() => s.runs.length === 1, 'a run');
    // The run keeps from 1.2 s on: sample 12 is its first kept frame, not one it keeps behind.
    expect(s.runs).toEqual([[10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28]]);
    s.release();
    await until(() => s.decoder.decodes === 1, 'the run to end');
    expect(s.decoder.play('a', 1.2, 'c', 0.5)?.index).toBe(12);
    expect(s.decoder.play('a', 2.8, 'c', 0.5)?.index).toBe(28);
    s.decoder.prepare('a', 1.2, 'c'); // kept already
    expect(s.reads()).toBe(1);
    s.decoder.dispose();
  });

  it('serves only the newest wish made while a run is busy, and skips one the run already decoded', async () => {
    const s = setup();
    await opened(s, 0);
    s.decoder.frame('a', 0.5); // starts a run of 0..15
    await until(() => s.runs.length === 1, 'a run');
    s.decoder.frame('a', 1.2); // decoded by the running run
    s.decoder.frame('a', 2.5); // replaced by the next wish
    s.decoder.frame('a', 2.9); // served next
    s.release();
    await until(() => s.runs.length === 2, 'the next run');
    expect(s.runs.map((r) => [r[0], r.at(-1)])).toEqual([
      [0, 15],
      [20, 29],
    ]);
    s.release();
    await until(() => s.decoder.decodes === 2, 'the next run to end');
    expect(s.decoder.frame('a', 1.2)?.index).toBe(12); // cached: no run
    expect(s.reads()).toBe(2);
    expect(s.decoder.frame('a', 2.9)?.index).toBe(29);
    s.decoder.dispose();
  });

  it('turns a source off after a decode error and keeps serving the frames it already has', async () => {
    const s = setup();
    await opened(s, 0);
    s.decoder.frame('a', 0.2);
    await until(() => s.runs.length === 1, 'a run');
    s.release();
    await until(() => s.decoder.decodes === 1, 'the run to end');
    s.failNext();
    s.decoder.frame('a', 2.2);
    await until(() => s.runs.length === 2, 'the next run');
    s.release();
    await until(() => s.decoder.state('a') === 'off', 'the file to be left to its element');
    expect(s.decoder.decodes).toBe(1);
    expect(s.decoder.frame('a', 0.2)?.index).toBe(2);
    expect(s.decoder.frame('a', 2.5)).toBeUndefined();
    expect(s.reads()).toBe(2);
    s.decoder.dispose();
  });

  it('leaves a source it cannot open off for good', async () => {
    const s = setup({ off: true });
    await opened(s, 0);
    expect(s.decoder.state('a')).toBe('off');
    expect(s.decoder.frame('a', 0)).toBeUndefined();
    expect(s.reads()).toBe(0);
  });

  it('keeps frames at the preview size set last', async () => {
    const s = setup();
    s.decoder.setSize(480, 400);
    await opened(s, 0);
    s.decoder.frame('a', 0);
    await until(() => s.runs.length === 1, 'a run');
    s.release();
    await until(() => s.decoder.decodes === 1, 'the run to end');
    expect(s.decoder.frame('a', 0)).toMatchObject({ width: 480, height: 270 });
    s.decoder.dispose();
  });
});

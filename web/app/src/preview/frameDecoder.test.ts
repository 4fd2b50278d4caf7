// The decoder's scheduling against a stand-in platform whose decode runs the test releases by hand.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Bitmap } from './frameCache';
import { type DecodedFrame, type DecoderPlatform, type EncodedChunk, FrameDecoder } from './frameDecoder';
import { memorySource, type Track } from './mp4';
import { OpenCount } from './testing/open.test-helper';

const T = { timeout: 5000 };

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
  await settle();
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

interface PlatformOptions {
  readonly fail?: boolean;
  readonly off?: boolean;
  readonly keyEvery?: number;
  /** Frames come out one at a time, as a real decoder's do, rather than all at once. */
  readonly spaced?: boolean;
}

/** A platform whose runs wait until `release` is called; each run records the samples it was fed. */
function platform(opts: PlatformOptions = {}) {
  const file = Uint8Array.from({ length: 120 }, (_, i) => i);
  const runs: number[][] = [];
  const frames: { closed: number }[] = [];
  const bitmaps: FakeBitmap[] = [];
  const gates: (() => void)[] = [];
  let fail = opts.fail ?? false;
  const fake: DecoderPlatform = {
    open: async () => (opts.off ? { kind: 'off' } : { kind: 'ready', track: track(30, opts.keyEvery), source: memorySource(file) }),
    decode: async (_track, chunks: readonly EncodedChunk[], output) => {
      runs.push(chunks.map((c) => c.data[0]! / 4));
      await new Promise<void>((resolve) => gates.push(resolve));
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
        if (opts.spaced === true) await settle();
      }
    },
  };
  return {
    fake,
    runs,
    frames,
    bitmaps,
    release: () => gates.shift()?.(),
    failNext: () => {
      fail = true;
    },
  };
}

/** Lets every promise that can settle, settle. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

function setup(opts: PlatformOptions & { stallMs?: number } = {}) {
  const p = platform(opts);
  let redraws = 0;
  const decoder = new FrameDecoder(p.fake, () => redraws++, undefined, opts.stallMs === undefined ? {} : { stallMs: opts.stallMs });
  decoders.push(decoder);
  return { ...p, decoder, redraws: () => redraws };
}

describe('FrameDecoder', () => {
  it('opens a source, decodes the run around the asked frame and then serves it from the cache', T, async () => {
    const s = setup();
    expect(s.decoder.frame('a', 1.5)).toBeUndefined();
    expect(s.decoder.state('a')).toBe('opening');
    await settle();
    expect(s.decoder.state('a')).toBe('ready');
    expect(s.redraws()).toBe(1);
    expect(s.decoder.frame('a', 1.5)).toBeUndefined();
    await settle();
    expect(s.runs).toEqual([[10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25]]);
    s.release();
    await settle();
    expect(s.decoder.decodes).toBe(1);
    const still = s.decoder.frame('a', 1.5);
    expect(still).toMatchObject({ index: 15, width: 960, height: 540 });
    expect(s.decoder.frame('a', 1.0)?.index).toBe(10);
    expect(s.frames.every((f) => f.closed === 1)).toBe(true);
    expect(s.bitmaps).toHaveLength(16);
    // A frame inside the run needs no new one.
    expect(s.runs).toHaveLength(1);
    s.decoder.dispose();
    expect(s.bitmaps.every((b) => b.closed === 1)).toBe(true);
  });

  it('while playing, serves the newest kept frame up to half a second behind and decodes ahead of the playhead', T, async () => {
    const s = setup();
    expect(s.decoder.play('a', 1.0, 'c', 0.5)).toBeUndefined();
    await settle();
    // Nothing kept yet: the run is for the frame half a second on (1.5 s, sample 15).
    expect(s.decoder.play('a', 1.0, 'c', 0.5)).toBeUndefined();
    await settle();
    expect(s.runs).toEqual([[10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25]]);
    s.release();
    await settle();
    expect(s.decoder.play('a', 1.0, 'c', 0.5)?.index).toBe(10);
    // Past the run's last frame the newest kept one stands in, and the next run goes ahead again.
    expect(s.decoder.play('a', 2.8, 'c', 0.5)?.index).toBe(25);
    await settle();
    expect(s.runs[1]?.[0]).toBe(20);
    // A kept frame more than half a second behind is not shown.
    expect(s.decoder.play('a', 3.05, 'c', 0.5)).toBeUndefined();
    s.release();
    s.decoder.dispose();
  });

  it('on its way to a frame far from its key sample, lets frames stand in, each drawn as it comes', T, async () => {
    const s = setup({ keyEvery: 1000, spaced: true });
    s.decoder.frame('a', 2.5);
    await settle();
    s.decoder.frame('a', 2.5);
    await settle();
    const before = s.redraws();
    s.release();
    while (s.decoder.decodes === 0) await settle();
    // A frame every half second on the way (0, 5, 10, 15), then the run's own from 1.9 s on.
    expect([0, 5, 10, 15, 19, 25, 29].map((i) => s.decoder.kept('a', i) !== undefined)).toEqual([true, true, true, true, true, true, true]);
    expect([3, 12, 18].map((i) => s.decoder.kept('a', i) !== undefined)).toEqual([false, false, false]);
    expect(s.redraws() - before).toBeGreaterThanOrEqual(5);
    // At rest the nearest kept frame before stands in, else the nearest after.
    expect(s.decoder.standIn('a', 1.3)?.index).toBe(10);
    expect(s.decoder.standIn('a', 1.9)?.index).toBe(19);
    s.decoder.dispose();
  });

  it('gives up a run that makes no progress, asks again, and after three leaves the file to its element', T, async () => {
    const s = setup({ stallMs: 40 });
    s.decoder.frame('a', 1.5);
    await settle();
    s.decoder.frame('a', 1.5);
    await settle();
    expect(s.runs).toHaveLength(1);
    const redraws = s.redraws();
    const until = async (done: () => boolean) => {
      while (!done()) await new Promise((resolve) => setTimeout(resolve, 5));
    };
    // Nothing came out of the first: it was given up, the viewer asked to draw, and a second run started.
    await until(() => s.runs.length === 2);
    expect(s.redraws()).toBeGreaterThan(redraws);
    expect(s.decoder.state('a')).toBe('ready');
    await until(() => s.decoder.state('a') === 'off');
    expect(s.runs).toHaveLength(3);
    s.decoder.dispose();
  });

  it('lets go of a run in flight when it is disposed: its watch ends, and frames that come later are closed', T, async () => {
    const s = setup();
    s.decoder.frame('a', 1.5);
    await settle();
    s.decoder.frame('a', 1.5);
    await settle();
    expect(s.runs).toHaveLength(1);
    s.decoder.dispose();
    await settle();
    expect(open.left()).toEqual({});
    // The platform finishes the run after all.
    s.release();
    await settle();
    expect(open.left()).toEqual({});
  });

  it('prepares the frames shown from a clip\'s first time on, once, and never over a busy run', T, async () => {
    const s = setup();
    s.decoder.prepare('a', 1.2, 'c');
    expect(s.decoder.state('a')).toBe('opening');
    await settle();
    s.decoder.prepare('a', 1.2, 'c');
    s.decoder.prepare('a', 1.2, 'c'); // a run is in flight: nothing more is asked
    await settle();
    // The run keeps from 1.2 s on: sample 12 is its first kept frame, not one it keeps behind.
    expect(s.runs).toEqual([[10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28]]);
    s.release();
    await settle();
    expect(s.decoder.play('a', 1.2, 'c', 0.5)?.index).toBe(12);
    expect(s.decoder.play('a', 2.8, 'c', 0.5)?.index).toBe(28);
    s.decoder.prepare('a', 1.2, 'c'); // kept already
    await settle();
    expect(s.runs).toHaveLength(1);
    s.decoder.dispose();
  });

  it('serves only the newest wish made while a run is busy, and skips one the run already decoded', T, async () => {
    const s = setup();
    s.decoder.frame('a', 0);
    await settle();
    s.decoder.frame('a', 0.5); // starts a run of 0..15
    await settle();
    s.decoder.frame('a', 1.2); // decoded by the running run
    s.decoder.frame('a', 2.5); // replaced by the next wish
    s.decoder.frame('a', 2.9); // served next
    s.release();
    await settle();
    expect(s.runs.map((r) => [r[0], r.at(-1)])).toEqual([
      [0, 15],
      [20, 29],
    ]);
    s.release();
    s.decoder.frame('a', 1.2);
    await settle();
    s.decoder.frame('a', 1.2); // cached now: no run
    await settle();
    expect(s.runs).toHaveLength(2);
    expect(s.decoder.frame('a', 2.9)?.index).toBe(29);
    s.decoder.dispose();
  });

  it('turns a source off after a decode error and keeps serving the frames it already has', T, async () => {
    const s = setup();
    s.decoder.frame('a', 0);
    await settle();
    s.decoder.frame('a', 0.2);
    await settle();
    s.release();
    await settle();
    s.failNext();
    s.decoder.frame('a', 2.2);
    await settle();
    s.release();
    await settle();
    expect(s.decoder.state('a')).toBe('off');
    expect(s.decoder.decodes).toBe(1);
    expect(s.decoder.frame('a', 0.2)?.index).toBe(2);
    expect(s.decoder.frame('a', 2.5)).toBeUndefined();
    await settle();
    expect(s.runs).toHaveLength(2);
    s.decoder.dispose();
  });

  it('leaves a source it cannot open off for good', T, async () => {
    const s = setup({ off: true });
    s.decoder.frame('a', 0);
    await settle();
    expect(s.decoder.state('a')).toBe('off');
    expect(s.decoder.frame('a', 0)).toBeUndefined();
    await settle();
    expect(s.runs).toHaveLength(0);
  });

  it('keeps frames at the preview size set last', T, async () => {
    const s = setup();
    s.decoder.setSize(480, 400);
    s.decoder.frame('a', 0);
    await settle();
    s.decoder.frame('a', 0);
    await settle();
    s.release();
    await settle();
    expect(s.decoder.frame('a', 0)).toMatchObject({ width: 480, height: 270 });
    s.decoder.dispose();
  });
});

describe('which assets the decoder can serve', () => {
  const withCodecs = (run: () => void) => {
    const saved = { decoder: globalThis.VideoDecoder, bitmap: globalThis.createImageBitmap };
    Object.assign(globalThis, { VideoDecoder: function VideoDecoder() {}, createImageBitmap: () => undefined });
    try {
      run();
    } finally {
      Object.assign(globalThis, { VideoDecoder: saved.decoder, createImageBitmap: saved.bitmap });
    }
  };

  it.each<[string, 'video' | 'audio' | 'image', string | undefined, string, boolean]>([
    ['H.264 in MP4', 'video', 'h264', '/a/b.mp4', true],
    ['HEVC in a QuickTime file in capitals', 'video', 'HEVC', '/a/B.MOV', true],
    ['H.264 in M4V', 'video', 'H264', '/a/b.m4v', true],
    ['VP9 in WebM', 'video', 'vp9', '/a/b.webm', false],
    ['H.264 in Matroska', 'video', 'h264', '/a/b.mkv', false],
    ['an unknown codec', 'video', undefined, '/a/b.mp4', false],
    ['a sound file', 'audio', 'h264', '/a/b.mp4', false],
  ])('%s: %s', (_name, kind, codec, path, usable) => {
    withCodecs(() => expect(FrameDecoder.usable(codec === undefined ? { kind } : { kind, codec }, path)).toBe(usable));
  });

  it('serves nothing where the view lacks video decoding', () => {
    const saved = globalThis.VideoDecoder;
    Object.assign(globalThis, { VideoDecoder: undefined });
    try {
      expect(FrameDecoder.usable({ kind: 'video', codec: 'h264' }, '/a.mp4')).toBe(false);
    } finally {
      Object.assign(globalThis, { VideoDecoder: saved });
    }
  });
});

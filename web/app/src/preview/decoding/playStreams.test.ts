// Playing from decoders kept open: what is fed, when a stream starts again, what is kept, against a
// stand-in platform whose streams decode only when the test says so.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type Bitmap, FrameCache, REST_AFTER_MS, REST_LIMIT, viewerFrameCache } from '../frameCache';
import { type DecodedFrame, type DecoderPlatform, type EncodedChunk, FrameDecoder, RUN_STALL_MS, STALLS_TO_OFF, WARM_AHEAD } from './frameDecoder';
import { type ByteSource, memorySource, type Track } from '../mp4';
import { DEFER_AT_MOST, FILL_AHEAD, IDLE_LOOK_MS, KEY_LEAD, PLACE_AFTER_MS, PLACES, ROLLING_LEAD, STAND_IN_EVERY, STAND_IN_NEAR, STAND_IN_NEAR_EVERY, STEP_BACK_FRAMES, STREAM_AHEAD, STREAM_BATCH, STREAM_IDLE_MS, catchUp, nextBatch } from './streamPolicy';
import { OpenCount } from '../testing/open.test-helper';

const T = { timeout: 5000 };

// What the fakes open, and the decoders each test made: every test ends, once its decoders are let
// go, with no frame, bitmap or decoder open and no timer left. Timers run only when a test moves
// the clock, so that a busy machine never makes a deadline pass by itself.
let open = new OpenCount();
const decoders: FrameDecoder[] = [];
function watched(d: FrameDecoder): FrameDecoder {
  decoders.push(d);
  return d;
}
beforeEach(() => {
  open = new OpenCount();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(async () => {
  for (const d of decoders.splice(0)) d.dispose();
  await settle();
  open.expectNothingOpen();
  expect(vi.getTimerCount()).toBe(0);
  vi.useRealTimers();
});

/**
 * Sixty 4-byte samples at 10 fps, a key sample every ten (every `keyEvery`). With NAL headers (one
 * byte of length each), the odd samples are pictures nothing refers to.
 */
function track60(count = 60, keyEvery = 10, nal = false): Track {
  const pts = Float64Array.from({ length: count }, (_, i) => i / 10);
  return {
    codec: 'avc1.64000a', description: nal ? Uint8Array.of(1, 0x64, 0, 0x0a, 0xfc) : new Uint8Array(4), width: 1920, height: 1080, timescale: 10,
    offsets: Float64Array.from({ length: count }, (_, i) => i * 4),
    sizes: Uint32Array.from({ length: count }, () => 4),
    keys: Uint8Array.from({ length: count }, (_, i) => (i % keyEvery === 0 ? 1 : 0)),
    dts: pts, pts,
    durations: Float64Array.from({ length: count }, () => 0.1),
    byTime: Uint32Array.from({ length: count }, (_, i) => i),
  };
}

interface FakeStream {
  /** Sample numbers fed, in order. */
  readonly fed: number[];
  readonly pending: EncodedChunk[];
  closed: boolean;
  flushed: boolean;
  output: (frame: DecodedFrame) => void;
  failed: (e: unknown) => void;
}

interface SetupOptions {
  refuse?: boolean;
  keyEvery?: number;
  nal?: boolean;
  /** The first read, or the first flush, never answers. */
  stall?: 'read' | 'flush';
  /** Pictures fail, or wait until the test lets them be made. */
  pictures?: 'fail' | 'gated';
}

function setup(opts: SetupOptions = {}) {
  const nal = opts.nal ?? false;
  const keyEvery = opts.keyEvery ?? 10;
  // Each sample: a one-byte length and a three-byte NAL unit (an IDR slice, or a slice referred to
  // or not), else plain bytes.
  const file = Uint8Array.from({ length: 240 }, (_, b) => {
    const i = b >> 2;
    if (!nal) return b;
    return [3, i % keyEvery === 0 ? 0x65 : i % 2 === 1 ? 0x01 : 0x41, 0x88, i][b & 3]!;
  });
  const streams: FakeStream[] = [];
  const memory = memorySource(file);
  let reads = 0;
  let flushes = 0;
  const never = new Promise<never>(() => undefined);
  const source: ByteSource = {
    ...memory,
    read: (offset, length) => (++reads === 1 && opts.stall === 'read' ? never : memory.read(offset, length)),
  };
  let replaced = 0;
  const platform: DecoderPlatform = {
    stalled: () => void replaced++,
    open: async () => ({ kind: 'ready', track: track60(60, keyEvery, nal), source }),
    decode: async () => {
      throw new Error('runs are not used while streams exist');
    },
    stream: (_track, output, failed) => {
      if (opts.refuse === true) throw new Error('unsupported configuration');
      const s: FakeStream = { fed: [], pending: [], closed: false, flushed: false, output, failed };
      const closeDecoder = open.opened('decoder');
      streams.push(s);
      return {
        decode: (chunk) => {
          s.fed.push(Math.round(chunk.timestamp / 100_000));
          s.pending.push(chunk);
        },
        queued: () => s.pending.length,
        flush: () => {
          s.flushed = true;
          return ++flushes === 1 && opts.stall === 'flush' ? never : Promise.resolve();
        },
        close: () => {
          s.closed = true;
          closeDecoder();
        },
      };
    },
  };
  let wakes = 0;
  const decoder = watched(new FrameDecoder(platform, () => wakes++));
  const gates: (() => void)[] = [];
  const picture = async (size: { width: number; height: number }): Promise<Bitmap> => {
    if (opts.pictures === 'fail') throw new Error('no picture');
    if (opts.pictures === 'gated') await new Promise<void>((resolve) => gates.push(resolve));
    return { ...size, close: open.opened('bitmap') };
  };
  /** The stream decodes `n` of the chunks it holds. */
  const decode = (s: FakeStream, n = s.pending.length) => {
    for (const chunk of s.pending.splice(0, n)) s.output({ timestamp: chunk.timestamp, close: open.opened('frame'), toBitmap: picture });
  };
  /** Decodes whatever the stream is fed until it is fed no more. */
  const drain = async (s: FakeStream) => {
    while (s.pending.length > 0) {
      decode(s);
      await settle();
    }
  };
  return { decoder, streams, decode, drain, reads: () => reads, wakes: () => wakes, replaced: () => replaced, gates };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

async function opened(opts: Parameters<typeof setup>[0] = {}) {
  const s = setup(opts);
  s.decoder.play('a', 0, 'clip', 0.5);
  await settle();
  return s;
}

describe('playing from streams', () => {
  it('feeds one stream from the key sample before the playhead to a second ahead, and serves each frame decoded', T, async () => {
    const s = await opened();
    expect(s.decoder.play('a', 1.75, 'clip', 0.5)).toBeUndefined();
    await settle();
    expect(s.streams).toHaveLength(1);
    const stream = s.streams[0]!;
    // From key 10 (1.0 s) to 1.75 + STREAM_AHEAD, in reads of at most fifteen samples, while the
    // decoder holds fewer than eight.
    expect(stream.fed[0]).toBe(10);
    expect(s.decoder.rolling).toBe(false);
    s.decode(stream);
    await settle();
    s.decode(stream);
    await settle();
    expect(stream.fed.at(-1)).toBe(Math.floor((1.75 + STREAM_AHEAD) * 10));
    // Decoded past the playhead by ROLLING_LEAD: a start need wait no longer.
    expect(s.decoder.rolling).toBe(true);
    expect(s.decoder.play('a', 1.75, 'clip', 0.5)?.index).toBe(17);
    // Of the frames more than KEEP_LATE behind the playhead when they came out, one at a time was
    // kept (the first, while it became a picture); every later one was.
    expect(s.decoder.near('a', 1.0, 0)?.index).toBe(10);
    expect(s.decoder.near('a', 1.2, 0)).toBeUndefined();
    expect(s.decoder.near('a', 1.3, 0)?.index).toBe(13);
    // The playhead moves on: the same stream is fed further, never again from its start.
    expect(s.decoder.play('a', 2.2, 'clip', 0.5)?.index).toBe(22);
    await settle();
    expect(stream.fed.at(-1)).toBe(32);
    expect(new Set(stream.fed).size).toBe(stream.fed.length);
  });

  it('starts again at a later key sample once it falls behind, and at an earlier one when the playhead goes back', T, async () => {
    const s = await opened();
    s.decoder.play('a', 1.0, 'clip', 0.5);
    await settle();
    const first = s.streams.at(-1)!;
    s.decode(first, 3); // decoded up to 1.2 s
    await settle();
    // The playhead is at 3.0 s: a key sample (30, at 3.0 s) lies ahead of where the stream feeds.
    s.decoder.play('a', 3.0, 'clip', 0.5);
    await settle();
    expect(first.closed).toBe(true);
    const second = s.streams.at(-1)!;
    expect(second.fed[0]).toBe(30);
    s.decode(second, 2);
    await settle();
    s.decoder.play('a', 0.4, 'clip', 0.5);
    await settle();
    expect(second.closed).toBe(true);
    expect(s.streams.at(-1)!.fed[0]).toBe(0);
  });

  it('flushes at the file\'s end, starts a stream for the next clip, and closes all when the decoder goes', T, async () => {
    const s = await opened();
    s.decoder.play('a', 5.5, 'end', 0.5);
    await settle();
    const end = s.streams.at(-1)!;
    await s.drain(end);
    expect(end.fed.at(-1)).toBe(59);
    expect(end.flushed).toBe(true);
    s.decoder.prepare('a', 2.0, 'next');
    await settle();
    const next = s.streams.at(-1)!;
    expect(next.fed[0]).toBe(20);
    s.decoder.dispose();
    expect(s.streams.every((x) => x.closed)).toBe(true);
  });

  it('far behind with no key sample to jump to, keeps moving: the newest decoded frame is shown, never nothing', T, async () => {
    const s = await opened({ keyEvery: 1000 });
    s.decoder.play('a', 0, 'clip', 0.5);
    await settle();
    const stream = s.streams.at(-1)!;
    s.decode(stream, 3);
    await settle();
    // The playhead runs two seconds ahead of what the stream has decoded, and the file has no
    // later key sample: the stream goes on, and its newest frame stands in.
    expect(s.decoder.play('a', 2.0, 'clip', 0.5)?.index).toBe(2);
    await settle();
    expect(stream.closed).toBe(false);
    for (let i = 0; i < 4; i++) {
      s.decode(stream, 1);
      await settle();
    }
    expect(s.decoder.play('a', 2.1, 'clip', 0.5)?.index).toBeGreaterThan(2);
  });

  it('leaves out the samples already past the playhead that nothing refers to, and feeds every one ahead of it', T, async () => {
    const s = await opened({ keyEvery: 1000, nal: true });
    s.decoder.play('a', 2.0, 'clip', 0.5);
    await settle();
    const stream = s.streams.at(-1)!;
    while (stream.pending.length > 0 && stream.fed.at(-1)! < 30) {
      s.decode(stream);
      await settle();
    }
    const before = stream.fed.filter((i) => i < 20);
    expect(before).toEqual(Array.from({ length: 10 }, (_, k) => 2 * k));
    expect(stream.fed.filter((i) => i >= 20 && i <= 30)).toEqual(Array.from({ length: 11 }, (_, k) => 20 + k));
  });

  it('at rest readies the clip\'s stream a little past the playhead, and playing from there goes on with it', T, async () => {
    const s = await opened({ keyEvery: 1000 });
    s.decoder.warm('a', 2.5, 'clip');
    await settle();
    const warm = s.streams.at(-1)!;
    await s.drain(warm);
    // From the file's one key sample to WARM_AHEAD past the playhead, and no further while at rest.
    expect(warm.fed[0]).toBe(0);
    expect(warm.fed.at(-1)).toBe(Math.floor((2.5 + WARM_AHEAD) * 10 + 1e-9));
    expect(s.decoder.rolling).toBe(true);
    // Space: the same stream carries on; nothing is decoded twice.
    expect(s.decoder.play('a', 2.5, 'clip', 0.5)?.index).toBe(25);
    await settle();
    expect(s.streams).toHaveLength(1);
    expect(warm.closed).toBe(false);
    expect(warm.fed.at(-1)).toBe(35);
    expect(new Set(warm.fed).size).toBe(warm.fed.length);
  });

  it('closes a stream its clip no longer asks for within a second, though no other clip asks', T, async () => {
    const s = await opened();
    s.decoder.play('a', 1.0, 'clip', 0.5);
    s.decoder.prepare('a', 4.0, 'next');
    await settle();
    const [clip, next] = s.streams.slice(-2);
    s.decode(clip!);
    await settle();
    // The clip plays on, asking at every frame; the next clip it was prepared for never comes.
    for (let passed = 0; passed <= STREAM_IDLE_MS; passed += IDLE_LOOK_MS / 2) {
      s.decoder.play('a', 1.0 + passed / 1000, 'clip', 0.5);
      vi.advanceTimersByTime(IDLE_LOOK_MS / 2);
    }
    await settle();
    expect(next!.closed).toBe(true);
    expect(clip!.closed).toBe(false);
    // Playback stops, and nothing asks again.
    vi.advanceTimersByTime(STREAM_IDLE_MS + IDLE_LOOK_MS);
    await settle();
    expect(clip!.closed).toBe(true);
    expect(open.left().decoder ?? 0).toBe(0);
    // Nothing open, nothing looks any more.
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps the stream of the clip at rest ready to play on, until a stream is asked for after it', T, async () => {
    const s = await opened({ keyEvery: 1000 });
    s.decoder.frame('a', 2.5, 'clip');
    await settle();
    const rest = s.streams.at(-1)!;
    await s.drain(rest);
    // At rest the viewer asks only as it draws: the stream waits for Space however long that is.
    vi.advanceTimersByTime(20 * STREAM_IDLE_MS);
    await settle();
    expect(rest.closed).toBe(false);
    expect(s.decoder.play('a', 2.5, 'clip', 0.5)?.index).toBe(25);
    await settle();
    expect(s.streams).toHaveLength(1);
    // Paused again, then a moment later at rest on another clip: the first clip's stream is let
    // go (streams asked for together, the clips under the playhead, all stand ready).
    s.decoder.warm('a', 2.6, 'clip');
    await settle();
    vi.advanceTimersByTime(IDLE_LOOK_MS);
    s.decoder.frame('a', 4.0, 'other');
    await settle();
    vi.advanceTimersByTime(STREAM_IDLE_MS + IDLE_LOOK_MS);
    await settle();
    expect(rest.closed).toBe(true);
    expect(s.streams.at(-1)!.closed).toBe(false);
  });

  it('leaves nothing to wake the page once the stream at rest stands ready, and looks again at the next ask', T, async () => {
    const s = await opened({ keyEvery: 1000 });
    s.decoder.frame('a', 2.5, 'clip');
    await settle();
    const rest = s.streams.at(-1)!;
    await s.drain(rest);
    vi.advanceTimersByTime(20 * STREAM_IDLE_MS);
    await settle();
    expect(rest.closed).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    // The same clip drawn again at rest keeps its stream, and the looks end again.
    s.decoder.frame('a', 2.5, 'clip');
    await settle();
    vi.advanceTimersByTime(20 * STREAM_IDLE_MS);
    await settle();
    expect(rest.closed).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    // Another clip asked for at rest: the first clip's stream is let go within a second.
    s.decoder.frame('a', 4.0, 'other');
    await settle();
    vi.advanceTimersByTime(STREAM_IDLE_MS + IDLE_LOOK_MS);
    await settle();
    expect(rest.closed).toBe(true);
    expect(s.streams.at(-1)!.closed).toBe(false);
  });

  it('turns the source off when its stream fails', T, async () => {
    const s = await opened();
    s.decoder.play('a', 1.0, 'clip', 0.5);
    await settle();
    s.streams.at(-1)!.failed(new Error('bad data'));
    expect(s.decoder.state('a')).toBe('off');
  });

  it('turns the source off, and draws on, when the platform will not set up a decoder', T, async () => {
    const s = setup({ refuse: true });
    s.decoder.play('a', 0, 'clip', 0.5);
    await settle();
    expect(s.decoder.play('a', 1.0, 'clip', 0.5)).toBeUndefined();
    expect(s.decoder.state('a')).toBe('off');
  });
});

describe('stream planning', () => {
  it.each<[string, number, number, number, number | undefined]>([
    ['nothing decoded yet is not behind', 10, -Infinity, 3.0, undefined],
    ['close behind is not behind', 25, 2.8, 3.0, undefined],
    ['behind with a key sample ahead of the feed', 13, 1.2, 3.0, 30],
    ['behind but feeding past the last key sample before the target', 31, 1.2, 3.0, undefined],
  ])('%s', (_name, next, front, t, restart) => {
    expect(catchUp(track60(), next, front, t, 0.5)).toBe(restart);
  });

  it('reads contiguous samples, at most fifteen, and stops where the file goes back', () => {
    const t = track60(40);
    expect(nextBatch(t, 0, 39)).toEqual({ offset: 0, length: 60, last: 14 });
    expect(nextBatch(t, 30, 39)).toEqual({ offset: 120, length: 40, last: 39 });
    const back = { ...t, offsets: Float64Array.from(t.offsets, (o, i) => (i === 3 ? 0 : o)) };
    expect(nextBatch(back, 1, 39).last).toBe(2);
  });
});

/**
 * How the pictures between key samples refer to each other: as x264's defaults make them (between
 * anchors three B-frames, the middle one referred to and the other two not), with no B-frames
 * (every picture referred to by the next), or with nothing referring to any but the key picture.
 */
type Gop = 'B-frames' | 'no B-frames' | 'only the key referred to';

/**
 * A clip at 30 fps with key samples every `keyEvery` frames, x264's defaults unless `gop` says
 * otherwise. Samples are in decode order (with B-frames I0 P4 B2 b1 b3 P8 B6 b5 b7 …), each four
 * bytes: a one-byte length and a NAL unit header that says whether anything refers to it.
 */
function ordinaryClip(frames = 300, keyEvery = 250, fps = 30, gop: Gop = 'B-frames') {
  const order: { shown: number; kind: 'I' | 'P' | 'B' | 'b' }[] = [];
  for (let key = 0; key < frames; key += keyEvery) {
    const end = Math.min(frames, key + keyEvery);
    order.push({ shown: key, kind: 'I' });
    if (gop !== 'B-frames') {
      for (let n = key + 1; n < end; n++) order.push({ shown: n, kind: gop === 'no B-frames' ? 'P' : 'b' });
      continue;
    }
    for (let prev = key; prev < end - 1; ) {
      const anchor = Math.min(prev + 4, end - 1);
      order.push({ shown: anchor, kind: 'P' });
      const middle = anchor - prev > 2 ? prev + ((anchor - prev) >> 1) : -1;
      if (middle >= 0) order.push({ shown: middle, kind: 'B' });
      for (let n = prev + 1; n < anchor; n++) if (n !== middle) order.push({ shown: n, kind: 'b' });
      prev = anchor;
    }
  }
  const pts = Float64Array.from(order, (o) => o.shown / fps);
  const byTime = Uint32Array.from(order.keys()).sort((a, b) => pts[a]! - pts[b]!);
  const header = { I: 0x65, P: 0x41, B: 0x41, b: 0x01 };
  const file = Uint8Array.from({ length: frames * 4 }, (_, at) => [3, header[order[at >> 2]!.kind], 0x88, (at >> 2) & 255][at & 3]!);
  const track: Track = {
    codec: 'avc1.64001f', description: Uint8Array.of(1, 0x64, 0, 0x1f, 0xfc), width: 1920, height: 1080, timescale: fps,
    offsets: Float64Array.from({ length: frames }, (_, i) => i * 4),
    sizes: Uint32Array.from({ length: frames }, () => 4),
    keys: Uint8Array.from(order, (o) => (o.kind === 'I' ? 1 : 0)),
    dts: Float64Array.from({ length: frames }, (_, i) => i / fps), pts,
    durations: Float64Array.from({ length: frames }, () => 1 / fps),
    byTime,
  };
  return { track, file, order };
}

/**
 * Streams over an ordinary clip whose decoder, as a real one does, holds two decoded frames back
 * to put them in presentation order, and lets them out only as more is fed, or at a flush. As the
 * worker does, a frame whose chunk said it would not be kept comes out already let go. Records
 * the frames pictures were asked of, in order, and every read of the file.
 */
function reordering(frames = 300, keyEvery = 250, fps = 30, gop?: Gop, cache?: FrameCache) {
  const clip = ordinaryClip(frames, keyEvery, fps, gop);
  const streams: (FakeStream & { held: number[]; readonly letGo: Set<number> })[] = [];
  const made: number[] = [];
  const reads: { offset: number; length: number }[] = [];
  const frameOf = (timestamp: number, letGo = false): DecodedFrame => ({
    timestamp,
    close: open.opened('frame'),
    toBitmap: async (size): Promise<Bitmap> => {
      if (letGo) throw new Error('frame closed');
      made.push(Math.round((timestamp * fps) / 1_000_000));
      return { ...size, close: open.opened('bitmap') };
    },
  });
  const file = memorySource(clip.file);
  const source = { ...file, read: (offset: number, length: number) => (reads.push({ offset, length }), file.read(offset, length)) };
  const platform: DecoderPlatform = {
    open: async () => ({ kind: 'ready', track: clip.track, source }),
    decode: async () => {
      throw new Error('stills are decoded by the clip\'s stream');
    },
    stream: (_track, output, failed) => {
      const s = { fed: [] as number[], pending: [] as EncodedChunk[], held: [] as number[], letGo: new Set<number>(), closed: false, flushed: false, output, failed };
      const closeDecoder = open.opened('decoder');
      streams.push(s);
      return {
        decode: (chunk) => {
          s.fed.push(Math.round((chunk.timestamp * fps) / 1_000_000));
          s.pending.push(chunk);
          if (chunk.keep === false) s.letGo.add(chunk.timestamp);
        },
        queued: () => s.pending.length,
        flush: async () => {
          s.flushed = true;
          decode(s);
          for (const t of s.held.splice(0).sort((a, b) => a - b)) s.output(frameOf(t, s.letGo.delete(t)));
        },
        close: () => {
          s.closed = true;
          closeDecoder();
        },
      };
    },
  };
  /** The stream decodes `n` of the chunks it holds; a frame comes out once two more are held. */
  const decode = (s: (typeof streams)[number], n = s.pending.length) => {
    for (const chunk of s.pending.splice(0, n)) {
      s.held.push(chunk.timestamp);
      if (s.held.length > 2) {
        s.held.sort((a, b) => a - b);
        const t = s.held.shift()!;
        s.output(frameOf(t, s.letGo.delete(t)));
      }
    }
  };
  const decoder = watched(new FrameDecoder(platform, () => {}, cache));
  /** Decodes whatever the stream is fed until it is fed no more, a few chunks at a time. */
  const drain = async (s: (typeof streams)[number]) => {
    while (s.pending.length > 0) {
      decode(s, 8);
      await settle();
    }
  };
  return { decoder, streams, decode, drain, clip, made, reads };
}

describe('ordinary clips, with B-frames and a decoder that holds frames back', () => {
  // Frame n of the clip, shown at n / 30 s; times a little inside it.
  const at = (n: number) => (n + 0.5) / 30;
  const frameNo = (s: ReturnType<typeof reordering>, still: { index: number } | undefined) =>
    still === undefined ? undefined : s.clip.order[still.index]!.shown;

  async function openedClip(frames?: number, keyEvery?: number, gop?: Gop) {
    const s = reordering(frames, keyEvery, 30, gop);
    s.decoder.frame('a', 0, 'clip');
    await settle();
    return s;
  }

  it('decodes a still at rest once, with the clip\'s own stream, which then plays on from it', T, async () => {
    const s = await openedClip();
    expect(s.decoder.frame('a', at(150), 'clip')).toBeUndefined();
    await settle();
    const stream = s.streams.at(-1)!;
    await s.drain(stream);
    // From the key sample at 0 to a little past the playhead, leaving out the pictures on the way
    // that nothing refers to (but for the first few after the key, and the few just before the
    // playhead, kept for a step back); the frame held back for reordering came out without a flush.
    const kept = 150 - STEP_BACK_FRAMES;
    const lead = Math.round(KEY_LEAD * 30);
    expect(stream.fed[0]).toBe(0);
    expect(stream.fed.filter((n) => n >= lead && n < kept && n % 2 !== 0)).toEqual([]);
    expect(stream.fed.filter((n) => n >= kept && n <= 160).sort((a, b) => a - b)).toEqual(Array.from({ length: 161 - kept }, (_, k) => kept + k));
    expect(stream.flushed).toBe(false);
    expect(frameNo(s, s.decoder.frame('a', at(150), 'clip'))).toBe(150);
    expect(frameNo(s, s.decoder.frame('a', at(151), 'clip'))).toBe(151);
    // On its way, the frames just past the key and a frame every STAND_IN_EVERY were kept to
    // stand in; the rest were only decoded.
    for (let n = 0; n < lead; n++) expect(frameNo(s, s.decoder.frame('a', at(n), 'clip'))).toBe(n);
    const standIns = Array.from({ length: kept - 1 - lead }, (_, n) => lead + n).filter((n) => frameNo(s, s.decoder.near('a', at(n), 0.02)) === n);
    expect(standIns.length).toBeGreaterThanOrEqual(1);
    expect(standIns.length).toBeLessThanOrEqual(Math.ceil(kept / 30 / STAND_IN_EVERY) + 1);
    // The exact frame drawn, the stream stands ready; Space plays on with it: nothing is decoded twice.
    s.decoder.warm('a', at(150), 'clip');
    expect(s.decoder.rolling).toBe(true);
    expect(frameNo(s, s.decoder.play('a', at(150), 'clip', 0.5))).toBe(150);
    await settle();
    s.decoder.play('a', at(170), 'clip', 0.5);
    await s.drain(stream);
    expect(s.streams).toHaveLength(1);
    expect(new Set(stream.fed).size).toBe(stream.fed.length);
    expect(stream.fed.at(-1)).toBeGreaterThanOrEqual(195);
    for (const n of [165, 166, 167, 168, 190]) expect(frameNo(s, s.decoder.play('a', at(n), 'clip', 0.5))).toBe(n);
  });

  it.each<[string, number, number, number | undefined]>([
    // What the stream is fed first after the move (undefined: the same stream goes on).
    ['on past the next key sample: from that key', 150, 260, 250],
    ['a little forward: the same stream feeds on', 150, 158, undefined],
    ['back to a picture left out on the way: from its key again', 150, 135, 0],
    ['a frame back (one nothing refers to): kept, nothing new', 150, 149, undefined],
    ['ten frames back (a Shift+Left): kept, nothing new', 150, 140, undefined],
    ['back before the stream\'s key sample', 260, 100, 0],
  ])('at rest, a move %s', T, async (_name, from, to, restart) => {
    const s = await openedClip();
    s.decoder.frame('a', at(from), 'clip');
    await settle();
    const first = s.streams.at(-1)!;
    await s.drain(first);
    expect(frameNo(s, s.decoder.frame('a', at(from), 'clip'))).toBe(from);
    s.decoder.frame('a', at(to), 'clip');
    await settle();
    const next = s.streams.at(-1)!;
    expect(next === first ? undefined : next.fed[0]).toBe(restart);
    await s.drain(next);
    expect(frameNo(s, s.decoder.frame('a', at(to), 'clip'))).toBe(to);
  });

  // On its way to frame 100 at rest the stream went past the frames after the first: with B-frames
  // it left out some (nothing refers to them) and let go of others once decoded; with no B-frames
  // it let go of all but the stand-ins; with nothing referring to them it left them all out.
  it.each(
    (['B-frames', 'no B-frames', 'only the key referred to'] as const).flatMap((gop) => [
      [gop, 'once its frame is drawn at rest', true] as const,
      [gop, 'pressed before its frame is drawn again', false] as const,
    ]),
  )('in a clip with %s, back on the first frame, kept to stand in on the way to a later one, plays on from it %s', T, async (gop, _name, drawn) => {
    const s = await openedClip(undefined, undefined, gop);
    s.decoder.frame('a', at(100), 'clip');
    await settle();
    const rested = s.streams.at(-1)!;
    await s.drain(rested);
    expect(frameNo(s, s.decoder.frame('a', at(100), 'clip'))).toBe(100);
    // Go to start: the first frame, kept to stand in, is drawn at once.
    expect(frameNo(s, s.decoder.frame('a', at(0), 'clip'))).toBe(0);
    if (drawn) {
      s.decoder.warm('a', at(0), 'clip');
      await settle();
      await s.drain(s.streams.at(-1)!);
      expect(s.decoder.rolling).toBe(true);
    }
    // Play: the frames after the first, let go on the way to frame 100, are decoded again; the
    // start need not wait for that, since the pictures just past the key were kept.
    s.decoder.play('a', at(0), 'clip', 0.5);
    expect(s.decoder.rolling).toBe(true);
    for (let n = 0; n <= 30; n++) {
      s.decoder.play('a', at(n), 'clip', 0.5);
      await settle();
      await s.drain(s.streams.at(-1)!);
      expect(frameNo(s, s.decoder.play('a', at(n), 'clip', 0.5))).toBe(n);
    }
    expect(rested.closed).toBe(true);
    expect(s.streams.at(-1)!.fed[0]).toBe(0);
  });

  it('at rest, a move to a later key sample does not wait for the stretch before it', T, async () => {
    const s = await openedClip();
    s.decoder.frame('a', at(200), 'clip');
    await settle();
    const first = s.streams.at(-1)!;
    // Nothing decoded yet, and the playhead moves on past the next key sample.
    s.decoder.frame('a', at(270), 'clip');
    await settle();
    expect(first.closed).toBe(true);
    const second = s.streams.at(-1)!;
    expect(second.fed[0]).toBe(250);
    await s.drain(second);
    expect(frameNo(s, s.decoder.frame('a', at(270), 'clip'))).toBe(270);
  });

  it('lets out the frames held back at the clip\'s end, at rest and playing', T, async () => {
    const s = await openedClip(120, 250);
    s.decoder.frame('a', at(119), 'clip');
    await settle();
    const stream = s.streams.at(-1)!;
    await s.drain(stream);
    await settle();
    expect(stream.flushed).toBe(true);
    expect(frameNo(s, s.decoder.frame('a', at(119), 'clip'))).toBe(119);
    // The frame before it was left out on the way (nothing refers to it): decoded again, and let out.
    s.decoder.frame('a', at(118), 'clip');
    await settle();
    await s.drain(s.streams.at(-1)!);
    await settle();
    expect(frameNo(s, s.decoder.frame('a', at(118), 'clip'))).toBe(118);
    // Playing to the end from a little before it.
    s.decoder.play('a', at(100), 'clip', 0.5);
    await settle();
    const playing = s.streams.at(-1)!;
    await s.drain(playing);
    s.decoder.play('a', at(119), 'clip', 0.5);
    await s.drain(playing);
    await settle();
    expect(playing.flushed).toBe(true);
    expect(frameNo(s, s.decoder.play('a', at(119), 'clip', 0.5))).toBe(119);
  });

  it('while playing behind, leaves out the pictures past the playhead nothing refers to and never shows an older frame than it had', T, async () => {
    const s = await openedClip();
    s.decoder.play('a', at(30), 'clip', 0.5);
    await settle();
    const stream = s.streams.at(-1)!;
    s.decode(stream, 12);
    await settle();
    // The playhead runs a second ahead of what was decoded, with no key sample to jump to.
    const before = stream.fed.length;
    const shown = frameNo(s, s.decoder.play('a', at(60), 'clip', 0.5));
    expect(shown).toBeDefined();
    await s.drain(stream);
    const later = frameNo(s, s.decoder.play('a', at(62), 'clip', 0.5));
    expect(later).toBeGreaterThanOrEqual(shown!);
    // Fed once behind: of the pictures before the playhead, only those others refer to.
    expect(stream.fed.slice(before).filter((n) => n < 60 && n % 2 === 1)).toEqual([]);
    expect(stream.fed.slice(before).filter((n) => n >= 60 && n <= 70)).toEqual(Array.from({ length: 11 }, (_, k) => 60 + k).sort((a, b) => stream.fed.indexOf(a) - stream.fed.indexOf(b)));
  });

  it('at rest makes the playhead\'s own frame into a picture before the few just before it, kept for a step back', T, async () => {
    const s = await openedClip();
    s.decoder.frame('a', at(150), 'clip');
    await settle();
    await s.drain(s.streams.at(-1)!);
    const near = s.made.filter((n) => n >= 144 && n <= 150);
    expect(near[0]).toBe(150);
    expect([...near].sort((a, b) => a - b)).toEqual([144, 145, 146, 147, 148, 149, 150]);
    for (const n of [144, 149, 150]) expect(frameNo(s, s.decoder.frame('a', at(n), 'clip'))).toBe(n);
    // A Shift+Left (ten frames back) finds its frame kept too.
    for (const n of [150 - STEP_BACK_FRAMES, 140]) expect(frameNo(s, s.decoder.frame('a', at(n), 'clip'))).toBe(n);
  });

  it('at 60 frames a second holds back at most a few frames for the playhead\'s own', T, async () => {
    const s = reordering(600, 500, 60);
    s.decoder.frame('a', 0, 'clip');
    await settle();
    const at60 = (n: number) => (n + 0.5) / 60;
    s.decoder.frame('a', at60(300), 'clip');
    await settle();
    await s.drain(s.streams.at(-1)!);
    // The twelve frames of the 0.2 s before it are kept; all but the last few were made at once.
    const near = s.made.filter((n) => n >= 288 && n <= 300);
    expect([...near].sort((a, b) => a - b)).toEqual(Array.from({ length: 13 }, (_, k) => 288 + k));
    expect(near.indexOf(300)).toBe(near.length - 1 - DEFER_AT_MOST);
    expect(frameNo(s, s.decoder.frame('a', at60(300), 'clip'))).toBe(300);
  });

  it.each([['the frame after the one shown', 75, 76], ['the frame shown', 75, 75], ['a frame the playhead ran past', 78, 76], ['frames the playhead ran past', 80, 74]])('paused on the start of %s, shows the playhead\'s frame', T, async (_name, played, paused) => {
    const s = await openedClip();
    s.decoder.play('a', at(30), 'clip', 0.5);
    await settle();
    const stream = s.streams.at(-1)!;
    for (let n = 31; n <= played; n++) {
      s.decoder.play('a', at(n), 'clip', 0.5);
      s.decode(stream, 2);
      await settle();
    }
    expect(frameNo(s, s.decoder.play('a', at(played), 'clip', 0.5))).toBe(played);
    // The pause snaps the playhead to the nearest frame's start.
    s.decoder.frame('a', paused / 30, 'clip');
    await settle();
    // Until no stream, the step back's own included, has anything left to decode.
    while (s.streams.some((st) => st.pending.length > 0)) for (const st of s.streams) await s.drain(st);
    expect(frameNo(s, s.decoder.frame('a', paused / 30, 'clip'))).toBe(paused);
  });

  it('paused with its stream behind, moves the picture up to the playhead\'s frame rather than leaving it far back', T, async () => {
    const s = await openedClip();
    s.decoder.play('a', at(30), 'clip', 0.5);
    await settle();
    const stream = s.streams.at(-1)!;
    s.decode(stream, 4);
    await settle();
    // The playhead has run two seconds on from what was decoded; then playback pauses there.
    s.decoder.play('a', at(90), 'clip', 0.5);
    await settle();
    const shown = frameNo(s, s.decoder.play('a', at(90), 'clip', 0.5))!;
    s.made.length = 0;
    s.decoder.frame('a', at(90), 'clip');
    await settle();
    await s.drain(stream);
    expect(s.streams).toHaveLength(1);
    expect(frameNo(s, s.decoder.frame('a', at(90), 'clip'))).toBe(90);
    // On the way from the frame it showed, within STAND_IN_NEAR of the playhead's, a frame stood
    // in about every STAND_IN_NEAR_EVERY (the frames nothing refers to were left out).
    const near = 90 - STAND_IN_NEAR * 30;
    const standIns = [shown, ...s.made.filter((n) => n > Math.max(shown, near) && n < 90 - STEP_BACK_FRAMES).sort((a, b) => a - b), 90 - STEP_BACK_FRAMES];
    expect(standIns.length).toBeGreaterThanOrEqual(4);
    for (let k = 1; k < standIns.length; k++) expect(standIns[k]! - Math.max(standIns[k - 1]!, near)).toBeLessThanOrEqual(2 * STAND_IN_NEAR_EVERY * 30 + 2);
  });

  // Plays from frame 30 with a decoder at half the pace, then pauses at frame 100 and waits for it:
  // the frames nothing refers to that the playhead had passed were left out on the way.
  async function pausedBehind(settled = true) {
    const s = await openedClip();
    s.decoder.play('a', at(30), 'clip', 0.5);
    await settle();
    const stream = s.streams.at(-1)!;
    for (let n = 31; n <= 120; n++) {
      s.decoder.play('a', at(n), 'clip', 0.5);
      if (n % 2 === 0) s.decode(stream, 1);
      await settle();
    }
    s.decoder.frame('a', at(100), 'clip');
    await settle();
    await s.drain(stream);
    expect(frameNo(s, s.decoder.frame('a', at(100), 'clip'))).toBe(100);
    s.decoder.warm('a', at(100), 'clip');
    if (settled) await settle();
    return { s, stream };
  }

  it('paused after playing behind, fills in the frames just before the playhead\'s with a stream of its own, for a step back', T, async () => {
    const { s, stream } = await pausedBehind();
    // The clip's stream stands ready where it was; a second one decodes from the key sample and ends.
    expect(stream.closed).toBe(false);
    expect(s.streams).toHaveLength(2);
    const fill = s.streams.at(-1)!;
    expect(fill.fed[0]).toBe(0);
    expect(s.decoder.rolling).toBe(true);
    await s.drain(fill);
    await settle();
    expect(fill.flushed).toBe(true);
    expect(fill.closed).toBe(true);
    for (let n = 100 - STEP_BACK_FRAMES; n < 100; n++) expect(frameNo(s, s.decoder.frame('a', at(n), 'clip'))).toBe(n);
    await settle();
    expect(s.streams).toHaveLength(2);
    expect(stream.closed).toBe(false);
    // Space plays on with the clip's own stream.
    expect(frameNo(s, s.decoder.play('a', at(100), 'clip', 0.5))).toBe(100);
  });

  it('fills in only the frames for a step back: none of the lead past the key sample it starts from', T, async () => {
    const { s } = await pausedBehind();
    const fill = s.streams.at(-1)!;
    expect(fill.fed[0]).toBe(0);
    const made = s.made.length;
    // The pictures nothing refers to were left out while playing behind: a lead kept would decode them.
    expect(s.made.filter((n) => n < Math.round(KEY_LEAD * 30) && n % 2 === 1)).toEqual([]);
    await s.drain(fill);
    await settle();
    expect(fill.closed).toBe(true);
    // The frames past the key it decoded on the way were kept already or only decoded.
    expect(s.made.slice(made).filter((n) => n < 100 - STEP_BACK_FRAMES)).toEqual([]);
  });

  it('closes the stream filling in frames for a step back once playback starts', T, async () => {
    // Space while the second stream reads its way.
    const { s, stream } = await pausedBehind(false);
    const fill = s.streams.at(-1)!;
    expect(fill).not.toBe(stream);
    expect(fill.closed).toBe(false);
    s.decoder.play('a', at(100), 'clip', 0.5);
    expect(fill.closed).toBe(true);
    expect(stream.closed).toBe(false);
  });

  it('at rest stands in on the way only with frames nearer the playhead than one already kept', T, async () => {
    const s = await openedClip();
    s.decoder.frame('a', at(200), 'clip');
    await settle();
    await s.drain(s.streams.at(-1)!);
    expect(frameNo(s, s.decoder.near('a', at(212), 1))).toBe(210);
    // Back to frame 50: a new stream from the key sample at 0, which then goes on to frame 240.
    s.decoder.frame('a', at(50), 'clip');
    await settle();
    await s.drain(s.streams.at(-1)!);
    expect(frameNo(s, s.decoder.frame('a', at(50), 'clip'))).toBe(50);
    s.made.length = 0;
    s.decoder.frame('a', at(240), 'clip');
    await settle();
    await s.drain(s.streams.at(-1)!);
    expect(frameNo(s, s.decoder.frame('a', at(240), 'clip'))).toBe(240);
    // The frames kept up to 210 (the decoder still holds the two after it) stand in better than
    // any before them: none of those is made, and the frames let go on the way take no stand-in's
    // turn: the first one after them is made.
    const standIns = s.made.filter((n) => n < 234);
    expect(standIns.filter((n) => n <= 210)).toEqual([]);
    expect(standIns[0]).toBe(212);
  });

  it('at rest starts decoding after a short first read, not after reading the whole way to the playhead', T, async () => {
    const s = await openedClip();
    s.reads.length = 0;
    s.decoder.frame('a', at(200), 'clip');
    await settle();
    const stream = s.streams.at(-1)!;
    // Every sample is four bytes (see ordinaryClip).
    expect(s.reads[0]!.length / 4).toBeLessThanOrEqual(STREAM_BATCH);
    await s.drain(stream);
    expect(s.reads.length).toBeLessThan(12);
    expect(frameNo(s, s.decoder.frame('a', at(200), 'clip'))).toBe(200);
  });

  it('at rest, a move back onto a frame fed to be let go starts again at once, without waiting for it to come out', T, async () => {
    const s = await openedClip();
    s.decoder.frame('a', at(150), 'clip');
    await settle();
    const first = s.streams.at(-1)!;
    // All fed, nothing decoded yet; frame 100, on the way, goes unkept (no stand-in falls on it).
    expect(first.fed).toContain(100);
    s.decoder.frame('a', at(100), 'clip');
    await settle();
    expect(first.closed).toBe(true);
    const second = s.streams.at(-1)!;
    expect(second.fed[0]).toBe(0);
    await s.drain(second);
    expect(frameNo(s, s.decoder.frame('a', at(100), 'clip'))).toBe(100);
  });
});

describe('nothing waits for ever, and nothing is left open', () => {
  it('does not take a stream at rest whose decoder holds its last few chunks back for a stall', T, async () => {
    const s = setup({ keyEvery: 1000 });
    s.decoder.frame('a', 0, 'clip');
    await settle();
    s.decoder.frame('a', 1.0, 'clip');
    await settle();
    const stream = s.streams.at(-1)!;
    // All but the last few decoded: the decoder waits for more to put them in order.
    s.decode(stream, stream.pending.length - 3);
    await settle();
    for (let i = 0; i < 3; i++) stallPasses();
    await settle();
    expect(stream.closed).toBe(false);
    expect(s.replaced()).toBe(0);
    expect(s.decoder.state('a')).toBe('ready');
  });

  // A whole stall period with nothing moving is noticed within two.
  const stallPasses = () => vi.advanceTimersByTime(2 * RUN_STALL_MS);

  // A read that never answers is the file's server's; a flush is the decoder's, which the
  // platform replaces (a worker it runs in).
  it.each<[string, 'read' | 'flush', number, number]>([
    ['a read', 'read', 1.5, 0],
    ['a flush at the file\'s end', 'flush', 5.5, 1],
  ])('gives up a stream whose %s never answers, wakes the viewer and starts again', T, async (_name, stall, t, replaced) => {
    const s = setup({ stall });
    s.decoder.frame('a', 0, 'clip');
    await settle();
    s.decoder.play('a', t, 'clip', 0.5);
    await settle();
    const first = s.streams.at(-1)!;
    await s.drain(first);
    const reads = s.reads();
    const wakes = s.wakes();
    // The clip asks on, as a playing clip does at every frame, until its stream is given up.
    for (let passed = 0; passed <= 2 * RUN_STALL_MS && !first.closed; passed += IDLE_LOOK_MS) {
      s.decoder.play('a', t, 'clip', 0.5);
      vi.advanceTimersByTime(IDLE_LOOK_MS);
      await settle();
    }
    expect(first.closed).toBe(true);
    expect(s.wakes()).toBeGreaterThan(wakes);
    expect(s.replaced()).toBe(replaced);
    expect(s.decoder.state('a')).toBe('ready');
    // The next ask starts a stream that reads and decodes again.
    s.decoder.play('a', t, 'clip', 0.5);
    await settle();
    expect(s.streams.at(-1)).not.toBe(first);
    expect(s.reads()).toBeGreaterThan(reads);
    const second = s.streams.at(-1)!;
    await s.drain(second);
    expect(s.decoder.play('a', t, 'clip', 0.5)?.index).toBe(Math.floor(t * 10));
  });

  it('leaves the source to the media element after its decoder stalls again and again', T, async () => {
    const s = setup({ keyEvery: 1000 });
    s.decoder.frame('a', 0, 'clip');
    await settle();
    for (let i = 0; i < STALLS_TO_OFF; i++) {
      expect(s.decoder.state('a')).toBe('ready');
      // At rest far from the key sample, fed the whole way, and its decoder never lets anything out.
      s.decoder.frame('a', 4.0, 'clip');
      await settle();
      stallPasses();
      await settle();
    }
    expect(s.streams).toHaveLength(STALLS_TO_OFF);
    expect(s.decoder.state('a')).toBe('off');
  });

  it('reports a picture that fails: the viewer is woken, the frames held are let go, and asking again does not start over for ever', T, async () => {
    const s = setup({ pictures: 'fail' });
    s.decoder.frame('a', 0, 'clip');
    await settle();
    const wakes = s.wakes();
    // At rest on 1.8 s: the frames before it are held for a step back until its own comes.
    s.decoder.frame('a', 1.8, 'clip');
    await settle();
    s.decode(s.streams.at(-1)!);
    await settle();
    expect(s.wakes()).toBeGreaterThan(wakes);
    expect(open.left()).toEqual({});
    expect(s.streams.at(-1)!.closed).toBe(true);
    for (let i = 0; i < 5; i++) {
      s.decoder.frame('a', 1.8, 'clip');
      await settle();
      const last = s.streams.at(-1)!;
      if (!last.closed) s.decode(last);
      await settle();
    }
    expect(s.streams.length).toBeLessThanOrEqual(STALLS_TO_OFF);
    expect(s.decoder.state('a')).toBe('off');
  });

  it('closes the pictures that are finished after the decoder was let go', T, async () => {
    const s = setup({ pictures: 'gated' });
    s.decoder.frame('a', 0, 'clip');
    await settle();
    s.decoder.play('a', 1.0, 'clip', 0.5);
    await settle();
    s.decode(s.streams.at(-1)!);
    await settle();
    expect(s.gates.length).toBeGreaterThanOrEqual(6);
    s.decoder.dispose();
    for (const done of s.gates.splice(0)) done();
    await settle();
    expect(open.left()).toEqual({});
  });

  it('gives up a picture that never comes, and lets its frame go', T, async () => {
    const s = setup({ pictures: 'gated' });
    s.decoder.frame('a', 0, 'clip');
    await settle();
    s.decoder.play('a', 1.0, 'clip', 0.5);
    await settle();
    const stream = s.streams.at(-1)!;
    s.decode(stream);
    await settle();
    stallPasses();
    await settle();
    expect(stream.closed).toBe(true);
    expect(open.left().frame ?? 0).toBe(0);
    // Made after all: closed at once.
    for (const done of s.gates.splice(0)) done();
    await settle();
    expect(open.left()).toEqual({});
    expect(s.decoder.state('a')).toBe('ready');
  });
});

// The viewer's cache comes down to its rest bound a while after the last use. A 1080p clip drawn
// at the 960x540 fit makes pictures of 2 MiB: what a clip's stream keeps about the playhead is
// over that bound, and what a user asks for next must be what stays.
describe('what the viewer keeps at rest', () => {
  const at = (n: number) => (n + 0.5) / 30;
  beforeEach(() => {
    // The rest, and how long the playhead stood on a frame, go by the page's clock.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  });

  // Hides the frames in `hidden` from `has`, as if let go.
  class Forgetful extends FrameCache {
    readonly hidden = new Set<number>();
    override has(address: string, index: number): boolean {
      return !this.hidden.has(index) && super.has(address, index);
    }
  }

  async function restingOn(n: number, cache: FrameCache = viewerFrameCache()) {
    const s = reordering(300, 250, 30, undefined, cache);
    const indexOf = (shown: number) => s.clip.order.findIndex((o) => o.shown === shown);
    const shown = (still: { index: number } | undefined) => (still === undefined ? undefined : s.clip.order[still.index]!.shown);
    const kept = () => s.clip.order.map((o, i) => (cache.has('a', i) ? o.shown : -1)).filter((k) => k >= 0).sort((a, b) => a - b);
    const rest = async (frame: number) => {
      s.decoder.frame('a', at(frame), 'clip');
      await settle();
      while (s.streams.some((st) => !st.closed && st.pending.length > 0)) for (const st of s.streams) await s.drain(st);
      expect(shown(s.decoder.frame('a', at(frame), 'clip'))).toBe(frame);
      // The exact frame drawn: its stream readies playing on from there.
      s.decoder.warm('a', at(frame), 'clip');
      await settle();
      while (s.streams.some((st) => !st.closed && st.pending.length > 0)) for (const st of s.streams) await s.drain(st);
    };
    s.decoder.frame('a', 0, 'clip');
    await settle();
    await rest(n);
    return { s, cache, indexOf, shown, kept, rest };
  }

  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, k) => from + k);

  it('resting on frame 100, keeps the lead past the key, the frames for a step back and those decoded on ahead; Go to start then plays at once', T, async () => {
    const { s, cache, shown, kept } = await restingOn(100);
    expect(cache.bytes).toBeGreaterThan(REST_LIMIT);
    const lead = Math.round(KEY_LEAD * 30);
    const before = kept();
    // Decoded on past the lead a start waits for (the decoder still holds the last few back).
    const ahead = before.at(-1)!;
    expect(ahead).toBeGreaterThanOrEqual(100 + Math.round(ROLLING_LEAD * 30));
    expect(before).toEqual(expect.arrayContaining([...range(0, lead - 1), ...range(100 - STEP_BACK_FRAMES, ahead)]));
    vi.advanceTimersByTime(REST_AFTER_MS);
    await settle();
    // Only those stay: the frames kept on the way to stand in went.
    expect(before.length).toBeGreaterThan(kept().length);
    expect(kept()).toEqual([...range(0, lead - 1), ...range(100 - STEP_BACK_FRAMES, ahead)]);
    // Go to start: the first frame is drawn at once, and a play from there counts as rolling.
    expect(shown(s.decoder.frame('a', at(0), 'clip'))).toBe(0);
    s.decoder.play('a', at(0), 'clip', 0.5);
    expect(s.decoder.rolling).toBe(true);
  });

  it('resting on frame 100, plays on from there with every frame it decoded ahead, nothing waiting for the decoder', T, async () => {
    const { s, kept } = await restingOn(100);
    const ahead = kept().at(-1)!;
    vi.advanceTimersByTime(REST_AFTER_MS);
    await settle();
    expect(s.decoder.rolling).toBe(true);
    for (let n = 100; n <= ahead; n++) expect(frameNoOf(s, s.decoder.play('a', at(n), 'clip', 0.5))).toBe(n);
  });

  it('keeps the frames the playhead rested on last, not those a scrub passed, for a seek back to one', T, async () => {
    const { s, shown, rest } = await restingOn(100);
    vi.advanceTimersByTime(PLACE_AFTER_MS);
    // Passed on the way, for less than a place takes.
    await rest(150);
    await rest(200);
    vi.advanceTimersByTime(PLACE_AFTER_MS);
    // Past the next key sample: a stream of its own; the one that rested on 200 closes.
    await rest(280);
    vi.advanceTimersByTime(REST_AFTER_MS + STREAM_IDLE_MS);
    await settle();
    expect(shown(s.decoder.near('a', at(100), 0.02))).toBe(100);
    expect(shown(s.decoder.near('a', at(200), 0.02))).toBe(200);
    expect(s.decoder.near('a', at(150), 0.02)).toBeUndefined();
  });

  it(`keeps no more than the last ${PLACES} places`, T, async () => {
    const { s, shown, rest } = await restingOn(10);
    const places = Array.from({ length: PLACES + 1 }, (_, k) => 40 + 40 * k);
    for (const n of places) {
      vi.advanceTimersByTime(PLACE_AFTER_MS);
      await rest(n);
    }
    // Rested on the last one still: its place comes when the playhead leaves.
    vi.advanceTimersByTime(REST_AFTER_MS);
    await settle();
    expect(s.decoder.near('a', at(10), 0.02)).toBeUndefined();
    for (const n of places) expect(shown(s.decoder.near('a', at(n), 0.02))).toBe(n);
  });

  it('keeps the frames the timeline starts with, where its owner says they are, once decoded', T, async () => {
    for (const starts of [true, false]) {
      const { s, cache, kept, rest } = await restingOn(0);
      if (starts) s.decoder.keepStarts([{ address: 'a', t: 0 }]);
      // Past the next key sample: a stream of its own, and the one that rested on 0 closes.
      await rest(280);
      vi.advanceTimersByTime(REST_AFTER_MS + STREAM_IDLE_MS);
      await settle();
      const lead = Math.round(ROLLING_LEAD * 30);
      expect(kept().filter((n) => n < 250)).toEqual(starts ? range(0, lead - 1) : []);
      s.decoder.dispose();
      cache.dispose();
    }
  });

  it.each([
    ['with the whole lead kept, counts as rolling', undefined, true],
    ['with a frame of the lead gone, does not', 4, false],
    ['with the last frame of the lead gone, does not', Math.round(ROLLING_LEAD * 30) - 1, false],
  ] as const)('a start from the first frame after a rest on frame 100, %s', T, async (_name, gone, rolling) => {
    const cache = new Forgetful();
    const { s, indexOf, shown } = await restingOn(100, cache);
    if (gone !== undefined) cache.hidden.add(indexOf(gone));
    expect(shown(s.decoder.frame('a', at(0), 'clip'))).toBe(0);
    s.decoder.play('a', at(0), 'clip', 0.5);
    expect(s.decoder.rolling).toBe(rolling);
  });
  it('a start from Go to start after a play and a rest further on plays every frame past the kept lead, from a stream that stands ready from the key', T, async () => {
    const { s, shown, rest } = await restingOn(0);
    s.decoder.keepStarts([{ address: 'a', t: 0 }]);
    // Played to frame 96 and paused; then a seek to 99, whose picture the play decoded already.
    const playTo = async (from: number, to: number) => {
      const seen: (number | undefined)[] = [];
      for (let n = from; n <= to; n++) {
        seen.push(shown(s.decoder.play('a', at(n), 'clip', 0.5)));
        await settle();
        for (const st of s.streams) if (!st.closed) await s.drain(st);
      }
      return seen;
    };
    await playTo(1, 96);
    await rest(96);
    vi.advanceTimersByTime(PLACE_AFTER_MS);
    await rest(99);
    vi.advanceTimersByTime(REST_AFTER_MS);
    await settle();
    // Go to start draws the kept first frame at once; the clip's stream must then stand ready to
    // play on from the key, not stay where it was for 99.
    const opened = s.streams.length;
    await rest(0);
    const lead = Math.round(ROLLING_LEAD * 30);
    const live = s.streams.filter((st) => !st.closed);
    expect(live).toHaveLength(1);
    expect(s.streams.indexOf(live[0]!)).toBeGreaterThanOrEqual(opened);
    expect(live[0]!.fed[0]).toBe(0);
    expect(live[0]!.fed).toEqual(expect.arrayContaining(range(lead, lead + 3)));
    expect(await playTo(1, 40)).toEqual(range(1, 40));
  });

});

const frameNoOf = (s: ReturnType<typeof reordering>, still: { index: number } | undefined) => (still === undefined ? undefined : s.clip.order[still.index]!.shown);

// Decoders in a worker: the page's side and the worker's side over a channel that delivers each
// message later, as a worker's does, with a stand-in decoder that holds frames back for reordering.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Bitmap } from '../frameCache';
import { type DecoderPlatform, FrameDecoder, STALLS_TO_OFF } from './frameDecoder';
import { memorySource, type Track } from '../mp4';
import { OpenCount } from '../testing/open.test-helper';
import { until } from '../testing/until.test-helper';
import { type DecoderLike, type FrameLike, type FromWorker, type PageSide, pageSide, type ToWorker, type WorkerCodecs, workerSide } from './workerCodecs';

// Every test ends, once its decoders are let go, with no frame, bitmap, decoder or timer left open
// on either side.
let open = new OpenCount();
let unwatch = () => undefined as void;
const decoders: FrameDecoder[] = [];
const watched = (d: FrameDecoder) => (decoders.push(d), d);
beforeEach(() => {
  open = new OpenCount();
  unwatch = open.watchTimers();
});
afterEach(async () => {
  for (const d of decoders.splice(0)) d.dispose();
  // The worker closes what the page let go of as the page's messages reach it.
  await until(() => open.nothingOpen(), 'everything to close on both sides').catch(() => undefined);
  unwatch();
  open.expectNothingOpen();
});

/** Thirty 4-byte samples at 10 fps, the first a key sample. */
function track(count = 30): Track {
  const pts = Float64Array.from({ length: count }, (_, i) => i / 10);
  return {
    codec: 'avc1.64000a', description: new Uint8Array(4), width: 1920, height: 1080, timescale: 10,
    offsets: Float64Array.from({ length: count }, (_, i) => i * 4),
    sizes: Uint32Array.from({ length: count }, () => 4),
    keys: Uint8Array.from({ length: count }, (_, i) => (i === 0 ? 1 : 0)),
    dts: pts, pts,
    durations: Float64Array.from({ length: count }, () => 0.1),
    byTime: Uint32Array.from({ length: count }, (_, i) => i),
  };
}

function channel(fail: { decode?: boolean } = {}) {
  const frames: (FrameLike & { closed: boolean })[] = [];
  const bitmaps: Size[] = [];
  type Size = { width: number; height: number };
  const decoders: { chunks: number[]; closed: boolean }[] = [];
  const made: DecoderLike[] = [];
  const codecs: WorkerCodecs = {
    decodes: true,
    decoder(output, error, dequeue) {
      const d = { chunks: [] as number[], closed: false };
      decoders.push(d);
      const closeDecoder = open.opened('decoder');
      const held: number[] = [];
      const out = (timestamp: number) => {
        const closeFrame = open.opened('frame');
        const frame: FrameLike & { closed: boolean } = { timestamp, closed: false, close: () => void ((frame.closed = true), closeFrame()) };
        frames.push(frame);
        output(frame);
      };
      const decoder: DecoderLike = {
        decodeQueueSize: 0,
        configure: () => undefined,
        decode: (chunk) => {
          d.chunks.push(chunk.timestamp);
          if (fail.decode === true) {
            queueMicrotask(() => error(new Error('bad data')));
            return;
          }
          // Holds one frame back, as a decoder putting frames in presentation order does.
          held.push(chunk.timestamp);
          if (held.length > 1) out(held.shift()!);
          dequeue();
        },
        flush: async () => {
          for (const t of held.splice(0)) out(t);
        },
        close: () => void ((d.closed = true), closeDecoder()),
      };
      made.push(decoder);
      return decoder;
    },
    bitmap: async (_frame, size) => {
      bitmaps.push(size);
      return { ...size, close: open.opened('bitmap') } as Bitmap;
    },
  };
  const toWorker: ToWorker[] = [];
  // Messages posted and not yet heard. The fakes wait on nothing else (reads and pictures are
  // promises already settled), so with none in transit, looked at between turns, all is done.
  let inTransit = 0;
  const deliver = (hear: () => void) => {
    inTransit++;
    setImmediate(() => {
      inTransit--;
      hear();
    });
  };
  // Each side hears the other a turn later. A worker that has ended hears nothing more; what it
  // sent before it ended still reaches the page.
  const start = (): { page: PageSide; end: () => void } => {
    let ended = false;
    let worker: (m: ToWorker) => void = () => undefined;
    const page = pageSide((m) => {
      toWorker.push(m);
      deliver(() => {
        if (!ended) worker(m);
      });
    });
    worker = workerSide((m: FromWorker) => deliver(() => page.receive(m)), codecs);
    return { page, end: () => void (ended = true) };
  };
  let current = start();
  const platform: DecoderPlatform = {
    open: async () => ({ kind: 'ready', track: track(), source: memorySource(new Uint8Array(120)) }),
    decode: async () => {
      throw new Error('stills are decoded by streams');
    },
    stream: (_track, output, failed) => current.page.open({ codec: 'avc1.64000a' }, output, failed),
  };
  return {
    platform,
    frames,
    bitmaps,
    decoders,
    toWorker,
    quiet: () => inTransit === 0,
    /**
     * The worker ends on its own, as the platform's does, and a fresh one takes its place: what it
     * held goes with it, and its streams fail as lost.
     */
    lose: () => {
      current.end();
      for (const [i, d] of made.entries()) if (!decoders[i]!.closed) d.close();
      for (const f of frames) if (!f.closed) f.close();
      current.page.lost();
      current = start();
    },
  };
}

describe('decoders in a worker', () => {
  it('decodes a still and plays on, with bitmaps made in the worker and every frame closed there', async () => {
    const c = channel();
    let changed = 0;
    const decoder = watched(new FrameDecoder(c.platform, () => changed++));
    decoder.setSize(480, 270);
    decoder.frame('a', 0, 'clip');
    await until(() => decoder.state('a') === 'ready', 'the file to open');
    expect(decoder.frame('a', 2.0, 'clip')).toBeUndefined();
    await until(c.quiet, 'the stream to settle');
    // The frame held back came out once the samples after it were fed.
    expect(decoder.frame('a', 2.0, 'clip')?.index).toBe(20);
    // Of the frames on the way, those not meant to stand in were let go in the worker as they came
    // out: at most a stand-in that met another on its way waited for the page to drop it.
    expect(c.toWorker.filter((m) => m.op === 'drop').length).toBeLessThanOrEqual(2);
    expect(c.frames.filter((f) => !f.closed).length).toBeLessThanOrEqual(1);
    expect(c.bitmaps.length).toBeLessThan(c.frames.length - 4);
    expect(changed).toBeGreaterThan(0);
    expect(c.bitmaps.every((b) => b.width === 480 && b.height === 270)).toBe(true);
    decoder.play('a', 2.0, 'clip', 0.5);
    await until(c.quiet, 'the stream to settle');
    decoder.play('a', 2.9, 'clip', 0.5);
    await until(c.quiet, 'the stream to settle');
    expect(decoder.play('a', 2.9, 'clip', 0.5)?.index).toBe(29);
    // One decoder for it all, fed each sample once; every frame out of it was closed, kept or not.
    expect(c.decoders).toHaveLength(1);
    expect(new Set(c.decoders[0]!.chunks).size).toBe(c.decoders[0]!.chunks.length);
    expect(c.frames.length).toBeGreaterThan(20);
    expect(c.frames.filter((f) => !f.closed)).toEqual([]);
    decoder.dispose();
    await until(c.quiet, 'the worker to hear the close');
    expect(c.decoders[0]!.closed).toBe(true);
  });

  it('turns the source off when the worker\'s decoder fails', async () => {
    const c = channel({ decode: true });
    const decoder = watched(new FrameDecoder(c.platform, () => undefined));
    decoder.frame('a', 0, 'clip');
    await until(() => decoder.state('a') === 'ready', 'the file to open');
    decoder.frame('a', 0.5, 'clip');
    await until(c.quiet, 'the failure to reach the page');
    expect(decoder.state('a')).toBe('off');
    expect(c.decoders[0]!.closed).toBe(true);
  });

  it('starts a file\'s stream again on a fresh worker each time its worker ends under it, and counts none of it against the file', async () => {
    const c = channel();
    const decoder = watched(new FrameDecoder(c.platform, () => undefined));
    decoder.frame('a', 0, 'clip');
    await until(() => decoder.state('a') === 'ready', 'the file to open');
    for (let i = 0; i <= STALLS_TO_OFF; i++) {
      // At rest on 2 s, the stream is fed, and the worker ends once it has begun to decode.
      expect(decoder.frame('a', 2.0, 'clip')).toBeUndefined();
      await until(() => (c.decoders[i]?.chunks.length ?? 0) > 0, 'the worker to decode');
      c.lose();
      await until(c.quiet, 'the lost worker\'s last messages');
      expect(decoder.state('a')).toBe('ready');
    }
    expect(decoder.frame('a', 2.0, 'clip')).toBeUndefined();
    await until(c.quiet, 'the stream to settle');
    expect(decoder.frame('a', 2.0, 'clip')?.index).toBe(20);
    // One decoder in each worker, every one of them closed but the last one's.
    expect(c.decoders).toHaveLength(STALLS_TO_OFF + 2);
    expect(c.decoders.map((d) => d.closed)).toEqual([...Array.from({ length: STALLS_TO_OFF + 1 }, () => true), false]);
  });

  it('counts the chunks sent and not yet taken as queued, and sends each sample\'s own bytes', async () => {
    const c = channel();
    const page = pageSide((m) => c.toWorker.push(m));
    const s = page.open({ codec: 'avc1.64000a' }, () => undefined, () => undefined);
    const read = Uint8Array.from({ length: 12 }, (_, i) => i);
    s.decode({ key: true, timestamp: 0, data: read.subarray(4, 8) });
    s.decode({ key: false, timestamp: 1, data: read.subarray(8, 12) });
    expect(s.queued()).toBe(2);
    page.receive({ op: 'queue', stream: 1, seen: 2, size: 1 });
    expect(s.queued()).toBe(1);
    const sent = c.toWorker.filter((m): m is Extract<ToWorker, { op: 'chunk' }> => m.op === 'chunk');
    expect(sent.map((m) => [...new Uint8Array(m.data)])).toEqual([[4, 5, 6, 7], [8, 9, 10, 11]]);
    // A frame of a stream that has closed is dropped at once.
    s.close();
    page.receive({ op: 'frame', stream: 1, frame: 7, timestamp: 0 });
    expect(c.toWorker.at(-1)).toEqual({ op: 'drop', frame: 7 });
  });
});

// One decoder session against a stand-in decoder, reader and pictures that answer only when the test
// says so: how each way of ending settles what still waits, when a session that does not move is
// given up, and what is reported.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Size } from './decodeRun';
import { DecoderLost, DecoderSession, type DecoderStream, type Fault, HELD_BACK_AT_MOST, SessionClosed } from './decoderSession';
import type { Bitmap } from '../frameCache';
import type { DecodedFrame, EncodedChunk } from './frameDecoder';
import type { ByteSource, Track } from '../mp4';
import { OpenCount } from '../testing/open.test-helper';

const STALL_MS = 1000;
const SIZE: Size = { width: 64, height: 36 };
/** The session only hands its track to the platform. */
const TRACK = { codec: 'avc1.64000a' } as unknown as Track;

// Every test ends, once its sessions are aborted, with no frame, bitmap, decoder or timer left.
// Timers run only when a test moves the clock, so that a busy machine never passes a deadline.
let open = new OpenCount();
const sessions: DecoderSession[] = [];
beforeEach(() => {
  open = new OpenCount();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(async () => {
  for (const s of sessions.splice(0)) s.abort();
  await drained();
  open.expectNothingOpen();
  expect(vi.getTimerCount()).toBe(0);
  vi.useRealTimers();
});

// Taken before the timers are faked.
const nextTurn = globalThis.setImmediate;
/**
 * Everything here settles through promises alone, so by the next turn of the event loop every
 * handler that will ever run has run: what still waits then waits for good.
 */
function drained(): Promise<void> {
  return new Promise((resolve) => nextTurn(resolve));
}

interface Deferred<T> {
  readonly promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** How a promise has ended so far, looked at without waiting for it. */
function watchOutcome<T>(p: Promise<T>): { readonly state: 'pending' | 'resolved' | 'rejected'; readonly value?: T; readonly error?: unknown } {
  const o: { state: 'pending' | 'resolved' | 'rejected'; value?: T; error?: unknown } = { state: 'pending' };
  p.then(
    (value) => Object.assign(o, { state: 'resolved', value }),
    (error: unknown) => Object.assign(o, { state: 'rejected', error }),
  );
  return o;
}

interface FakeBitmap extends Bitmap {
  closed: number;
}
interface FakeFrame extends DecodedFrame {
  closed: number;
  /** Makes its picture (or fails it) once asked for; `made` is the picture it became. */
  readonly picture: Deferred<FakeBitmap>;
  made?: FakeBitmap;
}

interface Options {
  /** What the caller says is still to come out; without it the session counts the decoder's queue. */
  owed?: () => number;
  /** The decoder's `decode` throws. */
  decodeThrows?: boolean;
}

function setup(opts: Options = {}) {
  const faults: { kind: Fault; error: unknown }[] = [];
  const outputs: DecodedFrame[] = [];
  const fed: EncodedChunk[] = [];
  const flushes: Deferred<void>[] = [];
  const reads: Deferred<Uint8Array>[] = [];
  let closes = 0;
  let output!: (frame: DecodedFrame) => void;
  let failed!: (error: unknown) => void;
  const stream: DecoderStream = {
    decode: (chunk) => {
      if (opts.decodeThrows === true) throw new Error('decode refused');
      fed.push(chunk);
    },
    queued: () => fed.length,
    flush: () => {
      const d = deferred<void>();
      flushes.push(d);
      return d.promise;
    },
    close: () => {
      closes++;
      closeDecoder();
    },
  };
  const closeDecoder = open.opened('decoder');
  const session = new DecoderSession(
    (track, out, fail) => {
      expect(track).toBe(TRACK);
      output = out;
      failed = fail;
      return stream;
    },
    TRACK,
    { output: (frame) => outputs.push(frame), ...(opts.owed !== undefined ? { owed: opts.owed } : {}), fault: (kind, error) => faults.push({ kind, error }) },
    STALL_MS,
  );
  sessions.push(session);
  const reader: ByteSource = {
    size: 1000,
    read: () => {
      const d = deferred<Uint8Array>();
      reads.push(d);
      return d.promise;
    },
  };

  let timestamp = 0;
  /** A frame such as the decoder lets out; its picture waits for the test. */
  const frame = (): FakeFrame => {
    const closeFrame = open.opened('frame');
    const picture = deferred<FakeBitmap>();
    const f: FakeFrame = {
      timestamp: timestamp++,
      closed: 0,
      picture,
      close() {
        this.closed++;
        closeFrame();
      },
      toBitmap: (size) => (expect(size).toEqual(SIZE), picture.promise.then((b) => (f.made = b))),
    };
    return f;
  };
  /** A picture the platform made, counted until closed. */
  const bitmap = (): FakeBitmap => {
    const closeBitmap = open.opened('bitmap');
    return {
      ...SIZE,
      closed: 0,
      close() {
        this.closed++;
        closeBitmap();
      },
    };
  };
  /** Feeds `n` chunks that the decoder keeps. */
  const feed = (n: number) => {
    for (let i = 0; i < n; i++) session.decode({ key: i === 0, timestamp: i, data: new Uint8Array(4) });
  };
  /** The decoder lets out one frame, which it took from its queue. */
  const emit = (f: FakeFrame = frame()) => {
    fed.shift();
    output(f);
    return f;
  };

  return {
    session,
    reader,
    faults,
    outputs,
    fed,
    flushes,
    reads,
    closes: () => closes,
    frame,
    bitmap,
    feed,
    emit,
    fail: (error: unknown) => failed(error),
  };
}

type Setup = ReturnType<typeof setup>;

describe('how a session ends', () => {
  // Each way a session ends, with a read, a flush and a picture waiting on it.
  const lost = new DecoderLost('the decode worker ended');
  const refused = new Error('unsupported configuration');
  const pictureError = new Error('no picture');
  const ends: {
    name: string;
    opts?: Options;
    end: (s: Setup) => void;
    /** What is reported, with the error given. */
    fault?: { kind: Fault; error: unknown };
    /** Pictures on their way still finish (an ordinary close) rather than being let go. */
    picturesFinish?: boolean;
  }[] = [
    { name: 'closed by its caller', end: (s) => s.session.close(), picturesFinish: true },
    { name: 'aborted by its caller', end: (s) => s.session.abort() },
    { name: 'closed, then aborted', end: (s) => (s.session.close(), s.session.abort()) },
    // Told apart from a refusal so that the caller starts again on a fresh worker.
    { name: 'its decoder gone with its worker', end: (s) => s.fail(lost), fault: { kind: 'lost', error: lost } },
    { name: 'its decoder refusing the file', end: (s) => s.fail(refused), fault: { kind: 'refused', error: refused } },
    { name: 'its decoder throwing on a chunk', opts: { decodeThrows: true }, end: (s) => s.feed(1), fault: { kind: 'refused', error: expect.objectContaining({ message: 'decode refused' }) } },
    { name: 'a picture failing', end: (s) => void s.session.picture(failing(s), SIZE), fault: { kind: 'picture', error: pictureError } },
    { name: 'a picture the platform throws on at once', end: (s) => void s.session.picture(throwing(s), SIZE), fault: { kind: 'picture', error: pictureError } },
    { name: 'nothing moving for a whole period', end: () => vi.advanceTimersByTime(STALL_MS), fault: { kind: 'stalled', error: expect.any(Error) } },
  ];
  function failing(s: Setup): FakeFrame {
    const f = s.frame();
    f.picture.reject(pictureError);
    return f;
  }
  function throwing(s: Setup): FakeFrame {
    const f = s.frame();
    return Object.assign(f, {
      toBitmap: () => {
        throw pictureError;
      },
    });
  }

  it.each(ends)('$name: what waits ends, what comes later is let go', async ({ opts, end, fault, picturesFinish = false }) => {
    const s = setup(opts);
    const read = watchOutcome(s.session.read(s.reader, 0, 4));
    const flush = watchOutcome(s.session.flush());
    const onItsWay = s.frame();
    const picture = watchOutcome(s.session.picture(onItsWay, SIZE));
    await drained();
    expect([read.state, flush.state, picture.state]).toEqual(['pending', 'pending', 'pending']);

    end(s);
    await drained();
    expect(s.session.closed).toBe(true);
    expect(s.closes()).toBe(1);
    // Nothing waits on a session that ended: a read and a flush pending end with `SessionClosed`.
    expect(read.state).toBe('rejected');
    expect(read.error).toBeInstanceOf(SessionClosed);
    expect(flush.state).toBe('rejected');
    expect(flush.error).toBeInstanceOf(SessionClosed);
    // Each fault is reported once, with its kind and error; the caller's own ending is not a fault.
    expect(s.faults).toEqual(fault === undefined ? [] : [fault]);

    // A frame the decoder still lets out is closed, not passed on.
    const late = s.emit();
    expect(late.closed).toBe(1);
    expect(s.outputs).toEqual([]);
    // So is a frame asked to become a picture, and what is asked of the session afterwards.
    const after = s.frame();
    expect(await s.session.picture(after, SIZE)).toBeUndefined();
    expect(after.closed).toBe(1);
    await expect(s.session.read(s.reader, 0, 4)).rejects.toBeInstanceOf(SessionClosed);
    await expect(s.session.flush()).rejects.toBeInstanceOf(SessionClosed);
    expect(s.reads).toHaveLength(1);
    expect(s.flushes).toHaveLength(1);
    const fedBefore = s.fed.length;
    s.feed(3);
    expect(s.fed).toHaveLength(fedBefore);
    expect(s.session.queued()).toBe(0);

    // The picture on its way: after an ordinary close it finishes and is handed on; else its frame
    // is let go at once and the picture is closed when the platform is done with it.
    if (!picturesFinish) {
      expect(picture.state).toBe('resolved');
      expect(picture.value).toBeUndefined();
      expect(onItsWay.closed).toBeGreaterThan(0);
    }
    onItsWay.picture.resolve(s.bitmap());
    await drained();
    expect(picture.state).toBe('resolved');
    expect(onItsWay.closed).toBeGreaterThan(0);
    if (picturesFinish) {
      expect(picture.value).toBe(onItsWay.made);
      expect(onItsWay.made!.closed).toBe(0);
      picture.value!.close();
    } else {
      expect(picture.value).toBeUndefined();
      expect(onItsWay.made!.closed).toBe(1);
    }

    // A failure after the end is not reported again, nor is a deadline passing.
    s.fail(new Error('too late'));
    vi.advanceTimersByTime(10 * STALL_MS);
    await drained();
    expect(s.faults).toEqual(fault === undefined ? [] : [fault]);
    expect(s.closes()).toBe(1);
  });

  it('hands a picture made just as another fails back closed, never to the caller', async () => {
    // Two frames become pictures; one fails in the very moment the other is made. The failure ends
    // the session before the picture made comes back from the race with the session's end.
    const s = setup();
    const made = s.frame();
    const fails = s.frame();
    let faultsWhenBack = -1;
    const back = watchOutcome(s.session.picture(made, SIZE).finally(() => (faultsWhenBack = s.faults.length)));
    void s.session.picture(fails, SIZE);
    fails.picture.reject(new Error('no picture'));
    made.picture.resolve(s.bitmap());
    await drained();
    // The moment this case is about: the session had failed by the time the picture came back.
    expect(faultsWhenBack).toBe(1);
    expect(s.faults.map((f) => f.kind)).toEqual(['picture']);
    expect(back.state).toBe('resolved');
    expect(back.value).toBeUndefined();
    expect(made.made!.closed).toBe(1);
    expect(made.closed).toBeGreaterThan(0);
    expect(fails.closed).toBeGreaterThan(0);
  });

  it('lets a picture go that is made after the caller aborted while it was being made', async () => {
    const s = setup();
    const f = s.frame();
    const picture = watchOutcome(s.session.picture(f, SIZE));
    s.session.abort();
    await drained();
    // Let go at once: the caller need not wait for the platform.
    expect(picture.state).toBe('resolved');
    expect(picture.value).toBeUndefined();
    expect(f.closed).toBe(1);
    f.picture.resolve(s.bitmap());
    await drained();
    expect(f.made!.closed).toBe(1);
  });
});

describe('deadlines', () => {
  // What is outstanding when nothing moves, and what the session then says of it.
  const outstanding: { name: string; opts?: Options; start: (s: Setup) => void; fault?: Fault }[] = [
    { name: 'a read alone is the file unread, not the decoder stalled', start: (s) => void s.session.read(s.reader, 0, 4).catch(() => undefined), fault: 'unread' },
    { name: 'a flush', start: (s) => void s.session.flush().catch(() => undefined), fault: 'stalled' },
    { name: 'a picture', start: (s) => void s.session.picture(s.frame(), SIZE), fault: 'stalled' },
    { name: 'a read while a flush waits', start: (s) => (void s.session.read(s.reader, 0, 4).catch(() => undefined), void s.session.flush().catch(() => undefined)), fault: 'stalled' },
    { name: 'a read while the decoder holds more than it may hold back', start: (s) => (s.feed(HELD_BACK_AT_MOST + 1), void s.session.read(s.reader, 0, 4).catch(() => undefined)), fault: 'stalled' },
    { name: 'more chunks in the decoder than it may hold back', start: (s) => s.feed(HELD_BACK_AT_MOST + 1), fault: 'stalled' },
    { name: 'as many chunks as a decoder may hold back: it rests', start: (s) => s.feed(HELD_BACK_AT_MOST) },
    { name: 'more frames owed than held back, though the decoder counts none queued', opts: { owed: () => HELD_BACK_AT_MOST + 1 }, start: (s) => s.session.decode({ key: true, timestamp: 0, data: new Uint8Array(4) }), fault: 'stalled' },
    { name: 'no frames owed, though the decoder counts many queued', opts: { owed: () => 0 }, start: (s) => s.feed(3 * HELD_BACK_AT_MOST) },
  ];

  it.each(outstanding)('$name', async ({ opts, start, fault }) => {
    const s = setup(opts);
    start(s);
    await drained();
    vi.advanceTimersByTime(STALL_MS - 1);
    await drained();
    expect(s.faults).toEqual([]);
    expect(s.session.closed).toBe(false);
    vi.advanceTimersByTime(1);
    await drained();
    expect(s.faults.map((f) => f.kind)).toEqual(fault === undefined ? [] : [fault]);
    expect(s.session.closed).toBe(fault !== undefined);
    // Given up or at rest, the session holds no timer.
    expect(vi.getTimerCount()).toBe(0);
  });

  // Each kind of movement keeps a session with work outstanding alive, period after period: `start`
  // sets the work out and gives what makes one movement.
  const movements: { name: string; start: (s: Setup) => () => void }[] = [
    {
      name: 'a frame out of the decoder',
      start: (s) => {
        s.feed(HELD_BACK_AT_MOST + 30);
        return () => void s.emit().close();
      },
    },
    {
      name: 'a read answered while another waits',
      start: (s) => {
        const ask = () => void s.session.read(s.reader, 0, 4).catch(() => undefined);
        ask();
        return () => {
          ask();
          s.reads.shift()!.resolve(new Uint8Array(4));
        };
      },
    },
    {
      name: 'a picture made while another is being made',
      start: (s) => {
        const ask = (f: FakeFrame) => (void s.session.picture(f, SIZE).then((b) => b?.close()), f);
        let making = ask(s.frame());
        return () => {
          const done = making;
          making = ask(s.frame());
          done.picture.resolve(s.bitmap());
        };
      },
    },
  ];

  it.each(movements)('$name keeps it going; a whole period without one gives it up', async ({ start }) => {
    const s = setup();
    const move = start(s);
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(STALL_MS / 2);
      move();
      await drained();
    }
    expect(s.faults).toEqual([]);
    // Nothing moves from here on: not given up before a whole period has passed, and surely by two.
    vi.advanceTimersByTime(STALL_MS - 1);
    await drained();
    expect(s.faults).toEqual([]);
    vi.advanceTimersByTime(STALL_MS + 1);
    await drained();
    expect(s.faults).toHaveLength(1);
    expect(s.session.closed).toBe(true);
  });

  it('lets go without a word a picture that stalls after an ordinary close', async () => {
    const s = setup();
    const f = s.frame();
    const picture = watchOutcome(s.session.picture(f, SIZE));
    s.session.close();
    // The picture still finishing keeps the deadline on it.
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(STALL_MS);
    await drained();
    expect(s.faults).toEqual([]);
    expect(picture.state).toBe('resolved');
    expect(picture.value).toBeUndefined();
    expect(f.closed).toBe(1);
    f.picture.resolve(s.bitmap());
    await drained();
    expect(f.made!.closed).toBe(1);
  });

  it('holds no timer once its last picture after a close is made', async () => {
    const s = setup();
    const f = s.frame();
    const picture = s.session.picture(f, SIZE);
    s.session.close();
    f.picture.resolve(s.bitmap());
    const made = await picture;
    expect(made).toBe(f.made);
    expect(vi.getTimerCount()).toBe(0);
    made!.close();
  });
});

describe('reads', () => {
  it('gives the bytes read, or the reader\'s own error, and goes on', async () => {
    const s = setup();
    const bytes = Uint8Array.of(1, 2, 3, 4);
    const good = s.session.read(s.reader, 0, 4);
    s.reads[0]!.resolve(bytes);
    expect(await good).toBe(bytes);
    const bad = s.session.read(s.reader, 4, 4);
    const error = new Error('read 500');
    s.reads[1]!.reject(error);
    await expect(bad).rejects.toBe(error);
    expect(s.session.closed).toBe(false);
    expect(s.faults).toEqual([]);
  });
});

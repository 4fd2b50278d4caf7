// The web view's platform with its decode worker stood in for: a worker that does not answer,
// cannot decode or fails is ended, and the streams it held start again on the page's thread.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DecoderLost } from './decoderSession';
import type { Track } from '../mp4';
import { OpenCount } from '../testing/open.test-helper';
import { until } from '../testing/until.test-helper';
import { type WorkerPort, WORKER_HELLO_MS, WORKER_RESTARTS, webCodecsPlatform } from './webCodecs';
import type { FromWorker, ToWorker } from './workerCodecs';

let open = new OpenCount();

/** A worker that answers its start (a turn later) as `hello` says; what the page posts to it is kept. */
function worker(hello: 'decodes' | 'refuses' | 'never' | 'fails') {
  const close = open.opened('worker');
  const w = {
    posted: [] as ToWorker[],
    terminated: 0,
    /** It has answered its start (or, told never to, let the moment pass). */
    answered: false,
    onmessage: null as ((event: MessageEvent<FromWorker>) => void) | null,
    onerror: null as ((event: Event) => void) | null,
    postMessage(message: ToWorker) {
      w.posted.push(message);
    },
    terminate() {
      w.terminated++;
      close();
    },
    say(message: FromWorker) {
      w.onmessage?.({ data: message } as MessageEvent<FromWorker>);
    },
    fail() {
      w.onerror?.(new Event('error'));
    },
  };
  setImmediate(() => {
    if (hello === 'fails') w.fail();
    else if (hello !== 'never') w.say({ op: 'hello', decodes: hello === 'decodes' });
    w.answered = true;
  });
  return w;
}

/** The page's own decoder, counted; it decodes nothing. */
class PageDecoder {
  static made = 0;
  state = 'unconfigured';
  decodeQueueSize = 0;
  private readonly close$ = open.opened('decoder');
  constructor() {
    PageDecoder.made++;
  }
  configure() {
    this.state = 'configured';
  }
  decode() {}
  flush() {
    return Promise.resolve();
  }
  close() {
    this.state = 'closed';
    this.close$();
  }
}

const track = { codec: 'avc1.64000a', description: new Uint8Array(4), width: 64, height: 36 } as unknown as Track;
const noFetch = () => Promise.reject(new Error('no files here'));

beforeEach(() => {
  open = new OpenCount();
  PageDecoder.made = 0;
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  vi.stubGlobal('VideoDecoder', PageDecoder);
  vi.stubGlobal('EncodedVideoChunk', class {});
});
afterEach(() => {
  open.expectNothingOpen();
  expect(vi.getTimerCount()).toBe(0);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the decode worker', () => {
  it.each<[string, 'refuses' | 'never' | 'fails']>([
    ['says it cannot decode', 'refuses'],
    ['does not say hello in time', 'never'],
    ['fails before its hello', 'fails'],
  ])('is ended when it %s, and the page\'s thread decodes', async (_name, hello) => {
    let w: ReturnType<typeof worker> | undefined;
    const platform = webCodecsPlatform(noFetch, () => (w = worker(hello)));
    await until(() => w!.answered, 'the worker to answer');
    vi.advanceTimersByTime(WORKER_HELLO_MS);
    expect(w!.terminated).toBe(1);
    const s = platform.stream!(track, () => undefined, () => undefined);
    expect(PageDecoder.made).toBe(1);
    expect(w!.posted).toEqual([]);
    s.close();
    platform.dispose!();
  });

  it('that fails after its hello fails its streams as lost, their flushes and pictures included, and a fresh worker decodes the streams opened next, so many times', async () => {
    const started: ReturnType<typeof worker>[] = [];
    const platform = webCodecsPlatform(noFetch, () => started.at(started.push(worker('decodes')) - 1)!);
    for (let i = 0; i <= WORKER_RESTARTS; i++) {
      const w = started[i]!;
      await until(() => w.answered, 'the worker to say hello');
      const failures: unknown[] = [];
      const frames: Promise<unknown>[] = [];
      const s = platform.stream!(track, (frame) => frames.push(frame.toBitmap({ width: 64, height: 36 })), (error) => failures.push(error));
      expect(w.posted.map((m) => m.op)).toEqual(['open']);
      s.decode({ key: true, timestamp: 0, data: new Uint8Array(4) });
      // A frame on its way to a picture when the worker goes.
      w.say({ op: 'frame', stream: 1, frame: 1, timestamp: 0 });
      const flushed = s.flush();
      w.fail();
      await expect(flushed).rejects.toBeInstanceOf(DecoderLost);
      await expect(frames[0]).rejects.toBeInstanceOf(DecoderLost);
      expect(failures).toHaveLength(1);
      expect(failures[0]).toBeInstanceOf(DecoderLost);
      expect(w.terminated).toBe(1);
      s.close();
      // Until the fresh worker says hello, and once no more are started, the page's thread decodes.
      const meanwhile = platform.stream!(track, () => undefined, () => undefined);
      meanwhile.close();
      expect(started).toHaveLength(Math.min(i + 2, WORKER_RESTARTS + 1));
      expect(PageDecoder.made).toBe(i + 1);
    }
    platform.dispose!();
    expect(started.every((w) => w.terminated === 1)).toBe(true);
  });

  it('that stalls is ended, and the page\'s thread decodes from then on', async () => {
    let w: ReturnType<typeof worker> | undefined;
    let starts = 0;
    const platform = webCodecsPlatform(noFetch, () => (starts++, (w = worker('decodes'))));
    await until(() => w!.answered, 'the worker to say hello');
    const failures: unknown[] = [];
    const s = platform.stream!(track, () => undefined, (error) => failures.push(error));
    const flushed = s.flush();
    platform.stalled!();
    await expect(flushed).rejects.toThrow();
    expect(failures).toHaveLength(1);
    expect(w!.terminated).toBe(1);
    platform.stream!(track, () => undefined, () => undefined).close();
    expect(PageDecoder.made).toBe(1);
    expect(starts).toBe(1);
    platform.dispose!();
  });
});

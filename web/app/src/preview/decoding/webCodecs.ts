// The web view's side of the frame decoder: HTTP range reads, WebCodecs decoding and bitmap creation.
import type { DecoderPlatform } from './frameDecoder';
import type { OpenStream } from './decoderSession';
import { type FetchFn, httpByteSource } from '../http';
import { readTrack, type Track } from '../mp4';
import { type FromWorker, type PageSide, pageSide, type ToWorker } from './workerCodecs';

function configOf(track: Track, hardwareAcceleration: HardwareAcceleration): VideoDecoderConfig {
  return {
    codec: track.codec,
    description: track.description,
    codedWidth: track.width,
    codedHeight: track.height,
    hardwareAcceleration,
    optimizeForLatency: true,
  };
}

// Hardware decoding first; a view that refuses it (no GPU device, or a browser that answers
// "unsupported" for the hint alone) still decodes in software before the source is given up.
async function supportedConfig(track: Track): Promise<VideoDecoderConfig | undefined> {
  for (const acceleration of ['prefer-hardware', 'no-preference'] as const) {
    const config = configOf(track, acceleration);
    const support = await VideoDecoder.isConfigSupported(config);
    if (support.supported === true) return config;
  }
  return undefined;
}

/** A decoder kept open on the page's thread: chunks go in one by one, frames come out through `output`. */
function openStream(track: Track, output: Parameters<OpenStream>[1], failed: Parameters<OpenStream>[2], config: VideoDecoderConfig): ReturnType<OpenStream> {
  const decoder = new VideoDecoder({
    output: (frame) =>
      output({
        timestamp: frame.timestamp,
        toBitmap: (size) => createImageBitmap(frame, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'medium' }),
        close: () => frame.close(),
      }),
    error: (error) => failed(error),
  });
  const close = () => {
    if (decoder.state !== 'closed') decoder.close();
  };
  try {
    decoder.configure(config);
  } catch (error) {
    close();
    throw error;
  }
  return {
    decode: (chunk) => decoder.decode(new EncodedVideoChunk({ type: chunk.key ? 'key' : 'delta', timestamp: chunk.timestamp, data: chunk.data })),
    queued: () => decoder.decodeQueueSize,
    flush: () => decoder.flush(),
    close,
  };
}

/** A worker's side of the channel, as far as the platform uses it. */
export interface WorkerPort {
  postMessage(message: ToWorker, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<FromWorker>) => void) | null;
  onerror: ((event: Event) => void) | null;
  terminate(): void;
}

/** How long a worker may take to say it can decode before the page's own thread decodes instead (ms). */
export const WORKER_HELLO_MS = 5000;
/**
 * A worker that fails on its own after its hello is replaced by a fresh one this many times at
 * most: one that dies now and then should not leave the page's thread to decode for good, and one
 * that dies again and again should not be started for ever.
 */
export const WORKER_RESTARTS = 3;

/** The decoders in a worker, for as long as it lives. */
export interface WorkerDecoders {
  /** Settles once the worker said hello (or did not): its side while it decodes, else undefined. */
  readonly ready: Promise<PageSide | undefined>;
  /** The worker's side while it decodes; undefined before its hello, once refused, or once gone. */
  current(): PageSide | undefined;
  /**
   * Ends the worker (it stalled, or everything is let go): its streams fail as lost, and the
   * page's own thread decodes from now on.
   */
  drop(): void;
}

/**
 * Starts a worker and waits for its hello. A worker that does not answer in time, says it cannot
 * decode, or fails before its hello is ended, and the page's thread decodes; one that fails later
 * is ended too, its streams fail as lost so that they start again, and `failed` hears of it (the
 * platform starts a fresh worker).
 */
export function workerDecoders(start: () => WorkerPort, helloMs = WORKER_HELLO_MS, failed: () => void = () => undefined): WorkerDecoders {
  let worker: WorkerPort | undefined;
  let side: PageSide | undefined;
  let decoding = false;
  let gone = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let settle: (side: PageSide | undefined) => void = () => undefined;
  const drop = () => {
    if (gone) return;
    gone = true;
    decoding = false;
    clearTimeout(timer);
    settle(undefined);
    if (worker !== undefined) {
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
    }
    side?.lost();
  };
  const ready = new Promise<PageSide | undefined>((resolve) => {
    settle = resolve;
    try {
      worker = start();
    } catch {
      gone = true;
      resolve(undefined);
      return;
    }
    const w = worker;
    const s = pageSide((message, transfer) => w.postMessage(message, transfer ?? []));
    side = s;
    timer = setTimeout(drop, helloMs);
    w.onerror = () => {
      const said = decoding;
      drop();
      if (said) failed();
    };
    w.onmessage = (event) => {
      const message = event.data;
      if (message.op === 'hello') {
        clearTimeout(timer);
        if (!message.decodes) {
          drop();
          return;
        }
        decoding = true;
        resolve(s);
        return;
      }
      s.receive(message);
    };
  });
  return { ready, current: () => (decoding ? side : undefined), drop };
}

const decodeWorker = (): WorkerPort => new Worker(new URL('./decodeWorker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerPort;

export function webCodecsPlatform(fetchFn: FetchFn = (url, init) => fetch(url, init), startWorker: (() => WorkerPort) | null = typeof Worker === 'function' ? decodeWorker : null): DecoderPlatform {
  const configs = new WeakMap<Track, VideoDecoderConfig>();
  // A worker that failed on its own is followed by a fresh one; its streams are asked again and
  // open there once it has said hello (on the page's thread until then). After a stall, or once
  // everything is let go, none is started.
  let restarts = 0;
  let replacing = true;
  const begin = (start: () => WorkerPort): WorkerDecoders =>
    workerDecoders(start, WORKER_HELLO_MS, () => {
      if (!replacing || restarts >= WORKER_RESTARTS) return;
      restarts++;
      workers = begin(start);
    });
  let workers = startWorker === null ? undefined : begin(startWorker);
  const stream: OpenStream = (track, output, failed) => {
    const config = configs.get(track) ?? configOf(track, 'no-preference');
    const side = workers?.current();
    return side !== undefined ? side.open(config, output, failed) : openStream(track, output, failed, config);
  };
  return {
    async open(address) {
      const opened = await httpByteSource(address, fetchFn);
      if (opened.kind !== 'source') return { kind: 'off' };
      const result = await readTrack(opened.source);
      if (result.kind !== 'track') return { kind: 'off' };
      const config = await supportedConfig(result.track);
      if (config === undefined) return { kind: 'off' };
      configs.set(result.track, config);
      // Every stream opens after its file did: by then the worker has said whether it decodes.
      await workers?.ready;
      return { kind: 'ready', track: result.track, source: opened.source };
    },

    stream,

    async decode(track, chunks, output, signal) {
      let failure: unknown;
      const s = stream(track, output, (error) => (failure = error));
      // Closing the decoder rejects its flush: a run given up ends here too.
      signal?.addEventListener('abort', () => s.close(), { once: true });
      try {
        for (const chunk of chunks) s.decode(chunk);
        await s.flush();
        if (failure !== undefined) throw failure;
      } finally {
        s.close();
      }
    },

    // Whatever stalled may be the worker (a decoder stuck in it, or the worker itself): it is
    // ended, and the page's own thread decodes from now on.
    stalled() {
      replacing = false;
      workers?.drop();
    },

    dispose() {
      replacing = false;
      workers?.drop();
    },
  };
}

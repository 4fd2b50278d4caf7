// The web view's side of the frame decoder: HTTP range reads, WebCodecs decoding and bitmap creation.
import type { DecoderPlatform } from './frameDecoder';
import type { OpenStream } from './playStreams';
import { type FetchFn, httpByteSource } from './http';
import { readTrack, type Track } from './mp4';
import { type FromWorker, pageSide, type ToWorker } from './workerCodecs';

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
 * The decoders in a worker, once it has said it can decode; undefined where no worker starts, or
 * one cannot decode (the page's thread decodes then).
 */
function decodersInWorker(start: () => WorkerPort): { ready: Promise<ReturnType<typeof pageSide> | undefined>; stop(): void } {
  let worker: WorkerPort | undefined;
  const ready = new Promise<ReturnType<typeof pageSide> | undefined>((resolve) => {
    try {
      worker = start();
    } catch {
      resolve(undefined);
      return;
    }
    const w = worker;
    const side = pageSide((message, transfer) => w.postMessage(message, transfer ?? []));
    const timer = setTimeout(() => resolve(undefined), WORKER_HELLO_MS);
    w.onerror = () => {
      clearTimeout(timer);
      resolve(undefined);
    };
    w.onmessage = (event) => {
      const message = event.data;
      if (message.op === 'hello') {
        clearTimeout(timer);
        resolve(message.decodes ? side : undefined);
        return;
      }
      side.receive(message);
    };
  });
  return { ready, stop: () => worker?.terminate() };
}

const decodeWorker = (): WorkerPort => new Worker(new URL('./decodeWorker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerPort;

export function webCodecsPlatform(fetchFn: FetchFn = (url, init) => fetch(url, init), startWorker: (() => WorkerPort) | null = typeof Worker === 'function' ? decodeWorker : null): DecoderPlatform {
  const configs = new WeakMap<Track, VideoDecoderConfig>();
  const inWorker = startWorker === null ? undefined : decodersInWorker(startWorker);
  let side: ReturnType<typeof pageSide> | undefined;
  const stream: OpenStream = (track, output, failed) => {
    const config = configs.get(track) ?? configOf(track, 'no-preference');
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
      side = await inWorker?.ready;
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

    dispose() {
      inWorker?.stop();
    },
  };
}

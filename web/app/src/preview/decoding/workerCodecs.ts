// Decoders kept off the page's thread. A decoder's frames, and above all making bitmaps of them,
// held the page's thread for most of each frame on a busy machine, so that a click or a key waited
// behind them. Here the page keeps the scheduling (which samples to feed, which frames to keep) and
// a worker holds the decoders and their frames: the page sends each encoded sample, hears of each
// frame by its timestamp, and asks for a bitmap of it (made in the worker and sent over without a
// copy) or for it to be dropped. Both sides are plain functions over a message channel, so that the
// protocol is tested without a worker.
import type { Size } from './decodeRun';
import type { Bitmap } from '../frameCache';
import type { DecodedFrame, EncodedChunk } from './frameDecoder';
import { DecoderLost, type DecoderStream } from './decoderSession';

export type ToWorker =
  | { readonly op: 'open'; readonly stream: number; readonly config: VideoDecoderConfig }
  | { readonly op: 'chunk'; readonly stream: number; readonly key: boolean; readonly timestamp: number; readonly data: ArrayBuffer; readonly keep: boolean }
  | { readonly op: 'flush'; readonly stream: number }
  | { readonly op: 'close'; readonly stream: number }
  | { readonly op: 'bitmap'; readonly frame: number; readonly width: number; readonly height: number }
  | { readonly op: 'drop'; readonly frame: number };

export type FromWorker =
  | { readonly op: 'hello'; readonly decodes: boolean }
  /** A frame decoded; `frame` 0 when it was let go at once (its chunk said it would not be kept). */
  | { readonly op: 'frame'; readonly stream: number; readonly frame: number; readonly timestamp: number }
  /** How many chunks of the stream the worker has taken, and how many its decoder still queues. */
  | { readonly op: 'queue'; readonly stream: number; readonly seen: number; readonly size: number }
  | { readonly op: 'failed'; readonly stream: number; readonly message: string }
  | { readonly op: 'flushed'; readonly stream: number; readonly ok: boolean }
  | { readonly op: 'bitmap'; readonly frame: number; readonly bitmap?: Bitmap };

/** What the worker needs of the platform; the real one is WebCodecs and `createImageBitmap`. */
export interface WorkerCodecs {
  readonly decodes: boolean;
  decoder(output: (frame: FrameLike) => void, error: (error: unknown) => void, dequeue: () => void): DecoderLike;
  bitmap(frame: FrameLike, size: Size): Promise<Bitmap>;
}

export interface FrameLike {
  readonly timestamp: number;
  close(): void;
}

export interface DecoderLike {
  readonly decodeQueueSize: number;
  configure(config: VideoDecoderConfig): void;
  decode(chunk: { readonly key: boolean; readonly timestamp: number; readonly data: ArrayBuffer }): void;
  flush(): Promise<void>;
  close(): void;
}

function webCodecs(): WorkerCodecs {
  const decodes = typeof VideoDecoder === 'function' && typeof EncodedVideoChunk === 'function' && typeof OffscreenCanvas === 'function';
  const canvases = new Map<string, OffscreenCanvasRenderingContext2D | null>();
  return {
    decodes,
    decoder(output, error, dequeue) {
      const decoder = new VideoDecoder({ output: (frame) => output(frame), error: (e) => error(e) });
      decoder.addEventListener('dequeue', dequeue);
      return {
        get decodeQueueSize() {
          return decoder.decodeQueueSize;
        },
        configure: (config) => decoder.configure(config),
        decode: (chunk) => decoder.decode(new EncodedVideoChunk({ type: chunk.key ? 'key' : 'delta', timestamp: chunk.timestamp, data: chunk.data })),
        flush: () => decoder.flush(),
        close: () => {
          if (decoder.state !== 'closed') decoder.close();
        },
      };
    },
    // Drawn on a canvas of the worker's and taken from it: WebKitGTK's page cannot upload to WebGL
    // a bitmap that `createImageBitmap` made of a frame in a worker (it draws nothing).
    async bitmap(frame, size) {
      const key = `${size.width}x${size.height}`;
      let g = canvases.get(key);
      if (g === undefined) {
        g = new OffscreenCanvas(size.width, size.height).getContext('2d');
        if (g !== null) g.imageSmoothingQuality = 'medium';
        canvases.set(key, g);
      }
      if (g === null) throw new Error('no 2-D canvas in the worker');
      g.drawImage(frame as VideoFrame, 0, 0, size.width, size.height);
      return (g.canvas as OffscreenCanvas).transferToImageBitmap();
    },
  };
}

/** The worker's side: answers the page's messages. Says hello first, with whether it can decode. */
export function workerSide(post: (message: FromWorker, transfer?: Transferable[]) => void, codecs: WorkerCodecs = webCodecs()): (message: ToWorker) => void {
  const streams = new Map<number, { decoder: DecoderLike; seen: number; readonly letGo: Set<number> }>();
  const frames = new Map<number, FrameLike>();
  let nextFrame = 1;
  post({ op: 'hello', decodes: codecs.decodes });
  const fail = (stream: number, error: unknown) => {
    const s = streams.get(stream);
    if (s === undefined) return;
    streams.delete(stream);
    try {
      s.decoder.close();
    } catch {
      // Already closed by its own error.
    }
    post({ op: 'failed', stream, message: String(error) });
  };
  return (message) => {
    switch (message.op) {
      case 'open': {
        const { stream } = message;
        let decoder: DecoderLike | undefined;
        const queue = () => {
          const s = streams.get(stream);
          if (s !== undefined) post({ op: 'queue', stream, seen: s.seen, size: s.decoder.decodeQueueSize });
        };
        try {
          const letGo = new Set<number>();
          decoder = codecs.decoder(
            (frame) => {
              // A frame the page will not keep goes at once: a decoder has only so many to hand out.
              if (letGo.delete(frame.timestamp)) {
                frame.close();
                post({ op: 'frame', stream, frame: 0, timestamp: frame.timestamp });
                return;
              }
              const id = nextFrame++;
              frames.set(id, frame);
              post({ op: 'frame', stream, frame: id, timestamp: frame.timestamp });
            },
            (error) => fail(stream, error),
            queue,
          );
          streams.set(stream, { decoder, seen: 0, letGo });
          decoder.configure(message.config);
        } catch (error) {
          if (decoder !== undefined) fail(stream, error);
          else post({ op: 'failed', stream, message: String(error) });
        }
        return;
      }
      case 'chunk': {
        const s = streams.get(message.stream);
        if (s === undefined) return;
        s.seen++;
        if (!message.keep) s.letGo.add(message.timestamp);
        try {
          s.decoder.decode(message);
        } catch (error) {
          fail(message.stream, error);
          return;
        }
        post({ op: 'queue', stream: message.stream, seen: s.seen, size: s.decoder.decodeQueueSize });
        return;
      }
      case 'flush': {
        const s = streams.get(message.stream);
        if (s === undefined) {
          post({ op: 'flushed', stream: message.stream, ok: false });
          return;
        }
        s.decoder.flush().then(
          () => post({ op: 'flushed', stream: message.stream, ok: true }),
          () => post({ op: 'flushed', stream: message.stream, ok: false }),
        );
        return;
      }
      case 'close': {
        const s = streams.get(message.stream);
        streams.delete(message.stream);
        try {
          s?.decoder.close();
        } catch {
          // Already closed by its own error.
        }
        return;
      }
      case 'bitmap': {
        const frame = frames.get(message.frame);
        frames.delete(message.frame);
        if (frame === undefined) {
          post({ op: 'bitmap', frame: message.frame });
          return;
        }
        let made: Promise<Bitmap>;
        try {
          made = codecs.bitmap(frame, { width: message.width, height: message.height });
        } catch (error) {
          made = Promise.reject(error);
        }
        made.then(
          (bitmap) => {
            frame.close();
            post({ op: 'bitmap', frame: message.frame, bitmap }, [bitmap as unknown as Transferable]);
          },
          () => {
            frame.close();
            post({ op: 'bitmap', frame: message.frame });
          },
        );
        return;
      }
      case 'drop': {
        frames.get(message.frame)?.close();
        frames.delete(message.frame);
        return;
      }
    }
  };
}

export interface PageSide {
  receive(message: FromWorker): void;
  open(config: VideoDecoderConfig, output: (frame: DecodedFrame) => void, failed: (error: unknown) => void): DecoderStream;
  /**
   * The worker is gone: every open stream fails with `DecoderLost` (its flushes rejected), every
   * picture asked for is rejected, and no stream opens any more.
   */
  lost(): void;
}

/** The page's side: opens streams whose decoders live in the worker, and hears the worker's answers. */
export function pageSide(post: (message: ToWorker, transfer?: Transferable[]) => void): PageSide {
  interface Open {
    readonly output: (frame: DecodedFrame) => void;
    readonly failed: (error: unknown) => void;
    sent: number;
    seen: number;
    size: number;
    closed: boolean;
    readonly flushes: { resolve: () => void; reject: (e: unknown) => void }[];
  }
  const streams = new Map<number, Open>();
  const bitmaps = new Map<number, { resolve: (b: Bitmap) => void; reject: (e: unknown) => void }>();
  let nextStream = 1;
  let gone = false;
  const end = (id: number, s: Open, error: unknown) => {
    s.closed = true;
    streams.delete(id);
    for (const f of s.flushes.splice(0)) f.reject(error);
  };
  return {
    receive(message) {
      switch (message.op) {
        case 'frame': {
          const s = streams.get(message.stream);
          const id = message.frame;
          if (s === undefined) {
            if (id !== 0) post({ op: 'drop', frame: id });
            return;
          }
          // Let go in the worker already: nothing to make of it, nothing to drop.
          let settled = id === 0;
          s.output({
            timestamp: message.timestamp,
            toBitmap(size) {
              if (settled) return Promise.reject(new Error('frame closed'));
              if (gone) return Promise.reject(new DecoderLost('the decode worker ended'));
              settled = true;
              return new Promise<Bitmap>((resolve, reject) => {
                bitmaps.set(id, { resolve, reject });
                post({ op: 'bitmap', frame: id, width: size.width, height: size.height });
              });
            },
            close() {
              if (settled) return;
              settled = true;
              post({ op: 'drop', frame: id });
            },
          });
          return;
        }
        case 'queue': {
          const s = streams.get(message.stream);
          if (s === undefined) return;
          s.seen = message.seen;
          s.size = message.size;
          return;
        }
        case 'failed': {
          const s = streams.get(message.stream);
          if (s === undefined) return;
          const error = new Error(message.message);
          end(message.stream, s, error);
          s.failed(error);
          return;
        }
        case 'flushed': {
          const s = streams.get(message.stream);
          const f = s?.flushes.shift();
          if (f === undefined) return;
          if (message.ok) f.resolve();
          else f.reject(new Error('flush failed'));
          return;
        }
        case 'bitmap': {
          const b = bitmaps.get(message.frame);
          bitmaps.delete(message.frame);
          if (b === undefined) {
            message.bitmap?.close();
            return;
          }
          if (message.bitmap !== undefined) b.resolve(message.bitmap);
          else b.reject(new Error('no bitmap'));
          return;
        }
        case 'hello':
          return;
      }
    },
    lost() {
      if (gone) return;
      gone = true;
      const error = new DecoderLost('the decode worker ended');
      for (const [id, s] of [...streams]) {
        end(id, s, error);
        s.failed(error);
      }
      for (const b of bitmaps.values()) b.reject(error);
      bitmaps.clear();
    },
    open(config, output, failed) {
      if (gone) throw new DecoderLost('the decode worker ended');
      const id = nextStream++;
      const s: Open = { output, failed, sent: 0, seen: 0, size: 0, closed: false, flushes: [] };
      streams.set(id, s);
      post({ op: 'open', stream: id, config });
      return {
        decode(chunk: EncodedChunk) {
          if (s.closed) throw new Error('decoder closed');
          s.sent++;
          // A copy of the sample's bytes, handed over whole: the read they came in stays here.
          const data = chunk.data.slice().buffer;
          post({ op: 'chunk', stream: id, key: chunk.key, timestamp: chunk.timestamp, data, keep: chunk.keep ?? true }, [data]);
        },
        queued: () => s.size + (s.sent - s.seen),
        flush() {
          if (s.closed) return Promise.reject(new Error('decoder closed'));
          return new Promise<void>((resolve, reject) => {
            s.flushes.push({ resolve, reject });
            post({ op: 'flush', stream: id });
          });
        },
        close() {
          if (s.closed) return;
          end(id, s, new Error('decoder closed'));
          post({ op: 'close', stream: id });
        },
      };
    },
  };
}

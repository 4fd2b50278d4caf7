// One open decoder and everything that waits on it: the reads that feed it, its flush, the pictures
// made of its frames. Nothing here waits for ever: a session in which work is outstanding and nothing
// moves for `stallMs` is given up, every read or flush still pending ends with `SessionClosed`, and
// each frame and picture that arrives after the end is closed. Closed in the ordinary way, pictures
// already on their way still finish (they are good frames of the file); aborted, or failed, they
// are let go too. What to feed and keep is the caller's.
import type { Size } from './decodeRun';
import type { Bitmap } from '../frameCache';
import type { DecodedFrame, EncodedChunk } from './frameDecoder';
import type { ByteSource, Track } from '../mp4';

/** A decoder that stays open: chunks go in one by one, frames come out through its output. */
export interface DecoderStream {
  decode(chunk: EncodedChunk): void;
  /** Chunks fed and not yet decoded. */
  queued(): number;
  /** Lets the frames it still holds out (at the end of the file). */
  flush(): Promise<void>;
  close(): void;
}

export type OpenStream = (track: Track, output: (frame: DecodedFrame) => void, failed: (error: unknown) => void) => DecoderStream;

/**
 * Why a session ended on its own: the platform refused the file (its decoder said so), nothing
 * moved while the decoder had work (a decoder or a worker that never answers), nothing moved while
 * only a read of the file was awaited, the decoder went away for a reason not the file's (its
 * worker ended), or a frame could not be made into a picture.
 */
export type Fault = 'refused' | 'stalled' | 'unread' | 'lost' | 'picture';

/** A decoder's failure that is not the file's: the worker it lived in ended. */
export class DecoderLost extends Error {}

/** A session with work outstanding that does not move for this long is given up (ms). */
export const SESSION_STALL_MS = 6000;
/**
 * A decoder may hold this many chunks and let no frame out: it waits for more to put its frames in
 * presentation order (H.264's largest picture buffer), so that a stream that fed all it wanted
 * rests with a few chunks in its decoder. Only more than this, with nothing out, is a stall.
 */
export const HELD_BACK_AT_MOST = 16;

/** What a wait on a session that ended rejects with. */
export class SessionClosed extends Error {
  constructor() {
    super('decoder session closed');
  }
}

export interface SessionEvents {
  /** A frame out of the decoder, while the session is open. */
  output(frame: DecodedFrame): void;
  /**
   * How many frames fed are still to come out (without it, the chunks the decoder queues): the
   * caller knows best, since a decoder's own count may lag behind.
   */
  owed?(): number;
  /** The session ended on its own; it is closed already. Reported once. */
  fault(kind: Fault, error: unknown): void;
}

export class DecoderSession {
  private readonly decoder: DecoderStream;
  /** Frames on their way to pictures, closed with the session. */
  private readonly pictures = new Set<DecodedFrame>();
  /** Ends every read and flush still pending once the session closes, and every picture once it aborts. */
  private readonly ended: Promise<never>;
  private end!: () => void;
  private readonly aborted: Promise<never>;
  private abortAll!: () => void;
  private isAborted = false;
  private waits = 0;
  private reads = 0;
  private moved = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private isClosed = false;

  /** Throws when the platform will not set up a decoder for the track. */
  constructor(
    open: OpenStream,
    track: Track,
    private readonly events: SessionEvents,
    private readonly stallMs = SESSION_STALL_MS,
  ) {
    this.ended = new Promise<never>((_, reject) => {
      this.end = () => reject(new SessionClosed());
    });
    this.ended.catch(() => undefined);
    this.aborted = new Promise<never>((_, reject) => {
      this.abortAll = () => reject(new SessionClosed());
    });
    this.aborted.catch(() => undefined);
    this.decoder = open(
      track,
      (frame) => {
        if (this.isClosed) {
          frame.close();
          return;
        }
        this.moved = true;
        this.events.output(frame);
      },
      (error) => this.fail(error instanceof DecoderLost ? 'lost' : 'refused', error),
    );
  }

  get closed(): boolean {
    return this.isClosed;
  }

  /** Chunks fed and not yet decoded. */
  queued(): number {
    return this.isClosed ? 0 : this.decoder.queued();
  }

  /** Feeds one chunk; a decoder that throws ends the session as refusing the file. */
  decode(chunk: EncodedChunk): void {
    if (this.isClosed) return;
    try {
      this.decoder.decode(chunk);
    } catch (error) {
      this.fail('refused', error);
      return;
    }
    this.watch();
  }

  /** The bytes of a range, or `SessionClosed` once the session ends (a stalled read ends it). */
  async read(reader: ByteSource, offset: number, length: number): Promise<Uint8Array> {
    this.reads++;
    try {
      return await this.wait(() => reader.read(offset, length));
    } finally {
      this.reads--;
    }
  }

  /** Lets out the frames the decoder holds back; `SessionClosed` once the session ends. */
  flush(): Promise<void> {
    return this.wait(() => this.decoder.flush());
  }

  /**
   * Makes a picture of the frame and closes the frame. Undefined when the session ended first (a
   * picture finished later is closed); a picture that fails ends the session.
   */
  async picture(frame: DecodedFrame, size: Size): Promise<Bitmap | undefined> {
    if (this.isClosed) {
      frame.close();
      return undefined;
    }
    this.pictures.add(frame);
    this.watch();
    let made: Promise<Bitmap>;
    try {
      made = frame.toBitmap(size);
    } catch (error) {
      made = Promise.reject(error);
    }
    const result = await Promise.race([made.then((bitmap) => ({ bitmap }), (error: unknown) => ({ error })), this.aborted]).catch(() => undefined);
    if (result === undefined) {
      // The session was aborted first: whatever the platform still makes is closed when it comes.
      made.then((bitmap) => bitmap.close(), () => undefined);
      return undefined;
    }
    this.pictures.delete(frame);
    frame.close();
    if ('error' in result) {
      this.fail('picture', result.error);
      return undefined;
    }
    if (this.isAborted) {
      result.bitmap.close();
      return undefined;
    }
    this.moved = true;
    if (this.isClosed && this.pictures.size === 0) this.stopWatch();
    return result.bitmap;
  }

  /** Closes the decoder; reads and flushes pending end, pictures on their way still finish. */
  close(): void {
    if (this.isClosed) return;
    this.isClosed = true;
    this.end();
    if (this.pictures.size === 0) this.stopWatch();
    try {
      this.decoder.close();
    } catch {
      // Already closed by its own error.
    }
  }

  /** Closes the decoder and lets go of every frame still held and every picture still to come. */
  abort(): void {
    this.close();
    if (this.isAborted) return;
    this.isAborted = true;
    this.stopWatch();
    this.abortAll();
    for (const frame of this.pictures) frame.close();
    this.pictures.clear();
  }

  private stopWatch(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private fail(kind: Fault, error: unknown): void {
    if (this.isAborted) return;
    // A picture still on its way after an ordinary close that stalls or fails is only let go.
    const report = !this.isClosed;
    this.abort();
    if (report) this.events.fault(kind, error);
  }

  private async wait<T>(start: () => Promise<T>): Promise<T> {
    if (this.isClosed) throw new SessionClosed();
    this.waits++;
    this.watch();
    try {
      return await Promise.race([start(), this.ended]);
    } finally {
      this.waits--;
      this.moved = true;
    }
  }

  private busy(): boolean {
    return this.waits > 0 || this.pictures.size > 0 || this.decoderOwes();
  }

  private decoderOwes(): boolean {
    return !this.isClosed && (this.events.owed?.() ?? this.decoder.queued()) > HELD_BACK_AT_MOST;
  }

  // One timer while work is outstanding: a whole period with work and no movement is a stall. The
  // timer stops as soon as nothing is outstanding, so an idle session holds none.
  private watch(): void {
    if (this.timer !== undefined || this.isAborted) return;
    this.moved = false;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      if (this.isAborted) return;
      const busy = this.busy();
      if (busy && !this.moved) {
        // Only a read outstanding: the file's server did not answer, not the decoder.
        const decoding = this.waits > this.reads || this.pictures.size > 0 || this.decoderOwes();
        this.fail(decoding ? 'stalled' : 'unread', new Error(`no progress in ${this.stallMs} ms`));
      } else if (busy) this.watch();
    }, this.stallMs);
  }
}

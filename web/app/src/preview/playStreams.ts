// While the project plays: one decoder per playing clip, kept open and fed in decode order a little
// ahead of the playhead, so that every frame is decoded once and is there when the playhead
// reaches it. Falling behind (a busy machine), a stream keeps moving: it leaves out the samples
// already past the playhead that no other picture refers to, keeps the newest frame it decoded
// for the viewer to show, and jumps on to a later key sample only where one lies before the
// playhead's frame (less work than decoding on to it). Nothing in this file may touch the DOM; the
// platform decodes.
import type { FrameCache } from './frameCache';
import { keyBefore, positionAt, type Size, sampleAt, timestampOf } from './decodeRun';
import type { DecodedFrame, EncodedChunk } from './frameDecoder';
import type { ByteSource, Track } from './mp4';
import { disposable, type NalLayout, nalLayout } from './mp4/nal';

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

/** Frames are decoded this far (seconds of the file) ahead of the playhead. */
export const STREAM_AHEAD = 1;
/** A clip about to start is decoded this far past its first frame. */
export const PREPARE_AHEAD = 0.5;
/** More chunks than this waiting in the decoder, and feeding waits for it. */
export const STREAM_QUEUE = 8;
/** At most this many samples, and this many bytes, are read in one range. */
export const STREAM_BATCH = 15;
export const STREAM_BATCH_BYTES = 8 * 1024 * 1024;
/**
 * At rest the whole way to the playhead's frame is fed at once, read in fewer and larger ranges: a
 * decoder that waits for each read and each answer from the page decodes at a fraction of its pace.
 */
export const REST_QUEUE = 300;
export const REST_BATCH = 120;
/**
 * At rest, a read is at most twice as many samples as the decoder already holds (at least
 * `STREAM_BATCH`): the first read after a move is a short one, so that decoding starts at once
 * rather than after the whole way to the playhead's frame was read, and later reads, which take
 * less time than decoding what was fed before them, grow up to `REST_BATCH`.
 */
export function restBatch(queued: number): number {
  return Math.min(REST_BATCH, Math.max(STREAM_BATCH, 2 * queued));
}
/**
 * At most this many decoded frames wait for the playhead's to be made into a picture first (the
 * frames just before it, at 30 frames a second); beyond that the oldest is made at once.
 */
export const DEFER_AT_MOST = 6;
/** How far back before the playhead a kept frame is looked for to stand in (seconds of the file). */
const STAND_IN_BACK = 20;
/**
 * A decoded frame this far behind the playhead is late (seconds): it is still kept, as the newest
 * picture the stream has, but one at a time, so that a stream running late spends its time
 * decoding rather than making pictures that are already old.
 */
export const KEEP_LATE = 0.5;
/** The decoded frames this far behind the playhead mean the stream has fallen behind (seconds). */
export const BEHIND = 0.3;
/** Fallen behind, a stream starts again at the key sample before the frame this far on (seconds). */
export const CATCH_UP_LEAD = 0.5;
/** A stream is rolling once it has decoded this far past the playhead (seconds). */
export const ROLLING_LEAD = 0.3;
/** A stream not asked for this long is closed (ms). */
export const STREAM_IDLE_MS = 1000;
/**
 * At rest, a decoded frame this far behind the playhead (seconds) is on the way to it: one every
 * `STAND_IN_EVERY` is kept to stand in meanwhile, and the rest are only decoded, so that the
 * playhead's own frame comes first.
 */
export const REST_BEHIND = 0.2;
/**
 * On its way to the playhead's frame at rest, a stream keeps a frame this often (seconds of the
 * file): in an ordinary file, the key sample's and one or two more. Each costs a picture made
 * while the decoder works towards the frame asked for, and a picture drawn that is not it.
 */
export const STAND_IN_EVERY = 2;

interface Stream {
  readonly address: string;
  readonly track: Track;
  readonly reader: ByteSource;
  readonly decoder: DecoderStream;
  /** The key sample the stream started at (decode order). */
  readonly first: number;
  /** The next sample to feed (decode order). */
  next: number;
  /** The playhead's time in the file at the last ask, and how far ahead of it to decode. */
  t: number;
  ahead: number;
  /** The newest presentation time decoded so far. */
  front: number;
  readonly timestamps: Map<number, number>;
  readonly layout: NalLayout | undefined;
  /** A late frame is on its way to a picture. */
  lateInFlight: boolean;
  /** Frames further behind the playhead than this are late (seconds). */
  behind: number;
  /** Late frames are kept at most this often (seconds of the file), the last at `lateAt`. */
  lateEvery: number;
  lateAt: number;
  /** The last late sample fed that was meant to stand in (seconds of the file). */
  fedLateAt: number;
  /** Whether the viewer is at rest: only the frames it may show wake it. */
  rest: boolean;
  /** Samples whose frames are on their way to pictures. */
  readonly making: Set<number>;
  /** Samples fed to be let go as soon as they are decoded: no picture is made of them. */
  readonly dropped: Set<number>;
  /**
   * At rest, the decoded frames just before the playhead's, kept for a step back: made into
   * pictures only once the playhead's own frame is on its way, which comes first.
   */
  readonly deferred: { readonly index: number; readonly frame: DecodedFrame; readonly wakes: boolean }[];
  used: number;
  reading: boolean;
  flushed: boolean;
  closed: boolean;
}

const layouts = new WeakMap<Track, NalLayout | null>();

/** The track's NAL layout, read once per track. */
export function layoutOf(track: Track): NalLayout | undefined {
  let layout = layouts.get(track);
  if (layout === undefined) {
    layout = nalLayout(track) ?? null;
    layouts.set(track, layout);
  }
  return layout ?? undefined;
}

/** Where a stream for `t` starts: the key sample before the frame shown at `t`. */
export function streamStart(track: Track, t: number): number {
  return keyBefore(track, sampleAt(track, t) ?? 0);
}

/**
 * Whether a stream that decoded up to `front` and feeds from `next` should start again at a later
 * key sample to serve `t`: it has fallen behind, and a key sample between where it feeds and the
 * frame `lead` seconds on lets it skip work. Answers that key sample, or undefined.
 */
export function catchUp(track: Track, next: number, front: number, t: number, lead: number): number | undefined {
  // A stream that has decoded nothing yet is still getting to its first frame, not behind.
  if (front === -Infinity || front >= t - BEHIND) return undefined;
  const key = keyBefore(track, sampleAt(track, t + lead) ?? 0);
  return key > next ? key : undefined;
}

/** The samples of the next read: from `from` on in decode order, contiguous in the file. */
export function nextBatch(track: Pick<Track, 'offsets' | 'sizes'>, from: number, upTo: number, samples = STREAM_BATCH): { offset: number; length: number; last: number } {
  const offset = track.offsets[from]!;
  let end = offset + track.sizes[from]!;
  let last = from;
  for (let i = from + 1; i <= upTo && i - from < samples; i++) {
    const o = track.offsets[i]!;
    const e = o + track.sizes[i]!;
    if (o < offset || Math.max(end, e) - offset > STREAM_BATCH_BYTES) break;
    end = Math.max(end, e);
    last = i;
  }
  return { offset, length: end - offset, last };
}

export class PlayStreams {
  private readonly streams = new Map<string, Stream>();

  constructor(
    private readonly open: OpenStream,
    private readonly cache: FrameCache,
    private readonly size: (track: Track) => Size,
    private readonly now: () => number,
    /** A stream failed: the file cannot be decoded. */
    private readonly failed: (address: string) => void,
    /** A frame was kept (it may be the one a paused viewer waits for). */
    private readonly stored: () => void = () => undefined,
  ) {}

  /** Where the clip's stream started (seconds of the file), if it has one. */
  since(key: string): number | undefined {
    const s = this.streams.get(key);
    return s === undefined ? undefined : s.track.pts[s.first];
  }

  /**
   * The clip `key` plays `address` at file time `t`: its stream is started, moved or fed so that
   * the frames from `t` to `t` + `ahead` are decoded. At `rest`, the frame at `t` is the one wanted
   * first: the same stream decodes it and then stands ready to play on from it.
   */
  play(key: string, address: string, track: Track, reader: ByteSource, t: number, ahead = STREAM_AHEAD, rest = false): void {
    const now = this.now();
    this.sweep(now, key);
    let s = this.streams.get(key);
    if (s !== undefined && (s.address !== address || s.track !== track)) s = this.close(key);
    // Where a new stream starts; worked out only when one is needed (this runs at every frame).
    let from: number | undefined;
    if (s !== undefined) {
      let restart: number | undefined;
      if (rest) restart = this.restartAtRest(s, t);
      else {
        // Back before where it started, or fallen behind with a key sample to skip to: start again.
        const back = t < track.pts[s.first]! - 1e-6 || t < s.t - 0.5;
        restart = back ? streamStart(track, t) : catchUp(track, s.next, s.front, t, CATCH_UP_LEAD);
      }
      // At rest a stream may start again at its own key sample, for a frame it went past.
      if (restart !== undefined && (rest || restart !== s.first)) {
        s = this.close(key);
        from = restart;
      }
    }
    if (s === undefined) s = this.start(key, address, track, reader, from ?? streamStart(track, t));
    if (s === undefined) return;
    s.t = t;
    s.ahead = ahead;
    s.used = now;
    s.rest = rest;
    s.behind = rest ? REST_BEHIND : KEEP_LATE;
    s.lateEvery = rest ? STAND_IN_EVERY : 0;
    this.release(s);
    void this.feed(s);
  }

  // At rest, where the stream must start again for the frame at `t`: at a later key sample than
  // where it feeds (less work than decoding on), back before where it started, or where it went
  // past that frame without keeping it.
  private restartAtRest(s: Stream, t: number): number | undefined {
    const index = sampleAt(s.track, t) ?? 0;
    const key = keyBefore(s.track, index);
    if (key > s.next || key < s.first) return key;
    const passed =
      index < s.next &&
      !this.cache.has(s.address, index) &&
      (!s.timestamps.has(timestampOf(s.track.pts[index]!)) || s.dropped.has(index)) &&
      !s.making.has(index) &&
      !s.deferred.some((d) => d.index === index);
    return passed ? key : undefined;
  }

  /**
   * Whether every stream has decoded a little way past the playhead (or to its file's end): a
   * start waits for this as for the media elements, so that the pictures begin already moving.
   */
  rolling(): boolean {
    for (const s of this.streams.values()) if (!s.flushed && s.front < s.t + ROLLING_LEAD) return false;
    return true;
  }

  /** Closes every stream (playback stopped). */
  stop(): void {
    for (const key of [...this.streams.keys()]) this.close(key);
  }

  private sweep(now: number, except: string): void {
    for (const [key, s] of this.streams) if (key !== except && now - s.used > STREAM_IDLE_MS) this.close(key);
  }

  private start(key: string, address: string, track: Track, reader: ByteSource, first: number): Stream | undefined {
    let stream: Stream | undefined;
    let decoder: DecoderStream;
    try {
      decoder = this.open(
        track,
        (frame) => this.output(stream, frame),
        () => {
          if (stream === undefined || stream.closed) return;
          this.close(key);
          this.failed(address);
        },
      );
    } catch {
      // The platform would not set up a decoder for this file.
      this.failed(address);
      return undefined;
    }
    stream = {
      address, track, reader, decoder, first, next: first, t: track.pts[first]!, ahead: STREAM_AHEAD, front: -Infinity,
      timestamps: new Map(), layout: layoutOf(track), lateInFlight: false, behind: KEEP_LATE, lateEvery: 0, lateAt: -Infinity, fedLateAt: -Infinity, rest: false,
      making: new Set(), dropped: new Set(), deferred: [], used: this.now(), reading: false, flushed: false, closed: false,
    };
    this.streams.set(key, stream);
    return stream;
  }

  private close(key: string): undefined {
    const s = this.streams.get(key);
    if (s === undefined) return undefined;
    this.streams.delete(key);
    s.closed = true;
    for (const d of s.deferred.splice(0)) d.frame.close();
    try {
      s.decoder.close();
    } catch {
      // Already closed by its own error.
    }
    return undefined;
  }

  private output(s: Stream | undefined, frame: DecodedFrame): void {
    const index = s?.timestamps.get(frame.timestamp);
    if (s === undefined || s.closed || index === undefined) {
      frame.close();
      return;
    }
    s.timestamps.delete(frame.timestamp);
    const pts = s.track.pts[index]!;
    s.front = Math.max(s.front, pts);
    const target = sampleAt(s.track, s.t) ?? 0;
    const late = pts < this.lateBefore(s, target);
    // Let go already (the platform was told it would not be kept): it takes no stand-in's turn. At
    // rest, a late frame (fed for where the playhead stood before) stands in only where no kept
    // frame stands nearer.
    if (
      s.dropped.delete(index) ||
      this.cache.has(s.address, index) ||
      (late && (s.lateInFlight || pts < s.lateAt + s.lateEvery || (s.rest && pts <= this.keptBefore(s, s.track.pts[target]!))))
    ) {
      frame.close();
    } else {
      if (late) {
        s.lateInFlight = true;
        s.lateAt = pts;
      }
      // At rest only a stand-in on the way and the playhead's own frame are worth a redraw.
      const wakes = !s.rest || late || index === target;
      if (s.rest && !late && pts < s.track.pts[target]! && this.owed(s, target)) {
        s.deferred.push({ index, frame, wakes });
        // A decoder hands out only so many frames before it needs some back to go on.
        if (s.deferred.length > DEFER_AT_MOST) {
          const oldest = s.deferred.shift()!;
          this.make(s, oldest.index, oldest.frame, oldest.wakes);
        }
      } else this.make(s, index, frame, wakes, late);
    }
    this.release(s);
    // The decoder took one more chunk: there may be room to feed.
    if (!s.reading) void this.feed(s);
  }

  private make(s: Stream, index: number, frame: DecodedFrame, wakes: boolean, late = false): void {
    s.making.add(index);
    const done = () => {
      frame.close();
      s.making.delete(index);
      if (late) s.lateInFlight = false;
    };
    frame.toBitmap(this.size(s.track)).then(
      (bitmap) => {
        done();
        // A frame made after its stream closed is still a good frame of the file.
        this.cache.put(s.address, index, bitmap);
        if (wakes) this.stored();
      },
      done,
    );
  }

  // Frames shown before this are late: at rest, by the playhead's frame, as they were fed.
  private lateBefore(s: Stream, target: number): number {
    return (s.rest ? s.track.pts[target]! - 1e-6 : s.t) - s.behind;
  }

  // Whether the playhead's frame is still to come out of the stream's decoder.
  private owed(s: Stream, target: number): boolean {
    return !this.cache.has(s.address, target) && !s.making.has(target) && !s.deferred.some((d) => d.index === target);
  }

  // The frames held back for the playhead's: once its own frame is on its way (or the playhead
  // moved), those still just before it are made into pictures, and those it left behind let go.
  private release(s: Stream): void {
    if (s.deferred.length === 0) return;
    const target = sampleAt(s.track, s.t) ?? 0;
    const at = s.track.pts[target]!;
    const owed = s.rest && this.owed(s, target);
    const keep: typeof s.deferred = [];
    for (const d of s.deferred.splice(0)) {
      const pts = s.track.pts[d.index]!;
      if (pts < this.lateBefore(s, target) || this.cache.has(s.address, d.index)) d.frame.close();
      else if (owed && pts < at) keep.push(d);
      else this.make(s, d.index, d.frame, d.wakes || d.index === target);
    }
    s.deferred.push(...keep);
  }

  // The time of the newest frame kept at or before `t` (of those as far back as stand-ins go).
  private keptBefore(s: Stream, t: number): number {
    const { pts, byTime } = s.track;
    for (let p = positionAt(s.track, t) ?? -1; p >= 0 && pts[byTime[p]!]! >= t - STAND_IN_BACK; p--) {
      const index = byTime[p]!;
      if (this.cache.has(s.address, index) || s.making.has(index)) return pts[index]!;
    }
    return -Infinity;
  }

  // Feeds the decoder in decode order until it holds enough, decodes far enough ahead, or the
  // file ends (then it is flushed, to let out the frames it holds back for reordering).
  private async feed(s: Stream): Promise<void> {
    if (s.reading || s.closed) return;
    s.reading = true;
    const count = s.track.pts.length;
    try {
      while (!s.closed && s.next < count && s.track.pts[s.next]! <= s.t + s.ahead && s.decoder.queued() < (s.rest ? REST_QUEUE : STREAM_QUEUE)) {
        let upTo = s.next;
        while (upTo + 1 < count && s.track.pts[upTo + 1]! <= s.t + s.ahead) upTo++;
        const batch = nextBatch(s.track, s.next, upTo, s.rest ? restBatch(s.decoder.queued()) : STREAM_BATCH);
        const bytes = await s.reader.read(batch.offset, batch.length);
        if (s.closed) return;
        if (bytes.length !== batch.length) throw new Error(`short read at ${batch.offset}`);
        // The playhead's own frame is always decoded, and at rest the few before it that are kept.
        const playhead = s.track.pts[sampleAt(s.track, s.t) ?? 0]!;
        const shown = playhead - (s.rest ? s.behind : 0) - 1e-6;
        // A frame on the way stands in only where none kept already stands nearer the playhead.
        const nearest = s.rest ? this.keptBefore(s, playhead) : -Infinity;
        for (let i = s.next; i <= batch.last; i++) {
          const timestamp = timestampOf(s.track.pts[i]!);
          const at = s.track.offsets[i]! - batch.offset;
          const data = bytes.subarray(at, at + s.track.sizes[i]!);
          const key = s.track.keys[i] === 1;
          // Past the playhead already, and nothing refers to it: decoding it would only cost time.
          if (!key && s.track.pts[i]! < shown && disposable(s.layout, data)) continue;
          s.timestamps.set(timestamp, i);
          // At rest, of the frames on the way only one every so often stands in: the others are
          // only decoded, and the platform may let them go at once.
          const pts = s.track.pts[i]!;
          let keep = true;
          if (s.rest && pts < shown) {
            keep = pts >= s.fedLateAt + s.lateEvery && pts > nearest;
            if (keep) s.fedLateAt = pts;
            else s.dropped.add(i);
          }
          s.decoder.decode({ key, timestamp, data, keep });
        }
        s.next = batch.last + 1;
      }
      if (!s.closed && s.next >= count && !s.flushed) {
        s.flushed = true;
        await s.decoder.flush();
      }
    } catch {
      if (!s.closed) {
        for (const [key, open] of this.streams) if (open === s) this.close(key);
        this.failed(s.address);
      }
    } finally {
      s.reading = false;
    }
  }
}

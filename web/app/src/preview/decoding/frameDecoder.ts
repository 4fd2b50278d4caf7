// Exact stills for scrubbing: opens sources, runs one decode at a time per source and serves frames from the cache.
// The platform's decoder and bitmaps sit behind `DecoderPlatform`, so this file holds only the scheduling.
import { type Bitmap, FrameCache } from '../frameCache';
import { IDLE, KEEP_BEHIND, type RunPlan, type RunState, type Size, endRun, fitSize, outputSize, planRun, positionAt, requestRun, sampleAt, walkBack } from './decodeRun';
import { DecoderLost, type Fault, type OpenStream } from './decoderSession';
import type { ByteSource, Track } from '../mp4';
import { disposable } from '../mp4/nal';
import { PlayStreams } from './playStreams';
import { layoutOf, PREPARE_AHEAD, ROLLING_LEAD } from './streamPolicy';

/** One frame out of the platform's decoder; it must be closed whether or not it is kept. */
export interface DecodedFrame {
  readonly timestamp: number;
  toBitmap(size: Size): Promise<Bitmap>;
  close(): void;
}

export interface EncodedChunk {
  readonly key: boolean;
  readonly timestamp: number;
  readonly data: Uint8Array;
  /** False when its frame will not be kept: the platform may let it go as soon as it is decoded. */
  readonly keep?: boolean;
}

export type Opened = { readonly kind: 'ready'; readonly track: Track; readonly source: ByteSource } | { readonly kind: 'off' };

/**
 * A decoder that goes away for a reason not the file's (the worker it ran in ended) fails with
 * `DecoderLost`. By then the platform has replaced what it lost, and it loses only so many, so the
 * file is asked again at once with nothing counted against it.
 */
export interface DecoderPlatform {
  /** Reads the file's track and checks the platform can decode it; anything else is `off`. */
  open(address: string): Promise<Opened>;
  /**
   * Configures a new decoder, feeds the chunks, flushes and closes it; rejects on a decode error,
   * and closes the decoder when `signal` aborts.
   */
  decode(track: Track, chunks: readonly EncodedChunk[], output: (frame: DecodedFrame) => void, signal?: AbortSignal): Promise<void>;
  /** A decoder kept open while a clip plays; without it, playing is served by runs. */
  stream?: OpenStream;
  /**
   * A decoder of the platform's stopped answering: whatever may be stuck behind it (a worker) is
   * replaced before the next decoder opens.
   */
  stalled?(): void;
  /** Lets go of what the platform holds (a worker). */
  dispose?(): void;
}

export interface Still {
  readonly bitmap: Bitmap;
  readonly width: number;
  readonly height: number;
  readonly index: number;
  /** When the frame is shown, in seconds of the file. */
  readonly time: number;
}

/** A time in a file. */
export interface Place {
  readonly address: string;
  readonly t: number;
}

type Source =
  | { state: 'opening' }
  | { state: 'ready' | 'off'; track?: Track; reader?: ByteSource; runs: RunState; stalls?: number };

/**
 * A run on its way to a frame keeps one this often to stand in (seconds of the file). Runs serve
 * the clips no stream plays (reversed or frozen), which ask for short stretches.
 */
export const RUN_STAND_IN_EVERY = 0.5;
/** While playing, a kept frame at least this far behind the wanted time still stands in (seconds). */
export const PLAYING_BEHIND = 0.5;
/**
 * The farthest a kept frame stands in for another (seconds of the file): while playing, back to
 * where the clip's stream started; at rest, on either side of the wanted frame.
 */
export const STAND_IN_RANGE = 20;
/**
 * At rest, the clip's stream is fed this far past the playhead (seconds of the file): far enough
 * that, past the frames a decoder holds back for reordering, it counts as rolling.
 */
export const WARM_AHEAD = 0.5;
/** The longest lead a playing run is asked for (seconds), however long runs have taken. */
export const RUN_LEAD_LIMIT = 2;

/**
 * A decode run or a stream that makes no progress (no bytes read, no frame out, no picture made)
 * for this long is given up and asked again (ms): a read, a platform decoder or a worker that
 * never answers must not leave the viewer owed a frame that nothing will draw.
 */
export const RUN_STALL_MS = 6000;
/**
 * After this many stalled runs or streams (or pictures that failed) in a row, the source is left
 * to the media element.
 */
export const STALLS_TO_OFF = 3;

class Stalled extends Error {}

const now = (): number => (typeof performance !== 'undefined' ? performance.now() : Date.now());

export class FrameDecoder {
  private readonly sources = new Map<string, Source>();
  private readonly cache: FrameCache;
  private fit: Size = { width: 960, height: 540 };
  private disposed = false;
  /** Decode runs finished, for the preview's counters. */
  decodes = 0;
  /** How long runs take (seconds), weighted towards the latest. */
  private runSeconds = 0;
  private readonly streams: PlayStreams | undefined;
  /** The runs in flight, given up when the decoder is let go. */
  private readonly inFlight = new Set<AbortController>();
  /** The play streams' decoders open now. */
  private openStreams = 0;
  /** Where the timeline's first pictures are in their files (`keepStarts`). */
  private starts: readonly Place[] = [];

  private readonly stallMs: number;

  constructor(
    private readonly platform: DecoderPlatform,
    private readonly changed: () => void,
    cache = new FrameCache(),
    options: { readonly stallMs?: number } = {},
  ) {
    this.cache = cache;
    this.stallMs = options.stallMs ?? RUN_STALL_MS;
    cache.keepAtRest((address, index) => this.wanted(address, index));
    const stream = platform.stream;
    this.streams =
      stream === undefined
        ? undefined
        : new PlayStreams(
            this.counted(stream),
            cache,
            (track) => outputSize(track, this.fit),
            now,
            {
              fault: (address, kind) => this.streamFault(address, kind),
              stored: (address, wakes) => {
                const source = this.sources.get(address);
                if (source !== undefined && source.state !== 'opening') source.stalls = 0;
                if (wakes && !this.disposed) this.changed();
              },
            },
            this.stallMs,
          );
  }

  // A stream ended on its own. A file the platform refused is left to the media element at once;
  // a stall, an unanswered read or a failed picture is asked again (after a decoder's stall the
  // platform first replaces whatever stalled), unless it keeps happening. A stream lost with its
  // worker says nothing of the file: a stall of another file's stream ends the worker that every
  // stream shares, and counting that against each of them would leave innocent files to their
  // elements. Either way the viewer is woken: it asks again, and shows a stand-in or the element
  // meanwhile.
  private streamFault(address: string, kind: Fault): void {
    const source = this.sources.get(address);
    if (source !== undefined && source.state === 'ready') {
      switch (kind) {
        case 'refused':
          source.state = 'off';
          break;
        case 'stalled':
          this.platform.stalled?.();
          this.charge(source);
          break;
        case 'unread':
        case 'picture':
          this.charge(source);
          break;
        case 'lost':
          break;
        default: {
          const never: never = kind;
          return never;
        }
      }
    }
    if (!this.disposed) this.changed();
  }

  // One more stall, unread read or failed picture in a row; too many leave the file to its element.
  private charge(source: Extract<Source, { runs: RunState }>): void {
    source.stalls = (source.stalls ?? 0) + 1;
    if (source.stalls >= STALLS_TO_OFF) source.state = 'off';
  }

  // The platform's streams, counted while open (a stream that fails is closed by its session).
  private counted(open: OpenStream): OpenStream {
    return (track, output, failed) => {
      const s = open(track, output, failed);
      this.openStreams++;
      let closed = false;
      return {
        decode: (chunk) => s.decode(chunk),
        queued: () => s.queued(),
        flush: () => s.flush(),
        close: () => {
          if (!closed) {
            closed = true;
            this.openStreams--;
          }
          s.close();
        },
      };
    };
  }

  /** What the decoder keeps now: frames and their bytes, files open, decoders open, runs under way. */
  keeps(): Readonly<Record<string, number>> {
    return { frames: this.cache.frames, frameMiB: Math.round(this.cache.bytes / 1048576), files: this.sources.size, streams: this.openStreams, runs: this.inFlight.size };
  }

  /**
   * Where the timeline starts, in the files of its first pictures: at rest the frames shown from
   * there for a start (`ROLLING_LEAD`) are kept, once decoded, so that Go to start draws at once
   * and a play from there need not wait for a stream to get going.
   */
  keepStarts(starts: readonly Place[]): void {
    this.starts = starts;
  }

  // What the cache keeps at rest: what the streams want (about the playhead, the places shown
  // last) and the start of the timeline.
  private wanted(address: string, index: number): boolean {
    if (this.streams?.wants(address, index) === true) return true;
    const source = this.sources.get(address);
    const track = source === undefined || source.state === 'opening' ? undefined : source.track;
    const pts = track?.pts[index];
    if (pts === undefined) return false;
    for (const start of this.starts) {
      if (start.address !== address) continue;
      const first = sampleAt(track!, start.t);
      const from = first === undefined ? undefined : track!.pts[first]!;
      if (from !== undefined && pts >= from - 1e-6 && pts < from + ROLLING_LEAD) return true;
    }
    return false;
  }

  /** The largest frame kept from now on. */
  setSize(width: number, height: number): void {
    this.fit = fitSize(width, height);
  }

  /** The state of a source, for the renderer to choose between this decoder and a media element. */
  state(address: string): 'opening' | 'ready' | 'off' | undefined {
    return this.sources.get(address)?.state;
  }

  /**
   * The cached frame shown at `t`, marked used; otherwise asks for it and returns nothing. With the
   * clip's `key`, the clip's stream decodes it and then stands ready to play on from there, so that
   * playing does not decode the same stretch again from its key sample.
   */
  frame(address: string, t: number, key?: string): Still | undefined {
    const source = this.sources.get(address);
    if (source === undefined) {
      this.open(address);
      return undefined;
    }
    if (source.state === 'opening' || source.track === undefined) return undefined;
    const index = sampleAt(source.track, t);
    if (index === undefined) return undefined;
    const bitmap = this.cache.get(address, index);
    if (bitmap !== undefined) return { bitmap, width: bitmap.width, height: bitmap.height, index, time: source.track.pts[index]! };
    if (source.state !== 'ready') return undefined;
    if (key !== undefined && this.streams !== undefined) this.streams.play(key, { address, track: source.track, reader: source.reader!, at: t, ahead: WARM_AHEAD, rest: true });
    else this.request(address, source, index);
    return undefined;
  }

  /**
   * While playing: the frame shown at `t` as the clip `key` plays the file, else the newest kept
   * frame before it, back to where the clip's stream started (at least `behind` seconds): a
   * stream that runs late still moves the picture on. The clip's stream decodes ahead of `t`; without
   * streams, a run is asked for the frame `ahead` seconds on, where the playhead will be by the
   * time it is decoded (a run asked for `t` itself would end behind the playhead).
   */
  play(address: string, t: number, key: string, ahead: number, behind = PLAYING_BEHIND): Still | undefined {
    const source = this.sources.get(address);
    if (source === undefined) {
      this.open(address);
      return undefined;
    }
    if (source.state === 'opening' || source.track === undefined) return undefined;
    const track = source.track;
    const at = positionAt(track, t);
    if (at === undefined) return undefined;
    if (source.state === 'ready') {
      if (this.streams !== undefined) this.streams.play(key, { address, track, reader: source.reader!, at: t });
      else if (!this.cache.has(address, track.byTime[at]!)) {
        // On a busy machine a run takes longer than asked for: the lead grows to what runs take.
        const next = sampleAt(track, t + Math.max(ahead, Math.min(RUN_LEAD_LIMIT, this.runSeconds)));
        if (next !== undefined) this.request(address, source, next);
      }
    }
    const since = this.streams?.since(key);
    return this.near(address, t, Math.min(STAND_IN_RANGE, Math.max(behind, since === undefined ? 0 : t - since)));
  }

  /**
   * At rest, while the frame at `t` is decoded: the kept frame nearest before it, else the nearest
   * after it, within a few seconds of the file. Nothing is asked for.
   */
  standIn(address: string, t: number): Still | undefined {
    const before = this.near(address, t, STAND_IN_RANGE);
    if (before !== undefined) return before;
    const source = this.sources.get(address);
    if (source === undefined || source.state === 'opening' || source.track === undefined) return undefined;
    const track = source.track;
    const at = positionAt(track, t);
    if (at === undefined) return undefined;
    for (let p = at + 1; p < track.byTime.length && track.pts[track.byTime[p]!]! <= t + STAND_IN_RANGE; p++) {
      const still = this.kept(address, track.byTime[p]!);
      if (still !== undefined) return still;
    }
    return undefined;
  }

  /**
   * While playing towards a clip: opens its source and, once open, decodes the frames shown from
   * `t` on (about half a second), so that they are there from the clip's first frame. With
   * streams, the clip's own stream starts and goes on from there once it plays; with runs, nothing
   * is asked while a run is in flight or the first frame is kept.
   */
  prepare(address: string, t: number, key: string): void {
    const source = this.sources.get(address);
    if (source === undefined) {
      this.open(address);
      return;
    }
    if (source.state !== 'ready' || source.track === undefined) return;
    const track = source.track;
    if (this.streams !== undefined) {
      this.streams.play(key, { address, track, reader: source.reader!, at: t, ahead: PREPARE_AHEAD });
      return;
    }
    if (source.runs.busy) return;
    const at = positionAt(track, t);
    if (at === undefined || this.cache.has(address, track.byTime[at]!)) return;
    // A run keeps from KEEP_BEHIND frame steps before the sample it is asked for.
    this.request(address, source, track.byTime[Math.min(track.byTime.length - 1, at + KEEP_BEHIND)]!);
  }

  /** Whether the playing clips' streams have decoded a little way ahead (a start waits for it). */
  get rolling(): boolean {
    return this.streams?.rolling() ?? true;
  }

  /**
   * At rest, once the exact frame at `t` is drawn: the clip's stream is started (or kept) and fed
   * to a little past `t`, so that playing from here goes on from frames already decoded rather than
   * from the key sample before them, which in an ordinary file can be seconds back. Nothing is
   * asked while the source is not open.
   */
  warm(address: string, t: number, key: string): void {
    const source = this.sources.get(address);
    if (this.streams === undefined || source === undefined || source.state !== 'ready' || source.track === undefined) return;
    this.streams.play(key, { address, track: source.track, reader: source.reader!, at: t, ahead: WARM_AHEAD, rest: true });
  }

  /** A frame kept before, if it still is (marked used). */
  kept(address: string, index: number): Still | undefined {
    const source = this.sources.get(address);
    const track = source === undefined || source.state === 'opening' ? undefined : source.track;
    const bitmap = track === undefined ? undefined : this.cache.get(address, index);
    return bitmap === undefined ? undefined : { bitmap, width: bitmap.width, height: bitmap.height, index, time: track!.pts[index]! };
  }

  /** The kept frame nearest before `t` within `behind` seconds, for a still that is not decoded yet. */
  near(address: string, t: number, behind: number): Still | undefined {
    const source = this.sources.get(address);
    if (source === undefined || source.state === 'opening' || source.track === undefined) return undefined;
    const index = walkBack(source.track, t, behind, (i) => this.cache.has(address, i));
    return index === undefined ? undefined : this.kept(address, index);
  }

  dispose(): void {
    this.disposed = true;
    for (const abort of this.inFlight) abort.abort(new Stalled('let go'));
    this.inFlight.clear();
    this.streams?.dispose();
    this.platform.dispose?.();
    this.cache.dispose();
    this.sources.clear();
  }

  private open(address: string): void {
    this.sources.set(address, { state: 'opening' });
    this.platform.open(address).then(
      (opened) => {
        if (this.disposed) return;
        this.sources.set(address, opened.kind === 'ready' ? { state: 'ready', track: opened.track, reader: opened.source, runs: IDLE } : { state: 'off', runs: IDLE });
        this.changed();
      },
      () => {
        if (this.disposed) return;
        this.sources.set(address, { state: 'off', runs: IDLE });
        // The renderer falls back to the media element, which it learns on the next draw.
        this.changed();
      },
    );
  }

  private request(address: string, source: Extract<Source, { runs: RunState }>, index: number): void {
    const step = requestRun(source.runs, index, (i) => this.cache.has(address, i));
    source.runs = step.state;
    if (step.start !== undefined) void this.run(address, source, step.start);
  }

  private async run(address: string, source: Extract<Source, { runs: RunState }>, wanted: number): Promise<void> {
    const track = source.track!;
    const plan = planRun(track, wanted, (i) => this.cache.has(address, i));
    const started = now();
    const abort = new AbortController();
    this.inFlight.add(abort);
    let progress = now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const watch = () => {
      const quiet = now() - progress;
      if (quiet >= this.stallMs) abort.abort(new Stalled('no progress'));
      else timer = setTimeout(watch, this.stallMs - quiet);
    };
    timer = setTimeout(watch, this.stallMs);
    let again = false;
    const phase = { decoding: false };
    try {
      await this.decodeRun(address, track, source.reader!, plan, () => (progress = now()), abort.signal, phase);
      this.decodes++;
      source.stalls = 0;
      const took = (now() - started) / 1000;
      this.runSeconds = this.decodes === 1 ? took : 0.5 * this.runSeconds + 0.5 * took;
    } catch (error) {
      if (this.disposed) {
        // Let go with the decoder: nothing to count or ask again.
      } else if (abort.signal.aborted) {
        // Stuck, not refused: asked again, unless it keeps sticking. Stuck in the platform's
        // decoder rather than in a read, whatever the decoder runs in is replaced first.
        again = true;
        if (phase.decoding) this.platform.stalled?.();
        this.charge(source);
      } else if (error instanceof DecoderLost) {
        // Its worker ended under it (another file's stall can end it): no fault of this file's,
        // so it is asked again on what the platform decodes with now, and nothing is counted.
        again = true;
      } else {
        // The file or the platform cannot decode this; frames already kept stay until they are evicted.
        source.state = 'off';
      }
    } finally {
      clearTimeout(timer);
      this.inFlight.delete(abort);
    }
    if (this.disposed) return;
    this.changed();
    if (source.state !== 'ready') return;
    const runs = again && source.runs.want === undefined ? { busy: true, want: wanted } : source.runs;
    const step = endRun(runs, (i) => this.cache.has(address, i));
    source.runs = step.state;
    if (step.start !== undefined) void this.run(address, source, step.start);
  }

  private async decodeRun(address: string, track: Track, reader: ByteSource, plan: RunPlan, progress: () => void, signal: AbortSignal, phase: { decoding: boolean }): Promise<void> {
    // Whatever the run waits on, an abort ends the wait.
    const aborted = new Promise<never>((_, reject) => {
      const stop = () => reject(signal.reason ?? new Stalled('aborted'));
      if (signal.aborted) stop();
      else signal.addEventListener('abort', stop, { once: true });
    });
    aborted.catch(() => undefined);
    const data = new Map<number, Uint8Array>();
    for (const range of plan.ranges) {
      const bytes = await Promise.race([reader.read(range.offset, range.length), aborted]);
      progress();
      if (bytes.length !== range.length) throw new Error(`short read at ${range.offset}`);
      for (const i of range.samples) {
        const at = track.offsets[i]! - range.offset;
        data.set(i, bytes.subarray(at, at + track.sizes[i]!));
      }
    }
    const keep = new Set(plan.keep);
    const layout = layoutOf(track);
    // Frames on the way that nothing refers to and that are not kept need not be decoded at all.
    const chunks = plan.chunks
      .filter((c) => c.key || keep.has(c.index) || !disposable(layout, data.get(c.index)!))
      .map((c) => ({ key: c.key, timestamp: c.timestamp, data: data.get(c.index)! }));
    const byTimestamp = new Map(plan.chunks.map((c) => [c.timestamp, c.index]));
    const size = outputSize(track, this.fit);
    const wantedAt = track.pts[plan.wanted]!;
    // A frame on the way stands in for the wanted one while the rest is decoded (one at a time).
    let standInAt = -Infinity;
    let standingIn = false;
    const pending: Promise<void>[] = [];
    const store = async (frame: DecodedFrame, index: number, standIn: boolean) => {
      try {
        const bitmap = await frame.toBitmap(size);
        progress();
        if (this.disposed) {
          bitmap.close();
          return;
        }
        this.cache.put(address, index, bitmap);
        if (index === plan.wanted || standIn) this.changed();
      } finally {
        frame.close();
        if (standIn) standingIn = false;
      }
    };
    phase.decoding = true;
    const decoding = this.platform.decode(
      track,
      chunks,
      (frame) => {
        progress();
        const index = byTimestamp.get(frame.timestamp);
        if (index === undefined || this.cache.has(address, index) || signal.aborted) {
          frame.close();
          return;
        }
        if (keep.has(index)) {
          keep.delete(index);
          pending.push(store(frame, index, false));
          return;
        }
        const pts = track.pts[index]!;
        if (!standingIn && pts < wantedAt && pts >= standInAt + RUN_STAND_IN_EVERY) {
          standingIn = true;
          standInAt = pts;
          pending.push(store(frame, index, true));
          return;
        }
        frame.close();
      },
      signal,
    );
    await Promise.race([decoding, aborted]);
    await Promise.race([Promise.all(pending), aborted]);
  }
}

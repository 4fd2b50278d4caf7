// While the project plays: one decoder per playing clip, kept open and fed in decode order a little
// ahead of the playhead, so that every frame is decoded once and is there when the playhead
// reaches it. Falling behind (a busy machine), a stream keeps moving: it leaves out the samples
// already past the playhead that no other picture refers to, keeps the newest frame it decoded
// for the viewer to show, and jumps on to a later key sample only where one lies before the
// playhead's frame (less work than decoding on to it). The decoder itself and every wait on it
// live in a `DecoderSession`; the rules of what to feed, keep and restart in `streamPolicy`.
// Nothing in this file may touch the DOM; the platform decodes.
import type { FrameCache } from '../frameCache';
import { positionAt, type Size, sampleAt, timestampOf, walkBack } from './decodeRun';
import { DecoderSession, type Fault, type OpenStream } from './decoderSession';
import type { DecodedFrame } from './frameDecoder';
import type { ByteSource, Track } from '../mp4';
import { disposable, type NalLayout } from '../mp4/nal';
import {
  DEFER_AT_MOST, FILL_AHEAD, IDLE_LOOK_MS, idle, KEEP_LATE, KEY_LEAD, layoutOf, nextBatch, PLACE_AFTER_MS, PLACES, REST_QUEUE, restartAtRest, restartWhilePlaying, restBatch, ROLLING_LEAD, STAND_IN_BACK, STAND_IN_EVERY, standInEvery,
  STREAM_AHEAD, STREAM_BATCH, STREAM_QUEUE, stepBackGone, stepBackSpan, streamStart,
} from './streamPolicy';

/** What a clip asks of its stream. */
export interface PlayAsk {
  /** The file the clip plays, its track and where its bytes are read. */
  readonly address: string;
  readonly track: Track;
  readonly reader: ByteSource;
  /** The playhead's time in the file. */
  readonly at: number;
  /** How far past `at` to decode (seconds of the file). */
  readonly ahead?: number;
  /** The viewer is at rest: the frame at `at` is the one wanted first. */
  readonly rest?: boolean;
}

export interface PlayEvents {
  /** A stream ended on its own: why, for the file at `address`. */
  fault(address: string, kind: Fault, error: unknown): void;
  /** A picture was kept; `wakes` when it may be the one the viewer waits for. */
  stored(address: string, wakes: boolean): void;
}

interface HeldFrame {
  readonly index: number;
  readonly frame: DecodedFrame;
  readonly wakes: boolean;
}

interface Stream {
  readonly key: string;
  readonly address: string;
  readonly track: Track;
  readonly reader: ByteSource;
  readonly session: DecoderSession;
  readonly layout: NalLayout | undefined;
  /** The key sample the stream started at, and the next sample it feeds (decode order). */
  readonly startKey: number;
  nextToFeed: number;
  /** The playhead's time in the file at the last ask, and how far past it to decode. */
  playhead: number;
  decodeAhead: number;
  /** The newest presentation time decoded so far. */
  decodedTo: number;
  /** The newest frame fed at rest, on the way to the playhead, that it skipped or let go (seconds of the file). */
  passed: number;
  /** The sample of each timestamp fed whose frame has not come out yet. */
  readonly awaited: Map<number, number>;
  /** The viewer is at rest: only the frames it may show wake it. */
  atRest: boolean;
  /** Frames further behind the playhead than this are late (seconds). */
  lateAfter: number;
  /** The last late frame kept (seconds of the file): at rest the next is kept only some way on (`standInGap`). */
  lastLateKept: number;
  /** The sample the playhead rested on when playback paused, while it still rests there. */
  pausedOn: number | undefined;
  /** The sample the playhead rests on, and since when (`now`), while at rest. */
  restingOn: number | undefined;
  restingSince: number;
  /** A late frame is on its way to a picture. */
  lateBeingMade: boolean;
  /** The last sample fed at rest before the playhead that was meant to stand in (seconds of the file). */
  lastStandInFed: number;
  /** Samples whose frames are on their way to pictures. */
  readonly becomingPictures: Set<number>;
  /** Samples fed to be let go as soon as they are decoded: no picture is made of them. */
  readonly letGo: Set<number>;
  /**
   * At rest, the decoded frames just before the playhead's, kept for a step back: made into
   * pictures only once the playhead's own frame is on its way, which comes first.
   */
  readonly heldForStepBack: HeldFrame[];
  /** The looks for idle streams in a row that found the clip had not asked for its stream since the last. */
  unasked: number;
  feeding: boolean;
  flushed: boolean;
  /** A stream of its own that fills in the frames before this sample for a step back (see `fill`). */
  fills?: number;
  /** The sample whose frames before it a fill was started for, once. */
  filledFor?: number;
}

// The key of the stream that fills in a clip's frames for a step back.
const FILL = '\u0000step back';
const fillKey = (key: string): string => key + FILL;

export class PlayStreams {
  private readonly streams = new Map<string, Stream>();
  private stopped = false;
  /** The frames the playhead rested on last, a while each, newest last (see `PLACES`). */
  private readonly places: { readonly address: string; readonly index: number }[] = [];
  /** Looks for streams nobody asks for any more, while any is open. */
  private idleTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly open: OpenStream,
    private readonly cache: FrameCache,
    private readonly size: (track: Track) => Size,
    private readonly now: () => number,
    private readonly events: PlayEvents,
    private readonly stallMs?: number,
  ) {}

  /** Where the clip's stream started (seconds of the file), if it has one. */
  since(key: string): number | undefined {
    const s = this.streams.get(key);
    return s === undefined ? undefined : s.track.pts[s.startKey];
  }

  /**
   * The clip `key` plays a file at `ask.at`: its stream is started, moved or fed so that the frames
   * from there to `ask.ahead` on are decoded. At rest, the frame at `ask.at` is the one wanted
   * first: the same stream decodes it and then stands ready to play on from it.
   */
  play(key: string, ask: PlayAsk): void {
    if (this.stopped) return;
    const { address, track, reader, at } = ask;
    const rest = ask.rest ?? false;
    let s = this.streams.get(key);
    if (s !== undefined && (s.address !== address || s.track !== track)) s = this.close(key);
    // Where a new stream starts; worked out only when one is needed (this runs at every frame).
    let from: number | undefined;
    if (s !== undefined) {
      const restart = rest ? restartAtRest(track, s, at, (index) => this.left(s!, index)) : restartWhilePlaying(track, s, at);
      if (restart !== undefined) {
        s = this.close(key);
        from = restart;
      }
    }
    if (s === undefined) s = this.start(key, address, track, reader, from ?? streamStart(track, at));
    if (s === undefined) return;
    s.playhead = at;
    s.decodeAhead = ask.ahead ?? STREAM_AHEAD;
    s.unasked = 0;
    this.watchIdle();
    const target = sampleAt(track, at) ?? 0;
    s.pausedOn = !rest ? undefined : !s.atRest || s.pausedOn === target ? target : undefined;
    if (!rest || s.restingOn !== target) {
      this.leave(s);
      s.restingOn = rest ? target : undefined;
      s.restingSince = this.now();
    }
    s.atRest = rest;
    s.lateAfter = rest ? stepBackSpan(track, target, this.size(track)) : KEEP_LATE;
    this.release(s);
    void this.feed(s);
    if (rest) this.fill(s, ask);
    else if (this.streams.has(fillKey(key))) this.close(fillKey(key));
  }

  /**
   * Whether every stream has decoded a little way past the playhead (or to its file's end): a
   * start waits for this as for the media elements, so that the pictures begin already moving.
   */
  rolling(): boolean {
    for (const s of this.streams.values()) if (s.fills === undefined && !s.flushed && s.decodedTo < s.playhead + ROLLING_LEAD && !this.keptAhead(s)) return false;
    return true;
  }

  /**
   * Whether a frame is one the viewer is asked for next, to be kept while it is at rest: about
   * where each clip's stream rests, the frames a step back keeps and those its stream decoded on
   * ahead to play from there, the lead past the key sample it started at (a move back to that key,
   * Go to start or the clip's first frame, plays on from those), and the places rested on last.
   */
  wants(address: string, index: number): boolean {
    for (const s of this.streams.values()) if (s.address === address && s.fills === undefined && s.atRest && this.about(s, index)) return true;
    return this.places.some((p) => p.address === address && p.index === index);
  }

  private about(s: Stream, index: number): boolean {
    const { track } = s;
    const pts = track.pts[index];
    if (pts === undefined) return false;
    const at = track.pts[sampleAt(track, s.playhead) ?? 0]!;
    const key = track.pts[s.startKey]!;
    return (pts >= at - s.lateAfter - 1e-6 && pts <= s.playhead + s.decodeAhead) || (pts >= key && pts < key + KEY_LEAD);
  }

  // The playhead leaves the frame the stream rested on: one it stood on a while, and whose picture
  // is kept, is a place shown.
  private leave(s: Stream): void {
    if (s.restingOn === undefined || s.fills !== undefined || this.now() - s.restingSince < PLACE_AFTER_MS || !this.cache.has(s.address, s.restingOn)) return;
    const index = s.restingOn;
    const known = this.places.findIndex((p) => p.address === s.address && p.index === index);
    if (known >= 0) this.places.splice(known, 1);
    this.places.push({ address: s.address, index });
    if (this.places.length > PLACES) this.places.shift();
  }

  // Whether the pictures are kept of every frame shown from the playhead's frame to ROLLING_LEAD
  // past its start (as far as a stream at rest keeps them past its key sample).
  private keptAhead(s: Stream): boolean {
    const { track } = s;
    const from = positionAt(track, s.playhead);
    if (from === undefined) return false;
    const end = track.pts[track.byTime[from]!]! + ROLLING_LEAD;
    for (let p = from; p < track.byTime.length && track.pts[track.byTime[p]!]! < end; p++) if (!this.cache.has(s.address, track.byTime[p]!)) return false;
    return true;
  }

  /** Closes every stream for good: nothing starts again, and frames and pictures still to come are closed. */
  dispose(): void {
    this.stopped = true;
    for (const key of [...this.streams.keys()]) this.close(key, true);
    clearTimeout(this.idleTimer);
    this.idleTimer = undefined;
  }

  // Whether anything of the sample is still there or to come: its picture, its frame held or on
  // its way to a picture, or its decode (fed, not let go, not out yet).
  private left(s: Stream, index: number): boolean {
    const fill = this.streams.get(fillKey(s.key));
    return this.holds(s, index) || (fill !== undefined && this.holds(fill, index));
  }

  private holds(s: Stream, index: number): boolean {
    return (
      this.cache.has(s.address, index) ||
      (s.awaited.has(timestampOf(s.track.pts[index]!)) && !s.letGo.has(index)) ||
      s.becomingPictures.has(index) ||
      s.heldForStepBack.some((d) => d.index === index)
    );
  }

  // A stream is idle once its clip has not asked for it over a few looks: the clip is no longer
  // played, or playback stopped elsewhere. Its decoder and the frames it holds are let go then, not
  // only once another clip asks for a stream. The looks stop while no stream is open, and once the
  // streams left all stand ready at rest: a stream at rest is idle only while another was asked for
  // after it, and a look closes every such one at once, so that those left were all asked for
  // last, together, and only a new ask (which starts the looks again) can make one of them idle.
  private lookForIdle(): void {
    this.idleTimer = undefined;
    for (const s of this.streams.values()) s.unasked++;
    const all = [...this.streams.values()];
    for (const [key, s] of [...this.streams]) if (idle(s, all)) this.close(key);
    if ([...this.streams.values()].some((s) => !s.atRest)) this.watchIdle();
  }

  private watchIdle(): void {
    if (this.idleTimer === undefined && this.streams.size > 0 && !this.stopped) this.idleTimer = setTimeout(() => this.lookForIdle(), IDLE_LOOK_MS);
  }

  // At rest with the playhead's frame there, a frame just before it may be gone: left out or let go
  // while the stream played behind, or never decoded where the frame came from a picture kept
  // earlier. A step back onto it would start the clip's stream again from the key sample, seconds
  // of decoding; instead a second stream decodes the way there now, keeps those frames and ends,
  // and the clip's own stream stands ready to play on meanwhile. Once per frame the playhead rests on.
  private fill(s: Stream, ask: PlayAsk): void {
    const key = fillKey(s.key);
    const target = sampleAt(s.track, ask.at) ?? 0;
    let fill = this.streams.get(key);
    if (fill !== undefined && fill.fills !== target) fill = this.close(key);
    if (fill !== undefined) {
      fill.unasked = 0;
      return;
    }
    if (s.filledFor === target || !this.cache.has(s.address, target) || !stepBackGone(s.track, target, s.lateAfter, (i) => this.holds(s, i))) return;
    s.filledFor = target;
    fill = this.start(key, ask.address, ask.track, ask.reader, streamStart(ask.track, ask.at));
    if (fill === undefined) return;
    fill.fills = target;
    fill.playhead = ask.at;
    fill.decodeAhead = FILL_AHEAD;
    fill.atRest = true;
    fill.lateAfter = s.lateAfter;
    void this.feed(fill);
  }

  private start(key: string, address: string, track: Track, reader: ByteSource, startKey: number): Stream | undefined {
    let stream: Stream | undefined;
    let session: DecoderSession;
    try {
      session = new DecoderSession(
        this.open,
        track,
        {
          output: (frame) => {
            if (stream === undefined) frame.close();
            else this.output(stream, frame);
          },
          owed: () => stream?.awaited.size ?? 0,
          fault: (kind, error) => {
            if (stream !== undefined && this.streams.get(key) === stream) this.close(key);
            this.events.fault(address, kind, error);
          },
        },
        this.stallMs,
      );
    } catch (error) {
      // The platform would not set up a decoder for this file.
      this.events.fault(address, 'refused', error);
      return undefined;
    }
    if (session.closed) return undefined;
    stream = {
      key, address, track, reader, session, layout: layoutOf(track), startKey, nextToFeed: startKey, playhead: track.pts[startKey]!, decodeAhead: STREAM_AHEAD,
      decodedTo: -Infinity, passed: -Infinity, awaited: new Map(), atRest: false, lateAfter: KEEP_LATE, lastLateKept: -Infinity, pausedOn: undefined, restingOn: undefined, restingSince: 0, lateBeingMade: false,
      lastStandInFed: -Infinity, becomingPictures: new Set(), letGo: new Set(), heldForStepBack: [], unasked: 0, feeding: false, flushed: false,
    };
    this.streams.set(key, stream);
    this.watchIdle();
    return stream;
  }

  // Pictures on their way still finish and are kept, unless the stream is aborted.
  private close(key: string, abort = false): undefined {
    const s = this.streams.get(key);
    if (s === undefined) return undefined;
    this.leave(s);
    this.streams.delete(key);
    if (this.streams.size === 0) {
      clearTimeout(this.idleTimer);
      this.idleTimer = undefined;
    }
    for (const d of s.heldForStepBack.splice(0)) d.frame.close();
    if (abort) s.session.abort();
    else s.session.close();
    return undefined;
  }

  private output(s: Stream, frame: DecodedFrame): void {
    const index = s.awaited.get(frame.timestamp);
    if (s.session.closed || index === undefined) {
      frame.close();
      return;
    }
    s.awaited.delete(frame.timestamp);
    const pts = s.track.pts[index]!;
    s.decodedTo = Math.max(s.decodedTo, pts);
    const target = sampleAt(s.track, s.playhead) ?? 0;
    const late = pts < this.lateBefore(s, target);
    // Let go already (the platform was told it would not be kept): it takes no stand-in's turn. At
    // rest, a late frame (fed for where the playhead stood before) stands in only where no kept
    // frame stands nearer; the frames just past the key are kept all the same.
    const standsIn = late && !(s.lateBeingMade || pts < s.lastLateKept + this.standInGap(s, pts, target) || (s.atRest && pts <= this.keptBefore(s, s.track.pts[target]!)));
    if (s.letGo.delete(index) || this.cache.has(s.address, index) || (late && !standsIn && !this.keyLead(s, pts))) {
      frame.close();
    } else {
      if (standsIn) {
        s.lateBeingMade = true;
        s.lastLateKept = pts;
      }
      // At rest only a stand-in on the way and the playhead's own frame are worth a redraw.
      const wakes = !s.atRest || standsIn || index === target;
      if (s.atRest && !late && pts < s.track.pts[target]! && this.owed(s, target)) {
        s.heldForStepBack.push({ index, frame, wakes });
        if (s.heldForStepBack.length > DEFER_AT_MOST) {
          const oldest = s.heldForStepBack.shift()!;
          this.make(s, oldest.index, oldest.frame, oldest.wakes);
        }
      } else this.make(s, index, frame, wakes, standsIn);
    }
    this.release(s);
    // The decoder took one more chunk: there may be room to feed.
    if (!s.feeding) void this.feed(s);
  }

  private make(s: Stream, index: number, frame: DecodedFrame, wakes: boolean, late = false): void {
    s.becomingPictures.add(index);
    void s.session.picture(frame, this.size(s.track)).then((bitmap) => {
      s.becomingPictures.delete(index);
      if (late) s.lateBeingMade = false;
      if (bitmap === undefined) return;
      // A picture made after its stream closed (not failed) is still a good frame of the file,
      // unless everything has been let go.
      if (this.stopped) {
        bitmap.close();
        return;
      }
      this.cache.put(s.address, index, bitmap);
      this.events.stored(s.address, wakes || (s.fills !== undefined && this.restsOn(s, index)));
    });
  }

  // How far on from the last late frame kept the next is kept: while playing, the newest is always
  // worth showing; at rest, every STAND_IN_EVERY, and just after a pause closer together near the
  // playhead's frame (a stream that was behind moves the picture up to it).
  private standInGap(s: Stream, pts: number, target: number): number {
    if (!s.atRest) return 0;
    return s.pausedOn === target ? standInEvery(s.track.pts[target]! - pts) : STAND_IN_EVERY;
  }

  // Whether the clip a fill works for now rests on the sample (a step back there came first).
  private restsOn(fill: Stream, index: number): boolean {
    const clip = this.streams.get(fill.key.slice(0, -FILL.length));
    return clip !== undefined && clip.atRest && (sampleAt(clip.track, clip.playhead) ?? 0) === index;
  }

  // Whether a frame shown at `pts` lies within KEY_LEAD past the key sample the stream started at,
  // at rest (a fill keeps only the frames for a step back).
  private keyLead(s: Stream, pts: number): boolean {
    return s.atRest && s.fills === undefined && pts < s.track.pts[s.startKey]! + KEY_LEAD;
  }

  // Frames shown before this are late: at rest, by the playhead's frame, as they were fed.
  private lateBefore(s: Stream, target: number): number {
    return (s.atRest ? s.track.pts[target]! - 1e-6 : s.playhead) - s.lateAfter;
  }

  // Whether the playhead's frame is still to come out of the stream's decoder.
  private owed(s: Stream, target: number): boolean {
    return !this.cache.has(s.address, target) && !s.becomingPictures.has(target) && !s.heldForStepBack.some((d) => d.index === target);
  }

  // The frames held back for the playhead's: once its own frame is on its way (or the playhead
  // moved), those still just before it are made into pictures, and those it left behind let go.
  private release(s: Stream): void {
    if (s.heldForStepBack.length === 0) return;
    const target = sampleAt(s.track, s.playhead) ?? 0;
    const at = s.track.pts[target]!;
    const owed = s.atRest && this.owed(s, target);
    const keep: HeldFrame[] = [];
    for (const d of s.heldForStepBack.splice(0)) {
      const pts = s.track.pts[d.index]!;
      if (pts < this.lateBefore(s, target) || this.cache.has(s.address, d.index)) d.frame.close();
      else if (owed && pts < at) keep.push(d);
      else this.make(s, d.index, d.frame, d.wakes || d.index === target);
    }
    s.heldForStepBack.push(...keep);
  }

  // The time of the newest frame kept at or before `t` (of those as far back as stand-ins go).
  private keptBefore(s: Stream, t: number): number {
    const index = walkBack(s.track, t, STAND_IN_BACK, (i) => this.cache.has(s.address, i) || s.becomingPictures.has(i));
    return index === undefined ? -Infinity : s.track.pts[index]!;
  }

  // Feeds the decoder in decode order until it holds enough, decodes far enough ahead, or the
  // file ends (then it is flushed, to let out the frames it holds back for reordering). Every
  // wait here ends when the session does, a stalled one included.
  private async feed(s: Stream): Promise<void> {
    if (s.feeding || s.session.closed) return;
    s.feeding = true;
    const { track, session } = s;
    const count = track.pts.length;
    try {
      while (!session.closed && s.nextToFeed < count && track.pts[s.nextToFeed]! <= s.playhead + s.decodeAhead && session.queued() < (s.atRest ? REST_QUEUE : STREAM_QUEUE)) {
        let upTo = s.nextToFeed;
        while (upTo + 1 < count && track.pts[upTo + 1]! <= s.playhead + s.decodeAhead) upTo++;
        const batch = nextBatch(track, s.nextToFeed, upTo, s.atRest ? restBatch(session.queued()) : STREAM_BATCH);
        const bytes = await session.read(s.reader, batch.offset, batch.length);
        if (session.closed) return;
        if (bytes.length !== batch.length) throw new Error(`short read at ${batch.offset}`);
        // The playhead's own frame is always decoded, and at rest the few before it that are kept.
        const target = sampleAt(track, s.playhead) ?? 0;
        const playhead = track.pts[target]!;
        const shown = playhead - (s.atRest ? s.lateAfter : 0) - 1e-6;
        // A frame on the way stands in only where none kept already stands nearer the playhead.
        const nearest = s.atRest ? this.keptBefore(s, playhead) : -Infinity;
        for (let i = s.nextToFeed; i <= batch.last && !session.closed; i++) {
          const timestamp = timestampOf(track.pts[i]!);
          const at = track.offsets[i]! - batch.offset;
          const data = bytes.subarray(at, at + track.sizes[i]!);
          const key = track.keys[i] === 1;
          const pts = track.pts[i]!;
          // Kept just past the key, unless kept already.
          const lead = pts < shown && this.keyLead(s, pts) && !this.cache.has(s.address, i);
          // Past the playhead already, and nothing refers to it: decoding it would only cost time.
          if (!key && pts < shown && !lead && disposable(s.layout, data)) {
            if (s.atRest) s.passed = Math.max(s.passed, pts);
            continue;
          }
          s.awaited.set(timestamp, i);
          // At rest, of the frames on the way only one every so often stands in: the others are
          // only decoded, and the platform may let them go at once.
          let keep = true;
          if (s.atRest && pts < shown && !lead) {
            keep = pts >= s.lastStandInFed + this.standInGap(s, pts, target) && pts > nearest;
            if (keep) s.lastStandInFed = pts;
            else {
              s.letGo.add(i);
              s.passed = Math.max(s.passed, pts);
            }
          }
          session.decode({ key, timestamp, data, keep });
        }
        s.nextToFeed = batch.last + 1;
      }
      const fed = s.nextToFeed >= count || (s.fills !== undefined && track.pts[s.nextToFeed]! > s.playhead + s.decodeAhead);
      if (!session.closed && fed && !s.flushed) {
        s.flushed = true;
        await session.flush();
        // A fill has let out all it decodes: its pictures still finish, its decoder goes.
        if (s.fills !== undefined && this.streams.get(s.key) === s) this.close(s.key);
      }
    } catch (error) {
      // A session that ended has said why already; a short read or a failed flush is the file's.
      if (!session.closed) {
        for (const [key, open] of this.streams) if (open === s) this.close(key);
        this.events.fault(s.address, 'refused', error);
      }
    } finally {
      s.feeding = false;
    }
  }
}

// What a playing clip's stream feeds, keeps and where it starts again: pure answers over a track's
// tables and a few numbers of the stream's, so that each rule is tested alone from a table.
import { keyBefore, positionAt, type Size, sampleAt } from './decodeRun';
import type { Track } from '../mp4';
import { type NalLayout, nalLayout } from '../mp4/nal';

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
 * At most this many decoded frames wait for the playhead's to be made into a picture first; beyond
 * that the oldest is made at once (a decoder hands out only so many frames before it needs some back).
 */
export const DEFER_AT_MOST = 6;
/** How far back before the playhead a kept frame is looked for to stand in (seconds of the file). */
export const STAND_IN_BACK = 20;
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
/**
 * A stream is rolling once it has decoded this far past the playhead (seconds), or once the
 * pictures of the frames from the playhead this far on are all kept: they move the picture on
 * while the stream gets there.
 */
export const ROLLING_LEAD = 0.3;
/**
 * At rest, on its way to the playhead's frame, a stream keeps the pictures of the frames this far
 * past the key sample it started from (seconds of the file). A move back to that key (Go to start,
 * a clip's first frame) lands before frames the stream let go of, so its stream must start again
 * from the key; with these kept, playing from there need not wait for that stream to get going.
 */
export const KEY_LEAD = ROLLING_LEAD;
/**
 * The places shown last are kept at rest, for a seek back to one: the frames the playhead rested on
 * for at least `PLACE_AFTER_MS` (ms; a scrub passes its frames quicker), the newest `PLACES` of them.
 */
export const PLACES = 4;
export const PLACE_AFTER_MS = 500;
/** A stream not asked for this long is closed (ms). */
export const STREAM_IDLE_MS = 1000;
/**
 * Streams are looked at this often for whether they are still asked for (ms): a stream is idle once
 * this many looks in a row found it unasked, so that a page that stood still for a while (its
 * timers late with its frames) does not lose a stream that its next frame asks for.
 */
export const IDLE_LOOK_MS = STREAM_IDLE_MS / 2;
export const IDLE_LOOKS = 2;
/**
 * At rest, the frames just before the playhead's are all kept, for a step back (Shift+Left is ten
 * frames): `STEP_BACK_FRAMES` of them, as many as fit in `STEP_BACK_BYTES` of pictures, and never
 * less than `REST_BEHIND` seconds. A frame further back is on the way to the playhead: one every
 * `STAND_IN_EVERY` is kept to stand in meanwhile, and the rest are only decoded, so that the
 * playhead's own frame comes first.
 */
export const REST_BEHIND = 0.2;
export const STEP_BACK_FRAMES = 12;
export const STEP_BACK_BYTES = 96 * 1024 * 1024;
/**
 * On its way to the playhead's frame at rest, a stream keeps a frame this often (seconds of the
 * file): in an ordinary file, the key sample's and one or two more. Each costs a picture made
 * while the decoder works towards the frame asked for, and a picture drawn that is not it.
 */
export const STAND_IN_EVERY = 2;
/**
 * Within `STAND_IN_NEAR` before the playhead's frame (seconds of the file), a frame stands in every
 * `STAND_IN_NEAR_EVERY`: a stream that was behind when playback paused, or a seek a little way
 * from a frame kept, moves the picture up to the playhead's frame rather than leaving it on one
 * from well before it until the very frame is there.
 */
export const STAND_IN_NEAR = 1.5;
export const STAND_IN_NEAR_EVERY = 0.25;

/** At rest, how far past the last frame kept to stand in the next one is kept, for a frame `before` seconds before the playhead's. */
export function standInEvery(before: number): number {
  return before <= STAND_IN_NEAR ? STAND_IN_NEAR_EVERY : STAND_IN_EVERY;
}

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
 * How far before the playhead's frame (sample `index`) a stream at rest keeps every frame, in
 * seconds of the file, with pictures of `size`.
 */
export function stepBackSpan(track: Pick<Track, 'durations'>, index: number, size: Size): number {
  const frame = track.durations[index] ?? 0;
  const fit = Math.floor(STEP_BACK_BYTES / Math.max(1, size.width * size.height * 4));
  return Math.max(REST_BEHIND, Math.min(STEP_BACK_FRAMES, fit) * (frame > 0 ? frame : 1 / 30));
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
 * Whether a stream that decoded up to `decodedTo` and feeds from `nextToFeed` should start again
 * at a later key sample to serve `t`: it has fallen behind, and a key sample between where it
 * feeds and the frame `lead` seconds on lets it skip work. Answers that key sample, or undefined.
 */
export function catchUp(track: Track, nextToFeed: number, decodedTo: number, t: number, lead: number): number | undefined {
  // A stream that has decoded nothing yet is still getting to its first frame, not behind.
  if (decodedTo === -Infinity || decodedTo >= t - BEHIND) return undefined;
  const key = keyBefore(track, sampleAt(track, t + lead) ?? 0);
  return key > nextToFeed ? key : undefined;
}

/** What a stream is doing, as far as where it starts again depends on it. */
export interface StreamPlace {
  /** The key sample it started at (decode order). */
  readonly startKey: number;
  /** The next sample it feeds (decode order). */
  readonly nextToFeed: number;
  /** The playhead's time in the file at the last ask. */
  readonly playhead: number;
  /** The newest presentation time decoded so far. */
  readonly decodedTo: number;
  /**
   * The newest frame it went past on its way to a playhead at rest without keeping it (seconds of
   * the file; -Infinity for none): from before it the stream cannot play on, whatever is kept of
   * that stretch, since what lies between was let go.
   */
  readonly passed: number;
}

/**
 * While playing, where the stream must start again for `t`: back before where it started, back
 * before frames it went past at rest (from its own key sample, if need be), or fallen behind with a
 * key sample to skip to. Undefined when it goes on.
 */
export function restartWhilePlaying(track: Track, s: StreamPlace, t: number): number | undefined {
  if (t < s.passed - 1e-6) return streamStart(track, t);
  const back = t < track.pts[s.startKey]! - 1e-6 || t < s.playhead - 0.5;
  const restart = back ? streamStart(track, t) : catchUp(track, s.nextToFeed, s.decodedTo, t, CATCH_UP_LEAD);
  return restart === s.startKey ? undefined : restart;
}

/**
 * At rest, where the stream must start again for the frame at `t`: at a later key sample than
 * where it feeds (less work than decoding on), back before where it started, before frames it went
 * past at rest, or back where it went past frames without anything of them left (`left` says
 * whether a picture, a frame or a decode of the sample is still there or to come). A frame kept
 * there shows at once, but the stream must stand ready to play on from it: back on a frame it fed
 * already, it can only where no stretch longer than `BEHIND` of the frames shown from there to the
 * newest it decoded is gone (a frame or two left out while it played behind are a stutter; the
 * lead kept past a key, Go to start after a play, is followed by seconds gone).
 */
export function restartAtRest(track: Track, s: StreamPlace, t: number, left: (index: number) => boolean): number | undefined {
  const index = sampleAt(track, t) ?? 0;
  const key = keyBefore(track, index);
  if (key > s.nextToFeed || key < s.startKey || track.pts[index]! < s.passed - 1e-6) return key;
  if (index >= s.nextToFeed) return undefined;
  if (!left(index)) return key;
  const { byTime, pts } = track;
  let kept = pts[index]!;
  for (let p = (positionAt(track, kept) ?? byTime.length) + 1; p < byTime.length && pts[byTime[p]!]! <= s.decodedTo + 1e-6; p++) {
    const at = pts[byTime[p]!]!;
    if (left(byTime[p]!)) kept = at;
    else if (at - kept > BEHIND + 1e-6) return key;
  }
  return undefined;
}

/**
 * A stream that fills in the frames before the playhead's for a step back is fed this far past the
 * playhead's frame (seconds of the file), past the anchor frames that come before them in decode
 * order, and then flushed.
 */
export const FILL_AHEAD = 0.2;

/**
 * Whether any frame shown within `span` seconds before sample `target` is gone (`left` says
 * whether a picture, a frame or a decode of a sample is still there or to come).
 */
export function stepBackGone(track: Track, target: number, span: number, left: (index: number) => boolean): boolean {
  const at = track.pts[target]!;
  const position = positionAt(track, at);
  if (position === undefined) return false;
  for (let p = position - 1; p >= 0 && track.pts[track.byTime[p]!]! >= at - span - 1e-6; p--) if (!left(track.byTime[p]!)) return true;
  return false;
}

/** How a look for idle streams finds a stream. */
export interface StreamAsks {
  /** The looks in a row, this one included, that found it not asked for. */
  readonly unasked: number;
  /** Its last ask was at rest. */
  readonly atRest: boolean;
}

/**
 * Whether a stream is idle, among `all` the open streams: not asked for over `IDLE_LOOKS` looks. At
 * rest the viewer asks for the clips under the playhead only as it draws, which it may not do again
 * for a long time: a stream last asked at rest stands ready for its clip to play on until another
 * stream was asked for after it.
 */
export function idle(s: StreamAsks, all: Iterable<StreamAsks>): boolean {
  if (s.unasked < IDLE_LOOKS) return false;
  if (!s.atRest) return true;
  for (const other of all) if (other.unasked < s.unasked) return true;
  return false;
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

// Which sample to show at a time, and what one decode run feeds and keeps; pure functions over a track's tables.
import type { Asset } from '@mirvane/engine';
import type { Track } from '../mp4';

/** Slack for times that went through seconds-as-doubles. */
const EPSILON = 0.000001;
/** Samples decoded past the wanted one, so that scrubbing forward needs no new run. */
export const RUN_AHEAD = 10;
/** Frame steps kept before the wanted one, so that scrubbing back needs no new run. */
export const KEEP_BEHIND = 6;
/** A run whose samples span more bytes than this reads them one range per sample. */
export const MAX_RUN_RANGE = 48 * 1024 * 1024;
const DEFAULT_STEP = 1 / 30;

export type TrackTables = Pick<Track, 'width' | 'height' | 'offsets' | 'sizes' | 'keys' | 'pts' | 'byTime'>;

export interface Size {
  readonly width: number;
  readonly height: number;
}

/** The sample shown at `t`: the last in presentation order at or before it, else the first; undefined for an empty track. */
export function sampleAt(track: TrackTables, t: number): number | undefined {
  const at = positionAt(track, t);
  return at === undefined ? undefined : track.byTime[at];
}

/** Where the sample shown at `t` stands in presentation order (`byTime`); undefined for an empty track. */
export function positionAt(track: TrackTables, t: number): number | undefined {
  const { byTime, pts } = track;
  if (byTime.length === 0) return undefined;
  let lo = 0;
  let hi = byTime.length; // first position whose pts lies after t
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (pts[byTime[mid]!]! <= t + EPSILON) lo = mid + 1;
    else hi = mid;
  }
  return Math.max(0, lo - 1);
}

/**
 * The newest sample shown at or before `t`, no further back than `back` seconds, for which
 * `found` holds (walking back in presentation order); undefined when there is none.
 */
export function walkBack(track: TrackTables, t: number, back: number, found: (index: number) => boolean): number | undefined {
  const { byTime, pts } = track;
  for (let p = positionAt(track, t) ?? -1; p >= 0 && pts[byTime[p]!]! >= t - back; p--) {
    const index = byTime[p]!;
    if (found(index)) return index;
  }
  return undefined;
}

/** The nearest key sample at or before `index` in decode order; 0 when there is none. */
export function keyBefore(track: TrackTables, index: number): number {
  for (let i = index; i >= 0; i--) if (track.keys[i] === 1) return i;
  return 0;
}

/** The largest frame kept, from the compositor's size: rounded, and at least 64 × 36. */
export function fitSize(width: number, height: number): Size {
  const side = (n: number, min: number) => (Number.isFinite(n) ? Math.max(min, Math.round(n)) : min);
  return { width: side(width, 64), height: side(height, 36) };
}

/** The track's size scaled down to fit, never up; each side at least 2. */
export function outputSize(track: Pick<Track, 'width' | 'height'>, fit: Size): Size {
  const scale = Math.min(1, fit.width / track.width, fit.height / track.height);
  return { width: Math.max(2, Math.round(track.width * scale)), height: Math.max(2, Math.round(track.height * scale)) };
}

/** A byte range of the file, and where each of its samples starts inside it. */
export interface ByteRange {
  readonly offset: number;
  readonly length: number;
  readonly samples: readonly number[];
}

export interface Chunk {
  readonly index: number;
  readonly key: boolean;
  /** Microseconds, the decoder's unit; also how output frames are matched back to samples. */
  readonly timestamp: number;
}

export interface RunPlan {
  readonly wanted: number;
  readonly first: number;
  readonly last: number;
  /** Samples first..last in decode order. */
  readonly chunks: readonly Chunk[];
  /** Samples whose decoded frames are stored, in decode order. */
  readonly keep: readonly number[];
  readonly ranges: readonly ByteRange[];
}

export const timestampOf = (pts: number): number => Math.round(pts * 1_000_000);

/**
 * The run that decodes sample `wanted`: from its key sample to ten samples past it, keeping the frames from six
 * frame steps before it to the end of the run, except those already cached.
 */
export function planRun(track: TrackTables, wanted: number, cached: (index: number) => boolean): RunPlan {
  const { pts, offsets, sizes, keys } = track;
  const count = pts.length;
  const first = keyBefore(track, wanted);
  const last = Math.min(count - 1, wanted + RUN_AHEAD);
  const next = wanted + 1 < count ? Math.abs(pts[wanted + 1]! - pts[wanted]!) : 0;
  const step = next > 0 ? next : DEFAULT_STEP;
  const from = pts[wanted]! - KEEP_BEHIND * step - EPSILON;
  const to = pts[last]! + EPSILON;

  const chunks: Chunk[] = [];
  const keep: number[] = [];
  let start = Infinity;
  let end = 0;
  for (let i = first; i <= last; i++) {
    chunks.push({ index: i, key: keys[i] === 1, timestamp: timestampOf(pts[i]!) });
    if (pts[i]! >= from && pts[i]! <= to && !cached(i)) keep.push(i);
    start = Math.min(start, offsets[i]!);
    end = Math.max(end, offsets[i]! + sizes[i]!);
  }
  const indices = chunks.map((c) => c.index);
  const ranges: ByteRange[] =
    end - start <= MAX_RUN_RANGE
      ? [{ offset: start, length: end - start, samples: indices }]
      : indices.map((i) => ({ offset: offsets[i]!, length: sizes[i]!, samples: [i] }));
  return { wanted, first, last, chunks, keep, ranges };
}

/** One source's run state: whether a run is in flight, and the newest sample asked for meanwhile. */
export interface RunState {
  readonly busy: boolean;
  readonly want: number | undefined;
}

export const IDLE: RunState = { busy: false, want: undefined };

export interface RunStep {
  readonly state: RunState;
  /** The sample to start a run for now, if any. */
  readonly start?: number;
}

/** A wish for a sample: served now when idle, else remembered in place of any older wish. */
export function requestRun(state: RunState, index: number, cached: (index: number) => boolean): RunStep {
  if (cached(index)) return { state };
  if (state.busy) return { state: state.want === index ? state : { busy: true, want: index } };
  return { state: { busy: true, want: undefined }, start: index };
}

/** A run ended: the newest wish is served next unless the run just decoded it. */
export function endRun(state: RunState, cached: (index: number) => boolean): RunStep {
  const want = state.want;
  if (want === undefined || cached(want)) return { state: IDLE };
  return { state: { busy: true, want: undefined }, start: want };
}

/** Whether the frame decoder reads the asset's file: H.264 or HEVC in an MP4 or QuickTime file. */
export function decodable(asset: Pick<Asset, 'kind' | 'codec'>, path: string): boolean {
  const codec = (asset.codec ?? '').toLowerCase();
  return asset.kind === 'video' && (codec === 'h264' || codec === 'hevc') && /\.(mp4|m4v|mov)$/i.test(path);
}

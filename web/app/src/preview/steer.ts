// Keeps a playing media element in step with the playback clock: small drifts are nudged through
// the playback rate, large ones are re-sought ahead of the playhead. Pure; the pool applies it.

/** Chromium-based engines change the playback rate smoothly; others restart their pipeline on it. */
export function smoothRateChanges(userAgent: string): boolean {
  return /Chrome|Chromium|Edg\//.test(userAgent);
}

export interface SteerInput {
  /** The element's drift from where the clock wants it, in seconds (positive: ahead). */
  readonly drift: number;
  /** Whether the drift came from a recent frame callback (more trustworthy than currentTime). */
  readonly framed: boolean;
  /** The wanted source time now. */
  readonly wanted: number;
  /** The clip's effective rate: speed times playback rate. */
  readonly rate: number;
  /** The element's current playback rate. */
  readonly current: number;
  /** The last source time worth seeking to. */
  readonly last: number;
  /** The source time where the clip's picture ends, when known. */
  readonly end?: number;
  /** The element's average seek time in milliseconds, when it has sought before. */
  readonly seekMs: number | undefined;
  /** Milliseconds since the element was last re-sought (Infinity when never). */
  readonly sinceResync: number;
  readonly smooth: boolean;
}

export interface SteerResult {
  /** Seek here (a resync). */
  readonly seek?: number;
  /** Write this playback rate. */
  readonly playbackRate?: number;
}

/** Re-seeks are spaced out so that a slow file is not sought over and over while it catches up. */
export const RESYNC_GAP_MS = 1200;

/**
 * A seek stops the element's picture for about as long as the seek takes. On a busy machine seeks
 * take up to seconds: a drift smaller than what the seek would cost is left alone (the element
 * drops frames and plays on), and re-seeks come at most this many seek times apart, so that the
 * picture stands still for at most a fraction of the time.
 */
export const RESYNC_SEEKS_APART = 4;

/**
 * A clip with less than this long left to play, or less than two of its seeks, is not re-sought:
 * the seek would hold its picture for most of what is left, where playing on late only shows
 * frames a little behind until the cut.
 */
export const RESYNC_MIN_LEFT_S = 0.5;
export function steer(input: SteerInput): SteerResult {
  const scale = Math.max(1, input.rate);
  const seekCost = (input.seekMs ?? 0) / 1000;
  const limit = Math.max(input.framed ? 0.15 : 0.3, seekCost) * scale;
  if (Math.abs(input.drift) > limit) {
    const rate = input.current !== input.rate ? { playbackRate: input.rate } : {};
    if (input.sinceResync < Math.max(RESYNC_GAP_MS, RESYNC_SEEKS_APART * (input.seekMs ?? 0))) return rate;
    if (input.end !== undefined && (input.end - input.wanted) / input.rate < Math.max(RESYNC_MIN_LEFT_S, 2 * seekCost)) return rate;
    // Seek ahead by about the time the seek takes, so the element lands where the clock will be.
    const lead = Math.min(0.5, input.seekMs !== undefined ? input.seekMs / 1000 : 0.08);
    return { ...rate, seek: Math.min(input.last, input.wanted + lead * input.rate) };
  }
  if (!input.framed || !input.smooth) return input.current !== input.rate ? { playbackRate: input.rate } : {};
  const d = Math.abs(input.drift) > 0.004 ? Math.min(0.06, Math.max(-0.06, -2 * input.drift)) : 0;
  const next = Math.round(input.rate * (1 + d) * 100) / 100;
  return Math.abs(next - input.current) > 0.005 ? { playbackRate: next } : {};
}

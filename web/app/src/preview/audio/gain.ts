// The numbers of the preview's sound: a clip's gain at a timeline time, its pan gains, the
// chain key and the timing of a buffer start. Nothing in this file may touch Web Audio or the DOM.
import { type Clip, type Project, type Track, valueAt } from '@mirvane/engine';
import { sound } from '@mirvane/engine';

type SoundStep = sound.SoundStep;
type FadeStep = Extract<SoundStep, { op: 'fade' }>;

const finite = (n: number | undefined, fallback = 0): number => (n !== undefined && Number.isFinite(n) ? n : fallback);
const clamp = (x: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, x));

/** Whether a track may be heard: not muted, and no other track soloed unless this one is. */
export function trackAudible(project: Project, track: Track): boolean {
  const solo = project.tracks.some((t) => t.solo);
  return !track.muted && (!solo || !!track.solo);
}

/** The product of the chain's shaped fades at clip time a. */
export function chainFades(chain: readonly SoundStep[], a: number, duration: number): number {
  let g = 1;
  for (const step of chain) {
    if (step.op !== 'fade') continue;
    g *= shapedFade(step, a, duration);
  }
  return g;
}

function shapedFade(step: FadeStep, a: number, duration: number): number {
  if (step.fadeIn > 0 && a < step.fadeIn) return sound.fadeCurveValue(step.curve, clamp(a / step.fadeIn, 0, 1));
  if (step.fadeOut > 0 && a > duration - step.fadeOut) return sound.fadeCurveValue(step.curve, clamp((duration - a) / step.fadeOut, 0, 1));
  return 1;
}

/** The linear gain of a clip at timeline time t. */
export function clipGain(clip: Clip, track: Track, t: number, chain: readonly SoundStep[], audible: boolean): number {
  const a = t - clip.start;
  if (!(a >= 0) || a > clip.duration || !audible || clip.audioDetached) return 0;
  const volume = finite(valueAt(clip, 'volume', a), 1);
  const fadeIn = clip.fadeIn > 0 ? Math.min(1, a / clip.fadeIn) : 1;
  const fadeOut = clip.fadeOut > 0 ? Math.min(1, (clip.duration - a) / clip.fadeOut) : 1;
  const trackGain = 10 ** (finite(track.gainDb) / 20);
  const g = volume * fadeIn * fadeOut * chainFades(chain, a, clip.duration) * trackGain;
  // A hostile document can hold numbers that multiply to NaN; silence is the safe answer.
  return Number.isFinite(g) ? Math.max(0, g) : 0;
}

/** The left and right gains of a voice from the clip's and the track's pan. */
export function panGains(clipPan: number, trackPan: number | undefined): readonly [number, number] {
  const p = clamp(finite(clipPan), -1, 1);
  const q = clamp(finite(trackPan), -1, 1);
  return [Math.min(1, 1 - p) * Math.min(1, 1 - q), Math.min(1, 1 + p) * Math.min(1, 1 + q)];
}

/** The key of a voice's effect chain: when it is unchanged the chain is kept. */
export function chainKey(generation: number, effects: unknown, duration: number, loudness: number | undefined): string {
  return `${generation}|${JSON.stringify(effects ?? null)}|${duration}|${loudness ?? ''}`;
}

/** A clip's source span in seconds of its media: what the PCM cache is asked for. */
export function sourceSpan(clip: Clip): readonly [number, number] {
  const speed = clip.speed > 0 ? clip.speed : 1;
  return [clip.in, clip.in + clip.duration * speed];
}

/** Starts closer than this to the context's current time would be cut; they move on instead. */
export const START_MARGIN = 0.005;
/** Less of the span than this left to play starts nothing. */
export const MIN_REST = 0.001;

export interface StartInput {
  /** The clock time of the position max(t, clip start). */
  readonly when: number;
  /** The context's current time. */
  readonly now: number;
  /** The playhead. */
  readonly t: number;
  readonly clipStart: number;
  /** The source span [from, to] in media seconds. */
  readonly from: number;
  readonly to: number;
  readonly speed: number;
  /** The playback rate. */
  readonly rate: number;
  /** Where the decoded buffer begins in media seconds. */
  readonly bufferStart: number;
}

export interface StartPlan {
  readonly when: number;
  /** Where in the buffer to start, in buffer seconds. */
  readonly offset: number;
  /** How much of the buffer to play, in buffer seconds. */
  readonly length: number;
  readonly playbackRate: number;
}

/**
 * When and from where a buffer source starts. A start that has already passed, or is too close
 * to be honoured, moves on by the shortfall, and the offset in the media moves with it at the
 * speed the media plays at, so that sound and picture stay together.
 */
export function planStart(input: StartInput): StartPlan | undefined {
  let when = input.when;
  let offset = input.from + Math.max(0, input.t - input.clipStart) * input.speed;
  const shortfall = input.now + START_MARGIN - when;
  if (shortfall > 0) {
    when += shortfall;
    offset += shortfall * input.rate * input.speed;
  }
  const rest = input.to - offset;
  // A clock or a document that gives no number starts nothing rather than throw in the node.
  if (!(rest >= MIN_REST) || !Number.isFinite(when) || !Number.isFinite(rest) || !(input.speed * input.rate > 0)) return undefined;
  return { when, offset: offset - input.bufferStart, length: rest, playbackRate: input.speed * input.rate };
}

/** The key of a buffer start: while it holds, the voice keeps playing what it started. */
export function scheduleKey(session: number, clip: Clip): string {
  return `${session}|${clip.start}|${clip.in}|${clip.duration}|${clip.speed}`;
}

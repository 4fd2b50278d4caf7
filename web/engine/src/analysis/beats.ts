// Finds the tempo, beats and downbeats of a piece of music from its mono samples.
import type { Beats } from '../project/types';
import { fftInPlace } from './fft';

export interface BeatOptions {
  readonly minBpm?: number;
  readonly maxBpm?: number;
}

export const NO_BEATS: Beats = { bpm: 0, beats: [], downbeats: [], confidence: 0 };

/** The rate the onset analysis works at; higher rates are averaged down towards it. */
const WORK_RATE = 11025;
const FRAME = 512;
const HOP = 128;
const TIGHTNESS = 100;

const roundTo = (v: number, places: number): number => {
  const f = 10 ** places;
  return Math.round(v * f) / f;
};

/** A broken decode must not turn every later figure into NaN, so such samples count as silence. */
const finite = (v: number): number => (Number.isFinite(v) ? v : 0);

function downSample(samples: Float32Array, factor: number): Float64Array {
  const out = new Float64Array(Math.floor(samples.length / factor));
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let j = 0; j < factor; j++) sum += finite(samples[i * factor + j]!);
    out[i] = sum / factor;
  }
  return out;
}

interface Onsets {
  readonly full: Float64Array;
  readonly low: Float64Array;
}

/** Spectral flux of the whole spectrum and of the band up to 250 Hz, one value a frame. */
function spectralFlux(x: Float64Array, rate: number): Onsets {
  const frames = x.length >= FRAME ? Math.floor((x.length - FRAME) / HOP) + 1 : 0;
  const full = new Float64Array(frames);
  const low = new Float64Array(frames);
  const lowBins = Math.max(2, Math.round((250 / rate) * FRAME));
  const window = new Float64Array(FRAME);
  for (let k = 0; k < FRAME; k++) window[k] = 0.5 - 0.5 * Math.cos((2 * Math.PI * k) / FRAME);
  const re = new Float64Array(FRAME);
  const im = new Float64Array(FRAME);
  let previous = new Float64Array(FRAME / 2);
  let current = new Float64Array(FRAME / 2);
  for (let f = 0; f < frames; f++) {
    const start = f * HOP;
    for (let k = 0; k < FRAME; k++) {
      re[k] = x[start + k]! * window[k]!;
      im[k] = 0;
    }
    fftInPlace(re, im);
    let sum = 0;
    let lowSum = 0;
    for (let b = 1; b < FRAME / 2; b++) {
      // Log compression keeps loud instruments from drowning the flux of quiet ones.
      const magnitude = Math.log(1 + 100 * Math.hypot(re[b]!, im[b]!));
      current[b] = magnitude;
      const rise = magnitude - previous[b]!;
      if (rise > 0) {
        sum += rise;
        if (b < lowBins) lowSum += rise;
      }
    }
    full[f] = sum;
    low[f] = lowSum;
    [previous, current] = [current, previous];
  }
  return { full, low };
}

/** Removes the local mean, keeps what stands above it and scales to unit power. */
function whiten(curve: Float64Array, frameRate: number): Float64Array {
  const n = curve.length;
  const reach = Math.max(1, Math.round(0.15 * frameRate));
  const prefix = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) prefix[i + 1] = prefix[i]! + curve[i]!;
  const out = new Float64Array(n);
  let squares = 0;
  for (let i = 0; i < n; i++) {
    const lo = Math.max(0, i - reach);
    const hi = Math.min(n - 1, i + reach);
    const mean = (prefix[hi + 1]! - prefix[lo]!) / (hi - lo + 1);
    const v = Math.max(0, curve[i]! - mean);
    out[i] = v;
    squares += v * v;
  }
  const rms = Math.sqrt(squares / Math.max(1, n));
  const scale = rms > 0 ? rms : 1;
  for (let i = 0; i < n; i++) out[i] = out[i]! / scale;
  return out;
}

/** A one-pole low-pass at 150 Hz, run forwards then backwards so it adds no delay. */
function lowPass150(x: Float64Array, rate: number): Float64Array {
  const a = 1 - Math.exp((-2 * Math.PI * 150) / rate);
  const y = new Float64Array(x.length);
  let state = 0;
  for (let i = 0; i < x.length; i++) {
    state += a * (x[i]! - state);
    y[i] = state;
  }
  state = 0;
  for (let i = x.length - 1; i >= 0; i--) {
    state += a * (y[i]! - state);
    y[i] = state;
  }
  return y;
}

function energy(x: Float64Array): number {
  let sum = 0;
  for (let i = 0; i < x.length; i++) sum += x[i]! * x[i]!;
  return sum;
}

interface Tempo {
  /** The beat period in frames. */
  readonly period: number;
  /** How strongly the curve repeats at that period, 0..1. */
  readonly strength: number;
}

function findTempo(d: Float64Array, frameRate: number, minBpm: number, maxBpm: number): Tempo {
  const n = d.length;
  const smallest = Math.max(1, Math.floor((60 * frameRate) / maxBpm));
  const largest = Math.max(smallest, Math.ceil((60 * frameRate) / minBpm));
  const at = (i: number): number => (i >= 0 && i < n ? d[i]! : 0);
  const s = new Float64Array(n);
  for (let t = 0; t < n; t++) {
    s[t] = 0.4 * d[t]! + 0.25 * (at(t - 1) + at(t + 1)) + 0.05 * (at(t - 2) + at(t + 2));
  }
  const maxLag = Math.min(n - 1, 4 * largest + 2);
  const auto = new Float64Array(maxLag + 1);
  for (let lag = 0; lag <= maxLag; lag++) {
    let sum = 0;
    for (let t = 0; t + lag < n; t++) sum += s[t]! * s[t + lag]!;
    auto[lag] = sum / (n - lag);
  }
  const a = (lag: number): number => {
    const i = Math.floor(lag);
    const frac = lag - i;
    const lo = i >= 0 && i <= maxLag ? auto[i]! : 0;
    const hi = i + 1 >= 0 && i + 1 <= maxLag ? auto[i + 1]! : 0;
    return lo + (hi - lo) * frac;
  };
  let period = smallest;
  let best = -Infinity;
  // Lags longer than the curve score nothing, so a very low minimum tempo need not cost time.
  const steps = Math.round((Math.min(largest, Math.max(smallest, n)) - smallest) * 10);
  for (let k = 0; k <= steps; k++) {
    const lag = smallest + k / 10;
    const bpm = (60 * frameRate) / lag;
    // A broad preference for tempos near 120 bpm settles the octave between halves and doubles.
    const prior = Math.exp(-0.5 * (Math.log2(bpm / 120) / 1.2) ** 2);
    const score = (a(lag) + 0.5 * a(2 * lag) + 0.33 * a(3 * lag) + 0.25 * a(4 * lag)) * prior;
    if (score > best) {
      best = score;
      period = lag;
    }
  }
  const zero = auto[0] ?? 0;
  const strength = zero > 0 ? Math.min(1, a(period) / zero) : 0;
  return { period, strength };
}

/** Dynamic-programming beat tracking: a path through strong onsets spaced close to the period. */
function trackBeats(d: Float64Array, period: number): number[] {
  const n = d.length;
  const cumulative = new Float64Array(n);
  const back = new Int32Array(n).fill(-1);
  const farthest = Math.round(2 * period);
  const nearest = Math.max(1, Math.round(period / 2));
  for (let c = 0; c < n; c++) {
    let bestScore = -Infinity;
    let bestFrame = -1;
    for (let p = Math.max(0, c - farthest); p <= c - nearest; p++) {
      const score = cumulative[p]! - TIGHTNESS * Math.log((c - p) / period) ** 2;
      if (score > bestScore) {
        bestScore = score;
        bestFrame = p;
      }
    }
    cumulative[c] = d[c]! + Math.max(0, bestScore);
    if (bestScore > 0) back[c] = bestFrame;
  }
  const tail = Math.max(0, n - Math.ceil(period));
  let end = tail;
  for (let c = tail; c < n; c++) if (cumulative[c]! > cumulative[end]!) end = c;
  if (n > 0 && cumulative[n - 1]! >= cumulative[end]!) end = n - 1;
  const beats: number[] = [];
  for (let c = end; c >= 0; c = back[c]!) beats.push(c);
  return beats.reverse();
}

function argMax(d: Float64Array, lo: number, hi: number): number {
  let best = lo;
  for (let i = lo + 1; i <= hi; i++) if (d[i]! > d[best]!) best = i;
  return best;
}

/** Moves each beat to the strongest onset near it, then adds beats the path missed at the start. */
function snapAndExtend(d: Float64Array, beats: readonly number[], period: number): { frames: number[]; strongest: number } {
  const reach = Math.max(1, Math.floor(period / 4));
  const last = d.length - 1;
  const frames = beats.map((b) => argMax(d, Math.max(0, b - reach), Math.min(last, b + reach)));
  let strongest = 0;
  for (const f of frames) strongest = Math.max(strongest, d[f]!);
  while (frames.length > 0 && frames[0]! - period > -reach) {
    const first = frames[0]!;
    const centre = Math.round(first - period);
    const lo = Math.max(0, centre - reach);
    const hi = Math.min(last, centre + reach, first - reach);
    if (lo > hi) break;
    const candidate = argMax(d, lo, hi);
    if (!(d[candidate]! > 0.1 * strongest && candidate < first)) break;
    frames.unshift(candidate);
  }
  return { frames, strongest };
}

/** The envelope that sample-scale refinement looks for rises in. */
interface Envelope {
  readonly rises: Float64Array;
  readonly step: number;
  readonly window: number;
}

function envelope(signal: Float64Array, rate: number, windowSeconds: number): Envelope {
  const step = Math.max(1, Math.round(rate / 1000));
  const window = Math.max(step, Math.round(windowSeconds * rate));
  const prefix = new Float64Array(signal.length + 1);
  for (let i = 0; i < signal.length; i++) prefix[i + 1] = prefix[i]! + signal[i]! * signal[i]!;
  const count = signal.length >= window ? Math.floor((signal.length - window) / step) + 1 : 0;
  const levels = new Float64Array(count);
  for (let j = 0; j < count; j++) {
    const start = j * step;
    levels[j] = Math.log((prefix[start + window]! - prefix[start]!) / window + 1e-9);
  }
  const rises = new Float64Array(Math.max(0, count - 1));
  for (let j = 0; j + 1 < count; j++) rises[j] = Math.max(0, levels[j + 1]! - levels[j]!);
  return { rises, step, window };
}

function refine(frame: number, env: Envelope, rate: number, halfWidth: number): number {
  if (frame === 0) return 0;
  const time = (HOP * frame + FRAME / 2) / rate;
  const { rises, step, window } = env;
  const lo = Math.max(0, Math.ceil(((time - halfWidth) * rate - window) / step));
  const hi = Math.min(rises.length - 1, Math.floor(((time + halfWidth) * rate - window) / step));
  let best = -1;
  for (let j = lo; j <= hi; j++) if (rises[j]! > 0 && (best < 0 || rises[j]! > rises[best]!)) best = j;
  if (best < 0) return time;
  let index = best;
  if (best > 0 && best + 1 < rises.length) {
    const a = rises[best - 1]!;
    const b = rises[best]!;
    const c = rises[best + 1]!;
    const curve = a - 2 * b + c;
    if (curve < 0) index += (0.5 * (a - c)) / curve;
  }
  return (index * step + window) / rate;
}

/** Seconds per beat from a least-squares line through the beats, counting skipped beats. */
function fitTempo(times: readonly number[], periodSeconds: number): number {
  const numbers = [0];
  for (let i = 1; i < times.length; i++) {
    numbers.push(numbers[i - 1]! + Math.max(1, Math.round((times[i]! - times[i - 1]!) / periodSeconds)));
  }
  const n = times.length;
  let mx = 0, my = 0;
  for (let i = 0; i < n; i++) { mx += numbers[i]!; my += times[i]!; }
  mx /= n; my /= n;
  let sxy = 0, sxx = 0;
  for (let i = 0; i < n; i++) {
    sxy += (numbers[i]! - mx) * (times[i]! - my);
    sxx += (numbers[i]! - mx) ** 2;
  }
  const slope = sxx > 0 ? sxy / sxx : NaN;
  return slope > 0 ? 60 / slope : 60 / periodSeconds;
}

/** The beats of the phase of four whose low band hits hardest: where the bar starts. */
function findDownbeats(times: readonly number[], low: Float64Array, rate: number): number[] {
  const bass = times.map((t) => {
    const centre = Math.round((t * rate - FRAME / 2) / HOP);
    let sum = 0;
    for (let f = Math.max(0, centre - 2); f <= Math.min(low.length - 1, centre + 2); f++) sum += low[f]!;
    return sum;
  });
  let bestPhase = -1;
  let bestMean = 0;
  for (let phase = 0; phase < 4; phase++) {
    let sum = 0;
    let count = 0;
    for (let i = phase; i < bass.length; i += 4) { sum += bass[i]!; count++; }
    if (count === 0) continue;
    const mean = sum / count;
    if (bestPhase < 0 || mean > bestMean * 1.05) {
      bestPhase = phase;
      bestMean = mean;
    }
  }
  return bestPhase < 0 ? [] : times.filter((_, i) => i % 4 === bestPhase);
}

function gapRegularity(times: readonly number[]): number {
  if (times.length < 2) return 0;
  const gaps: number[] = [];
  for (let i = 1; i < times.length; i++) gaps.push(times[i]! - times[i - 1]!);
  const mean = gaps.reduce((s, g) => s + g, 0) / gaps.length;
  if (!(mean > 0)) return 0;
  const variance = gaps.reduce((s, g) => s + (g - mean) ** 2, 0) / gaps.length;
  return Math.max(0, 1 - (4 * Math.sqrt(variance)) / mean);
}

/** Finds the beat of mono `samples` at `rate` Hz; the empty result when there is none to find. */
export function findBeats(samples: Float32Array, rate: number, options: BeatOptions = {}): Beats {
  const minBpm = options.minBpm ?? 60;
  const maxBpm = options.maxBpm ?? 200;
  if (!(rate > 0) || !Number.isFinite(rate) || samples.length < 2 * rate) return NO_BEATS;
  if (!(minBpm > 0) || !(maxBpm >= minBpm) || !Number.isFinite(maxBpm)) return NO_BEATS;

  const factor = Math.max(1, Math.round(rate / WORK_RATE));
  const x = downSample(samples, factor);
  const workRate = rate / factor;
  const frameRate = workRate / HOP;

  const raw = spectralFlux(x, workRate);
  if (raw.full.length < 16) return NO_BEATS;
  const onset = whiten(raw.full, frameRate);
  const low = whiten(raw.low, frameRate);
  if (onset.every((v) => v === 0)) return NO_BEATS;

  const bassSignal = lowPass150(x, workRate);
  const bassHeavy = energy(bassSignal) > 0.25 * energy(x);
  const d = bassHeavy ? onset.map((v, i) => low[i]! + 0.35 * v) : onset;

  const { period, strength } = findTempo(d, frameRate, minBpm, maxBpm);
  const path = trackBeats(d, period);
  if (path.length < 2) return NO_BEATS;
  const { frames, strongest } = snapAndExtend(d, path, period);

  const env = bassHeavy ? envelope(bassSignal, workRate, 0.02) : envelope(x, workRate, 0.004);
  const halfWidth = Math.min(0.08, period / frameRate / 3);
  let kept = frames.map((frame) => ({ frame, time: refine(frame, env, workRate, halfWidth) }));
  // Weak onsets at the very ends are usually fade-ins or ring-outs rather than beats.
  if (kept.length > 0 && d[kept[0]!.frame]! <= 0.05 * strongest) kept = kept.slice(1);
  if (kept.length > 0 && d[kept[kept.length - 1]!.frame]! <= 0.05 * strongest) kept = kept.slice(0, -1);
  const times = kept.map((b) => b.time);

  const periodSeconds = period / frameRate;
  const bpm = times.length > 0 ? fitTempo(times, periodSeconds) : 60 / periodSeconds;
  const downbeats = findDownbeats(times, low, workRate);
  const confidence = Math.min(1, Math.max(0, 2 * strength)) * gapRegularity(times);

  const clean = (t: number): number => Math.max(0, roundTo(t, 4));
  const beats = times.map(clean);
  for (let i = 1; i < beats.length; i++) beats[i] = Math.max(beats[i]!, beats[i - 1]!);
  return {
    bpm: roundTo(bpm, 2),
    beats,
    downbeats: downbeats.map(clean).filter((t) => beats.includes(t)),
    confidence: roundTo(confidence, 3),
  };
}

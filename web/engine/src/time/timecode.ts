// SMPTE timecode, the interface's short durations and the number text handed to ffmpeg.
import { dropCount, frameOf, snap, timebase, timeOfFrame, type Rational } from './rational';

export interface TimecodeOptions {
  readonly dropFrame?: boolean;
  readonly withFrames?: boolean;
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** Turns a real frame count into the label count of drop-frame timecode, which skips labels, not frames. */
function dropFrameLabels(frames: number, tb: number, drop: number): number {
  const perMin = tb * 60 - drop;
  const per10 = perMin * 10 + drop;
  const tens = Math.floor(frames / per10);
  const rest = frames % per10;
  const extra = rest < drop ? 0 : drop * Math.floor((rest - drop) / perMin);
  return frames + 9 * drop * tens + extra;
}

export function timecode(t: number, r: Rational, options: TimecodeOptions = {}): string {
  const tb = timebase(r);
  const drop = options.dropFrame ? dropCount(r) : 0;
  const negative = t < 0;
  let frames = frameOf(Math.abs(t), r);
  if (drop > 0) frames = dropFrameLabels(frames, tb, drop);
  const ff = frames % tb;
  const seconds = Math.floor(frames / tb);
  let text = `${pad2(Math.floor(seconds / 3600))}:${pad2(Math.floor(seconds / 60) % 60)}:${pad2(seconds % 60)}`;
  if (options.withFrames !== false) text += `${drop > 0 ? ';' : ':'}${pad2(ff)}`;
  return negative && frames > 0 ? `-${text}` : text;
}

const TIMECODE = /^\d+(\.\d+)?([:;]\d+){0,3}$/;

/** Reads typed time: seconds, M:SS, H:MM:SS or HH:MM:SS:FF (";" for drop-frame). Nothing when unreadable. */
export function parseTimecode(text: string, r: Rational): number | undefined {
  const s = text.trim();
  if (!TIMECODE.test(s)) return undefined;
  const parts = s.split(/[:;]/);
  if (parts.length === 1) return snap(Number(s), r);
  if (s.includes('.')) return undefined;
  const n = parts.map(Number);
  if (n.length === 2) {
    const [m, sec] = n as [number, number];
    if (sec >= 60) return undefined;
    return snap(m * 60 + sec, r);
  }
  if (n.length === 3) {
    const [h, m, sec] = n as [number, number, number];
    if (sec >= 60 || m >= 60) return undefined;
    return snap(h * 3600 + m * 60 + sec, r);
  }
  const [hh, mm, ss, ff] = n as [number, number, number, number];
  const tb = timebase(r);
  if (mm >= 60 || ss >= 60 || ff >= tb) return undefined;
  const drop = s.includes(';') ? dropCount(r) : 0;
  let frames = (hh * 3600 + mm * 60 + ss) * tb + ff;
  if (drop > 0) {
    if (ss === 0 && mm % 10 !== 0 && ff < drop) return undefined;
    const minutes = hh * 60 + mm;
    frames -= drop * (minutes - Math.floor(minutes / 10));
  }
  return timeOfFrame(frames, r);
}

/** Clip and project lengths as the interface shows them: "4.0s", "1:05", "1:00:00". */
export function shortDuration(seconds: number): string {
  const tenths = Math.round(Math.max(0, seconds) * 10) / 10;
  if (tenths < 60) return `${tenths.toFixed(1)}s`;
  const whole = Math.round(tenths);
  const h = Math.floor(whole / 3600);
  const m = Math.floor(whole / 60) % 60;
  const s = whole % 60;
  if (h > 0) return `${h}:${pad2(m)}:${pad2(s)}`;
  return `${Math.floor(whole / 60)}:${pad2(s)}`;
}

/** A number as ffmpeg receives it: at most six decimals, trailing zeros dropped, never "-0". */
export function ffSeconds(n: number): string {
  const rounded = Math.round(n * 1e6) / 1e6;
  if (rounded === 0) return '0';
  const text = rounded.toFixed(6).replace(/\.?0+$/, '');
  return text === '-0' ? '0' : text;
}

// The converter screen's sentences: operations, the settings summary, each file's lines and the
// queue's status. Pure: nothing here reads state.
import type { ConvertJobView } from '../backend/types';
import type { ConvertFile } from './checks';
import { estimateBytes } from './estimate';
import { lengthLabel, sizeLabel } from './facts';
import { displaySize, outputSize } from './picture';
import type { MediaFile } from './probe';
import type { ConvertSettings, Operation } from './settings';
import { DNXHR_PROFILES, findAudioCodec, findContainer, findVideoCodec, PRORES_PROFILES } from './tables';

export const OPERATIONS = [
  { op: 'convert', label: 'Convert', hint: 'Each file on its own' },
  { op: 'merge', label: 'Join', hint: 'One file from all of them, in order' },
  { op: 'poster', label: 'Poster', hint: 'A still picture from each' },
  { op: 'sheet', label: 'Sheet', hint: 'A contact sheet of each' },
  { op: 'images', label: 'Frames', hint: 'Pictures into one video' },
] as const satisfies readonly { op: Operation; label: string; hint: string }[];

export function timeLeft(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return 'Working out the time left';
  if (seconds < 5) return 'Almost done';
  if (seconds < 60) return `About ${Math.max(5, Math.round(seconds / 5) * 5)} seconds left`;
  if (seconds < 3600) {
    const m = Math.round(seconds / 60);
    return m === 1 ? 'About 1 minute left' : `About ${m} minutes left`;
  }
  const h = Math.floor(seconds / 3600);
  return `About ${h} h ${Math.round((seconds - h * 3600) / 60)} min left`;
}

const fixed = (x: number, digits: number) => String(Number(x.toFixed(digits)));
const withoutBrackets = (label: string) => label.replace(/\s*\(.*\)\s*$/, '');

export function settingsSummary(op: Operation, s: ConvertSettings): string {
  const container = findContainer(s.container);
  const name = s.container.toUpperCase();
  if (op === 'poster') return `${name} picture` + (s.still.at === 'best' ? ', the best frame' : ` at ${fixed(s.still.at, 2)} s`);
  if (op === 'sheet') return `${s.sheet.columns} by ${s.sheet.rows} contact sheet, ${name}`;
  if (!container) return name;
  const parts: string[] = [container.label];
  if (container.kind === 'video') {
    const codec = s.video.codec;
    if (codec === 'prores') parts.push(PRORES_PROFILES[s.video.prores].label);
    else if (codec === 'dnxhr') parts.push(withoutBrackets(DNXHR_PROFILES[s.video.dnxhr].label));
    else if (codec === 'copy') parts.push('Picture as it is');
    else if (codec !== 'none') parts.push((findVideoCodec(codec)?.label ?? codec) + (s.video.tenBit ? ' 10-bit' : ''));
  }
  if (s.video.alpha) parts.push('transparent');
  if (s.size && container.kind !== 'audio') {
    const side = (n: number) => (n > 0 ? String(n) : 'any');
    parts.push(s.size.fit === 'fit' ? `up to ${side(s.size.width)}×${side(s.size.height)}` : `${s.size.width}×${s.size.height}`);
  }
  if (s.fps) parts.push(`${fixed(s.fps.rate.num / s.fps.rate.den, 2)} fps`);
  if (container.kind === 'video' || container.kind === 'audio') {
    const a = s.audio.codec;
    if (a === 'none') parts.push('no sound');
    else if (a === 'copy') parts.push('sound as it is');
    else {
      const codec = findAudioCodec(a);
      parts.push(withoutBrackets(codec?.label ?? a) + (codec?.lossy ? ` ${s.audio.kbps} kb/s` : ''));
    }
  }
  if (op === 'convert' && s.trim) parts.push(`${fixed(s.trim.start, 1)} to ${fixed(s.trim.end, 1)}` + (s.cut !== 'exact' ? `, ${s.cut} cut` : ''));
  if (s.loudness) parts.push(`${s.loudness.target} LUFS`);
  if (s.speed !== 1) parts.push(`${s.speed}x speed`);
  return parts.join(' · ');
}

export function metaLine(info: MediaFile): string {
  const parts: string[] = [];
  const v = info.video;
  if (v) {
    parts.push(`${v.displayWidth}×${v.displayHeight}`);
    parts.push(v.codec === 'hevc' ? 'HEVC' : v.codec === 'h264' ? 'H.264' : v.codec.toUpperCase());
    if (v.hdr) parts.push(v.hdr === 'dolby-vision' ? 'Dolby Vision' : v.hdr.toUpperCase());
  } else if (info.audio) {
    parts.push(info.audio.codec.toUpperCase());
  }
  if (info.duration > 0) parts.push(lengthLabel(info.duration));
  parts.push(sizeLabel(info.size));
  return parts.join(' · ');
}

/** What a file becomes: the format, the picture size of a converted video, and about how big. */
export function outputLine(op: Operation, file: ConvertFile, s: ConvertSettings): string {
  const container = findContainer(s.container);
  const parts: string[] = [];
  if (op === 'poster' || op === 'sheet') parts.push(s.container.toUpperCase());
  else parts.push(container?.label ?? s.container.toUpperCase());
  if (op === 'convert' && container && container.kind !== 'audio' && file.info.video) {
    const out = outputSize(displaySize(file.info, s), s.size);
    parts.push(`${out.width}×${out.height}`);
  }
  const bytes = estimateBytes(op, [file], s);
  if (bytes > 0) parts.push(`about ${sizeLabel(bytes)}`);
  return parts.join(' · ');
}

const percent = (fraction: number) => Math.round(Math.max(0, Math.min(1, fraction)) * 100);

/** A job's line under its name; while it runs, the back end's words for the step under way lead it. */
export function jobMeta(job: ConvertJobView): string {
  switch (job.state) {
    case 'done': {
      const size = job.bytes ? sizeLabel(job.bytes) : 'Done';
      return job.fellBack ? `${size} · made in software` : size;
    }
    case 'failed': return job.error || "It didn't finish.";
    case 'queued': return 'Waiting';
    case 'cancelled': return 'Cancelled';
    case 'paused': return `Paused at ${percent(job.fraction)}%`;
    case 'running': {
      const parts = [`${job.step} · ${percent(job.fraction)}%`];
      if (job.speed > 0) parts.push(`${fixed(job.speed, 1)}x`);
      parts.push(timeLeft(job.eta));
      return parts.join(' · ');
    }
  }
}

export function queueStatus(jobs: readonly ConvertJobView[], held: boolean): string {
  const running = jobs.filter((j) => j.state === 'running');
  const waiting = jobs.filter((j) => j.state === 'queued').length;
  if (running.length || (waiting && !held)) {
    const longest = running.reduce<number | null | undefined>((m, j) => {
      if (m === null || j.eta === null || j.eta === undefined) return null;
      return m === undefined ? j.eta : Math.max(m, j.eta);
    }, undefined);
    const base = `${running.length} converting, ${waiting} waiting`;
    return running.length ? `${base} · ${timeLeft(longest).toLowerCase()}` : base;
  }
  if (held) return 'Paused';
  const done = jobs.filter((j) => j.state === 'done').length;
  return `${done} of ${jobs.length} done`;
}

export const isFinished = (job: ConvertJobView) => job.state === 'done' || job.state === 'failed' || job.state === 'cancelled';

export function mainButtonLabel(op: Operation, count: number): string {
  switch (op) {
    case 'merge': return 'Join';
    case 'images': return 'Make the video';
    case 'poster': return count === 1 ? 'Save poster' : `Save ${count} posters`;
    case 'sheet': return 'Make contact sheets';
    case 'convert': return count > 1 ? `Convert ${count} files` : 'Convert';
  }
}

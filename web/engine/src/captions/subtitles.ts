// SubRip (.srt) and WebVTT (.vtt) text to captions and back. Reading never fails: blocks it cannot
// read are skipped.
import { systemEnv, type EngineEnv } from '../ids';
import type { Caption } from '../project/types';

const TIME = String.raw`(?:(\d{1,3}):)?(\d{1,2}):(\d{2})[.,](\d{1,3})`;
const TIMING = new RegExp(String.raw`^ *${TIME} *--> *${TIME}`);

/** Whole milliseconds first, then one division, so that a written time reads back as the same number. */
function seconds(h: string | undefined, m: string, s: string, f: string): number {
  return (Number(h ?? 0) * 3_600_000 + Number(m) * 60_000 + Number(s) * 1000 + Number(f.padEnd(3, '0'))) / 1000;
}

/** Reads SubRip or WebVTT text; the same reader serves both. */
export function readSubtitles(source: string, env: EngineEnv = systemEnv): Caption[] {
  const body = (source.charCodeAt(0) === 0xfeff ? source.slice(1) : source).replace(/\r\n?/g, '\n');
  const captions: Caption[] = [];
  for (const block of body.split(/\n{2,}/)) {
    const lines = block.split('\n');
    const at = lines.findIndex((l) => TIMING.test(l));
    if (at < 0 || at > 1) continue;
    const m = TIMING.exec(lines[at]!)!;
    const start = seconds(m[1], m[2]!, m[3]!, m[4]!);
    const end = seconds(m[5], m[6]!, m[7]!, m[8]!);
    const text = lines
      .slice(at + 1)
      .join('\n')
      .replace(/<[^>]*>/g, '')
      .trim();
    if (end > start && text !== '') captions.push({ id: env.newId('cap'), start, end, text });
  }
  return captions.sort((a, b) => a.start - b.start);
}

function stamp(t: number, separator: ',' | '.'): string {
  const ms = Math.max(0, Math.round(t * 1000));
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor(ms / 60_000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  const pad = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${pad(h)}:${pad(m)}:${pad(s)}${separator}${pad(ms % 1000, 3)}`;
}

function cueText(text: string): string {
  return text.replace(/\n{2,}/g, '\n').trim();
}

export function writeSrt(captions: readonly Caption[]): string {
  return captions.map((c, i) => `${i + 1}\n${stamp(c.start, ',')} --> ${stamp(c.end, ',')}\n${cueText(c.text)}\n`).join('\n');
}

export function writeVtt(captions: readonly Caption[]): string {
  return ['WEBVTT\n', ...captions.map((c) => `${stamp(c.start, '.')} --> ${stamp(c.end, '.')}\n${cueText(c.text)}\n`)].join('\n');
}

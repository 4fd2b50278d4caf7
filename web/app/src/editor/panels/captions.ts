// What the captions panel computes: new captions, splits, shifts, reading speed and the import of
// caption files through the engine's readers.
import { addCaptionTrack, changeCaptionTrack, readSubtitles, systemEnv, type Caption, type CaptionTrack, type EngineEnv, type Project } from '@mirvane/engine';
import type { EditFunction } from '../../store/editor';

export const NEW_CAPTION_TEXT = 'New caption';
export const NO_CAPTIONS_IN_FILE = 'That file has no captions Mirvane can read. Try an .srt or .vtt file.';
export const SPLIT_REFUSED = 'Put the playhead inside this caption to split it.';
export const FAST_CPS = 20;

/** A caption at `t` lasting `n` seconds, cut short by the next caption but never shorter than 0.3 s. */
export function newCaptionAt(captions: readonly Caption[], t: number, env: EngineEnv = systemEnv, n = 2): Caption {
  const next = [...captions].sort((a, b) => a.start - b.start).find((c) => c.start > t + 0.001);
  const end = Math.max(t + 0.3, Math.min(t + n, next ? next.start : t + n));
  return { id: env.newId('cap'), start: t, end, text: NEW_CAPTION_TEXT };
}

/** The two halves of a caption cut at `t`, or null when `t` is too near either end. */
export function splitCaption(caption: Caption, t: number, env: EngineEnv = systemEnv): readonly [Caption, Caption] | null {
  if (!(caption.start + 0.1 < t && t < caption.end - 0.1)) return null;
  const words = caption.text.split(/\s+/).filter((w) => w !== '');
  let first = caption.text;
  let second = caption.text;
  if (words.length > 1) {
    const cut = Math.max(1, Math.min(words.length - 1, Math.round(((t - caption.start) / (caption.end - caption.start)) * words.length)));
    first = words.slice(0, cut).join(' ');
    second = words.slice(cut).join(' ');
  }
  return [
    { ...caption, end: t, text: first },
    { id: env.newId('cap'), start: t, end: caption.end, text: second },
  ];
}

/** Every caption moved by `d` seconds; those that would start before 0 are dropped. */
export function shiftCaptions(captions: readonly Caption[], d: number): Caption[] {
  return captions.map((c) => ({ ...c, start: c.start + d, end: c.end + d })).filter((c) => c.start >= 0);
}

export function charactersPerSecond(caption: Caption): number {
  return caption.text.replace(/\s+/g, ' ').trim().length / Math.max(0.1, caption.end - caption.start);
}

/** Replaces a track's captions; the engine sorts them and checks each one as the reader would. */
export function setCaptions(trackId: string, change: (captions: readonly Caption[]) => readonly Caption[] | null, env: EngineEnv = systemEnv): EditFunction {
  return (project) => {
    const track = project.captions.find((t) => t.id === trackId);
    if (!track) return project;
    const captions = change(track.captions);
    return captions === null ? project : changeCaptionTrack(project, { trackId, fields: { captions } }, env);
  };
}

/** The track name a caption file gives: its name without an .srt or .vtt ending, in any case. */
export function trackNameOf(fileName: string): string {
  return fileName.replace(/\.(srt|vtt)$/i, '');
}

export type CaptionImport = { readonly kind: 'ok'; readonly edit: EditFunction; readonly count: number } | { readonly kind: 'refused'; readonly message: string };

/**
 * Reads a caption file through the engine's reader, which takes SubRip and WebVTT alike and skips a
 * WebVTT heading. A file without a single readable caption is refused before any edit exists, so
 * the project cannot change.
 */
export function importCaptions(file: { readonly name: string; readonly text: string }, options: { readonly wholeName?: boolean; readonly message?: string } = {}, env: EngineEnv = systemEnv): CaptionImport {
  let captions: Caption[];
  try {
    captions = readSubtitles(file.text, env);
  } catch (e) {
    return { kind: 'refused', message: e instanceof Error && e.message ? e.message : (options.message ?? NO_CAPTIONS_IN_FILE) };
  }
  if (captions.length === 0) return { kind: 'refused', message: options.message ?? NO_CAPTIONS_IN_FILE };
  const name = options.wholeName ? file.name : trackNameOf(file.name);
  return { kind: 'ok', count: captions.length, edit: (project: Project) => addCaptionTrack(project, { name, language: 'en', captions }, env) };
}

/** The caption under the playhead. */
export function currentCaption(track: CaptionTrack, playhead: number): Caption | undefined {
  return track.captions.find((c) => c.start <= playhead && playhead < c.end);
}

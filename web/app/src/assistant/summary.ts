// What an assistant is told about a project: plain records of its tracks, clips, media and captions.
import { projectDuration, type Asset, type Clip, type Project, type Track } from '@mirvane/engine';
import { round3 } from './args';

export type ClipKind = 'text' | 'shape' | 'sticker' | 'colour' | 'adjustment' | 'media';

export interface ClipSummary {
  readonly id: string;
  readonly name: string;
  readonly track: string;
  readonly trackKind: Track['kind'];
  readonly mainTrack: boolean;
  readonly start: number;
  readonly duration: number;
  readonly end: number;
  readonly assetId: string | null;
  readonly kind: ClipKind;
  readonly text?: string;
  readonly speed: number;
  readonly effects: readonly string[];
  readonly transitionIn: { readonly kind: string; readonly duration: number } | null;
}

export interface TrackSummary {
  readonly id: string;
  readonly kind: Track['kind'];
  readonly name: string;
  readonly main: boolean;
  readonly muted: boolean;
  readonly clips: readonly ClipSummary[];
}

export interface MediaSummary {
  readonly id: string;
  readonly name: string;
  readonly kind: Asset['kind'];
  readonly duration: number;
  readonly width: number | null;
  readonly height: number | null;
  readonly beatsFound: boolean;
}

export interface CaptionsSummary {
  readonly id: string;
  readonly name: string;
  readonly language: string;
  readonly lines: number;
}

export interface ProjectSummary {
  readonly id: string;
  readonly name: string;
  readonly format: { readonly width: number; readonly height: number; readonly fps: number };
  readonly duration: number;
  readonly path: string | null;
  readonly tracks: readonly TrackSummary[];
  readonly media: readonly MediaSummary[];
  readonly captions: readonly CaptionsSummary[];
}

/** The clip's kind, tested in this order: a clip with text is a text clip whatever else it has. */
export function clipKind(clip: Clip): ClipKind {
  if (clip.text !== undefined) return 'text';
  if (clip.shape !== undefined) return 'shape';
  if (clip.sticker !== undefined) return 'sticker';
  if (clip.colour !== undefined) return 'colour';
  if (clip.adjustment === true) return 'adjustment';
  return 'media';
}

export function clipSummary(track: Track, clip: Clip): ClipSummary {
  const kind = clipKind(clip);
  return {
    id: clip.id,
    name: clip.name,
    track: track.id,
    trackKind: track.kind,
    mainTrack: track.main,
    start: round3(clip.start),
    duration: round3(clip.duration),
    end: round3(clip.start + clip.duration),
    assetId: clip.assetId ?? null,
    kind,
    ...(kind === 'text' ? { text: clip.text!.text } : {}),
    speed: clip.speed,
    effects: (clip.effects ?? []).map((e) => e.kind),
    transitionIn: clip.transitionIn ? { kind: clip.transitionIn.kind, duration: clip.transitionIn.duration } : null,
  };
}

export function tracksSummary(project: Project): TrackSummary[] {
  return project.tracks.map((t) => ({ id: t.id, kind: t.kind, name: t.name, main: t.main, muted: t.muted, clips: t.clips.map((c) => clipSummary(t, c)) }));
}

export function mediaSummary(project: Project): MediaSummary[] {
  return project.assets.map((a) => ({
    id: a.id,
    name: a.name,
    kind: a.kind,
    duration: a.duration,
    width: a.width ?? null,
    height: a.height ?? null,
    beatsFound: (a.beats?.beats.length ?? 0) > 0,
  }));
}

export function projectSummary(project: Project, path: string | null): ProjectSummary {
  const { width, height, fps } = project.settings;
  return {
    id: project.id,
    name: project.name,
    format: { width, height, fps: round3(fps.num / fps.den) },
    duration: round3(projectDuration(project)),
    path,
    tracks: tracksSummary(project),
    media: mediaSummary(project),
    captions: project.captions.map((c) => ({ id: c.id, name: c.name, language: c.language, lines: c.captions.length })),
  };
}

/** Summaries of the clips of `after` that `before` did not have, in track order. */
export function newClips(before: Project, after: Project): ClipSummary[] {
  const old = new Set(before.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  return after.tracks.flatMap((t) => t.clips.filter((c) => !old.has(c.id)).map((c) => clipSummary(t, c)));
}

// Edits of caption tracks and their captions.
import { isoTime, systemEnv, type EngineEnv } from '../ids';
import { DEFAULT_TEXT_STYLE } from '../project/defaults';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { readTextStyle } from '../project/read-parts';
import type { Caption, CaptionTrack, Project } from '../project/types';

const NO_TRACK = 'That caption track is not there any more.';
const NO_CAPTION = 'That caption is not there any more.';

function byStart(captions: readonly Caption[]): Caption[] {
  return [...captions].sort((a, b) => a.start - b.start);
}

function withTracks(project: Project, captions: readonly CaptionTrack[], env: EngineEnv): Project {
  return { ...project, captions, modified: isoTime(env.now()) };
}

function trackIndex(project: Project, trackId: string): number {
  const index = project.captions.findIndex((t) => t.id === trackId);
  if (index < 0) refuse(NO_TRACK);
  return index;
}

export interface NewCaptionTrack {
  readonly id?: string;
  readonly name: string;
  readonly language: string;
  readonly captions: readonly Caption[];
}

export function newCaptionTrack(params: NewCaptionTrack, env: EngineEnv = systemEnv): CaptionTrack {
  return {
    id: params.id ?? env.newId('captions'),
    name: params.name,
    language: params.language,
    burnIn: false,
    style: DEFAULT_TEXT_STYLE,
    position: 0.85,
    captions: byStart(params.captions),
  };
}

export function addCaptionTrack(project: Project, params: NewCaptionTrack, env: EngineEnv = systemEnv): EditResult<Project> {
  return withTracks(project, [...project.captions, newCaptionTrack(params, env)], env);
}

export type CaptionTrackFields = Partial<Omit<CaptionTrack, 'id'>>;

export function changeCaptionTrack(project: Project, params: { readonly trackId: string; readonly fields: CaptionTrackFields }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = trackIndex(project, params.trackId);
    const old = project.captions[index]!;
    const merged: CaptionTrack = { ...old, ...stripUndefined(params.fields), id: old.id };
    // The style is drawn into exported video: it passes the same checks as a stored one.
    const next: CaptionTrack = {
      ...merged,
      style: readTextStyle(merged.style),
      position: Number.isFinite(merged.position) ? merged.position : old.position,
      burnIn: merged.burnIn === true,
    };
    return withTracks(project, project.captions.map((t, i) => (i === index ? next : t)), env);
  });
}

export function removeCaptionTrack(project: Project, params: { readonly trackId: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = trackIndex(project, params.trackId);
    return withTracks(project, project.captions.filter((_, i) => i !== index), env);
  });
}

export type CaptionFields = Partial<Omit<Caption, 'id'>>;

export function changeCaption(
  project: Project,
  params: { readonly trackId: string; readonly captionId: string; readonly fields: CaptionFields },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const index = trackIndex(project, params.trackId);
    const track = project.captions[index]!;
    const at = track.captions.findIndex((c) => c.id === params.captionId);
    if (at < 0) refuse(NO_CAPTION);
    const old = track.captions[at]!;
    const merged: Caption = { ...old, ...stripUndefined(params.fields), id: old.id };
    if (!Number.isFinite(merged.start) || !Number.isFinite(merged.end) || !(merged.end > merged.start) || merged.start < 0) {
      refuse('A caption must end after it starts.');
    }
    const captions = byStart(track.captions.map((c, i) => (i === at ? merged : c)));
    return withTracks(project, project.captions.map((t, i) => (i === index ? { ...track, captions } : t)), env);
  });
}

export function deleteCaption(project: Project, params: { readonly trackId: string; readonly captionId: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = trackIndex(project, params.trackId);
    const track = project.captions[index]!;
    if (!track.captions.some((c) => c.id === params.captionId)) refuse(NO_CAPTION);
    const captions = track.captions.filter((c) => c.id !== params.captionId);
    return withTracks(project, project.captions.map((t, i) => (i === index ? { ...track, captions } : t)), env);
  });
}

function stripUndefined<T extends object>(fields: T): Partial<T> {
  return Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined)) as Partial<T>;
}

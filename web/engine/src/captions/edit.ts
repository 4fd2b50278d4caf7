// Edits of caption tracks and their captions.
import { isoTime, systemEnv, type EngineEnv } from '../ids';
import { DEFAULT_TEXT_STYLE } from '../project/defaults';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { MAX_TIME, isFiniteNumber, isObj } from '../project/fields';
import { readTextStyle } from '../project/read-parts';
import type { Caption, CaptionTrack, Project } from '../project/types';
import { NOT_A_NUMBER, NOT_USABLE, PAST_THE_END, textArg } from '../edit/checks';

const NO_TRACK = 'That caption track is not there any more.';
const NO_CAPTION = 'That caption is not there any more.';
const BACKWARDS = 'A caption must end after it starts.';

/**
 * A caption as it is kept: a text id, times that end after they start within a project's reach,
 * and a text. The reader drops a caption that is anything less, so an edit refuses it instead.
 */
function checkedCaption(value: unknown): Caption {
  if (!isObj(value) || typeof value.id !== 'string' || typeof value.text !== 'string') refuse(NOT_USABLE);
  const { start, end } = value;
  if (!isFiniteNumber(start) || !isFiniteNumber(end) || !(end > start) || start < 0) refuse(BACKWARDS);
  if (end > MAX_TIME) refuse(PAST_THE_END);
  return { id: value.id, start, end, text: value.text };
}

function checkedCaptions(value: unknown): Caption[] {
  if (!Array.isArray(value)) refuse(NOT_USABLE);
  return value.map(checkedCaption);
}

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
  return refusalAsValue(() => {
    if (params.id !== undefined && typeof params.id !== 'string') refuse(NOT_USABLE);
    const checked: NewCaptionTrack = {
      name: textArg(params.name, 'Captions'),
      language: textArg(params.language, 'en'),
      captions: checkedCaptions(params.captions ?? []),
      ...(params.id === undefined ? {} : { id: params.id }),
    };
    return withTracks(project, [...project.captions, newCaptionTrack(checked, env)], env);
  });
}

export type CaptionTrackFields = Partial<Omit<CaptionTrack, 'id'>>;

export function changeCaptionTrack(project: Project, params: { readonly trackId: string; readonly fields: CaptionTrackFields }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = trackIndex(project, params.trackId);
    const old = project.captions[index]!;
    const f = stripUndefined(params.fields);
    if (f.position !== undefined && !isFiniteNumber(f.position)) refuse(NOT_A_NUMBER);
    // Only the fields of a caption track are kept, each as the reader keeps it. The style is drawn
    // into exported video: it passes the same checks as a stored one.
    const next: CaptionTrack = {
      id: old.id,
      name: textArg(f.name, old.name),
      language: textArg(f.language, old.language),
      burnIn: f.burnIn === undefined ? old.burnIn : f.burnIn === true,
      style: f.style === undefined ? old.style : readTextStyle(f.style),
      position: f.position ?? old.position,
      captions: f.captions === undefined ? old.captions : byStart(checkedCaptions(f.captions)),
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
    const merged = checkedCaption({ ...old, ...stripUndefined(params.fields), id: old.id });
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

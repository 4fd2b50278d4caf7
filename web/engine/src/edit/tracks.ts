// Tracks and markers.
import { isoTime, systemEnv, type EngineEnv } from '../ids';
import { MARKER_COLOURS } from '../project/defaults';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { MARKER_NOTE_LENGTH, readMarker, readTrackFields } from '../project/read';
import type { Marker, Project, Track, TrackKind } from '../project/types';
import { snap } from '../time/rational';
import { NOT_USABLE, textArg, timeArg, trackKindArg } from './checks';
import { EditContext, sameValue } from './context';

export function addTrack(project: Project, params: { readonly kind: TrackKind; readonly above?: boolean }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const kind = trackKindArg(params.kind);
    const ctx = new EditContext(project, env);
    ctx.addTrack(kind, params.above !== false);
    return ctx.commit();
  });
}

export function removeTrack(project: Project, params: { readonly trackId: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const track = project.tracks.find((t) => t.id === params.trackId);
    if (!track) refuse('That track is not there any more.');
    if (track.main) refuse('The main track cannot be removed.');
    if (track.locked) refuse(`${track.name} is locked.`);
    const ctx = new EditContext(project, env);
    ctx.tracks.splice(ctx.tracks.findIndex((t) => t.id === track.id), 1);
    return ctx.commit();
  });
}

export type TrackFields = Partial<Omit<Track, 'id' | 'clips' | 'main' | 'kind'>>;

/** The fields a change may lay over a track; its id, kind, place as main track and clips are not among them. */
const TRACK_FIELDS = ['name', 'muted', 'locked', 'hidden', 'gainDb', 'pan', 'solo'] as const satisfies readonly (keyof TrackFields)[];

export function changeTrack(project: Project, params: { readonly trackId: string; readonly fields: TrackFields }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = project.tracks.findIndex((t) => t.id === params.trackId);
    if (index < 0) refuse('That track is not there any more.');
    const { gainDb, pan } = params.fields;
    if (gainDb !== undefined && !(Number.isFinite(gainDb) && gainDb >= -60 && gainDb <= 24)) refuse('Gain goes from -60 to 24 dB.');
    if (pan !== undefined && !(Number.isFinite(pan) && pan >= -1 && pan <= 1)) refuse('Pan goes from left (-1) to right (1).');
    const old = project.tracks[index]!;
    const next: Record<string, unknown> = { ...old };
    for (const key of TRACK_FIELDS) {
      if (!Object.hasOwn(params.fields, key)) continue;
      const value = params.fields[key];
      // Only the optional fields can be removed; a name or a switch every track has stays as it was.
      if (value !== undefined) next[key] = value;
      else if (key === 'pan' || key === 'solo') delete next[key];
    }
    if (next.pan === 0) delete next.pan;
    if (next.solo !== true) delete next.solo;
    // What the reader makes of the fields is what the file gives back: a change it would undo is refused.
    const { clips: _clips, ...fields } = next;
    if (!sameValue(readTrackFields(fields, old.id, index + 1), fields)) refuse(NOT_USABLE);
    if (sameValue(old, next)) return project;
    const tracks = project.tracks.map((t, i) => (i === index ? (next as unknown as Track) : t));
    return { ...project, tracks, modified: isoTime(env.now()) };
  });
}

function sortMarkers(markers: Marker[]): Marker[] {
  return markers.sort((a, b) => a.t - b.t);
}

export function addMarker(project: Project, params: { readonly time: number; readonly name?: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const time = timeArg(params.time);
    const name = textArg(params.name, '');
    const marker: Marker = { id: env.newId('marker'), t: Math.max(0, snap(time, project.settings.fps)), name, colour: 'ember' };
    return { ...project, markers: sortMarkers([...project.markers, marker]), modified: isoTime(env.now()) };
  });
}

export type MarkerFields = Partial<Omit<Marker, 'id'>>;

const MARKER_FIELDS = ['t', 'name', 'colour', 'todo', 'done', 'note'] as const satisfies readonly (keyof MarkerFields)[];

export function changeMarker(project: Project, params: { readonly markerId: string; readonly fields: MarkerFields }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = project.markers.findIndex((m) => m.id === params.markerId);
    if (index < 0) refuse('That marker is not there any more.');
    const old = project.markers[index]!;
    const next: Record<string, unknown> = { ...old };
    for (const key of MARKER_FIELDS) {
      if (!Object.hasOwn(params.fields, key)) continue;
      const value = params.fields[key];
      if (value !== undefined) next[key] = value;
      else if (key === 'todo' || key === 'done' || key === 'note') delete next[key];
    }
    if (params.fields.t !== undefined) next.t = Math.max(0, snap(timeArg(params.fields.t), project.settings.fps));
    if (!(MARKER_COLOURS as readonly unknown[]).includes(next.colour)) next.colour = 'ember';
    // The reader keeps only a true flag, and cuts a long note; a marker is stored as it will be read.
    if (next.todo !== true) delete next.todo;
    if (next.done !== true) delete next.done;
    if (typeof next.note === 'string') next.note = next.note.slice(0, MARKER_NOTE_LENGTH);
    if (!sameValue(readMarker(next), next)) refuse(NOT_USABLE);
    if (sameValue(old, next)) return project;
    const markers = project.markers.map((m, i) => (i === index ? (next as unknown as Marker) : m));
    return { ...project, markers: sortMarkers(markers), modified: isoTime(env.now()) };
  });
}

export function deleteMarker(project: Project, params: { readonly markerId: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    if (!project.markers.some((m) => m.id === params.markerId)) refuse('That marker is not there any more.');
    return { ...project, markers: project.markers.filter((m) => m.id !== params.markerId), modified: isoTime(env.now()) };
  });
}

/** A track is heard when it is not muted and, when any track is solo, it is one of them. */
export function isHeard(project: Project, track: Track): boolean {
  if (track.muted) return false;
  return !project.tracks.some((t) => t.solo) || track.solo === true;
}

// Tracks and markers.
import { isoTime, systemEnv, type EngineEnv } from '../ids';
import { MARKER_COLOURS } from '../project/defaults';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import type { Marker, Project, Track, TrackKind } from '../project/types';
import { snap } from '../time/rational';
import { EditContext, sameValue } from './context';

export function addTrack(project: Project, params: { readonly kind: TrackKind; readonly above?: boolean }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    ctx.addTrack(params.kind, params.above !== false);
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

export function changeTrack(project: Project, params: { readonly trackId: string; readonly fields: TrackFields }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = project.tracks.findIndex((t) => t.id === params.trackId);
    if (index < 0) refuse('That track is not there any more.');
    const { gainDb, pan } = params.fields;
    if (gainDb !== undefined && !(Number.isFinite(gainDb) && gainDb >= -60 && gainDb <= 24)) refuse('Gain goes from -60 to 24 dB.');
    if (pan !== undefined && !(Number.isFinite(pan) && pan >= -1 && pan <= 1)) refuse('Pan goes from left (-1) to right (1).');
    const old = project.tracks[index]!;
    const next: Record<string, unknown> = { ...old };
    for (const [key, value] of Object.entries(params.fields)) {
      if (key === 'id' || key === 'clips' || key === 'main' || key === 'kind') continue;
      if (value === undefined) delete next[key];
      else next[key] = value;
    }
    if (next.pan === 0) delete next.pan;
    if (next.solo !== true) delete next.solo;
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
    if (!Number.isFinite(params.time)) refuse('That value is not a number.');
    const marker: Marker = { id: env.newId('marker'), t: Math.max(0, snap(params.time, project.settings.fps)), name: params.name ?? '', colour: 'ember' };
    return { ...project, markers: sortMarkers([...project.markers, marker]), modified: isoTime(env.now()) };
  });
}

export type MarkerFields = Partial<Omit<Marker, 'id'>>;

export function changeMarker(project: Project, params: { readonly markerId: string; readonly fields: MarkerFields }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = project.markers.findIndex((m) => m.id === params.markerId);
    if (index < 0) refuse('That marker is not there any more.');
    const old = project.markers[index]!;
    const next: Record<string, unknown> = { ...old };
    for (const [key, value] of Object.entries(params.fields)) {
      if (key === 'id') continue;
      if (value === undefined) delete next[key];
      else next[key] = value;
    }
    if (params.fields.t !== undefined) {
      if (!Number.isFinite(params.fields.t)) refuse('That value is not a number.');
      next.t = Math.max(0, snap(params.fields.t, project.settings.fps));
    }
    if (!(MARKER_COLOURS as readonly unknown[]).includes(next.colour)) next.colour = 'ember';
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

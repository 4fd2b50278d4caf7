// Small builders and checks shared by the engine's tests. Not part of the package's public surface.
import { fixedEnv, type EngineEnv } from '../ids';
import { createClip, createProject, isEmptyClip } from '../project/model';
import type { Asset, Clip, Project, Track, TrackKind } from '../project/types';
import { frameLength } from '../time/rational';
import { EditError, ProjectError } from '../project/errors';
import { MAX_TIME } from '../project/fields';
import { readProject } from '../project/read';
import { writeProject } from '../project/write';
import { newHistory, present, push, redo, undo } from '../history/history';

export function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const v of Object.values(value)) deepFreeze(v);
  }
  return value;
}

export function env(): EngineEnv {
  return fixedEnv(Date.UTC(2026, 0, 1), 1);
}

export function asset(fields: Partial<Asset> & Pick<Asset, 'id'>): Asset {
  return { kind: 'video', name: fields.id, path: `/media/${fields.id}.mp4`, hash: '', size: 1, duration: 10, hasAudio: true, ...fields };
}

export function clip(fields: Partial<Clip> & Pick<Clip, 'id' | 'start' | 'duration'>): Clip {
  return createClip(fields);
}

export function track(id: string, kind: TrackKind, clips: readonly Clip[], fields: Partial<Track> = {}): Track {
  return { id, kind, name: id, main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips, ...fields };
}

export const ASSETS: readonly Asset[] = [
  asset({ id: 'vid', duration: 10, hash: 'hv' }),
  asset({ id: 'mute', duration: 10, hasAudio: false }),
  asset({ id: 'song', kind: 'audio', path: '/media/song.wav', duration: 20, beats: { bpm: 120, beats: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5], downbeats: [0, 2, 4], confidence: 1 } }),
  asset({ id: 'pic', kind: 'image', path: '/media/pic.png', duration: 0, hasAudio: false }),
];

/**
 * A project at 30 fps: a text track "Titles", a video track "Overlay", the main track with three
 * clips of the video (0-2, 2-5, 5-6) and a sound track with the song; "title" sits over main clip m2.
 */
export function sample(overrides: { readonly tracks?: readonly Track[] } = {}): Project {
  const base = createProject('Sample', { id: 'project_sample' }, fixedEnv(0, 0));
  const tracks = overrides.tracks ?? [
    track('Titles', 'text', [clip({ id: 'title', start: 2.5, duration: 1, text: { text: 'Hi', style: defaultStyle(), animIn: 'fade', animOut: 'fade', animInDuration: 0.3, animOutDuration: 0.3 } })]),
    track('Overlay', 'video', [clip({ id: 'ov', start: 5.5, duration: 1, assetId: 'pic', in: 0, out: 1 })]),
    track('Main', 'video', [
      clip({ id: 'm1', start: 0, duration: 2, assetId: 'vid', in: 0, out: 2 }),
      clip({ id: 'm2', start: 2, duration: 3, assetId: 'vid', in: 3, out: 6 }),
      clip({ id: 'm3', start: 5, duration: 1, assetId: 'mute', in: 1, out: 2 }),
    ], { main: true }),
    track('Audio 1', 'audio', [clip({ id: 'music', start: 0, duration: 6, assetId: 'song', in: 0, out: 6 })]),
  ];
  return deepFreeze({ ...base, assets: ASSETS, tracks });
}

function defaultStyle() {
  return {
    font: 'Inter',
    weight: 700,
    italic: false,
    size: 72,
    colour: '#FFFFFF',
    align: 'centre' as const,
    lineHeight: 1.15,
    letterSpacing: 0,
    shadow: { colour: '#000000', blur: 8, x: 0, y: 2 },
  };
}

export function ok(result: Project | EditError): Project {
  if (result instanceof EditError) throw new Error(`refused: ${result.message}`);
  return deepFreeze(result);
}

export function clipsOf(project: Project, trackId: string): readonly Clip[] {
  return project.tracks.find((t) => t.id === trackId)!.clips;
}

export function byId(project: Project, clipId: string): Clip | undefined {
  for (const t of project.tracks) for (const c of t.clips) if (c.id === clipId) return c;
  return undefined;
}

const EPS = 1e-6;

function onGrid(t: number, frame: number): boolean {
  const f = t / frame;
  return Math.abs(f - Math.round(f)) < 1e-4;
}

/** Every rule the timeline keeps after any edit; returns the broken ones as sentences. */
export function brokenInvariants(project: Project): string[] {
  const broken: string[] = [];
  const frame = frameLength(project.settings.fps);
  const mains = project.tracks.filter((t) => t.main);
  if (mains.length !== 1 || mains[0]!.kind !== 'video') broken.push('there is not exactly one main video track');
  const ids = new Set<string>();
  const assets = new Map(project.assets.map((a) => [a.id, a]));
  for (const t of project.tracks) {
    let prevEnd = 0;
    let prevStart = -Infinity;
    t.clips.forEach((c, i) => {
      if (ids.has(c.id)) broken.push(`clip id ${c.id} repeats`);
      ids.add(c.id);
      if (!(c.duration >= frame - EPS)) broken.push(`${c.id} is shorter than a frame`);
      if (!onGrid(c.start, frame) || !onGrid(c.duration, frame)) broken.push(`${c.id} is off the frame grid`);
      if (c.start < -EPS) broken.push(`${c.id} starts before 0`);
      if (c.fadeIn > c.duration + EPS || c.fadeOut > c.duration - c.fadeIn + EPS) broken.push(`${c.id} fades too long`);
      if (c.speed < 0.1 || c.speed > 16) broken.push(`${c.id} speed out of range`);
      for (const keys of Object.values(c.keyframes)) {
        if (keys.length === 0) broken.push(`${c.id} has an empty key list`);
        for (let k = 1; k < keys.length; k++) if (keys[k]!.t < keys[k - 1]!.t) broken.push(`${c.id} keys unsorted`);
      }
      const a = c.assetId === undefined ? undefined : assets.get(c.assetId);
      if (a && a.kind !== 'image' && !c.freeze) {
        if (c.in < -EPS || c.out > a.duration + 1e-3) broken.push(`${c.id} plays outside its media: ${JSON.stringify([c.start, c.duration, c.in, c.out, c.speed, c.reverse])}`);
      }
      if (t.main) {
        if (Math.abs(c.start - prevEnd) > EPS) broken.push(`main clip ${c.id} is not packed`);
        prevEnd = c.start + c.duration;
        if (c.transitionIn) {
          const prev = t.clips[i - 1];
          if (!prev || isEmptyClip(prev) || isEmptyClip(c)) broken.push(`${c.id} has a transition without neighbours`);
          else if (c.transitionIn.duration > Math.min(prev.duration, c.duration) / 2 + EPS) broken.push(`${c.id} transition too long`);
        }
      } else {
        if (c.start < prevStart - EPS) broken.push(`${t.id} is not sorted`);
        prevStart = c.start;
        if (c.transitionIn) broken.push(`${c.id} has a transition off the main track`);
      }
    });
    if (t.main && t.clips.length > 0 && isEmptyClip(t.clips[t.clips.length - 1]!)) broken.push('the main track ends with a gap');
  }
  for (const t of project.tracks) for (const c of t.clips) if (c.linkedTo !== undefined && !ids.has(c.linkedTo)) broken.push(`${c.id} links to nothing`);
  return [...broken, ...unkeepable(project)];
}

/**
 * The rules that hold after any edit even of a project read with damage the reader repairs no
 * further (clips off the grid, media ranges outside their media): no track holds two clips at
 * once, no clip ends past the last second a project may use, and every number is finite.
 */
export function unkeepable(project: Project): string[] {
  const broken: string[] = [];
  for (const t of project.tracks) {
    let reach = 0;
    for (const c of t.clips) {
      if (c.start < reach - EPS) broken.push(`${c.id} overlaps an earlier clip on ${t.id}`);
      reach = Math.max(reach, c.start + c.duration);
      if (!(c.start + c.duration <= MAX_TIME)) broken.push(`${c.id} ends past the last second a project may use`);
    }
  }
  for (const path of nonFiniteNumbers(project, 'project')) broken.push(`${path} is not a finite number`);
  return broken;
}

/** The paths of every number in a value that is NaN or infinite (the writer would save it as null). */
function nonFiniteNumbers(value: unknown, path: string, found: string[] = []): string[] {
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) found.push(path);
  } else if (Array.isArray(value)) {
    value.forEach((v, i) => nonFiniteNumbers(v, `${path}[${i}]`, found));
  } else if (typeof value === 'object' && value !== null) {
    for (const [k, v] of Object.entries(value)) nonFiniteNumbers(v, `${path}.${k}`, found);
  }
  return found;
}

/**
 * What goes wrong when the project is written and read back, as sentences: it must open again,
 * come back equal in value, and write the same bytes a second time.
 */
export function roundTripProblems(project: Project): string[] {
  const text = writeProject(project);
  const read = readProject(text);
  if (read instanceof ProjectError) return [`the written project does not open: ${read.message}`];
  const difference = firstDifference(project, read, 'project');
  return difference === undefined ? [] : [`the project reads back differently at ${difference}`];
}

/** The path of the first place where two plain values differ; fields that are undefined count as absent. */
function firstDifference(a: unknown, b: unknown, path: string): string | undefined {
  if (a === b) return undefined;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) {
    return `${path}: ${String(JSON.stringify(a))?.slice(0, 80)} became ${String(JSON.stringify(b))?.slice(0, 80)}`;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = new Set([...Object.keys(x), ...Object.keys(y)]);
  for (const k of keys) {
    const vx = Object.hasOwn(x, k) ? x[k] : undefined;
    const vy = Object.hasOwn(y, k) ? y[k] : undefined;
    if (vx === undefined && vy === undefined) continue;
    const d = firstDifference(vx, vy, Array.isArray(a) ? `${path}[${k}]` : `${path}.${k}`);
    if (d !== undefined) return d;
  }
  return undefined;
}

/**
 * Checks an accepted edit the way the editor sees it: the result keeps the timeline's rules, and
 * do, undo, redo and undo again through the history give back exactly the projects involved.
 */
export function accepted(before: Project, result: Project | EditError): Project {
  const after = ok(result);
  const problems = [...brokenInvariants(after), ...roundTripProblems(after)];
  if (problems.length > 0) throw new Error(`invariants broken: ${problems.join('; ')}`);
  let h = newHistory(before);
  h = push(h, after, 'Edit', 1);
  const seen = [present(h), present((h = undo(h))), present((h = redo(h))), present((h = undo(h)))];
  if (seen[0] !== after || seen[1] !== before || seen[2] !== after || seen[3] !== before) throw new Error('history did not give back the same projects');
  return after;
}

/** Tracks and clips that the edit had no reason to touch are the same objects as before. */
export function unchangedIdentities(before: Project, after: Project): { tracks: string[]; clips: string[] } {
  const tracks: string[] = [];
  const clips: string[] = [];
  const old = new Map(before.tracks.map((t) => [t.id, t]));
  const oldClips = new Map<string, Clip>();
  for (const t of before.tracks) for (const c of t.clips) oldClips.set(c.id, c);
  for (const t of after.tracks) {
    if (old.get(t.id) === t) tracks.push(t.id);
    for (const c of t.clips) if (oldClips.get(c.id) === c) clips.push(c.id);
  }
  return { tracks, clips };
}

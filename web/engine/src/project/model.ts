// Creating projects, tracks and clips, and the questions every part of the editor asks of a project.
import { isoTime, systemEnv, type EngineEnv } from '../ids';
import { frameLength, snap, type Rational } from '../time/rational';
import { DEFAULT_COLOUR_ADJUST, DEFAULT_TRANSFORM } from './defaults';
import { ProjectError } from './errors';
import { PROJECT_VERSION, type Asset, type Clip, type Project, type Track, type TrackKind } from './types';

/** The export presets a new project may take its size and rate from. */
export type PresetLookup = (id: string) => { readonly width: number; readonly height: number; readonly fps?: Rational } | undefined;

/** A project shape offered when a project is set up. */
export interface ProjectFormat {
  readonly id: string;
  readonly name: string;
  readonly width: number;
  readonly height: number;
}

export const PROJECT_FORMATS = [
  { id: '16:9', name: 'Landscape 16:9', width: 1920, height: 1080 },
  { id: '9:16', name: 'Portrait 9:16', width: 1080, height: 1920 },
  { id: '1:1', name: 'Square 1:1', width: 1080, height: 1080 },
  { id: '4:5', name: 'Portrait 4:5', width: 1080, height: 1350 },
  { id: '21:9', name: 'Cinema 21:9', width: 2560, height: 1080 },
  { id: '4:3', name: 'Classic 4:3', width: 1440, height: 1080 },
  { id: 'custom', name: 'Custom', width: 1920, height: 1080 },
] as const satisfies readonly ProjectFormat[];

export type ProjectFormatId = (typeof PROJECT_FORMATS)[number]['id'];

export interface NewProjectOptions {
  readonly id?: string;
  readonly presetId?: string;
  readonly width?: number;
  readonly height?: number;
  readonly fps?: Rational;
}

export function createProject(
  name: string,
  options: NewProjectOptions = {},
  env: EngineEnv = systemEnv,
  presets: PresetLookup = () => undefined,
): Project {
  const presetId = options.presetId ?? 'youtube-1080';
  const preset = presets(presetId);
  const presetSized = preset !== undefined && preset.width > 0 && preset.height > 0;
  const now = isoTime(env.now());
  return {
    version: PROJECT_VERSION,
    id: options.id ?? env.newId('project'),
    name,
    created: now,
    modified: now,
    settings: {
      width: options.width ?? (presetSized ? preset.width : 1920),
      height: options.height ?? (presetSized ? preset.height : 1080),
      fps: options.fps ?? preset?.fps ?? { num: 30, den: 1 },
      sampleRate: 48000,
      background: '#000000',
      presetId,
    },
    assets: [],
    tracks: [createTrack('video', 'Main', true, env), createTrack('audio', 'Audio 1', false, env)],
    markers: [],
    captions: [],
  };
}

export function createTrack(kind: TrackKind, name: string, main = false, env: EngineEnv = systemEnv): Track {
  return { id: env.newId('track'), kind, name, main, muted: false, locked: false, hidden: false, gainDb: 0, clips: [] };
}

export type NewClipFields = Partial<Clip> & Pick<Clip, 'start' | 'duration'> & { readonly out?: number };

export function createClip(fields: NewClipFields, env: EngineEnv = systemEnv): Clip {
  return {
    id: env.newId('clip'),
    name: '',
    in: 0,
    out: fields.duration,
    speed: 1,
    reverse: false,
    keepPitch: true,
    volume: 1,
    fadeIn: 0,
    fadeOut: 0,
    pan: 0,
    audioDetached: false,
    transform: DEFAULT_TRANSFORM,
    colourAdjust: DEFAULT_COLOUR_ADJUST,
    keyframes: {},
    ...fields,
  };
}

export function findMainTrack(project: Project): Track | undefined {
  return project.tracks.find((t) => t.main && t.kind === 'video');
}

export function mainTrack(project: Project): Track {
  const main = findMainTrack(project);
  if (!main) throw new ProjectError('This project has no main track.');
  return main;
}

export interface ClipPlace {
  readonly track: Track;
  readonly clip: Clip;
  readonly index: number;
}

export function findClip(project: Project, clipId: string): ClipPlace | undefined {
  for (const track of project.tracks) {
    const index = track.clips.findIndex((c) => c.id === clipId);
    if (index >= 0) return { track, clip: track.clips[index]!, index };
  }
  return undefined;
}

export function findAsset(project: Project, assetId: string | undefined): Asset | undefined {
  return assetId === undefined ? undefined : project.assets.find((a) => a.id === assetId);
}

/** Every clip on a shown track that covers the time, in track order. */
export function clipsAt(project: Project, t: number): { readonly track: Track; readonly clip: Clip }[] {
  const found: { track: Track; clip: Clip }[] = [];
  for (const track of project.tracks) {
    if (track.hidden) continue;
    for (const clip of track.clips) if (clip.start <= t && t < clip.start + clip.duration) found.push({ track, clip });
  }
  return found;
}

export function projectDuration(project: Project): number {
  let end = 0;
  for (const track of project.tracks) for (const clip of track.clips) end = Math.max(end, clip.start + clip.duration);
  return end;
}

export function clipEnd(clip: Clip): number {
  return clip.start + clip.duration;
}

export function isEmptyClip(clip: Clip): boolean {
  return (
    clip.assetId === undefined &&
    clip.text === undefined &&
    clip.colour === undefined &&
    clip.shape === undefined &&
    clip.sticker === undefined &&
    clip.adjustment === undefined
  );
}

export function isGraphic(clip: Clip): boolean {
  return clip.text !== undefined || clip.shape !== undefined || clip.sticker !== undefined;
}

/** True when the clip plays a stretch of media: its asset exists, is not a picture, and it is not a freeze frame. */
export function hasMediaTime(clip: Clip, asset: Asset | undefined): asset is Asset {
  return asset !== undefined && asset.kind !== 'image' && clip.freeze !== true;
}

/** The media second a clip shows at timeline time t. */
export function mediaTimeAt(clip: Clip, t: number): number {
  const m = mediaTimeAround(clip, clip.start + Math.min(clip.duration, Math.max(0, t - clip.start)));
  return Math.min(clip.out, Math.max(clip.in, m));
}

/**
 * The media second a clip shows at timeline time t when the file runs on past the clip's ends, as
 * under a transition on the main track, where the export reads the media before `in` and after
 * `out` (the clip's handles). Not held to the clip: the caller holds it to the file.
 */
export function mediaTimeAround(clip: Clip, t: number): number {
  if (clip.freeze) return clip.in;
  const d = (t - clip.start) * clip.speed;
  return clip.reverse ? clip.out - d : clip.in + d;
}

export interface SettingsChange {
  readonly width: number;
  readonly height: number;
  readonly presetId: string;
  readonly fps?: Rational;
}

/** New size, preset and optionally rate; with a new rate every clip lands on the new frame grid. */
export function changeSettings(project: Project, change: SettingsChange, env: EngineEnv = systemEnv): Project {
  const fps = change.fps ?? project.settings.fps;
  const settings = {
    ...project.settings,
    width: Math.max(2, finiteOr(change.width, project.settings.width)),
    height: Math.max(2, finiteOr(change.height, project.settings.height)),
    presetId: change.presetId,
    fps,
  };
  let tracks = project.tracks;
  if (change.fps) {
    const frame = frameLength(fps);
    tracks = project.tracks.map((track) => {
      // Ends are snapped, not lengths, so clips that touched before still touch; a clip that the
      // one-frame minimum pushes over its successor moves that one along instead of overlapping it.
      let end = -Infinity;
      const clips = track.clips.map((clip) => {
        const start = Math.max(snap(clip.start, fps), end);
        end = Math.max(start + frame, snap(clip.start + clip.duration, fps));
        const duration = end - start;
        return start === clip.start && duration === clip.duration ? clip : { ...clip, start, duration };
      });
      return clips.every((c, i) => c === track.clips[i]) ? track : { ...track, clips };
    });
  }
  return { ...project, settings, tracks, modified: isoTime(env.now()) };
}

function finiteOr(n: number, fallback: number): number {
  return Number.isFinite(n) ? n : fallback;
}

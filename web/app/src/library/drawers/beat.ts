// Beat sync: which clip is the music, its beats found from the decoded sound, cutting the main
// track on them, and beat markers. Nothing here draws; the drawer reads these.
import { analysis, changeAsset, cutToBeat, deleteMarker, addMarker, changeMarker, findAsset, mainTrack, EditError, type Asset, type Clip, type EngineEnv, type Project } from '@mirvane/engine';
import type { Backend } from '../../backend/facade';
import type { TaskList } from '../../fonts/tasks';

/** An asset whose sound can be heard: music and videos that carry sound. */
const hasSound = (asset: Asset | undefined): asset is Asset => asset !== undefined && (asset.kind === 'audio' || (asset.kind === 'video' && asset.hasAudio));

/** The selected clip with sound, else the first clip anywhere whose asset is music. */
export function musicClip(project: Project, selection: readonly string[]): { readonly clip: Clip; readonly asset: Asset } | null {
  const clips = project.tracks.flatMap((t) => t.clips);
  for (const id of selection) {
    const clip = clips.find((c) => c.id === id);
    const asset = clip ? findAsset(project, clip.assetId) : undefined;
    if (clip && hasSound(asset)) return { clip, asset };
  }
  for (const clip of clips) {
    const asset = findAsset(project, clip.assetId);
    if (asset?.kind === 'audio') return { clip, asset };
  }
  return null;
}

/** The strip's bars: one every max(1, floor(n / 120)) peaks, each 12 + sqrt(peak) x 88 percent high. */
export function peakBars(peaks: readonly number[]): number[] {
  const every = Math.max(1, Math.floor(peaks.length / 120));
  const bars: number[] = [];
  for (let i = 0; i < peaks.length; i += every) {
    // A peak read from a broken file may be anything; such a bar is drawn as silence.
    const peak = peaks[i];
    const level = typeof peak === 'number' && Number.isFinite(peak) ? Math.max(0, Math.min(1, peak)) : 0;
    bars.push(12 + Math.sqrt(level) * 88);
  }
  return bars;
}

export type BeatStep = 1 | 2 | 4;
export const BEAT_STEPS = [
  { value: 1, label: 'Every beat' },
  { value: 2, label: 'Every 2 beats' },
  { value: 4, label: 'Every bar' },
] as const satisfies readonly { value: BeatStep; label: string }[];

/** Where the clip plays each of its asset's downbeats on the timeline. */
export function clipDownbeats(clip: Clip, asset: Asset): number[] {
  const out: number[] = [];
  for (const beat of asset.beats?.downbeats ?? []) {
    if (beat < clip.in - 1e-6 || beat > clip.out + 1e-6) continue;
    const t = clip.reverse ? clip.start + (clip.out - beat) / clip.speed : clip.start + (beat - clip.in) / clip.speed;
    if (t >= clip.start - 1e-6 && t <= clip.start + clip.duration + 1e-6) out.push(t);
  }
  return out.sort((a, b) => a - b);
}

export const BEAT_MARKER = 'Beat';

/**
 * Puts one gold "Beat" marker on each downbeat of the clip, after taking away every marker of that
 * name, so that doing it twice leaves one set. Each marker's id tells its place and time.
 */
export function beatMarkers(project: Project, clip: Clip, asset: Asset, env: EngineEnv): { readonly project: Project; readonly count: number } | EditError {
  let p: Project | EditError = project;
  for (const m of project.markers) {
    if (m.name !== BEAT_MARKER) continue;
    p = deleteMarker(p, { markerId: m.id }, env);
    if (p instanceof EditError) return p;
  }
  const times = clipDownbeats(clip, asset);
  for (const [index, time] of times.entries()) {
    const id = `beat-${index}-${Math.round(time * 1000)}`;
    // The engine names new markers through its environment; this one is named for its beat.
    p = addMarker(p, { time, name: BEAT_MARKER }, { ...env, newId: () => id });
    if (p instanceof EditError) return p;
    p = changeMarker(p, { markerId: id, fields: { colour: 'gold' } }, env);
    if (p instanceof EditError) return p;
  }
  return { project: p, count: times.length };
}

/** Cuts the main track's clips on the music's beats; answers the new project or why it could not. */
export function cutOnBeat(project: Project, musicClipId: string, every: BeatStep, env: EngineEnv): Project | EditError {
  return cutToBeat(project, { musicClipId, every }, env);
}

export const clipCountText = (n: number) => `${n}${n === 1 ? ' clip' : ' clips'} now change on the beat.`;
export const mainTrackCount = (project: Project) => mainTrack(project).clips.length;

export const ANALYSIS_RATE = 22050;

export interface Analysis {
  readonly beats: NonNullable<Asset['beats']>;
  readonly loudness?: number;
}

/**
 * Listens to an asset: its sound decoded as mono at 22,050 Hz, the beat and then the loudness
 * found in the page, with the work shown in the task list.
 */
export async function analyseAsset(asset: Asset, backend: Pick<Backend, 'decodePcm'>, tasks: Pick<TaskList, 'start' | 'update' | 'finish'> | undefined): Promise<Analysis> {
  if (!hasSound(asset)) throw new Error('This media has no sound.');
  const task = tasks?.start({ kind: 'analysis', label: `Listening to ${asset.name}`, detail: 'Finding the beat', fraction: 0 });
  try {
    const samples = await backend.decodePcm(asset.path, ANALYSIS_RATE, { channels: 1 });
    const beats = analysis.findBeats(samples, ANALYSIS_RATE);
    if (task !== undefined) tasks?.update(task, { fraction: 0.7, detail: 'Measuring loudness' });
    const loudness = analysis.measureLoudness(samples, ANALYSIS_RATE);
    if (task !== undefined) tasks?.finish(task, 'done', { detail: `${Math.round(beats.bpm)} beats a minute` });
    return loudness !== undefined && Number.isFinite(loudness) ? { beats, loudness } : { beats };
  } catch (error) {
    if (task !== undefined) tasks?.finish(task, 'failed', { error: error instanceof Error ? error.message : String(error) });
    throw error;
  }
}

/** Stores what was found on the asset, as one step. */
export function storeAnalysis(project: Project, assetId: string, found: Analysis, env: EngineEnv): Project | EditError {
  return changeAsset(project, { assetId, fields: found.loudness === undefined ? { beats: found.beats } : { beats: found.beats, loudness: found.loudness } }, env);
}

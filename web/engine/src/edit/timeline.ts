// Keyframe edits, snapping points, beats on the timeline and cutting clips to the beat.
import { systemEnv, type EngineEnv } from '../ids';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { findAsset, hasMediaTime, isEmptyClip } from '../project/model';
import type { Clip, Ease, Project } from '../project/types';
import { numberArg } from './checks';
import { EPS, EditContext, type MClip } from './context';
import { addKey, removeKey } from './keyframes';

export function addKeyframe(
  project: Project,
  params: { readonly clipId: string; readonly param: string; readonly time: number; readonly value: number; readonly ease?: Ease },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const place = ctx.clip(params.clipId);
    place.track.clips[place.index] = addKey(place.clip, params.param, params.time, params.value, params.ease ?? 'easeInOut', ctx.fps) as MClip;
    return ctx.commit();
  });
}

export function removeKeyframe(
  project: Project,
  params: { readonly clipId: string; readonly param: string; readonly time: number },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const place = ctx.clip(params.clipId);
    place.track.clips[place.index] = removeKey(place.clip, params.param, params.time, ctx.fps) as MClip;
    return ctx.commit();
  });
}

export interface TimelineBeat {
  readonly t: number;
  readonly downbeat: boolean;
}

function clipBeats(project: Project, clip: Clip): TimelineBeat[] {
  const asset = findAsset(project, clip.assetId);
  if (!hasMediaTime(clip, asset) || !asset.beats) return [];
  const down = new Set(asset.beats.downbeats.map((d) => Math.round(d * 1000)));
  const out: TimelineBeat[] = [];
  for (const beat of asset.beats.beats) {
    if (beat < clip.in - EPS || beat > clip.out + EPS) continue;
    const t = clip.reverse ? clip.start + (clip.out - beat) / clip.speed : clip.start + (beat - clip.in) / clip.speed;
    if (t < clip.start - EPS || t > clip.start + clip.duration + EPS) continue;
    out.push({ t, downbeat: down.has(Math.round(beat * 1000)) });
  }
  return out.sort((a, b) => a.t - b.t);
}

export function beatsOnTimeline(project: Project): TimelineBeat[] {
  const all: TimelineBeat[] = [];
  for (const track of project.tracks) for (const clip of track.clips) all.push(...clipBeats(project, clip));
  return all.sort((a, b) => a.t - b.t);
}

export function snappingPoints(project: Project, excludeIds: ReadonlySet<string> = new Set(), playhead?: number): number[] {
  const points: number[] = [0];
  for (const track of project.tracks) {
    for (const clip of track.clips) {
      if (excludeIds.has(clip.id)) continue;
      points.push(clip.start, clip.start + clip.duration);
    }
  }
  for (const m of project.markers) points.push(m.t);
  for (const b of beatsOnTimeline(project)) points.push(b.t);
  if (playhead !== undefined) points.push(playhead);
  const rounded = points.map((p) => Math.round(p * 1e6) / 1e6);
  return [...new Set(rounded)].sort((a, b) => a - b);
}

export function snapToPoints(t: number, points: readonly number[], tolerance: number): { readonly t: number; readonly snapped: boolean } {
  let best: number | undefined;
  for (const p of points) if (Math.abs(p - t) <= tolerance && (best === undefined || Math.abs(p - t) < Math.abs(best - t))) best = p;
  return best === undefined ? { t, snapped: false } : { t: best, snapped: true };
}

export interface CutToBeatParams {
  readonly musicClipId: string;
  readonly every?: number;
  readonly downbeatsOnly?: boolean;
  readonly clipIds?: readonly string[];
}

export function cutToBeat(project: Project, params: CutToBeatParams, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const music = ctx.clip(params.musicClipId).clip;
    const musicAsset = ctx.asset(music.assetId);
    if (!musicAsset?.beats || musicAsset.beats.beats.length < 2) refuse('Find the beats in this music first.');
    const every = Math.max(1, Math.round(params.every === undefined ? 1 : numberArg(params.every)));
    const found = clipBeats(project, music).filter((b) => !params.downbeatsOnly || b.downbeat);
    const times = [...new Set(found.filter((_, i) => i % every === 0).map((b) => ctx.snap(b.t)))].filter((t) => t > EPS).sort((a, b) => a - b);
    if (times.length === 0) refuse('There are no beats where the music plays.');
    const gaps = times.slice(1).map((t, i) => t - times[i]!).sort((a, b) => a - b);
    const median = gaps.length === 0 ? 0 : gaps.length % 2 === 1 ? gaps[(gaps.length - 1) / 2]! : (gaps[gaps.length / 2 - 1]! + gaps[gaps.length / 2]!) / 2;
    const half = median / 2;

    const main = ctx.mainTrack();
    let placing: MClip[];
    if (params.clipIds !== undefined && params.clipIds.length > 0) {
      placing = [...new Set(params.clipIds)].map((id) => {
        const { clip } = ctx.clip(id);
        const asset = ctx.asset(clip.assetId);
        const visible = clip.text !== undefined || clip.colour !== undefined || clip.shape !== undefined || clip.sticker !== undefined || (asset !== undefined && asset.kind !== 'audio');
        if (!visible || clip.adjustment) refuse('Only clips you can see can be cut to the beat.');
        return clip;
      });
      for (const clip of placing) {
        const place = ctx.find(clip.id)!;
        place.track.clips.splice(place.index, 1);
        delete clip.linkedTo;
        ctx.anchors.delete(clip.id);
        ctx.links.delete(clip.id);
      }
    } else {
      placing = main.clips.filter((c) => !isEmptyClip(c)).map((c) => ctx.copyOf(c));
      main.clips = [];
    }

    let cursor = 0;
    let bi = 0;
    for (const clip of placing) {
      while (bi < times.length && times[bi]! <= cursor + Math.max(ctx.frame / 2, half - EPS)) bi++;
      let length = bi < times.length ? times[bi]! - cursor : clip.duration;
      const asset = ctx.asset(clip.assetId);
      if (ctx.hasMediaTime(clip) && asset) {
        const limit = ctx.floorFrames(asset.duration / clip.speed);
        if (length > limit + EPS) {
          let fallback: number | undefined;
          for (const t of times) if (t - cursor <= limit + EPS && t - cursor > ctx.frame + EPS) fallback = t - cursor;
          length = fallback ?? limit;
        }
        clip.in = Math.max(0, Math.min(clip.in, asset.duration - length * clip.speed));
        clip.out = clip.in + length * clip.speed;
      }
      clip.duration = Math.max(ctx.frame, ctx.snap(length));
      if (!ctx.hasMediaTime(clip)) ctx.repair(clip);
      else clip.out = clip.in + clip.duration * clip.speed;
      clip.start = cursor;
      cursor += clip.duration;
    }
    main.clips = [...placing, ...main.clips.filter((c) => !isEmptyClip(c))];
    return ctx.commit();
  });
}

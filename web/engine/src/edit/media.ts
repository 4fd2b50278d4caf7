// Putting media on the timeline: appending, inserting, overwriting and adding on a free track.
import { systemEnv, type EngineEnv } from '../ids';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { DEFAULT_COLOUR_ADJUST, DEFAULT_TRANSFORM } from '../project/defaults';
import type { Asset, Project, TrackKind } from '../project/types';
import { NOT_USABLE, lengthArg, timeArg, trackKindArg } from './checks';
import { EPS, EditContext, trackEnd, unlocked, type MClip, type MTrack } from './context';

export interface RangeOptions {
  /** First media second used. */
  readonly in?: number;
  /** Last media second used. */
  readonly out?: number;
  /** How long a picture lasts, in seconds. */
  readonly still?: number;
  /** The new clip's id, when the caller chose it. */
  readonly id?: string;
}

export function clipFromAsset(ctx: EditContext, asset: Asset, start: number, options: RangeOptions = {}): MClip {
  const frame = ctx.frame;
  const still = lengthArg(options.still, 0);
  if (options.id !== undefined && typeof options.id !== 'string') refuse(NOT_USABLE);
  if (options.id !== undefined && ctx.peek(options.id)) refuse('That clip is already on the timeline.');
  const base = {
    id: options.id ?? ctx.newId('clip'),
    name: asset.name,
    start,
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
    assetId: asset.id,
  };
  if (asset.kind === 'image') {
    const duration = Math.max(frame, ctx.snap(still > 0 ? still : 5));
    return { ...base, duration, in: 0, out: duration };
  }
  if (asset.duration < frame - EPS) refuse('This media has no length. Try adding it again.');
  const inPoint = options.in ?? 0;
  const outPoint = options.out ?? asset.duration;
  if (!Number.isFinite(inPoint) || !Number.isFinite(outPoint) || inPoint < 0 || outPoint > asset.duration + EPS || outPoint - inPoint < frame - EPS) {
    refuse('Pick a range inside the media.');
  }
  let duration = Math.max(frame, ctx.snap(outPoint - inPoint));
  if (inPoint + duration > asset.duration + EPS) duration = Math.max(frame, duration - frame);
  return { ...base, duration, in: inPoint, out: inPoint + duration };
}

function assetOf(ctx: EditContext, project: Project, assetId: string): Asset {
  const asset = project.assets.find((a) => a.id === assetId);
  if (!asset) refuse('That media is not in the project.');
  void ctx;
  return asset;
}

function fits(asset: Asset, track: MTrack): boolean {
  if (asset.kind === 'audio') return track.kind === 'audio';
  if (asset.kind === 'image') return track.kind !== 'audio';
  return true;
}

export function appendMedia(project: Project, params: { readonly assetId: string } & RangeOptions, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const asset = assetOf(ctx, project, params.assetId);
    if (asset.kind === 'audio') refuse('Sound goes on an audio track.');
    const main = ctx.mainTrack();
    unlocked(main);
    ctx.normaliseMain();
    main.clips.push(clipFromAsset(ctx, asset, trackEnd(main), params));
    return ctx.commit();
  });
}

export function insertMedia(
  project: Project,
  params: { readonly assetId: string; readonly time: number; readonly trackId?: string } & RangeOptions,
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const asset = assetOf(ctx, project, params.assetId);
    const track = params.trackId === undefined ? ctx.mainTrack() : ctx.track(params.trackId);
    unlocked(track);
    if (!fits(asset, track)) refuse(`That clip cannot go on ${track.name}.`);
    const t = Math.max(0, ctx.snap(timeArg(params.time)));
    if (ctx.isMain(track)) {
      const index = ctx.insertPoint(t);
      const at = index > 0 ? track.clips[index - 1]!.start + track.clips[index - 1]!.duration : 0;
      track.clips.splice(index, 0, clipFromAsset(ctx, asset, at, params));
    } else {
      ctx.place(track, clipFromAsset(ctx, asset, t, params));
    }
    return ctx.commit();
  });
}

export function overwriteMedia(
  project: Project,
  params: { readonly assetId: string; readonly trackId: string; readonly time: number } & RangeOptions,
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const asset = assetOf(ctx, project, params.assetId);
    const track = ctx.track(params.trackId);
    unlocked(track);
    if (!fits(asset, track)) refuse(`That clip cannot go on ${track.name}.`);
    ctx.place(track, clipFromAsset(ctx, asset, Math.max(0, ctx.snap(timeArg(params.time))), params));
    return ctx.commit();
  });
}

export function addMediaToFreeTrack(
  project: Project,
  params: { readonly assetId: string; readonly kind?: 'video' | 'audio'; readonly time: number } & RangeOptions,
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const asset = assetOf(ctx, project, params.assetId);
    const kind: TrackKind = params.kind === undefined ? (asset.kind === 'audio' ? 'audio' : 'video') : trackKindArg(params.kind);
    if (kind === 'text') refuse('That clip cannot go on a text track.');
    if (kind === 'video' && asset.kind === 'audio') refuse('Sound goes on an audio track.');
    if (kind === 'audio' && asset.kind === 'image') refuse('A picture has no sound.');
    if (kind === 'audio' && !asset.hasAudio) refuse('This clip has no sound.');
    const clip = clipFromAsset(ctx, asset, Math.max(0, ctx.snap(timeArg(params.time))), params);
    const track = ctx.freeTrack(kind, clip.start, clip.start + clip.duration);
    track.clips.push(clip);
    return ctx.commit();
  });
}

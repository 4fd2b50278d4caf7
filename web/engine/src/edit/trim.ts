// Cutting and trimming: cut at the playhead, trims of either edge, roll, slip, slide.
import { systemEnv, type EngineEnv } from '../ids';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import type { Project } from '../project/types';
import { timeArg } from './checks';
import { EPS, EditContext, type MClip, type MTrack } from './context';

export function cut(project: Project, params: { readonly time: number; readonly clipIds?: readonly string[] }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const time = timeArg(params.time);
    const ctx = new EditContext(project, env);
    const t = ctx.snap(time);
    const named = params.clipIds !== undefined && params.clipIds.length > 0;
    const candidates: MClip[] = [];
    if (named) {
      for (const id of new Set(params.clipIds)) candidates.push(ctx.clip(id).clip);
    } else {
      for (const track of ctx.tracks) if (!track.locked) candidates.push(...track.clips);
    }
    const qualifies = (c: MClip) => t - c.start >= ctx.frame - EPS && c.start + c.duration - t >= ctx.frame - EPS;
    const chosen = candidates.filter(qualifies);
    if (chosen.length === 0) refuse(named ? 'Move the playhead onto the clip to cut it.' : 'There is nothing to cut here.');
    const chosenIds = new Set(chosen.map((c) => c.id));
    for (const c of chosen) {
      // A detached sound whose picture is cut too is split through its link, so it is not split twice.
      if (c.linkedTo !== undefined && chosenIds.has(c.linkedTo)) continue;
      const place = ctx.find(c.id);
      if (place && qualifies(place.clip)) ctx.split(place.track, place.index, t - place.clip.start);
    }
    return ctx.commit();
  });
}

function neighbours(track: MTrack, index: number): { prev?: MClip; next?: MClip } {
  const out: { prev?: MClip; next?: MClip } = {};
  const prev = track.clips[index - 1];
  const next = track.clips[index + 1];
  if (prev) out.prev = prev;
  if (next) out.next = next;
  return out;
}

function shiftLater(ctx: EditContext, track: MTrack, after: number, by: number, except: MClip): void {
  track.clips.forEach((c, i) => {
    if (c !== except && c.start >= after - EPS) {
      const w = ctx.ownAt(track, i);
      w.start = Math.max(0, w.start + by);
    }
  });
}

function trimStartIn(ctx: EditContext, clipId: string, time: number, ripple: boolean): void {
  const { track, clip, index } = ctx.clip(clipId);
  const main = ctx.isMain(track);
  let d = ctx.snap(time) - clip.start;
  d = Math.max(d, -ctx.floorFrames(ctx.mediaBefore(clip)));
  if (!main) {
    const { prev } = neighbours(track, index);
    d = Math.max(d, (prev ? prev.start + prev.duration : 0) - clip.start);
  }
  d = Math.min(d, clip.duration - ctx.frame);
  if (Math.abs(d) < EPS) return;
  const oldEnd = clip.start + clip.duration;
  ctx.trimHead(clip, d);
  if (main) return;
  if (ripple) {
    clip.start -= d;
    shiftLater(ctx, track, oldEnd, -d, clip);
  } else {
    ctx.inPlace.add(clip.id);
  }
}

function trimEndIn(ctx: EditContext, clipId: string, time: number, ripple: boolean): void {
  const { track, clip, index } = ctx.clip(clipId);
  const main = ctx.isMain(track);
  let n = ctx.snap(time) - clip.start;
  n = Math.min(n, clip.duration + ctx.floorFrames(ctx.mediaAfter(clip)));
  if (!main && !ripple) {
    const { next } = neighbours(track, index);
    if (next) n = Math.min(n, next.start - clip.start);
  }
  n = Math.max(n, ctx.frame);
  if (Math.abs(n - clip.duration) < EPS) return;
  const oldEnd = clip.start + clip.duration;
  const change = n - clip.duration;
  ctx.trimTail(clip, n);
  if (!main && ripple) shiftLater(ctx, track, oldEnd, change, clip);
}

export function trimStart(project: Project, params: { readonly clipId: string; readonly time: number; readonly ripple?: boolean }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const time = timeArg(params.time);
    const ctx = new EditContext(project, env);
    trimStartIn(ctx, params.clipId, time, params.ripple === true);
    return ctx.commit();
  });
}

export function trimEnd(project: Project, params: { readonly clipId: string; readonly time: number; readonly ripple?: boolean }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const time = timeArg(params.time);
    const ctx = new EditContext(project, env);
    trimEndIn(ctx, params.clipId, time, params.ripple === true);
    return ctx.commit();
  });
}

export function roll(project: Project, params: { readonly leftId: string; readonly rightId: string; readonly time: number }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const time = timeArg(params.time);
    const ctx = new EditContext(project, env);
    const left = ctx.clip(params.leftId);
    const right = ctx.clip(params.rightId);
    if (left.track !== right.track || Math.abs(left.clip.start + left.clip.duration - right.clip.start) > EPS) {
      refuse('Those clips are not side by side.');
    }
    const l = left.clip;
    const r = right.clip;
    const edge = r.start;
    let t = ctx.snap(time);
    t = Math.min(t, edge + ctx.floorFrames(ctx.mediaAfter(l)), r.start + r.duration - ctx.frame);
    t = Math.max(t, edge - ctx.floorFrames(ctx.mediaBefore(r)), l.start + ctx.frame);
    if (Math.abs(t - edge) < EPS) return project;
    ctx.trimTail(l, t - l.start);
    ctx.trimHead(r, t - r.start);
    ctx.inPlace.add(r.id);
    return ctx.commit();
  });
}

export function slip(project: Project, params: { readonly clipId: string; readonly delta: number }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const delta = timeArg(params.delta);
    const ctx = new EditContext(project, env);
    const { clip } = ctx.clip(params.clipId);
    const asset = ctx.asset(clip.assetId);
    if (!asset || !ctx.hasMediaTime(clip)) refuse('Only video and audio clips can slip.');
    let shift = ctx.snap(delta) * clip.speed;
    shift = Math.max(shift, -clip.in);
    shift = Math.min(shift, asset.duration - clip.out);
    if (Math.abs(shift) < EPS) return project;
    clip.in += shift;
    clip.out += shift;
    return ctx.commit();
  });
}

export function slide(project: Project, params: { readonly clipId: string; readonly delta: number }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const delta = timeArg(params.delta);
    const ctx = new EditContext(project, env);
    const { track, clip, index } = ctx.clip(params.clipId);
    const near = neighbours(track, index);
    const touching = (a: MClip, b: MClip) => Math.abs(a.start + a.duration - b.start) <= EPS;
    if (!near.prev || !near.next || !touching(near.prev, clip) || !touching(clip, near.next)) refuse('Slide needs a clip touching each side.');
    const prev = ctx.ownAt(track, index - 1);
    const next = ctx.ownAt(track, index + 1);
    let d = ctx.snap(delta);
    d = Math.min(d, ctx.floorFrames(ctx.mediaAfter(prev)), next.duration - ctx.frame);
    d = Math.max(d, ctx.frame - prev.duration, -ctx.floorFrames(ctx.mediaBefore(next)));
    if (Math.abs(d) < EPS) return project;
    ctx.trimTail(prev, prev.duration + d);
    clip.start += d;
    ctx.trimHead(next, d);
    ctx.inPlace.add(next.id);
    return ctx.commit();
  });
}

export function trimToPlayhead(
  project: Project,
  params: { readonly time: number; readonly side: 'start' | 'end'; readonly clipId?: string },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const time = timeArg(params.time);
    const ctx = new EditContext(project, env);
    let id = params.clipId;
    if (id === undefined) {
      let fallback: string | undefined;
      for (const track of ctx.tracks) {
        if (track.locked) continue;
        for (const c of track.clips) {
          if (!(c.start <= time && time < c.start + c.duration)) continue;
          if (track.kind !== 'audio') {
            id ??= c.id;
          } else {
            fallback ??= c.id;
          }
        }
      }
      id ??= fallback;
    }
    if (id === undefined) refuse('There is nothing to trim here.');
    if (params.side === 'start') trimStartIn(ctx, id, time, false);
    else trimEndIn(ctx, id, time, false);
    return ctx.commit();
  });
}

// Moving, deleting, duplicating clips and closing gaps.
import { systemEnv, type EngineEnv } from '../ids';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { isEmptyClip } from '../project/model';
import type { Project } from '../project/types';
import { timeArg } from './checks';
import { EPS, EditContext, unlocked, type MClip, type MTrack } from './context';

/** Clips that follow another clip of the set through an anchor or a link, at any depth, are left out. */
function roots(ctx: EditContext, ids: ReadonlySet<string>): Set<string> {
  const leader = (id: string) => ctx.links.get(id)?.target ?? ctx.anchors.get(id)?.target;
  const out = new Set<string>();
  for (const id of ids) {
    let follows = false;
    const seen = new Set<string>([id]);
    for (let up = leader(id); up !== undefined && !seen.has(up); up = leader(up)) {
      seen.add(up);
      if (ids.has(up)) {
        follows = true;
        break;
      }
    }
    if (!follows) out.add(id);
  }
  return out;
}

/** Every clip anchored or linked to one of the ids, at any depth (the ids themselves left out). */
function dependants(ctx: EditContext, ids: ReadonlySet<string>): Set<string> {
  const found = new Set<string>();
  let grew = true;
  while (grew) {
    grew = false;
    for (const table of [ctx.anchors, ctx.links]) {
      for (const [id, f] of table) {
        if ((ids.has(f.target) || found.has(f.target)) && !ids.has(id) && !found.has(id)) {
          found.add(id);
          grew = true;
        }
      }
    }
  }
  return found;
}

function take(ctx: EditContext, id: string): { track: MTrack; clip: MClip } {
  const place = ctx.find(id)!;
  place.track.clips.splice(place.index, 1);
  return { track: place.track, clip: place.clip };
}

/**
 * Where on the main track a block of clips goes: the index among the other main clips whose place
 * (those before it packed end to end from 0) starts nearest the block's own start; on a tie the
 * block's own place (`home`) when it is one of them, else the earlier. The block is drawn at its
 * start while it is dragged, so this is the slot it overlaps most: a block's middle, by contrast,
 * can never come before a shorter first clip's middle when the block starts at 0.
 */
export function mainSlot(others: readonly { readonly duration: number }[], blockStart: number, home = -1): number {
  let best = 0;
  let bestGap = Math.abs(blockStart);
  let at = 0;
  others.forEach((c, i) => {
    at += c.duration;
    const gap = Math.abs(blockStart - at);
    if (gap < bestGap - EPS || (i + 1 === home && gap < bestGap + EPS)) {
      best = i + 1;
      bestGap = gap;
    }
  });
  return best;
}

interface MovePlan {
  readonly ctx: EditContext;
  readonly places: readonly ReturnType<EditContext['clip']>[];
  readonly chosen: readonly ReturnType<EditContext['clip']>[];
  readonly target: MTrack | undefined;
  /** The time the chosen clips move by: snapped to frames and held so that none starts before 0. */
  readonly d: number;
}

function planMove(project: Project, params: { readonly clipIds: readonly string[]; readonly delta: number; readonly trackId?: string }, env: EngineEnv): MovePlan {
  const delta = timeArg(params.delta);
  const ctx = new EditContext(project, env);
  const ids = [...new Set(params.clipIds)];
  const places = ids.map((id) => ctx.clip(id));
  const target = params.trackId === undefined ? undefined : ctx.track(params.trackId);
  const moving = roots(ctx, new Set(ids));
  const chosen = places.filter((p) => moving.has(p.clip.id));
  const d = chosen.length === 0 ? 0 : Math.max(ctx.snap(delta), -Math.min(...chosen.map((p) => p.clip.start)));
  return { ctx, places, chosen, target, d };
}

/**
 * The time a move of these clips by `delta` shifts them by, as the move itself works it out; a
 * drag draws the lifted clips by it, so that they are drawn where the move places them.
 */
export function moveShift(
  project: Project,
  params: { readonly clipIds: readonly string[]; readonly delta: number },
  env: EngineEnv = systemEnv,
): number {
  try {
    return planMove(project, params, env).d;
  } catch {
    return params.delta;
  }
}

export function move(
  project: Project,
  params: { readonly clipIds: readonly string[]; readonly delta: number; readonly trackId?: string },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const { ctx, places, chosen, target, d } = planMove(project, params, env);
    if (target) {
      unlocked(target);
      for (const p of places) if (p.track.kind !== target.kind) refuse(`That clip cannot go on ${target.name}.`);
    }
    if (chosen.length === 0) return project;
    const main = ctx.mainTrack();
    const toMain = chosen.filter((p) => (target ? ctx.isMain(target) : ctx.isMain(p.track)));
    const others = chosen.filter((p) => !toMain.includes(p));
    if (toMain.length > 0) unlocked(main);
    if (d === 0 && !target) return project;

    for (const p of chosen) {
      ctx.anchors.delete(p.clip.id);
      ctx.links.delete(p.clip.id);
    }

    if (toMain.length > 0) {
      const block = toMain.map((p) => p.clip).sort((a, b) => a.start - b.start);
      const home = main.clips.indexOf(block[0]!);
      for (const c of block) take(ctx, c.id);
      main.clips.splice(mainSlot(main.clips, block[0]!.start + d, home), 0, ...block);
    }
    for (const p of others) {
      const { track, clip } = take(ctx, p.clip.id);
      clip.start = ctx.snap(clip.start + d);
      const dest = ctx.freeTrack(track.kind, clip.start, clip.start + clip.duration, target?.id ?? track.id);
      dest.clips.push(clip);
      dest.clips.sort((a, b) => a.start - b.start);
    }
    return ctx.commit();
  });
}

export function deleteClips(
  project: Project,
  params: { readonly clipIds: readonly string[]; readonly ripple?: boolean },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const ids = new Set(params.clipIds);
    const named = [...ids].map((id) => ctx.clip(id));
    const all = new Set([...ids, ...dependants(ctx, ids)]);
    const removed: { track: MTrack; clip: MClip }[] = [];
    for (const id of all) {
      const place = ctx.find(id);
      if (place && !place.track.locked) removed.push(take(ctx, id));
    }
    if (params.ripple) {
      const gaps = named.filter((p) => !ctx.isMain(p.track)).sort((a, b) => b.clip.start - a.clip.start);
      for (const { track, clip } of gaps) {
        const end = clip.start + clip.duration;
        track.clips.forEach((c, i) => {
          if (c.start >= end - EPS) {
            const w = ctx.ownAt(track, i);
            w.start = Math.max(0, w.start - clip.duration);
          }
        });
      }
    }
    void removed;
    return ctx.commit();
  });
}

export function duplicate(project: Project, params: { readonly clipIds: readonly string[] }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const ids = [...new Set(params.clipIds)];
    const places = ids.map((id) => ctx.clip(id));
    const rootIds = roots(ctx, new Set(ids));
    const rootPlaces = places.filter((p) => rootIds.has(p.clip.id));
    const copies = new Map<string, string>();
    const shiftOf = new Map<string, number>();
    const main = ctx.mainTrack();

    const mainRoots = rootPlaces.filter((p) => ctx.isMain(p.track)).sort((a, b) => a.index - b.index);
    const otherRoots = rootPlaces.filter((p) => !ctx.isMain(p.track));
    const planned: { original: MClip; copy: MClip; track: MTrack }[] = [];

    if (mainRoots.length > 0) {
      unlocked(main);
      const last = mainRoots[mainRoots.length - 1]!;
      let at = last.clip.start + last.clip.duration;
      let insertAt = main.clips.indexOf(last.clip) + 1;
      for (const p of mainRoots) {
        const copy: MClip = { ...p.clip, id: ctx.newId('clip'), start: at };
        copies.set(p.clip.id, copy.id);
        shiftOf.set(p.clip.id, at - p.clip.start);
        main.clips.splice(insertAt++, 0, copy);
        at += p.clip.duration;
      }
    }
    if (otherRoots.length > 0) {
      const span = Math.max(...otherRoots.map((p) => p.clip.start + p.clip.duration)) - Math.min(...otherRoots.map((p) => p.clip.start));
      for (const p of otherRoots) {
        const copy: MClip = { ...p.clip, id: ctx.newId('clip'), start: p.clip.start + span };
        copies.set(p.clip.id, copy.id);
        shiftOf.set(p.clip.id, span);
        planned.push({ original: p.clip, copy, track: p.track });
      }
    }
    // Dependants follow the shift of the root they hang from.
    const rootOf = (id: string): string | undefined => {
      const seen = new Set<string>();
      for (let cur: string | undefined = id; cur !== undefined && !seen.has(cur); ) {
        if (shiftOf.has(cur)) return cur;
        seen.add(cur);
        cur = ctx.links.get(cur)?.target ?? ctx.anchors.get(cur)?.target;
      }
      return undefined;
    };
    for (const id of dependants(ctx, new Set(shiftOf.keys()))) {
      const place = ctx.find(id);
      const root = rootOf(id);
      if (!place || place.track.locked || root === undefined) continue;
      const shift = shiftOf.get(root)!;
      const copy: MClip = { ...place.clip, id: ctx.newId('clip'), start: Math.max(0, place.clip.start + shift) };
      copies.set(id, copy.id);
      planned.push({ original: place.clip, copy, track: place.track });
    }
    for (const { copy, track } of planned) {
      const dest = ctx.freeTrack(track.kind, copy.start, copy.start + copy.duration, track.id);
      dest.clips.push(copy);
      dest.clips.sort((a, b) => a.start - b.start);
    }
    for (const id of copies.values()) {
      const c = ctx.find(id)!.clip;
      if (c.linkedTo === undefined) continue;
      const mapped = copies.get(c.linkedTo);
      if (mapped !== undefined) c.linkedTo = mapped;
      else delete c.linkedTo;
    }
    return ctx.commit();
  });
}

export function closeGaps(project: Project, params: { readonly trackId: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const track = ctx.track(params.trackId);
    unlocked(track);
    if (ctx.isMain(track)) {
      track.clips = track.clips.filter((c) => !isEmptyClip(c));
    } else if (track.clips.length > 0) {
      let at = track.clips[0]!.start;
      track.clips.forEach((c, i) => {
        if (c.start !== at) ctx.ownAt(track, i).start = at;
        at += c.duration;
      });
    }
    return ctx.commit();
  });
}

// Changing one clip: its fields, speed, direction, freeze frames, detached sound and transitions.
import { systemEnv, type EngineEnv } from '../ids';
import { isHexColour } from '../project/defaults';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { findClip, isEmptyClip, mediaTimeAt } from '../project/model';
import { MAX_TIME, isObj, isSafeToken } from '../project/fields';
import { readClipText, readColourAdjust, readEffects, readGrade, readKeyframes, readParams, readShape, readSticker, readTransform, readTransition } from '../project/read-parts';
import type { Clip, Project, Transition } from '../project/types';
import { NOT_A_NUMBER, NOT_USABLE, OUTSIDE_TIMELINE, PAST_THE_END, lengthArg, timeArg } from './checks';
import { EPS, EditContext, type MClip } from './context';
import { scaleClipKeys } from './keyframes';
import { move } from './arrange';

const NUMERIC = ['start', 'duration', 'in', 'out', 'speed', 'volume', 'fadeIn', 'fadeOut', 'pan'] as const;

/**
 * Fields every clip has. Given as undefined they stay as they are: removed, they would come back
 * from the file with the reader's defaults (or not at all), and the clip would not read back as it was.
 */
const REQUIRED: ReadonlySet<string> = new Set([
  'name',
  'start',
  'duration',
  'in',
  'out',
  'speed',
  'reverse',
  'keepPitch',
  'volume',
  'fadeIn',
  'fadeOut',
  'pan',
  'audioDetached',
  'transform',
  'colourAdjust',
  'keyframes',
]);

export type ClipFields = Partial<Omit<Clip, 'id'>> & { readonly id?: string };

function checkFields(clip: Clip, fields: ClipFields): void {
  for (const key of NUMERIC) {
    if (key in fields && fields[key] !== undefined && !Number.isFinite(fields[key])) refuse(NOT_A_NUMBER);
  }
  const { speed, volume, pan, fadeIn, fadeOut, duration, start } = fields;
  if (start !== undefined && Math.abs(start) > MAX_TIME) refuse(OUTSIDE_TIMELINE);
  if (duration !== undefined && duration > MAX_TIME) refuse(PAST_THE_END);
  if (speed !== undefined && (speed < 0.1 || speed > 16)) refuse('Speed goes from 0.1x to 16x.');
  if (volume !== undefined && (volume < 0 || volume > 4)) refuse('Volume goes from 0 to 4.');
  if (pan !== undefined && (pan < -1 || pan > 1)) refuse('Pan goes from left (-1) to right (1).');
  if ((fadeIn !== undefined && fadeIn < 0) || (fadeOut !== undefined && fadeOut < 0)) refuse('A fade cannot be negative.');
  if (duration !== undefined && duration <= 0) refuse('A clip needs some length.');
  if (fields.in !== undefined && fields.in < 0) refuse('A clip cannot start before its media does.');
  if ('id' in fields && fields.id !== undefined && fields.id !== clip.id) refuse('A clip keeps its id.');
  if ('assetId' in fields && fields.assetId !== clip.assetId) refuse('Use replace media to change what a clip plays.');
  // Colour clips become ffmpeg colour sources: only "#RRGGBB" may get there.
  if (fields.colour !== undefined && !isHexColour(fields.colour)) refuse('Colours look like #38BDF8.');
  if (fields.linkedTo !== undefined && fields.linkedTo === clip.id) refuse('A clip cannot move with itself.');
}

/**
 * Fields laid over a clip can come from outside (the assistant bridge, pasted clips); the nested
 * records pass the same checks as a project file, so that only numbers and checked texts reach an
 * export's filter graph.
 */
function checkedPart(key: string, value: unknown): unknown {
  switch (key) {
    case 'transform':
      return readTransform(value);
    case 'colourAdjust':
      return readColourAdjust(value);
    case 'keyframes':
      return readKeyframes(value);
    case 'text':
      return isObj(value) ? readClipText(value) : undefined;
    case 'shape':
      return readShape(value);
    case 'sticker':
      return readSticker(value);
    case 'transitionIn':
      return readTransition(value);
    case 'effects':
    case 'audioEffects':
      return readEffects(value);
    case 'grade':
      return readGrade(value);
    case 'freeze':
    case 'adjustment':
      return value === true ? true : undefined;
    case 'name':
    case 'label':
    case 'linkedTo':
      // The reader would drop a label or link that is not a text, and name the clip ''.
      if (typeof value !== 'string') refuse(NOT_USABLE);
      return value;
    case 'reverse':
    case 'keepPitch':
    case 'audioDetached':
      if (typeof value !== 'boolean') refuse(NOT_USABLE);
      return value;
    case 'duration':
    case 'in':
    case 'out':
    case 'speed':
    case 'volume':
    case 'fadeIn':
    case 'fadeOut':
    case 'pan':
    case 'assetId':
    case 'colour':
      // Already checked by checkFields.
      return value;
    default:
      // A field a clip does not have is not kept.
      return undefined;
  }
}

function recomputeDuration(ctx: EditContext, clip: MClip, mediaEnd: number): void {
  let duration = Math.max(ctx.frame, ctx.snap((clip.out - clip.in) / clip.speed));
  if (clip.in + duration * clip.speed > mediaEnd + EPS) duration = Math.max(ctx.frame, duration - ctx.frame);
  // Even one frame can reach past the media at a fast speed near its end: the range then starts earlier.
  if (clip.in + duration * clip.speed > mediaEnd + EPS) clip.in = Math.max(0, mediaEnd - duration * clip.speed);
  clip.duration = duration;
  clip.out = clip.in + duration * clip.speed;
}

function applyFields(ctx: EditContext, clipId: string, fields: ClipFields): void {
  const { track, clip, index } = ctx.clip(clipId);
  checkFields(clip, fields);
  const oldDuration = clip.duration;
  const oldSpeed = clip.speed;
  const record = clip as unknown as Record<string, unknown>;
  for (const [key, raw] of Object.entries(fields)) {
    if (key === 'start' || key === 'id') continue;
    if (raw === undefined && REQUIRED.has(key)) continue;
    const value = raw === undefined ? undefined : checkedPart(key, raw);
    if (value === undefined) delete record[key];
    else record[key] = value;
  }
  const asset = ctx.asset(clip.assetId);
  if (ctx.hasMediaTime(clip) && asset) {
    if (fields.in !== undefined || fields.out !== undefined) {
      if (clip.in < 0 || clip.out > asset.duration + EPS || clip.out - clip.in < EPS) refuse('That is outside the media.');
      recomputeDuration(ctx, clip, asset.duration);
    } else if (fields.speed !== undefined && fields.speed !== oldSpeed) {
      recomputeDuration(ctx, clip, asset.duration);
    } else if (fields.duration !== undefined) {
      clip.duration = Math.max(ctx.frame, ctx.snap(fields.duration));
      clip.out = clip.in + clip.duration * clip.speed;
      if (clip.out > asset.duration + EPS) refuse('That is outside the media.');
    }
    if (clip.speed !== oldSpeed && oldDuration > 0) clip.keyframes = scaleClipKeys(clip.keyframes, clip.duration / oldDuration);
  } else {
    if (fields.duration !== undefined) clip.duration = Math.max(ctx.frame, ctx.snap(fields.duration));
    ctx.repair(clip);
  }
  if (!ctx.isMain(track)) {
    const next = track.clips[index + 1];
    if (next && clip.duration > oldDuration + EPS && clip.start + clip.duration > next.start + EPS) {
      refuse('There is not enough room. Move or trim the next clip first.');
    }
  }
}

export function changeClip(project: Project, params: { readonly clipId: string; readonly fields: ClipFields }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    applyFields(ctx, params.clipId, params.fields);
    const changed = ctx.commit();
    const start = params.fields.start;
    if (start === undefined) return changed;
    const now = findClip(changed, params.clipId)!.clip;
    const delta = ctx.snap(start - now.start);
    if (delta === 0) return changed;
    const moved = move(changed, { clipIds: [params.clipId], delta }, env);
    if (moved instanceof Error) throw moved;
    return moved;
  });
}

export function setSpeed(
  project: Project,
  params: { readonly clipId: string; readonly speed: number; readonly keepPitch?: boolean },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    if (!Number.isFinite(params.speed) || params.speed < 0.1 || params.speed > 16) refuse('Speed goes from 0.1x to 16x.');
    const ctx = new EditContext(project, env);
    const { clip } = ctx.clip(params.clipId);
    if (!ctx.hasMediaTime(clip)) refuse('Speed only applies to video and audio clips.');
    const fields: ClipFields = params.keepPitch === undefined ? { speed: params.speed } : { speed: params.speed, keepPitch: params.keepPitch };
    applyFields(ctx, params.clipId, fields);
    return ctx.commit();
  });
}

export function setReverse(project: Project, params: { readonly clipId: string; readonly on: boolean }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    applyFields(ctx, params.clipId, { reverse: params.on });
    return ctx.commit();
  });
}

export function freezeFrame(
  project: Project,
  params: { readonly clipId: string; readonly time: number; readonly length?: number },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const { track, clip, index } = ctx.clip(params.clipId);
    const asset = ctx.asset(clip.assetId);
    if (!asset || asset.kind !== 'video') refuse('A freeze frame needs a video clip.');
    const t = ctx.snap(timeArg(params.time));
    if (t < clip.start - EPS || t >= clip.start + clip.duration - EPS) refuse('Put the playhead on the clip first.');
    const length = Math.max(ctx.frame, ctx.snap(lengthArg(params.length, 2)));
    const media = Math.max(0, Math.min(mediaTimeAt(clip, t), asset.duration - 0.001));
    const freeze: MClip = {
      id: ctx.newId('clip'),
      name: 'Freeze frame',
      start: t,
      duration: length,
      in: media,
      out: media,
      speed: 1,
      reverse: false,
      keepPitch: true,
      volume: 1,
      fadeIn: 0,
      fadeOut: 0,
      pan: 0,
      audioDetached: false,
      transform: clip.transform,
      colourAdjust: clip.colourAdjust,
      keyframes: {},
      assetId: clip.assetId!,
      freeze: true,
    };
    if (clip.effects) freeze.effects = clip.effects;
    if (clip.grade) freeze.grade = clip.grade;
    const main = ctx.isMain(track);
    let at: number;
    if (t - clip.start < ctx.frame - EPS) {
      at = index;
      freeze.start = clip.start;
      if (clip.transitionIn) {
        freeze.transitionIn = clip.transitionIn;
        delete clip.transitionIn;
      }
    } else if (clip.start + clip.duration - t < ctx.frame - EPS) {
      at = index + 1;
      freeze.start = clip.start + clip.duration;
    } else {
      ctx.split(track, index, t - clip.start);
      at = index + 1;
    }
    if (!main) {
      track.clips.forEach((c, i) => {
        if (c.start >= freeze.start - EPS) ctx.ownAt(track, i).start += length;
      });
    }
    track.clips.splice(at, 0, freeze);
    return ctx.commit();
  });
}

export function detachSound(project: Project, params: { readonly clipId: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const { clip } = ctx.clip(params.clipId);
    const asset = ctx.asset(clip.assetId);
    if (!asset || asset.kind !== 'video') refuse('Only a video clip has sound to detach.');
    if (!asset.hasAudio) refuse('This clip has no sound.');
    if (clip.audioDetached) refuse('The sound is already detached.');
    const sound: MClip = {
      id: ctx.newId('clip'),
      name: `${clip.name} sound`,
      start: clip.start,
      duration: clip.duration,
      in: clip.in,
      out: clip.out,
      speed: clip.speed,
      reverse: clip.reverse,
      keepPitch: clip.keepPitch,
      volume: clip.volume,
      fadeIn: clip.fadeIn,
      fadeOut: clip.fadeOut,
      pan: clip.pan,
      audioDetached: false,
      transform: clip.transform,
      colourAdjust: clip.colourAdjust,
      keyframes: clip.keyframes.volume ? { volume: clip.keyframes.volume } : {},
      assetId: asset.id,
      linkedTo: clip.id,
    };
    const keyframes = { ...clip.keyframes };
    delete keyframes.volume;
    clip.keyframes = keyframes;
    clip.audioDetached = true;
    ctx.freeTrack('audio', sound.start, sound.start + sound.duration).clips.push(sound);
    ctx.links.set(sound.id, { target: clip.id, targetStart: clip.start });
    return ctx.commit();
  });
}

/** Whether a transition id names an entry of the transitions catalogue. */
export type TransitionLookup = (kind: string) => boolean;

export function setTransition(
  project: Project,
  params: { readonly clipId: string; readonly transition?: Transition },
  known: TransitionLookup,
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const { track, clip, index } = ctx.clip(params.clipId);
    if (!ctx.isMain(track)) refuse('Transitions go between clips on the main track.');
    const t = params.transition;
    if (t === undefined) {
      delete clip.transitionIn;
      return ctx.commit();
    }
    const prev = track.clips[index - 1];
    if (!prev || isEmptyClip(prev) || isEmptyClip(clip)) refuse('A transition needs a clip on each side.');
    if (!Number.isFinite(t.duration) || t.duration <= 0) refuse('A transition needs some length.');
    if (!isSafeToken(t.kind) || !known(t.kind)) refuse('That transition is not in this version of Mirvane.');
    clip.transitionIn = t.params === undefined ? { kind: t.kind, duration: t.duration } : { kind: t.kind, duration: t.duration, params: readParams(t.params) };
    const result = ctx.commit();
    if (findClip(result, clip.id)?.clip.transitionIn === undefined) refuse('These clips are too short for a transition.');
    return result;
  });
}

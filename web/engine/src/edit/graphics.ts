// Titles, colour cards, shapes, stickers and adjustment clips.
import { systemEnv, type EngineEnv } from '../ids';
import { DEFAULT_CLIP_TEXT, DEFAULT_COLOUR_ADJUST, DEFAULT_TEXT_STYLE, DEFAULT_TRANSFORM, isHexColour } from '../project/defaults';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { STICKER_ANIMATIONS, STICKER_NAME, readShape, readTextStyle } from '../project/read-parts';
import type { Clip, Project, Shape, ShapeKind, StickerAnimation, TextStyle } from '../project/types';
import { defaultShape, isShapeKind } from '../shapes/kinds';
import { NO_LENGTH, NOT_A_NUMBER, lengthArg, textArg, timeArg } from './checks';
import { EditContext, unlocked, type MClip, type MTrack } from './context';

/** A new graphic's place: its time and length checked, then on the frame grid. */
function baseClip(ctx: EditContext, name: string, time: unknown, duration: number): MClip {
  const start = Math.max(0, ctx.snap(timeArg(time)));
  const length = Math.max(ctx.frame, ctx.snap(duration));
  return {
    id: ctx.newId('clip'),
    name,
    start,
    duration: length,
    in: 0,
    out: length,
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
  };
}

/** A graphic's length: the default when none is given, and some length when one is. */
function validLength(duration: unknown, fallback: number): number {
  const length = lengthArg(duration, fallback);
  if (length <= 0) refuse(NO_LENGTH);
  return length;
}

/** Shapes, stickers and adjustments: a free text track when a text track is given, else a free video track. */
function placeGraphic(ctx: EditContext, clip: MClip, trackId: string | undefined): void {
  let kind: 'video' | 'text' = 'video';
  if (trackId !== undefined) {
    const given = ctx.track(trackId);
    if (ctx.isMain(given)) refuse('Graphics go on a track above the main track.');
    if (given.kind === 'audio') refuse('Graphics go on a video track.');
    kind = given.kind;
  }
  const track = ctx.freeTrack(kind, clip.start, clip.start + clip.duration, trackId);
  track.clips.push(clip);
}

export interface AddTextParams {
  readonly time: number;
  readonly duration?: number;
  readonly text?: string;
  readonly style?: Partial<TextStyle>;
  readonly trackId?: string;
}

export function addText(project: Project, params: AddTextParams, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const duration = validLength(params.duration, 3);
    const text = textArg(params.text, 'Your text');
    const clip = baseClip(ctx, 'Text', params.time, duration);
    clip.text = {
      ...DEFAULT_CLIP_TEXT,
      text,
      style: readTextStyle({ ...DEFAULT_TEXT_STYLE, ...params.style }),
      animIn: 'fade',
      animOut: 'fade',
      animInDuration: 0.3,
      animOutDuration: 0.3,
    };
    if (params.trackId !== undefined) {
      const track = ctx.track(params.trackId);
      unlocked(track);
      if (track.kind !== 'text') refuse(`That clip cannot go on ${track.name}.`);
      ctx.place(track, clip);
    } else {
      ctx.freeTrack('text', clip.start, clip.start + clip.duration).clips.push(clip);
    }
    return ctx.commit();
  });
}

export function addColour(
  project: Project,
  params: { readonly colour: string; readonly time: number; readonly duration?: number; readonly trackId?: string },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    if (!isHexColour(params.colour)) refuse('Colours look like #38BDF8.');
    const ctx = new EditContext(project, env);
    const duration = validLength(params.duration, 5);
    const clip = baseClip(ctx, 'Colour', params.time, duration);
    clip.colour = params.colour;
    if (params.trackId !== undefined) {
      const track = ctx.track(params.trackId);
      unlocked(track);
      if (track.kind !== 'video') refuse(`That clip cannot go on ${track.name}.`);
      if (ctx.isMain(track)) insertOnMain(ctx, track, clip);
      else ctx.place(track, clip);
    } else {
      ctx.freeTrack('video', clip.start, clip.start + clip.duration).clips.push(clip);
    }
    return ctx.commit();
  });
}

function insertOnMain(ctx: EditContext, main: MTrack, clip: MClip): void {
  const index = ctx.insertPoint(clip.start);
  main.clips.splice(index, 0, clip);
}

export interface AddShapeParams {
  readonly kind?: ShapeKind;
  readonly shape?: Partial<Omit<Shape, 'kind'>>;
  readonly time: number;
  readonly duration?: number;
  readonly trackId?: string;
}

export function addShape(project: Project, params: AddShapeParams, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const kind = params.kind ?? 'rect';
    if (!isShapeKind(kind)) refuse('That shape is not in this version of Mirvane.');
    const shape: Shape = { ...defaultShape(kind), ...params.shape, kind };
    const sized = (n: unknown) => typeof n === 'number' && Number.isFinite(n) && n >= 0;
    if (!sized(shape.width) || !sized(shape.height)) refuse('A shape needs a size.');
    const ctx = new EditContext(project, env);
    const duration = validLength(params.duration, 3);
    const clip = baseClip(ctx, 'Shape', params.time, duration);
    // The caller's fields pass the same checks as a stored shape (colours, finite numbers).
    clip.shape = readShape(shape) ?? defaultShape(kind);
    placeGraphic(ctx, clip, params.trackId);
    return ctx.commit();
  });
}

export interface AddStickerParams {
  readonly set: string;
  readonly stickerId: string;
  readonly name?: string;
  readonly size?: number;
  readonly animation?: StickerAnimation;
  readonly time: number;
  readonly duration?: number;
  readonly trackId?: string;
}

export function addSticker(project: Project, params: AddStickerParams, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const named = (v: unknown) => typeof v === 'string' && STICKER_NAME.test(v);
    if (!named(params.set) || !named(params.stickerId)) refuse('That sticker is not there.');
    const animation = params.animation ?? 'none';
    if (!(STICKER_ANIMATIONS as readonly unknown[]).includes(animation)) refuse('That animation is not in this version of Mirvane.');
    if (params.size !== undefined && !Number.isFinite(params.size)) refuse(NOT_A_NUMBER);
    const ctx = new EditContext(project, env);
    const duration = validLength(params.duration, 3);
    const clip = baseClip(ctx, textArg(params.name, 'Sticker'), params.time, duration);
    const size = Math.max(8, params.size ?? 320);
    clip.sticker = animation === 'none' ? { set: params.set, id: params.stickerId, size } : { set: params.set, id: params.stickerId, size, animated: true, animation };
    placeGraphic(ctx, clip, params.trackId);
    return ctx.commit();
  });
}

export function addAdjustment(
  project: Project,
  params: { readonly time: number; readonly duration?: number; readonly trackId?: string },
  env: EngineEnv = systemEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const duration = validLength(params.duration, 5);
    const clip: MClip = baseClip(ctx, 'Adjustment', params.time, duration);
    clip.adjustment = true;
    placeGraphic(ctx, clip, params.trackId);
    return ctx.commit();
  });
}

export type { Clip };

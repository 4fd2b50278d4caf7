// Picture and sound effects on clips, and the colour-wheel grade.
// The effect catalogues live elsewhere; operations that need one take it as a lookup.
import { systemEnv, type EngineEnv } from '../ids';
import { refusalAsValue, refuse, type EditResult } from '../project/errors';
import { isSafeToken } from '../project/fields';
import { NEUTRAL_GRADE, readGrade, readParams } from '../project/read-parts';
import type { EffectInstance, Grade, Params, Project } from '../project/types';
import { NOT_USABLE, boolArg, numberArg } from './checks';
import { EditContext, type MClip } from './context';

export interface EffectEntry {
  readonly name: string;
  /** A clip tool listed with the effects; it cannot be added as an effect. */
  readonly helper: boolean;
  /** Fills in the parameters the caller left out. */
  readonly complete: (params: Params) => Params;
}

export type EffectLookup = (kind: string) => EffectEntry | undefined;

type Family = 'effects' | 'audioEffects';

const WORDS = {
  effects: {
    unknown: 'That effect is not in this version of Mirvane.',
    gone: 'That effect is not on this clip any more.',
    prefix: 'fx',
  },
  audioEffects: {
    unknown: 'That sound effect is not in this version of Mirvane.',
    gone: 'That sound effect is not on this clip any more.',
    prefix: 'afx',
  },
} as const satisfies Record<Family, { unknown: string; gone: string; prefix: 'fx' | 'afx' }>;

function checkTarget(ctx: EditContext, clip: MClip, family: Family): void {
  const asset = ctx.asset(clip.assetId);
  if (family === 'effects') {
    const visible =
      clip.text !== undefined ||
      clip.colour !== undefined ||
      clip.shape !== undefined ||
      clip.sticker !== undefined ||
      clip.adjustment === true ||
      (asset !== undefined && asset.kind !== 'audio');
    if (!visible) refuse('Effects go on clips you can see.');
  } else if (!asset || asset.kind === 'image' || !asset.hasAudio) {
    refuse('This clip has no sound.');
  }
}

function setList(clip: MClip, family: Family, list: EffectInstance[]): void {
  if (list.length === 0) delete clip[family];
  else clip[family] = list;
}

export interface AddEffectParams {
  readonly clipId: string;
  readonly kind: string;
  readonly params?: Params;
  readonly index?: number;
  readonly id?: string;
}

function addIn(project: Project, family: Family, p: AddEffectParams, lookup: EffectLookup, env: EngineEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = p.index === undefined ? undefined : numberArg(p.index);
    // The reader keeps only instances with a text id.
    if (p.id !== undefined && typeof p.id !== 'string') refuse(NOT_USABLE);
    const ctx = new EditContext(project, env);
    const { clip } = ctx.clip(p.clipId);
    const entry = isSafeToken(p.kind) ? lookup(p.kind) : undefined;
    if (!entry) refuse(WORDS[family].unknown);
    if (entry.helper) refuse(`${entry.name} changes the clip itself. Use it from the clip menu.`);
    checkTarget(ctx, clip, family);
    const instance: EffectInstance = {
      id: p.id ?? ctx.newId(WORDS[family].prefix),
      kind: p.kind,
      params: readParams(entry.complete(readParams(p.params ?? {}))),
      enabled: true,
    };
    const list = [...(clip[family] ?? [])];
    const at = index === undefined ? list.length : Math.max(0, Math.min(list.length, Math.round(index)));
    list.splice(at, 0, instance);
    setList(clip, family, list);
    return ctx.commit();
  });
}

export interface ChangeEffectParams {
  readonly clipId: string;
  readonly effectId: string;
  readonly params?: Params;
  readonly enabled?: boolean;
}

function changeIn(project: Project, family: Family, p: ChangeEffectParams, lookup: EffectLookup, env: EngineEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const { clip } = ctx.clip(p.clipId);
    const list = [...(clip[family] ?? [])];
    const index = list.findIndex((e) => e.id === p.effectId);
    if (index < 0) refuse(WORDS[family].gone);
    const old = list[index]!;
    const enabled = boolArg(p.enabled, old.enabled);
    const entry = lookup(old.kind);
    const merged = { ...old.params, ...readParams(p.params ?? {}) };
    list[index] = { ...old, params: readParams(entry ? entry.complete(merged) : merged), enabled };
    setList(clip, family, list);
    return ctx.commit();
  });
}

function removeIn(project: Project, family: Family, p: { readonly clipId: string; readonly effectId: string }, env: EngineEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const { clip } = ctx.clip(p.clipId);
    const list = clip[family] ?? [];
    if (!list.some((e) => e.id === p.effectId)) refuse(WORDS[family].gone);
    setList(clip, family, list.filter((e) => e.id !== p.effectId));
    return ctx.commit();
  });
}

function reorderIn(
  project: Project,
  family: Family,
  p: { readonly clipId: string; readonly effectId: string; readonly index: number },
  env: EngineEnv,
): EditResult<Project> {
  return refusalAsValue(() => {
    const index = numberArg(p.index);
    const ctx = new EditContext(project, env);
    const { clip } = ctx.clip(p.clipId);
    const list = [...(clip[family] ?? [])];
    const from = list.findIndex((e) => e.id === p.effectId);
    if (from < 0) refuse(WORDS[family].gone);
    const [effect] = list.splice(from, 1);
    const to = Math.max(0, Math.min(list.length, Math.round(index)));
    list.splice(to, 0, effect!);
    setList(clip, family, list);
    return ctx.commit();
  });
}

export const addEffect = (project: Project, p: AddEffectParams, lookup: EffectLookup, env: EngineEnv = systemEnv) => addIn(project, 'effects', p, lookup, env);
export const changeEffect = (project: Project, p: ChangeEffectParams, lookup: EffectLookup, env: EngineEnv = systemEnv) =>
  changeIn(project, 'effects', p, lookup, env);
export const removeEffect = (project: Project, p: { readonly clipId: string; readonly effectId: string }, env: EngineEnv = systemEnv) =>
  removeIn(project, 'effects', p, env);
export const reorderEffect = (project: Project, p: { readonly clipId: string; readonly effectId: string; readonly index: number }, env: EngineEnv = systemEnv) =>
  reorderIn(project, 'effects', p, env);

export const addSoundEffect = (project: Project, p: AddEffectParams, lookup: EffectLookup, env: EngineEnv = systemEnv) =>
  addIn(project, 'audioEffects', p, lookup, env);
export const changeSoundEffect = (project: Project, p: ChangeEffectParams, lookup: EffectLookup, env: EngineEnv = systemEnv) =>
  changeIn(project, 'audioEffects', p, lookup, env);
export const removeSoundEffect = (project: Project, p: { readonly clipId: string; readonly effectId: string }, env: EngineEnv = systemEnv) =>
  removeIn(project, 'audioEffects', p, env);
export const reorderSoundEffect = (
  project: Project,
  p: { readonly clipId: string; readonly effectId: string; readonly index: number },
  env: EngineEnv = systemEnv,
) => reorderIn(project, 'audioEffects', p, env);

/** Nothing removes the grade; otherwise the neutral grade with the given fields over it, checked like a stored grade. */
export function setGrade(project: Project, params: { readonly clipId: string; readonly grade?: Partial<Grade> }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ctx = new EditContext(project, env);
    const { clip } = ctx.clip(params.clipId);
    if (params.grade === undefined) delete clip.grade;
    else clip.grade = readGrade({ ...NEUTRAL_GRADE, ...params.grade }) ?? NEUTRAL_GRADE;
    return ctx.commit();
  });
}

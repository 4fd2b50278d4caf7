// The project's media list and the bins that sort it.
import { isoTime, systemEnv, type EngineEnv } from '../ids';
import { EditError, ProjectError, refusalAsValue, refuse, type EditResult } from '../project/errors';
import { isFiniteNumber, isObj, isTime } from '../project/fields';
import { ASSET_NOTE_LENGTH, readAsset } from '../project/read';
import { readCredit } from '../project/read-parts';
import type { Asset, Beats, Bin, LabelColour, Project } from '../project/types';
import { NOT_A_NUMBER, NOT_USABLE } from './checks';
import { sameValue } from './context';

function touched(project: Project, changes: Partial<Project>, env: EngineEnv): Project {
  return { ...project, ...changes, modified: isoTime(env.now()) };
}

/** An asset as the reader makes it, with the refusal of the reader when it cannot be one. */
function readable(value: unknown, message: string): Asset {
  try {
    return readAsset(value, 1);
  } catch (e) {
    if (e instanceof ProjectError) refuse(message);
    throw e;
  }
}

/**
 * Media descriptions come from the back end and the stock library: each is taken as the reader
 * takes a stored asset (defaults filled, numbers held, unreadable parts dropped), so that the media
 * list reads back as it was added.
 */
export function addAssets(project: Project, params: { readonly assets: readonly Asset[] }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const ids = new Set(project.assets.map((a) => a.id));
    const hashes = new Set(project.assets.map((a) => a.hash).filter((h) => h !== ''));
    const bins = project.bins && project.bins.length > 0 ? new Set(project.bins.map((b) => b.id)) : undefined;
    const added: Asset[] = [];
    params.assets.forEach((value, i) => {
      let a = readable(value, `Media ${i + 1} is damaged.`);
      if (ids.has(a.id) || (a.hash !== '' && hashes.has(a.hash))) return;
      // As when a project is read: with bins present, a bin id naming none of them is dropped.
      if (bins && a.binId !== undefined && !bins.has(a.binId)) {
        const { binId: _gone, ...rest } = a;
        a = rest;
      }
      ids.add(a.id);
      if (a.hash !== '') hashes.add(a.hash);
      added.push(a);
    });
    if (added.length === 0) return project;
    return touched(project, { assets: [...project.assets, ...added] }, env);
  });
}

export type AssetFields = { readonly [K in keyof Omit<Asset, 'id'>]?: Asset[K] | undefined };

/**
 * Fields every asset has. Removed, the reader would give them back as its defaults (a duration of
 * 0 under clips that play ten seconds of it), so undefined leaves them as they are.
 */
const REQUIRED: ReadonlySet<string> = new Set(['kind', 'path', 'hash', 'size', 'duration', 'hasAudio']);

export function changeAsset(project: Project, params: { readonly assetId: string; readonly fields: AssetFields }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const index = project.assets.findIndex((a) => a.id === params.assetId);
    if (index < 0) refuse('That media is not in the project.');
    const f = params.fields;
    if ('name' in f && (typeof f.name !== 'string' || f.name.trim() === '')) refuse('Media needs a name.');
    if ('loudness' in f && f.loudness !== undefined && !Number.isFinite(f.loudness)) refuse('That loudness is not a number.');
    const old = project.assets[index]!;
    const next: Record<string, unknown> = { ...old };
    const given: string[] = [];
    for (const [key, value] of Object.entries(f)) {
      if (key === 'id') continue;
      if (typeof value === 'number' && !Number.isFinite(value)) refuse(NOT_A_NUMBER);
      if (value === undefined) {
        if (!REQUIRED.has(key)) delete next[key];
        continue;
      }
      next[key] = value;
      given.push(key);
    }
    if (f.beats !== undefined) next.beats = checkedBeats(f.beats);
    // Long texts are cut as the reader cuts them.
    if (typeof next.note === 'string') next.note = next.note.slice(0, ASSET_NOTE_LENGTH);
    if (f.credit !== undefined) next.credit = readCredit(f.credit) ?? refuse(NOT_USABLE);
    const bins = project.bins ?? [];
    if (f.binId !== undefined && bins.length > 0 && !bins.some((b) => b.id === f.binId)) refuse(NO_BIN);
    // The asset is kept as the reader will give it back: a given value the reader would change or
    // drop is refused.
    const read = readable(next, NOT_USABLE) as unknown as Record<string, unknown>;
    for (const key of given) if (!sameValue(read[key], next[key])) refuse(NOT_USABLE);
    if (sameValue(old, read)) return project;
    return touched(project, { assets: project.assets.map((a, i) => (i === index ? (read as unknown as Asset) : a)) }, env);
  });
}

function checkedBeats(beats: Beats): Beats {
  const usable = (b: unknown) => isTime(b) && b >= 0;
  const list = (l: unknown) => Array.isArray(l) && l.every(usable);
  if (!isObj(beats) || !isFiniteNumber(beats.bpm) || !(beats.bpm > 0) || !list(beats.beats) || !list(beats.downbeats) || !isFiniteNumber(beats.confidence)) {
    refuse('Those beats are not usable.');
  }
  const sorted = [...beats.beats].sort((a, b) => a - b);
  const set = new Set(sorted);
  return { bpm: beats.bpm, beats: sorted, downbeats: [...beats.downbeats].filter((d) => set.has(d)).sort((a, b) => a - b), confidence: beats.confidence };
}

const NO_BIN = 'That bin is not there any more.';

function binName(name: unknown): string {
  if (typeof name !== 'string') refuse('A bin needs a name.');
  const trimmed = name.trim();
  if (trimmed === '') refuse('A bin needs a name.');
  return trimmed.slice(0, 120);
}

function withBins(project: Project, bins: readonly Bin[], assets: readonly Asset[], env: EngineEnv): Project {
  const next: Record<string, unknown> = { ...project, assets, modified: isoTime(env.now()) };
  if (bins.length === 0) {
    delete next.bins;
  } else {
    next.bins = bins;
    // With bins present the reader drops an asset's bin id that names none of them (one kept from a
    // project that had no bins); the media list is stored as it will be read.
    const ids = new Set(bins.map((b) => b.id));
    if (assets.some((a) => a.binId !== undefined && !ids.has(a.binId))) {
      next.assets = assets.map((a) => {
        if (a.binId === undefined || ids.has(a.binId)) return a;
        const { binId: _gone, ...rest } = a;
        return rest;
      });
    }
  }
  return next as unknown as Project;
}

export function addBin(project: Project, params: { readonly name: string; readonly parentId?: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const bins = project.bins ?? [];
    if (params.parentId !== undefined && !bins.some((b) => b.id === params.parentId)) refuse(NO_BIN);
    const bin: Bin = params.parentId === undefined ? { id: env.newId('bin'), name: binName(params.name) } : { id: env.newId('bin'), name: binName(params.name), parentId: params.parentId };
    return withBins(project, [...bins, bin], project.assets, env);
  });
}

export function renameBin(project: Project, params: { readonly binId: string; readonly name: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const bins = project.bins ?? [];
    const bin = bins.find((b) => b.id === params.binId);
    if (!bin) refuse(NO_BIN);
    const name = binName(params.name);
    if (name === bin.name) return project;
    return withBins(project, bins.map((b) => (b === bin ? { ...b, name } : b)), project.assets, env);
  });
}

export function deleteBin(project: Project, params: { readonly binId: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const bins = project.bins ?? [];
    const bin = bins.find((b) => b.id === params.binId);
    if (!bin) refuse(NO_BIN);
    const parent = bin.parentId;
    const rest = bins
      .filter((b) => b !== bin)
      .map((b) => {
        if (b.parentId !== bin.id) return b;
        const { parentId: _old, ...moved } = b;
        return parent === undefined ? moved : { ...moved, parentId: parent };
      });
    const assets = project.assets.map((a) => {
      if (a.binId !== bin.id) return a;
      const { binId: _old, ...moved } = a;
      return parent === undefined ? moved : { ...moved, binId: parent };
    });
    return withBins(project, rest, assets, env);
  });
}

export function moveAssetsToBin(project: Project, params: { readonly assetIds: readonly string[]; readonly binId?: string }, env: EngineEnv = systemEnv): EditResult<Project> {
  return refusalAsValue(() => {
    const bins = project.bins ?? [];
    if (params.binId !== undefined && !bins.some((b) => b.id === params.binId)) refuse(NO_BIN);
    const ids = new Set(params.assetIds);
    let moved = false;
    const assets = project.assets.map((a) => {
      if (!ids.has(a.id) || a.binId === params.binId) return a;
      moved = true;
      const { binId: _old, ...rest } = a;
      return params.binId === undefined ? rest : { ...rest, binId: params.binId };
    });
    if (!moved) return project;
    return touched(project, { assets }, env);
  });
}

export function setAssetLabel(project: Project, params: { readonly assetIds: readonly string[]; readonly label: LabelColour | 'none' }, env: EngineEnv = systemEnv): EditResult<Project> {
  // The label names an entry of the table itself, never something its prototype answers to.
  if (typeof params.label !== 'string' || !Object.hasOwn(LABEL_COLOURS, params.label)) return new EditError('That label is not in this version of Mirvane.');
  const ids = new Set(params.assetIds);
  let changed = false;
  const assets = project.assets.map((a) => {
    if (!ids.has(a.id)) return a;
    if (params.label === 'none') {
      if (a.label === undefined) return a;
      changed = true;
      const { label: _old, ...rest } = a;
      return rest;
    }
    if (a.label === params.label) return a;
    changed = true;
    return { ...a, label: params.label };
  });
  return changed ? touched(project, { assets }, env) : project;
}

/** Every bin inside the given one, at any depth; repeated passes so that the list order does not matter. */
export function binDescendants(bins: readonly Bin[], binId: string): Set<string> {
  const found = new Set<string>();
  let grew = true;
  while (grew) {
    grew = false;
    for (const b of bins) {
      if (b.parentId !== undefined && (b.parentId === binId || found.has(b.parentId)) && !found.has(b.id) && b.id !== binId) {
        found.add(b.id);
        grew = true;
      }
    }
  }
  return found;
}

/** The chain of bins from the outermost down to the given one, stopping at a repeat. */
export function binPath(bins: readonly Bin[], binId: string): Bin[] {
  const path: Bin[] = [];
  const seen = new Set<string>();
  for (let b = bins.find((x) => x.id === binId); b && !seen.has(b.id); b = bins.find((x) => x.id === b!.parentId)) {
    seen.add(b.id);
    path.unshift(b);
    if (b.parentId === undefined) break;
  }
  return path;
}

interface LabelDef {
  readonly name: string;
  readonly colour: string;
}

export const LABEL_COLOURS = {
  none: { name: 'None', colour: 'transparent' },
  ember: { name: 'Red', colour: '#FF6B5A' },
  gold: { name: 'Gold', colour: '#FFC233' },
  green: { name: 'Green', colour: '#22C55E' },
  teal: { name: 'Teal', colour: '#14B8A6' },
  blue: { name: 'Blue', colour: '#38BDF8' },
  grey: { name: 'Grey', colour: '#9AA0A9' },
} as const satisfies Record<LabelColour | 'none', LabelDef>;

// The editor's methods as an assistant calls them. Every change goes through the editor store's
// apply with its undo label, exactly as the user's own action would, one undo step per call (two
// for cutting to a beat that first had to be found). A refused edit leaves the project as it was,
// shows nothing to the user and becomes the assistant's answer.
import {
  EditError,
  NEUTRAL_GRADE,
  PROJECT_FORMATS,
  addCaptionTrack,
  addMediaToFreeTrack,
  addShape,
  addSoundEffect,
  addSticker,
  addText,
  analysis,
  appendMedia,
  changeAsset,
  changeClip,
  cut,
  cutToBeat,
  deleteClips,
  exporting,
  findAsset,
  findClip,
  insertMedia,
  looks,
  move,
  overwriteMedia,
  readSubtitles,
  setGrade,
  setReverse,
  setSpeed,
  setTransition,
  transitions,
  trimEnd,
  trimStart,
  addEffect,
  projectDuration,
  type Caption,
  type ClipFields,
  type EditResult,
  type EngineEnv,
  type Project,
  type RangeOptions,
  type ShapeKind,
  type TextStyle,
} from '@mirvane/engine';
import type { MethodName } from '@mirvane/mcp/methods';
import { errorMessage } from '../backend/errors';
import { importMedia, type ImportDeps } from '../editor/bin/importFlow';
import { pictureLookup, soundLookup } from '../editor/inspector/model';
import { checkSize } from '../editor/sheets/sequence';
import type { App } from '../root/app';
import {
  Refusal,
  numberOr,
  onUnlessFalse,
  optionalIds,
  optionalRecord,
  optionalText,
  requiredIds,
  requiredNumber,
  requiredText,
  round3,
  type Params,
} from './args';
import { catalogue } from './catalogue';
import { exportSettings, type AssistantExports } from './exports';
import { mediaSummary, newClips, projectSummary, tracksSummary } from './summary';

export interface AssistantContext {
  readonly app: App;
  readonly exports: AssistantExports;
  /** The import flow as the media bin runs it, with notices kept from the user. */
  readonly imports: ImportDeps;
  readonly env: EngineEnv;
  /** Milliseconds since 1970, for the ids of captions and exports. */
  readonly now: () => number;
}

type Method = (ctx: AssistantContext, params: Params) => unknown;

export const NO_PROJECT = 'No project is open. Open or create one first (project.open or project.new).';
const EDIT_REFUSED = 'That edit is not possible.';

/** The open project, when the editor shows it. */
function project(ctx: AssistantContext): Project {
  const current = ctx.app.editor.get().project;
  if (!current || ctx.app.nav.get().screen !== 'editor') throw new Refusal(NO_PROJECT);
  return current;
}

/**
 * Runs one edit through the store under the label. The store would show a refusal to the user;
 * the edit's refusal is caught here first and the store sees no change, so nothing is shown and
 * nothing is recorded, and the refusal becomes the answer.
 */
function edit(ctx: AssistantContext, label: string, change: (p: Project) => EditResult<Project>): Project {
  project(ctx);
  let refusal: string | null = null;
  ctx.app.editor.apply((p) => {
    try {
      const next = change(p);
      if (next instanceof EditError) {
        refusal = next.message || EDIT_REFUSED;
        return p;
      }
      return next;
    } catch (e) {
      refusal = e instanceof Error && e.message !== '' ? e.message : errorMessage(e);
      return p;
    }
  }, label);
  if (refusal !== null) throw new Refusal(refusal);
  return ctx.app.editor.get().project!;
}

/** Runs edits one after another on the result of the one before; the first refusal refuses them all. */
function chain(p: Project, steps: readonly ((q: Project) => EditResult<Project>)[]): EditResult<Project> {
  let current = p;
  for (const step of steps) {
    const next = step(current);
    if (next instanceof EditError) return next;
    current = next;
  }
  return current;
}

const tracks = (ctx: AssistantContext) => tracksSummary(project(ctx));

/** Runs an edit and answers the summaries of the clips it added. */
function adding(ctx: AssistantContext, label: string, change: (p: Project) => EditResult<Project>) {
  const before = project(ctx);
  return newClips(before, edit(ctx, label, change));
}

/** Saves the open project first where the user's own open or new would. */
async function keepOpenWork(ctx: AssistantContext): Promise<void> {
  const { files } = ctx.app;
  if (!(await files.saveIfUnsaved())) throw new Refusal(files.saveState.get().error ?? 'The open project could not be saved.');
}

const summary = (ctx: AssistantContext) => projectSummary(project(ctx), ctx.app.editor.get().path);

function range(params: Params): RangeOptions {
  const from = numberOr(params, 'in', undefined);
  const to = numberOr(params, 'out', undefined);
  return { ...(from !== undefined ? { in: from } : {}), ...(to !== undefined ? { out: to } : {}) };
}

/** The captions an assistant gives: SubRip text, or a list of {start, end, text}. */
function captionsOf(ctx: AssistantContext, params: Params): Caption[] {
  const srt = params['srt'];
  if (typeof srt === 'string' && srt !== '') return readSubtitles(srt, ctx.env);
  const list = params['captions'];
  if (!Array.isArray(list)) throw new Refusal('Say srt text or a captions list.');
  const stamp = ctx.now();
  return list.map((item: unknown, i) => {
    const c = (typeof item === 'object' && item !== null ? item : {}) as Record<string, unknown>;
    return { id: `ai-${stamp}-${i}`, start: Number(c['start']), end: Number(c['end']), text: String(c['text'] ?? '') };
  });
}

/** Finds the beat and loudness of a sound, from mono samples the back end decodes. */
async function listen(ctx: AssistantContext, path: string): Promise<{ beats: ReturnType<typeof analysis.findBeats>; loudness: number | undefined }> {
  const rate = 22050;
  const samples = await ctx.app.backend.decodePcm(path, rate);
  const beats = analysis.findBeats(samples, rate);
  const loudness = analysis.measureLoudness(samples, rate, 2);
  return { beats, loudness: loudness !== undefined && Number.isFinite(loudness) ? loudness : undefined };
}

export const METHOD_TABLE = {
  'app.status': (ctx) => {
    const screen = ctx.app.nav.get().screen;
    const { project: open, workspace } = ctx.app.editor.get();
    return { screen, workspace, project: screen === 'editor' && open ? { name: open.name, duration: round3(projectDuration(open)) } : null };
  },

  'catalogue.list': (_, params) =>
    catalogue(requiredText(params, 'kind', 'which catalogue: effects, transitions, looks, audioEffects, presets, formats, shapes or stickerSets')),

  'project.list': async (ctx) => (await ctx.app.backend.recentProjects()).map((r) => ({ name: r.name, path: r.path, modified: r.modified })),

  'project.new': async (ctx, params) => {
    const format = PROJECT_FORMATS.find((f) => f.id === params['format']);
    const width = format?.width ?? numberOr(params, 'width', 1920);
    const height = format?.height ?? numberOr(params, 'height', 1080);
    // The same size rules as the user's own project settings.
    const size = checkSize(String(width), String(height));
    if (!size.ok) throw new Refusal(size.message);
    const given = optionalText(params, 'name')?.trim().slice(0, 120) ?? '';
    const presetId = optionalText(params, 'preset');
    await keepOpenWork(ctx);
    ctx.app.files.create({ name: given === '' ? 'Untitled' : given, width: size.width, height: size.height, ...(presetId !== undefined ? { presetId } : {}) });
    return summary(ctx);
  },

  'project.open': async (ctx, params) => {
    const path = requiredText(params, 'path', 'the project file path');
    await keepOpenWork(ctx);
    // A file that cannot be opened is shown to the user by the open itself.
    await ctx.app.files.open(path);
    return summary(ctx);
  },

  'project.save': async (ctx) => {
    project(ctx);
    if (!(await ctx.app.files.save())) {
      const error = ctx.app.files.saveState.get().error;
      if (error !== null) throw new Refusal(error);
    }
    return { path: ctx.app.editor.get().path };
  },

  'project.summary': (ctx) => summary(ctx),

  'media.import': async (ctx, params) => {
    project(ctx);
    const given = params['paths'];
    const paths = Array.isArray(given) ? given.filter((p): p is string => typeof p === 'string') : [];
    const ids = await importMedia(ctx.imports, paths);
    const now = project(ctx);
    return ids.flatMap((id) => {
      const asset = findAsset(now, id);
      return asset ? [{ id: asset.id, name: asset.name, kind: asset.kind, duration: asset.duration }] : [];
    });
  },

  'media.list': (ctx) => mediaSummary(project(ctx)),

  'timeline.add': (ctx, params) => {
    project(ctx);
    const assetId = requiredText(params, 'assetId', 'which media (assetId)');
    const mode = params['mode'] ?? 'append';
    const options = range(params);
    const at = () => requiredNumber(params, 'at', 'at');
    const add = (change: (p: Project) => EditResult<Project>) => adding(ctx, 'Add to the timeline', change);
    const env = ctx.env;
    switch (mode) {
      case 'append':
        return add((p) => appendMedia(p, { assetId, ...options }, env));
      case 'insert': {
        const time = at();
        return add((p) => insertMedia(p, { assetId, time, ...options }, env));
      }
      case 'overwrite': {
        const trackId = requiredText(params, 'trackId', 'which track (trackId)');
        const time = at();
        return add((p) => overwriteMedia(p, { assetId, trackId, time, ...options }, env));
      }
      case 'connect': {
        const time = at();
        const kind = params['kind'] === 'audio' || params['kind'] === 'video' ? params['kind'] : undefined;
        return add((p) => addMediaToFreeTrack(p, { assetId, time, ...(kind ? { kind } : {}), ...options }, env));
      }
      default:
        throw new Refusal('mode is append, insert, overwrite or connect.');
    }
  },

  'timeline.split': (ctx, params) => {
    project(ctx);
    const time = requiredNumber(params, 'at', 'at');
    const clipIds = optionalIds(params, 'clipIds');
    edit(ctx, 'Split', (p) => cut(p, clipIds ? { time, clipIds } : { time }, ctx.env));
    return tracks(ctx);
  },

  'timeline.trim': (ctx, params) => {
    project(ctx);
    const clipId = requiredText(params, 'clipId', 'which clip (clipId)');
    const start = numberOr(params, 'start', undefined);
    const end = numberOr(params, 'end', undefined);
    const ripple = onUnlessFalse(params, 'ripple');
    const steps: ((p: Project) => EditResult<Project>)[] = [];
    if (start !== undefined) steps.push((p) => trimStart(p, { clipId, time: start, ripple }, ctx.env));
    if (end !== undefined) steps.push((p) => trimEnd(p, { clipId, time: end, ripple }, ctx.env));
    if (steps.length > 0) edit(ctx, 'Trim', (p) => chain(p, steps));
    return tracks(ctx);
  },

  'timeline.move': (ctx, params) => {
    project(ctx);
    const clipIds = requiredIds(params, 'clipIds', 'which clips (clipIds)');
    const delta = requiredNumber(params, 'delta', 'delta (seconds)', 'delta (seconds)');
    const trackId = optionalText(params, 'trackId');
    edit(ctx, 'Move', (p) => move(p, trackId !== undefined ? { clipIds, delta, trackId } : { clipIds, delta }, ctx.env));
    return tracks(ctx);
  },

  'timeline.delete': (ctx, params) => {
    project(ctx);
    const clipIds = requiredIds(params, 'clipIds', 'which clips (clipIds)');
    const ripple = onUnlessFalse(params, 'ripple');
    edit(ctx, 'Delete', (p) => deleteClips(p, { clipIds, ripple }, ctx.env));
    return tracks(ctx);
  },

  'clip.update': (ctx, params) => {
    project(ctx);
    const clipId = requiredText(params, 'clipId', 'which clip (clipId)');
    const speed = numberOr(params, 'speed', undefined);
    const keepPitch = onUnlessFalse(params, 'keepPitch');
    const steps: ((p: Project) => EditResult<Project>)[] = [];
    if (speed !== undefined) steps.push((p) => setSpeed(p, { clipId, speed, keepPitch }, ctx.env));
    if (params['reverse'] !== undefined) steps.push((p) => setReverse(p, { clipId, on: Boolean(params['reverse']) }, ctx.env));
    const fields: { -readonly [K in keyof ClipFields]: ClipFields[K] } = {};
    for (const key of ['volume', 'fadeIn', 'fadeOut'] as const) {
      const n = numberOr(params, key, undefined);
      if (n !== undefined) fields[key] = n;
    }
    if (params['name'] !== undefined && params['name'] !== null) fields.name = String(params['name']).slice(0, 120);
    if (Object.keys(fields).length > 0) steps.push((p) => changeClip(p, { clipId, fields }, ctx.env));
    if (steps.length > 0) edit(ctx, 'Change clip', (p) => chain(p, steps));
    return tracks(ctx);
  },

  'clip.effect': (ctx, params) => {
    project(ctx);
    const clipId = requiredText(params, 'clipId', 'which clip (clipId)');
    const kind = requiredText(params, 'kind', 'which effect (kind)');
    const settings = optionalRecord(params, 'params');
    edit(ctx, 'Add effect', (p) => addEffect(p, settings ? { clipId, kind, params: settings as never } : { clipId, kind }, pictureLookup, ctx.env));
    return tracks(ctx);
  },

  'clip.audioEffect': (ctx, params) => {
    project(ctx);
    const clipId = requiredText(params, 'clipId', 'which clip (clipId)');
    const kind = requiredText(params, 'kind', 'which sound effect (kind)');
    const settings = optionalRecord(params, 'params');
    edit(ctx, 'Add sound effect', (p) => addSoundEffect(p, settings ? { clipId, kind, params: settings as never } : { clipId, kind }, soundLookup, ctx.env));
    return tracks(ctx);
  },

  'clip.look': (ctx, params) => {
    project(ctx);
    const clipId = requiredText(params, 'clipId', 'which clip (clipId)');
    const id = requiredText(params, 'look', 'which look');
    const strength = Math.min(1, Math.max(0, numberOr(params, 'strength', 0.8)));
    if (!looks.look(id)) throw new Refusal(`There is no look called ${id}. Ask catalogue.list for looks.`);
    // Only the look's LUT on the neutral grade: earlier grade settings of the clip are replaced.
    edit(ctx, 'Look', (p) => setGrade(p, { clipId, grade: { ...NEUTRAL_GRADE, lut: { kind: 'look', id, strength } } }, ctx.env));
    return tracks(ctx);
  },

  'clip.transition': (ctx, params) => {
    project(ctx);
    const clipId = requiredText(params, 'clipId', 'which clip (clipId)');
    const kind = requiredText(params, 'kind', 'which transition (kind)');
    const duration = numberOr(params, 'duration', 0.5);
    edit(ctx, 'Transition', (p) => setTransition(p, { clipId, transition: { kind, duration } }, (k) => transitions.transition(k) !== undefined, ctx.env));
    return tracks(ctx);
  },

  'text.add': (ctx, params) => {
    project(ctx);
    const text = requiredText(params, 'text', 'the text');
    const time = numberOr(params, 'at', 0);
    const duration = numberOr(params, 'duration', 3);
    const style = optionalRecord(params, 'style') as Partial<TextStyle> | undefined;
    return adding(ctx, 'Add text', (p) => addText(p, style ? { time, duration, text, style } : { time, duration, text }, ctx.env));
  },

  'shape.add': (ctx, params) => {
    project(ctx);
    const time = numberOr(params, 'at', 0);
    const duration = numberOr(params, 'duration', 3);
    const kind = (optionalText(params, 'kind') ?? 'rect') as ShapeKind;
    edit(ctx, 'Add shape', (p) => addShape(p, { kind, time, duration }, ctx.env));
    return tracks(ctx);
  },

  'sticker.add': (ctx, params) => {
    project(ctx);
    const set = params['set'] === undefined ? 'twemoji' : requiredText(params, 'set', 'which sticker set');
    const stickerId = requiredText(params, 'stickerId', 'which sticker (stickerId)');
    const time = numberOr(params, 'at', 0);
    const duration = numberOr(params, 'duration', 3);
    edit(ctx, 'Add sticker', (p) => addSticker(p, { set, stickerId, time, duration }, ctx.env));
    return tracks(ctx);
  },

  'captions.add': (ctx, params) => {
    project(ctx);
    const captions = captionsOf(ctx, params);
    if (captions.length === 0) throw new Refusal('There were no captions to add.');
    const name = optionalText(params, 'name') ?? 'Captions';
    const language = optionalText(params, 'language') ?? 'en';
    const after = edit(ctx, 'Add captions', (p) => addCaptionTrack(p, { name, language, captions }, ctx.env));
    return projectSummary(after, null).captions;
  },

  'beats.cut': async (ctx, params) => {
    const open = project(ctx);
    const musicClipId = requiredText(params, 'musicClipId', 'which music clip (musicClipId)');
    const every = params['every'] === 2 || params['every'] === 4 ? params['every'] : 1;
    const downbeatsOnly = Boolean(params['onlyDownbeats']);
    const assetOf = (p: Project) => findAsset(p, findClip(p, musicClipId)?.clip.assetId);
    const asset = assetOf(open);
    if (!asset) throw new Refusal('That music clip is not on the timeline.');
    if (!asset.beats) {
      if (asset.kind === 'image' || !asset.hasAudio) throw new Refusal('This media has no sound.');
      const found = await listen(ctx, asset.path);
      edit(ctx, 'Find the beat', (p) =>
        changeAsset(p, { assetId: asset.id, fields: found.loudness !== undefined ? { beats: found.beats, loudness: found.loudness } : { beats: found.beats } }, ctx.env),
      );
    }
    edit(ctx, 'Cut to the beat', (p) => cutToBeat(p, { musicClipId, every, downbeatsOnly }, ctx.env));
    const now = project(ctx);
    return { bpm: assetOf(now)?.beats?.bpm ?? null, tracks: tracksSummary(now) };
  },

  'export.start': async (ctx, params) => {
    const open = project(ctx);
    const prefs = ctx.app.prefs.get();
    const preset = optionalText(params, 'preset') ?? (prefs.exportPreset || 'youtube-1080');
    if (!exporting.presetById(preset)) throw new Refusal(`There is no export preset called ${preset}. Ask catalogue.list for presets.`);
    const settings = exportSettings(preset, open, optionalRecord(params, 'settings'));
    const output = requiredText(params, 'output', 'where to save (output)');
    const creditsCard = prefs.creditsCard && exporting.creditedAssets(open).length > 0;
    const jobId = await ctx.exports.start({ project: open, settings, output, creditsCard });
    return { jobId, output, preset };
  },

  'export.status': (ctx, params) => ctx.exports.status(requiredText(params, 'jobId', 'which export (jobId)')),

  'export.cancel': async (ctx, params) => {
    const jobId = requiredText(params, 'jobId', 'which export (jobId)');
    // Only the assistant's own exports: the user's runs are not an assistant's to stop.
    if (!ctx.exports.has(jobId)) throw new Refusal('There is no export with that id.');
    return { cancelled: await ctx.app.backend.cancelJob(`export:${jobId}`) };
  },
} as const satisfies Record<MethodName, Method>;

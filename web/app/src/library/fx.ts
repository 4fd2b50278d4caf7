// What the effect, look and transition tiles list and do: their entries with categories, the
// search and chip filters, the picture they preview on, and the one undoable edit each click makes.
import {
  NEUTRAL_GRADE,
  addEffect,
  addSoundEffect,
  effects as fx,
  findClip,
  looks,
  setGrade,
  sound,
  transitions as tr,
  type Asset,
  type Clip,
  type Grade,
  type Project,
} from '@mirvane/engine';
import { setSelectionTransition } from '../editor/actions/clipActions';
import type { ActionDeps } from '../editor/actions/deps';
import { eachClip } from '../editor/actions/edits';
import { pictureLookup, soundLookup } from '../editor/inspector/model';

export const ALL = 'all';

/** One tile's entry: what it is called, the chip it sits under, and whether it is new. */
export interface FxEntry {
  readonly id: string;
  readonly name: string;
  readonly category: string;
  readonly categoryName: string;
  readonly isNew?: boolean;
  readonly author?: string;
}

const capitalised = (text: string) => (text === '' ? text : text[0]!.toUpperCase() + text.slice(1));

export function effectEntries(): FxEntry[] {
  const names = new Map<string, string>(fx.PICTURE_CATEGORIES.map((c) => [c.id, c.name]));
  return fx.offeredPictureEffects().map((e) => ({ id: e.kind, name: e.name, category: e.category, categoryName: names.get(e.category) ?? capitalised(e.category) }));
}

export function soundEffectEntries(): FxEntry[] {
  const names = new Map<string, string>(sound.SOUND_CATEGORIES.map((c) => [c.id, c.name]));
  return sound.SOUND_EFFECTS.map((e) => ({ id: e.kind, name: e.name, category: e.category, categoryName: names.get(e.category) ?? capitalised(e.category) }));
}

/** Entries under their category names, the categories in order of first appearance. */
export function groupByCategory(entries: readonly FxEntry[]): { readonly name: string; readonly entries: readonly FxEntry[] }[] {
  const groups = new Map<string, FxEntry[]>();
  for (const e of entries) {
    const list = groups.get(e.category);
    if (list) list.push(e);
    else groups.set(e.category, [e]);
  }
  return [...groups.values()].map((list) => ({ name: list[0]!.categoryName, entries: list }));
}

export function transitionEntries(): FxEntry[] {
  return tr.TRANSITIONS.map((t) => ({ id: t.id, name: t.name, category: t.category, categoryName: capitalised(t.category), ...(t.author ? { author: t.author } : {}) }));
}

/** The chips: each category in the order it first appears, named by its entries' category name. */
export function categoriesOf(entries: readonly FxEntry[]): { readonly id: string; readonly name: string }[] {
  const seen = new Map<string, string>();
  for (const e of entries) if (!seen.has(e.category)) seen.set(e.category, e.categoryName);
  return [...seen].map(([id, name]) => ({ id, name }));
}

/** The entries under a chip whose names contain the query, ignoring case. */
export function filterEntries(entries: readonly FxEntry[], query: string, category: string): FxEntry[] {
  const q = query.trim().toLowerCase();
  return entries.filter((e) => (category === ALL || e.category === category) && (q === '' || e.name.toLowerCase().includes(q)));
}

export function transitionHint(entry: FxEntry): string {
  return `${entry.name}${entry.author ? ` by ${entry.author}` : ''}: drop on a cut, or click to add to the selected clip`;
}

/** The filmstrip pictures of an asset, in time order, or null while there are none. */
export type Filmstrips = (asset: Asset) => readonly string[] | null;

const clips = (project: Project) => project.tracks.flatMap((t) => t.clips);

/**
 * The picture effects and looks are previewed on: the middle filmstrip picture of the first
 * selected clip with a picture, else of the first video clip; null for the generated sample.
 */
export function previewFrame(project: Project | null, selection: readonly string[], filmstrip: Filmstrips): string | null {
  if (!project) return null;
  const assetOf = (clip: Clip | undefined) => (clip?.assetId ? project.assets.find((a) => a.id === clip.assetId) : undefined);
  const selected = selection.map((id) => assetOf(findClip(project, id)?.clip)).find((a) => a !== undefined && a.kind !== 'audio');
  const asset = selected ?? clips(project).map(assetOf).find((a) => a?.kind === 'video');
  if (!asset) return null;
  const strip = filmstrip(asset);
  if (!strip || strip.length === 0) return null;
  return strip[Math.floor(strip.length / 2)] ?? null;
}

function firstSelected(deps: ActionDeps): Clip | undefined {
  const { project, selection } = deps.editor.get();
  if (!project) return undefined;
  for (const id of selection) {
    const found = findClip(project, id);
    if (found) return found.clip;
  }
  return undefined;
}

/** Adds a picture (or sound) effect to the first selected clip, one undo step named after it. */
export function addEffectToSelection(deps: ActionDeps, effectId: string, audio = false): boolean {
  const def = audio ? sound.soundEffect(effectId) : fx.pictureEffect(effectId);
  const clip = firstSelected(deps);
  if (!clip) {
    deps.toast('Select a clip, or drag the effect onto one.');
    return false;
  }
  if (!def) return false;
  const done = deps.editor.apply(
    (p) => (audio ? addSoundEffect(p, { clipId: clip.id, kind: def.kind }, soundLookup) : addEffect(p, { clipId: clip.id, kind: def.kind }, pictureLookup)),
    `Add ${def.name.toLowerCase()}`,
  );
  if (done) deps.toast(`${def.name} added.`);
  return done;
}

/** The selected clips a look can grade: those that show a picture. */
function gradable(project: Project, selection: readonly string[]): string[] {
  return selection.filter((id) => {
    const found = findClip(project, id);
    return found !== undefined && found.track.kind !== 'audio';
  });
}

/** Gives the selection a LUT, or takes it away (null); the rest of each clip's grade stays. */
export function setSelectionLut(deps: ActionDeps, lut: looks.GradeLut | null, key?: string): boolean {
  const { project, selection } = deps.editor.get();
  if (!project || selection.length === 0) {
    deps.toast('Select a clip to give it a look.');
    return false;
  }
  const ids = gradable(project, selection);
  if (ids.length === 0) return false;
  return deps.editor.apply(
    (p) =>
      eachClip(p, ids, (q, clipId) => {
        const { lut: _old, ...rest }: Grade = { ...NEUTRAL_GRADE, ...findClip(q, clipId)!.clip.grade };
        return setGrade(q, { clipId, grade: lut ? { ...rest, lut: lut as Grade['lut'] } : rest });
      }),
    lut ? 'Look' : 'Remove look',
    key,
  );
}

/** Sets the strength of the selection's LUTs; clips without one are left as they are. */
export function setSelectionLutStrength(deps: ActionDeps, strength: number): boolean {
  const { project, selection } = deps.editor.get();
  if (!project) return false;
  const s = Math.min(1, Math.max(0, Number.isFinite(strength) ? strength : 1));
  const ids = gradable(project, selection).filter((id) => findClip(project, id)!.clip.grade?.lut !== undefined);
  if (ids.length === 0) return false;
  return deps.editor.apply(
    (p) =>
      eachClip(p, ids, (q, clipId) => {
        const grade: Grade = { ...NEUTRAL_GRADE, ...findClip(q, clipId)!.clip.grade };
        return setGrade(q, { clipId, grade: { ...grade, lut: { ...grade.lut!, strength: s } } });
      }),
    'Look',
    'look-strength',
  );
}

/** The LUT of the first selected clip, if it has one. */
export function selectedLut(deps: ActionDeps): looks.GradeLut | undefined {
  return firstSelected(deps)?.grade?.lut as looks.GradeLut | undefined;
}

/** The transition kind of the first selected clip, if it has one. */
export function selectedTransition(deps: ActionDeps): string | undefined {
  return firstSelected(deps)?.transitionIn?.kind;
}

/** Sets a transition on the selected clips at the default length. */
export function setTransitionOnSelection(deps: ActionDeps, kind: string): boolean {
  return setSelectionTransition(deps, kind);
}

/** Whether two LUT references name the same look or file. */
export function sameLut(a: looks.GradeLut | undefined, b: looks.GradeLut | undefined): boolean {
  if (!a || !b) return a === b;
  if (a.kind === 'look' && b.kind === 'look') return a.id === b.id;
  if (a.kind === 'file' && b.kind === 'file') return a.path === b.path;
  return false;
}

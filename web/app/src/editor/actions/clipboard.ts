// The editor's own clip clipboard: copy, cut, paste at the playhead and paste attributes. It lives
// as long as the page and is shared by every project, so a clip copied in one project pastes into another.
import {
  EditError,
  addColour,
  addMediaToFreeTrack,
  addShape,
  addSticker,
  addText,
  changeClip,
  deleteClips,
  findAsset,
  findClip,
  insertMedia,
  setReverse,
  setSpeed,
  type Clip,
  type ClipFields,
  type EditResult,
  type EffectInstance,
  type EngineEnv,
  type Keyframe,
  type Project,
  type TrackKind,
} from '@mirvane/engine';
import { eachClip, newClipIds } from './edits';
import { envOf, type ActionDeps } from './deps';

export interface ClipboardItem {
  readonly clip: Clip;
  /** Seconds from the earliest copied clip's start. */
  readonly offset: number;
  readonly main: boolean;
  readonly kind: TrackKind;
}

export const ATTRIBUTE_GROUPS = [
  { id: 'motion', name: 'Motion' },
  { id: 'opacity', name: 'Opacity' },
  { id: 'colour', name: 'Colour' },
  { id: 'effects', name: 'Effects' },
  { id: 'audio', name: 'Audio' },
  { id: 'speed', name: 'Speed' },
] as const satisfies readonly { readonly id: string; readonly name: string }[];

export type AttributeGroup = (typeof ATTRIBUTE_GROUPS)[number]['id'];

const PASTED_BY_DEFAULT: readonly AttributeGroup[] = ['motion', 'opacity', 'colour', 'effects', 'audio'];

const KEYS_OF = {
  motion: ['x', 'y', 'scale', 'rotation'],
  opacity: ['opacity'],
  colour: ['brightness', 'contrast', 'saturation', 'blur'],
  effects: [],
  audio: ['volume'],
  speed: [],
} as const satisfies Record<AttributeGroup, readonly string[]>;

export function createClipboard() {
  let items: readonly ClipboardItem[] = [];
  return {
    items: () => items,
    replace(next: readonly ClipboardItem[]): void {
      items = next;
    },
  };
}

export type Clipboard = ReturnType<typeof createClipboard>;

/** The page's one clipboard. */
export const clipboard = createClipboard();

/** The selected clips as clipboard items; none when nothing selected still exists. */
export function copiedItems(project: Project, selection: readonly string[]): ClipboardItem[] {
  const places = selection.map((id) => findClip(project, id)).filter((p) => p !== undefined);
  if (places.length === 0) return [];
  const earliest = Math.min(...places.map((p) => p.clip.start));
  return places.map((p) => ({ clip: structuredClone(p.clip), offset: p.clip.start - earliest, main: p.track.main && p.track.kind === 'video', kind: p.track.kind }));
}

/** Copies the selection; answers whether anything was copied. */
export function copySelection(deps: ActionDeps, board: Clipboard = clipboard): boolean {
  const { project, selection } = deps.editor.get();
  if (!project) return false;
  const items = copiedItems(project, selection);
  if (items.length === 0) return false;
  board.replace(items);
  deps.toast(items.length === 1 ? 'Clip copied.' : `${items.length} clips copied.`);
  return true;
}

export function cutSelection(deps: ActionDeps, board: Clipboard = clipboard): boolean {
  if (!copySelection(deps, board)) return false;
  const { selection } = deps.editor.get();
  const changed = deps.editor.apply((p) => deleteClips(p, { clipIds: selection.filter((id) => findClip(p, id)), ripple: false }, envOf(deps)), 'Delete');
  if (changed) deps.editor.select([]);
  return changed;
}

function withNewIds(list: readonly EffectInstance[] | undefined, prefix: 'fx' | 'afx', env: EngineEnv): EffectInstance[] {
  return (list ?? []).map((e) => ({ ...structuredClone(e), id: env.newId(prefix) }));
}

const hasMedia = (project: Project, clip: Clip) => clip.assetId !== undefined && findAsset(project, clip.assetId) !== undefined;

/** The fields that carry the source's attributes of the given groups onto the target. */
export function attributeFields(project: Project, source: Clip, target: Clip, groups: readonly AttributeGroup[], env: EngineEnv): ClipFields {
  const fields: { -readonly [K in keyof ClipFields]: ClipFields[K] } = {};
  const keyframes: Record<string, readonly Keyframe[]> = { ...target.keyframes };
  let keysChanged = false;
  const takeKeys = (names: readonly string[]) => {
    for (const name of names) {
      delete keyframes[name];
      const keys = source.keyframes[name];
      if (keys && keys.length > 0) keyframes[name] = structuredClone(keys);
      keysChanged = true;
    }
  };
  for (const group of groups) {
    switch (group) {
      case 'motion':
        fields.transform = { ...(fields.transform ?? target.transform), ...structuredClone(source.transform), opacity: (fields.transform ?? target.transform).opacity };
        break;
      case 'opacity':
        fields.transform = { ...(fields.transform ?? target.transform), opacity: source.transform.opacity };
        break;
      case 'colour':
        fields.colourAdjust = structuredClone(source.colourAdjust);
        fields.grade = source.grade === undefined ? undefined : structuredClone(source.grade);
        break;
      case 'effects':
        if ((source.effects?.length ?? 0) > 0 || (target.effects?.length ?? 0) > 0) fields.effects = source.effects?.length ? withNewIds(source.effects, 'fx', env) : undefined;
        break;
      case 'audio':
        fields.volume = source.volume;
        fields.pan = source.pan;
        fields.fadeIn = Math.min(source.fadeIn, target.duration / 2);
        fields.fadeOut = Math.min(source.fadeOut, target.duration / 2);
        if ((source.audioEffects?.length ?? 0) > 0 || (target.audioEffects?.length ?? 0) > 0) {
          fields.audioEffects = source.audioEffects?.length ? withNewIds(source.audioEffects, 'afx', env) : undefined;
        }
        break;
      case 'speed':
        if (hasMedia(project, source) && hasMedia(project, target)) {
          fields.speed = source.speed;
          fields.keepPitch = source.keepPitch;
          fields.reverse = source.reverse;
        }
        break;
      default: {
        const never: never = group;
        return never;
      }
    }
    takeKeys(KEYS_OF[group]);
  }
  if (keysChanged) fields.keyframes = keyframes;
  return fields;
}

/** Adds one copied item at a time; the new clip's id, or undefined when the item is skipped. */
function pasteItem(project: Project, item: ClipboardItem, time: number, env: EngineEnv): EditResult<{ project: Project; id: string } | undefined> {
  const c = item.clip;
  let added: EditResult<Project>;
  let id: string | undefined;
  if (c.text !== undefined) {
    added = addText(project, { time, duration: c.duration, text: c.text.text, style: c.text.style }, env);
  } else if (c.shape !== undefined) {
    const { kind, ...shape } = c.shape;
    added = addShape(project, { kind, shape, time, duration: c.duration }, env);
  } else if (c.sticker !== undefined) {
    added = addSticker(project, { set: c.sticker.set, stickerId: c.sticker.id, name: c.name, time }, env);
  } else if (c.colour !== undefined) {
    added = addColour(project, { colour: c.colour, time, duration: c.duration }, env);
  } else if (hasMedia(project, c)) {
    id = env.newId('clip');
    const range = { assetId: c.assetId!, time, in: c.in, out: c.out, id };
    added = item.main ? insertMedia(project, range, env) : addMediaToFreeTrack(project, { ...range, kind: item.kind === 'audio' ? 'audio' : 'video' }, env);
  } else {
    return undefined;
  }
  if (added instanceof EditError) return added;
  id ??= newClipIds(project, added)[0];
  if (id === undefined) return undefined;
  const fresh = findClip(added, id)!.clip;
  const fields: ClipFields = {
    ...attributeFields(added, c, fresh, PASTED_BY_DEFAULT, env),
    name: c.name,
    ...(c.label !== undefined ? { label: c.label } : {}),
    ...(c.text !== undefined ? { text: structuredClone(c.text) } : {}),
    ...(c.sticker !== undefined ? { sticker: structuredClone(c.sticker) } : {}),
  };
  let next = changeClip(added, { clipId: id, fields }, env);
  if (next instanceof EditError) return next;
  if (c.assetId !== undefined && (c.speed !== 1 || c.reverse)) {
    if (c.speed !== 1) next = setSpeed(next, { clipId: id, speed: c.speed, keepPitch: c.keepPitch }, env);
    if (!(next instanceof EditError) && c.reverse) next = setReverse(next, { clipId: id, on: true }, env);
    if (next instanceof EditError) return next;
  }
  return { project: next, id };
}

/** Adds the clipboard's items at a time; the new clips' ids come back through `added`. */
export function pasteItems(project: Project, items: readonly ClipboardItem[], at: number, env: EngineEnv, added: string[] = []): EditResult<Project> {
  let current = project;
  for (const item of [...items].sort((a, b) => a.offset - b.offset)) {
    const out = pasteItem(current, item, at + item.offset, env);
    if (out instanceof EditError) return out;
    if (out === undefined) continue;
    current = out.project;
    added.push(out.id);
  }
  return current;
}

export function paste(deps: ActionDeps, board: Clipboard = clipboard): boolean {
  const items = board.items();
  if (items.length === 0) {
    deps.toast('Copy a clip first.');
    return false;
  }
  let added: string[] = [];
  const changed = deps.editor.apply((p) => {
    added = [];
    return pasteItems(p, items, deps.editor.get().playhead, envOf(deps), added);
  }, items.length === 1 ? 'Paste clip' : 'Paste clips');
  if (changed) deps.editor.select(added);
  return changed;
}

export function pasteAttributes(deps: ActionDeps, groups: readonly AttributeGroup[] = PASTED_BY_DEFAULT, board: Clipboard = clipboard): boolean {
  const source = board.items()[0]?.clip;
  if (!source) {
    deps.toast('Copy a clip first, then select the clips to change.');
    return false;
  }
  const { selection } = deps.editor.get();
  if (selection.length === 0) {
    deps.toast('Select the clips to paste onto.');
    return false;
  }
  const targets = selection.filter((id) => id !== source.id);
  const changed = deps.editor.apply(
    (p) =>
      eachClip(p, targets.filter((id) => findClip(p, id)), (q, clipId) =>
        changeClip(q, { clipId, fields: attributeFields(q, source, findClip(q, clipId)!.clip, groups, envOf(deps)) }, envOf(deps)),
      ),
    'Paste attributes',
  );
  if (changed) {
    const all = PASTED_BY_DEFAULT.every((g) => groups.includes(g)) && groups.length === PASTED_BY_DEFAULT.length;
    const what = all ? 'attributes' : groups.join(' and ');
    deps.toast(`Pasted ${what} onto ${targets.length === 1 ? 'the clip' : `${targets.length} clips`}.`);
  }
  return changed;
}

export interface ClipboardEventDeps {
  readonly hasProject: () => boolean;
  /** Whether the same action ran from a shortcut within the last 250 ms. */
  readonly ranRecently: (word: 'copy' | 'cut' | 'paste') => boolean;
  readonly copy: () => void;
  readonly cut: () => void;
  readonly paste: () => void;
}

function isEditable(el: EventTarget | Element | null): boolean {
  if (!el || !(el instanceof Element)) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || (el as HTMLElement).isContentEditable;
}

/**
 * Lets the page's copy, cut and paste events (the native menu's roles among them) reach the clip
 * clipboard, except inside text fields, without a project, or right after the same shortcut.
 */
export function installClipboardEvents(target: Pick<Document, 'addEventListener' | 'removeEventListener' | 'activeElement'>, deps: ClipboardEventDeps): () => void {
  const handler = (word: 'copy' | 'cut' | 'paste') => (e: Event) => {
    if (isEditable(e.target) || isEditable(target.activeElement) || !deps.hasProject() || deps.ranRecently(word)) return;
    e.preventDefault();
    deps[word]();
  };
  const listeners = { copy: handler('copy'), cut: handler('cut'), paste: handler('paste') };
  for (const [name, l] of Object.entries(listeners)) target.addEventListener(name, l);
  return () => {
    for (const [name, l] of Object.entries(listeners)) target.removeEventListener(name, l);
  };
}

// What the media bin shows: its stored view settings, the filters, search and sort over the
// project's assets, the bins of the current folder, range selection and windowed rendering.
// Nothing in this file may read editor state; callers pass what they have.
import { binDescendants, shortDuration, type Asset, type Bin, type LabelColour, type Project } from '@mirvane/engine';
import { readItem, writeItem, type KeyValueStorage } from '../../store/storage';
import { countOf } from '../../kit/count';

export const MEDIA_VIEW_KEY = 'mirvane.mediaView';

export const SORTS = [
  { id: 'added', label: 'Date added' },
  { id: 'name', label: 'Name' },
  { id: 'duration', label: 'Length' },
  { id: 'size', label: 'Frame size' },
  { id: 'kind', label: 'Kind' },
  { id: 'label', label: 'Label' },
] as const satisfies readonly { readonly id: string; readonly label: string }[];

export type SortId = (typeof SORTS)[number]['id'];

export interface MediaView {
  readonly view: 'grid' | 'list';
  readonly sort: SortId;
  readonly descending: boolean;
}

export const DEFAULT_MEDIA_VIEW: MediaView = { view: 'grid', sort: 'added', descending: false };

export function readMediaView(storage: KeyValueStorage | undefined): MediaView {
  try {
    const raw = JSON.parse(readItem(storage, MEDIA_VIEW_KEY) ?? 'null') as unknown;
    if (typeof raw !== 'object' || raw === null) return DEFAULT_MEDIA_VIEW;
    const v = raw as Record<string, unknown>;
    return {
      view: v.view === 'list' ? 'list' : 'grid',
      sort: SORTS.some((s) => s.id === v.sort) ? (v.sort as SortId) : 'added',
      descending: v.descending === true,
    };
  } catch {
    return DEFAULT_MEDIA_VIEW;
  }
}

/** Merges a change into the stored settings and writes them at once. */
export function writeMediaView(storage: KeyValueStorage | undefined, change: Partial<MediaView>): MediaView {
  const next = { ...readMediaView(storage), ...change };
  writeItem(storage, MEDIA_VIEW_KEY, JSON.stringify(next));
  return next;
}

const LABEL_ORDER: readonly (LabelColour | 'none')[] = ['ember', 'gold', 'green', 'teal', 'blue', 'grey', 'none'];
const collator = new Intl.Collator(undefined, { numeric: true });

export function sortAssets(assets: readonly Asset[], sort: SortId, descending: boolean): Asset[] {
  const list = [...assets];
  const by = (compare: (a: Asset, b: Asset) => number) => list.sort(compare);
  switch (sort) {
    case 'added':
      break;
    case 'name':
      by((a, b) => collator.compare(a.name, b.name));
      break;
    case 'duration':
      by((a, b) => b.duration - a.duration);
      break;
    case 'size':
      by((a, b) => (b.width ?? 0) * (b.height ?? 0) - (a.width ?? 0) * (a.height ?? 0));
      break;
    case 'kind':
      by((a, b) => (a.kind < b.kind ? -1 : a.kind > b.kind ? 1 : 0));
      break;
    case 'label':
      by((a, b) => LABEL_ORDER.indexOf(a.label ?? 'none') - LABEL_ORDER.indexOf(b.label ?? 'none'));
      break;
    default: {
      const never: never = sort;
      return never;
    }
  }
  return descending ? list.reverse() : list;
}

export type BinFilter = 'all' | 'video' | 'image' | 'audio' | 'unused' | 'missing';

export interface BinQuery {
  readonly query: string;
  /** The open bin, or null at the top. */
  readonly binId: string | null;
  readonly form: 'dense' | 'drawer';
  readonly filter: BinFilter;
  readonly label: LabelColour | 'none' | null;
  readonly showSound: boolean;
  readonly missing: readonly string[];
  readonly sort: SortId;
  readonly descending: boolean;
}

/** The asset ids some clip uses. */
export function usedAssets(project: Project): Set<string> {
  const used = new Set<string>();
  for (const t of project.tracks) for (const c of t.clips) if (c.assetId !== undefined) used.add(c.assetId);
  return used;
}

export function shownAssets(project: Project, q: BinQuery): Asset[] {
  const bins = project.bins ?? [];
  const text = q.query.trim().toLowerCase();
  let list: Asset[];
  if (text !== '') {
    const within = q.binId === null ? null : new Set([q.binId, ...binDescendants(bins, q.binId)]);
    list = project.assets.filter((a) => {
      if (within && (a.binId === undefined || !within.has(a.binId))) return false;
      return [a.name, a.note ?? '', a.codec ?? ''].some((s) => s.toLowerCase().includes(text));
    });
  } else if (q.form === 'dense') {
    list = project.assets.filter((a) => (q.binId === null ? a.binId === undefined : a.binId === q.binId));
  } else {
    list = [...project.assets];
  }
  if (!q.showSound) list = list.filter((a) => a.kind !== 'audio');
  const used = q.filter === 'unused' ? usedAssets(project) : null;
  switch (q.filter) {
    case 'all':
      break;
    case 'unused':
      list = list.filter((a) => !used!.has(a.id));
      break;
    case 'missing':
      list = list.filter((a) => q.missing.includes(a.id));
      break;
    case 'video':
    case 'image':
    case 'audio':
      list = list.filter((a) => a.kind === q.filter);
      break;
    default: {
      const never: never = q.filter;
      return never;
    }
  }
  if (q.label !== null) list = list.filter((a) => (a.label ?? 'none') === q.label);
  return sortAssets(list, q.sort, q.descending);
}

/** The bins inside the open one (or at the top), by name; none while searching. */
export function shownBins(project: Project, binId: string | null, query: string): Bin[] {
  if (query.trim() !== '') return [];
  return (project.bins ?? []).filter((b) => (b.parentId ?? null) === binId).sort((a, b) => collator.compare(a.name, b.name));
}

export function binCount(project: Project, binId: string): number {
  const within = new Set([binId, ...binDescendants(project.bins ?? [], binId)]);
  return project.assets.filter((a) => a.binId !== undefined && within.has(a.binId)).length;
}

/** The bin selection after a press on an asset. */
export function pressAsset(shown: readonly string[], selection: readonly string[], id: string, mods: { readonly toggle: boolean; readonly range: boolean }): readonly string[] {
  if (mods.toggle) return selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id];
  if (mods.range && selection.length > 0) {
    const from = shown.indexOf(selection[selection.length - 1]!);
    const to = shown.indexOf(id);
    if (from >= 0 && to >= 0) return shown.slice(Math.min(from, to), Math.max(from, to) + 1);
  }
  return selection.includes(id) ? selection : [id];
}

export function footerText(selected: number, items: number, bins: number | null): string {
  const head = selected > 1 ? `${selected} of ` : '';
  return `${head}${countOf(items, 'item', 'items')}${bins === null ? '' : `, ${countOf(bins, 'bin', 'bins')}`}`;
}

export function emptyMessage(query: string, inBin: boolean, filter: BinFilter): string {
  if (query.trim() !== '') return `Nothing matches “${query.trim()}”.`;
  if (inBin) return 'This bin is empty. Drag media here.';
  if (filter === 'unused') return 'Everything is on the timeline.';
  return 'Nothing here with these filters.';
}

export function formatText(asset: Asset): string {
  if (asset.kind === 'audio') {
    const ch = asset.audioChannels;
    return ch === undefined ? 'Sound' : ch === 1 ? 'Mono' : ch === 2 ? 'Stereo' : `${ch} channels`;
  }
  const parts: string[] = [];
  if (asset.width !== undefined && asset.height !== undefined) parts.push(`${asset.width}×${asset.height}`);
  if (asset.fps) {
    const fps = asset.fps.num / asset.fps.den;
    parts.push(`${Number.isInteger(fps) ? fps : fps.toFixed(2)} fps`);
  }
  return parts.join(' · ');
}

export function lengthText(asset: Asset): string {
  if (asset.kind === 'image') return 'Still';
  // An asset with no hash is still being read: its length is not known yet.
  if (asset.hash === '') return '';
  return shortDuration(asset.duration);
}

export interface WindowInput {
  readonly columns: number;
  readonly rowHeight: number;
  readonly leading: number;
  readonly assets: number;
  /** Distance scrolled into the grid, and the visible height; null before the first measurement. */
  readonly scrolled: number | null;
  readonly visible: number;
}

/** Which assets to build and the padding that stands for the rest. */
export function assetWindow(w: WindowInput): { readonly from: number; readonly to: number; readonly padTop: number; readonly padBottom: number } {
  if (w.scrolled === null || w.rowHeight <= 0) return { from: 0, to: Math.min(w.assets, 80), padTop: 0, padBottom: 0 };
  const rows = Math.ceil((w.leading + w.assets) / w.columns);
  const first = Math.max(0, Math.floor(w.scrolled / w.rowHeight) - 3);
  const last = Math.min(rows - 1, Math.ceil((w.scrolled + w.visible) / w.rowHeight) + 3);
  const from = Math.max(0, first * w.columns - w.leading);
  const to = Math.min(w.assets, (last + 1) * w.columns - w.leading);
  return { from, to, padTop: from === 0 ? 0 : first * w.rowHeight, padBottom: Math.max(0, (rows - 1 - last) * w.rowHeight) };
}

export type Thumb = { readonly kind: 'icon'; readonly icon: 'waveform' | 'warning' } | { readonly kind: 'picture'; readonly src: string } | { readonly kind: 'blank' };

/** What an asset's tile shows: while skimming a video, the filmstrip picture under the pointer. */
export function thumbFor(asset: Asset, missing: boolean, skim: number | null, poster: string | null, strip: readonly string[] | null): Thumb {
  if (asset.kind === 'audio') return { kind: 'icon', icon: 'waveform' };
  if (missing) return { kind: 'icon', icon: 'warning' };
  if (skim !== null && strip && strip.length > 0) return { kind: 'picture', src: strip[Math.min(strip.length - 1, Math.floor(skim * strip.length))]! };
  if (poster) return { kind: 'picture', src: poster };
  if (strip && strip.length > 0) return { kind: 'picture', src: strip[Math.floor(strip.length / 3)]! };
  return { kind: 'blank' };
}

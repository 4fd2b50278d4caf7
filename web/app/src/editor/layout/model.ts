// The docked panels of the full workspace: which panels exist, the four presets with their default
// layouts, and the pure operations that open, close, move, collapse and resize them. Every operation
// takes a layout and answers a new one, or the same object when nothing changes.

export const PANELS = [
  { id: 'browser', title: 'Media', icon: 'folder', hint: 'Project media, Photos, files, stock, fonts and stickers', zone: 'left' },
  { id: 'effects', title: 'Library', icon: 'effect', hint: 'Effects, transitions, titles and audio effects', zone: 'left' },
  { id: 'inspector', title: 'Inspector', icon: 'adjust', hint: 'Effect controls for the selected clip', zone: 'right' },
  { id: 'colour', title: 'Colour', icon: 'colour', hint: 'Basic, creative, curves, wheels, HSL and vignette', zone: 'right' },
  { id: 'scopes', title: 'Scopes', icon: 'scopes', hint: 'Waveform, parade, vectorscope and histogram', zone: 'left' },
  { id: 'mixer', title: 'Mixer', icon: 'volume', hint: 'Track faders, pan, mute, solo and meters', zone: 'right' },
  { id: 'sound', title: 'Sound', icon: 'audio-fx', hint: 'Presets for dialogue, music and effects, and ducking', zone: 'left' },
  { id: 'markers', title: 'Markers', icon: 'marker', hint: 'Every marker, with notes and to-dos', zone: 'left' },
  { id: 'history', title: 'History', icon: 'clock', hint: 'Every step; click one to go back to it', zone: 'left' },
  { id: 'captions', title: 'Captions', icon: 'captions', hint: 'Edit, time, style, import and export captions', zone: 'right' },
] as const satisfies readonly { id: string; title: string; icon: string; hint: string; zone: ZoneId }[];

export type PanelId = (typeof PANELS)[number]['id'];
export type ZoneId = 'left' | 'right';

export interface Group {
  readonly id: string;
  readonly tabs: readonly PanelId[];
  readonly active: PanelId;
  readonly weight: number;
  readonly collapsed?: true;
}

export interface Zone {
  readonly width: number;
  readonly groups: readonly Group[];
}

export interface Layout {
  readonly left: Zone;
  readonly right: Zone;
  readonly timeline: number;
}

export const ZONE_WIDTH = { min: 220, max: 640 } as const;
export const TIMELINE_HEIGHT = { min: 150, max: 620 } as const;
/** The smallest share of a zone's expanded weight a group keeps while resizing. */
export const MIN_SHARE = 0.12;

type GroupDraft = readonly [tabs: readonly PanelId[], weight: number, active?: PanelId];
type PresetDraft = {
  readonly id: string;
  readonly label: string;
  readonly hint: string;
  readonly left: readonly [number, readonly GroupDraft[]];
  readonly right: readonly [number, readonly GroupDraft[]];
  readonly timeline: number;
};

export const PRESETS = [
  {
    id: 'editing',
    label: 'Editing',
    hint: 'Media, effects and the inspector',
    left: [330, [[['browser'], 2.6], [['effects', 'markers', 'history'], 1]]],
    right: [320, [[['inspector', 'captions'], 1]]],
    timeline: 300,
  },
  {
    id: 'colour',
    label: 'Colour',
    hint: 'Colour panel with scopes',
    left: [340, [[['browser'], 1], [['scopes', 'history'], 1.2]]],
    right: [380, [[['colour', 'inspector'], 1]]],
    timeline: 230,
  },
  {
    id: 'audio',
    label: 'Audio',
    hint: 'Track mixer and sound presets',
    left: [320, [[['browser', 'markers'], 1.1], [['sound', 'effects'], 1, 'sound']]],
    right: [400, [[['mixer'], 1.3], [['inspector', 'history'], 1]]],
    timeline: 320,
  },
  {
    id: 'effects',
    label: 'Effects',
    hint: 'Effects library with the inspector',
    left: [340, [[['effects'], 1.4], [['browser'], 1]]],
    right: [340, [[['inspector', 'colour'], 1.6], [['history', 'markers'], 0.8]]],
    timeline: 280,
  },
] as const satisfies readonly PresetDraft[];

export type PresetId = (typeof PRESETS)[number]['id'];

export function isPanelId(value: unknown): value is PanelId {
  return PANELS.some((p) => p.id === value);
}

export function isPresetId(value: unknown): value is PresetId {
  return PRESETS.some((p) => p.id === value);
}

export function panelOf(id: PanelId) {
  return PANELS.find((p) => p.id === id)!;
}

export function presetOf(id: PresetId) {
  return PRESETS.find((p) => p.id === id)!;
}

let counter = 0;
/** A group id unique in this page: the time and a running counter, both in base 36. */
export function newGroupId(now: number = Date.now()): string {
  counter += 1;
  return `g${Math.floor(now).toString(36)}${counter.toString(36)}`;
}

function group(tabs: readonly PanelId[], weight: number, active?: PanelId): Group {
  return { id: newGroupId(), tabs: [...tabs], active: active ?? tabs[0]!, weight };
}

export function defaultLayout(preset: PresetId): Layout {
  const p: PresetDraft = presetOf(preset);
  const zone = ([width, groups]: PresetDraft['left']): Zone => ({ width, groups: groups.map(([tabs, weight, active]) => group(tabs, weight, active)) });
  return { left: zone(p.left), right: zone(p.right), timeline: p.timeline };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clampWidth(px: number): number {
  return clamp(Math.round(px), ZONE_WIDTH.min, ZONE_WIDTH.max);
}

export function clampTimeline(px: number): number {
  return clamp(Math.round(px), TIMELINE_HEIGHT.min, TIMELINE_HEIGHT.max);
}

function withZone(layout: Layout, zone: ZoneId, groups: readonly Group[]): Layout {
  // Closing or moving away the tabs of the one expanded group could leave only collapsed heads,
  // with nothing to show and no splitter to grow them; the first one opens then, as on loading.
  const fixed = groups.length > 0 && groups.every((g) => g.collapsed) ? [expand(groups[0]!), ...groups.slice(1)] : groups;
  return { ...layout, [zone]: { ...layout[zone], groups: fixed } };
}

export function isShown(layout: Layout, panel: PanelId): boolean {
  return [...layout.left.groups, ...layout.right.groups].some((g) => g.active === panel && !g.collapsed);
}

export function find(layout: Layout, panel: PanelId): { zone: ZoneId; index: number } | undefined {
  for (const zone of ['left', 'right'] as const) {
    const index = layout[zone].groups.findIndex((g) => g.tabs.includes(panel));
    if (index >= 0) return { zone, index };
  }
  return undefined;
}

function expand(g: Group): Group {
  if (!g.collapsed) return g;
  const { collapsed: _, ...rest } = g;
  return rest;
}

export function close(layout: Layout, panel: PanelId): Layout {
  const at = find(layout, panel);
  if (!at) return layout;
  const groups: Group[] = [];
  for (const g of layout[at.zone].groups) {
    const i = g.tabs.indexOf(panel);
    if (i < 0) {
      groups.push(g);
      continue;
    }
    const tabs = g.tabs.filter((t) => t !== panel);
    if (tabs.length === 0) continue;
    groups.push({ ...g, tabs, active: g.active === panel ? tabs[Math.max(0, i - 1)]! : g.active });
  }
  return withZone(layout, at.zone, groups);
}

export function activate(layout: Layout, panel: PanelId): Layout {
  const at = find(layout, panel);
  if (!at) return layout;
  const g = layout[at.zone].groups[at.index]!;
  if (g.active === panel && !g.collapsed) return layout;
  const groups = layout[at.zone].groups.map((x, i) => (i === at.index ? expand({ ...x, active: panel }) : x));
  return withZone(layout, at.zone, groups);
}

export function open(layout: Layout, panel: PanelId, zone: ZoneId = panelOf(panel).zone): Layout {
  if (find(layout, panel)) return activate(layout, panel);
  const groups = layout[zone].groups;
  if (groups.length === 0) return withZone(layout, zone, [group([panel], 1)]);
  let best = -1;
  groups.forEach((g, i) => {
    if (!g.collapsed && (best < 0 || g.weight > groups[best]!.weight)) best = i;
  });
  if (best < 0) best = 0;
  return withZone(
    layout,
    zone,
    groups.map((g, i) => (i === best ? expand({ ...g, tabs: [...g.tabs, panel], active: panel }) : g)),
  );
}

export function toggle(layout: Layout, panel: PanelId): Layout {
  return isShown(layout, panel) ? close(layout, panel) : open(layout, panel);
}

export type MoveWhere = 'tab' | 'above' | 'below' | 'empty';
export interface MoveTarget {
  readonly zone: ZoneId;
  readonly index: number;
  readonly where: MoveWhere;
}

export function move(layout: Layout, panel: PanelId, target: MoveTarget): Layout {
  const targetGroup = target.where === 'empty' ? undefined : layout[target.zone].groups[target.index];
  if (targetGroup && targetGroup.tabs.includes(panel) && (target.where === 'tab' || targetGroup.tabs.length === 1)) {
    return activate(layout, panel);
  }
  let i = target.where === 'empty' ? 0 : target.index;
  let next = close(layout, panel);
  if (targetGroup) {
    const found = next[target.zone].groups.findIndex((g) => g.id === targetGroup.id);
    if (found >= 0) i = found;
    else if (target.where === 'tab') return open(next, panel, target.zone);
  }
  const groups = [...next[target.zone].groups];
  if (target.where === 'tab' && groups[i]) {
    groups[i] = expand({ ...groups[i]!, tabs: [...groups[i]!.tabs, panel], active: panel });
  } else {
    const fresh = group([panel], 1);
    const at = target.where === 'below' ? i + 1 : target.where === 'above' ? i : groups.length;
    groups.splice(Math.min(at, groups.length), 0, fresh);
  }
  next = withZone(next, target.zone, groups);
  return next;
}

export function toggleCollapse(layout: Layout, zone: ZoneId, index: number): Layout {
  const groups = layout[zone].groups;
  const g = groups[index];
  if (!g) return layout;
  if (g.collapsed) return withZone(layout, zone, groups.map((x, i) => (i === index ? expand(x) : x)));
  if (groups.filter((x) => !x.collapsed).length <= 1) return layout;
  return withZone(layout, zone, groups.map((x, i) => (i === index ? { ...x, collapsed: true as const } : x)));
}

/** Moves the splitter under group `index` by `delta`, a share of the zone's expanded weight. */
export function resizeGroups(layout: Layout, zone: ZoneId, index: number, delta: number): Layout {
  const groups = layout[zone].groups;
  const upper = groups[index];
  if (!upper || upper.collapsed || !Number.isFinite(delta)) return layout;
  const lowerIndex = groups.findIndex((g, i) => i > index && !g.collapsed);
  if (lowerIndex < 0) return layout;
  const lower = groups[lowerIndex]!;
  const total = groups.filter((g) => !g.collapsed).reduce((sum, g) => sum + g.weight, 0);
  const pair = upper.weight + lower.weight;
  const floor = MIN_SHARE * total;
  const weight = clamp(upper.weight + delta * total, floor, pair - floor);
  if (weight === upper.weight) return layout;
  return withZone(
    layout,
    zone,
    groups.map((g, i) => (i === index ? { ...g, weight } : i === lowerIndex ? { ...g, weight: pair - weight } : g)),
  );
}

export function setZoneWidth(layout: Layout, zone: ZoneId, px: number): Layout {
  const width = clampWidth(px);
  return width === layout[zone].width ? layout : { ...layout, [zone]: { ...layout[zone], width } };
}

export function setTimelineHeight(layout: Layout, px: number): Layout {
  const timeline = clampTimeline(px);
  return timeline === layout.timeline ? layout : { ...layout, timeline };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A stored layout made safe against the preset's default: unknown or repeated panels go, numbers are clamped. */
export function cleanLayout(value: unknown, fallback: Layout): Layout {
  if (!isObject(value)) return fallback;
  const used = new Set<PanelId>();
  const zone = (raw: unknown, def: Zone): Zone => {
    const z = isObject(raw) ? raw : {};
    const groups: Group[] = [];
    for (const g of Array.isArray(z.groups) ? z.groups : []) {
      if (!isObject(g)) continue;
      const tabs: PanelId[] = [];
      for (const t of Array.isArray(g.tabs) ? g.tabs : []) {
        if (isPanelId(t) && !used.has(t)) {
          used.add(t);
          tabs.push(t);
        }
      }
      if (tabs.length === 0) continue;
      const weight = typeof g.weight === 'number' && g.weight > 0 && g.weight < 100 ? g.weight : 1;
      const id = typeof g.id === 'string' ? g.id : newGroupId();
      const active = tabs.includes(g.active as PanelId) ? (g.active as PanelId) : tabs[0]!;
      groups.push(g.collapsed === true ? { id, tabs, active, weight, collapsed: true } : { id, tabs, active, weight });
    }
    if (groups.length > 0 && groups.every((g) => g.collapsed)) groups[0] = expand(groups[0]!);
    const width = typeof z.width === 'number' && Number.isFinite(z.width) ? clampWidth(z.width) : def.width;
    return { width, groups };
  };
  const left = zone(value.left, fallback.left);
  const right = zone(value.right, fallback.right);
  if (left.groups.length === 0 && right.groups.length === 0) return fallback;
  const timeline = typeof value.timeline === 'number' && Number.isFinite(value.timeline) ? clampTimeline(value.timeline) : fallback.timeline;
  return { left, right, timeline };
}

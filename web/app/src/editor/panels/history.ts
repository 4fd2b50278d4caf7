// The history panel's list of steps: it follows the editor store's revisions and remembers each
// project the store showed, so that a click can undo or redo back to any of them.
import type { AnyIconName } from '../../kit';
import type { Project } from '@mirvane/engine';
import type { EditorStore } from '../../store/editor';

export interface HistoryEntry {
  readonly project: Project;
  readonly label: string;
  readonly at: number;
}

export interface HistoryList {
  readonly entries: readonly HistoryEntry[];
  readonly current: number;
  readonly projectId: string | null;
  readonly rev: number;
}

export const OPEN_LABEL = 'Open project';
export const HISTORY_ENTRIES = 201;
const MERGE_MS = 650;

export function startList(project: Project | null, rev: number, now: number): HistoryList {
  return project ? { entries: [{ project, label: OPEN_LABEL, at: now }], current: 0, projectId: project.id, rev } : { entries: [], current: -1, projectId: null, rev };
}

/** The list after the store moved to `rev` showing `project` with `undoLabel` on top. */
export function follow(
  list: HistoryList,
  state: { readonly project: Project | null; readonly rev: number; readonly undoLabel: string },
  now: number,
  latest: (project: Project) => Project = (p) => p,
): HistoryList {
  const { project, rev } = state;
  if (!project) return startList(null, rev, now);
  if (project.id !== list.projectId || rev < list.rev || list.entries.length === 0) return startList(project, rev, now);
  if (rev === list.rev) return list;
  // Steps whose projects a history rewrite replaced are the same steps, holding the new projects.
  if (list.entries.some((e) => latest(e.project) !== e.project))
    list = { ...list, entries: list.entries.map((e) => (latest(e.project) === e.project ? e : { ...e, project: latest(e.project) })) };
  const found = list.entries.findLastIndex((e) => e.project === project);
  if (found >= 0) return { ...list, current: found, rev };
  const kept = list.entries.slice(0, list.current + 1);
  const last = kept.at(-1)!;
  let entries: HistoryEntry[];
  if (kept.length > 1 && last.label === state.undoLabel && now - last.at < MERGE_MS) entries = [...kept.slice(0, -1), { project, label: state.undoLabel, at: now }];
  else entries = [...kept, { project, label: state.undoLabel || 'Edit', at: now }].slice(-HISTORY_ENTRIES);
  return { entries, current: entries.length - 1, projectId: project.id, rev };
}

/**
 * Undoes or redoes until the store shows the entry's project, at most 400 times. The entry's project
 * is looked up anew at each step: a rewrite of steps that are undone changes no revision, so the
 * list may still hold the projects those steps had before it.
 */
export function goTo(
  editor: Pick<EditorStore, 'get' | 'undo' | 'redo'>,
  list: HistoryList,
  index: number,
  latest: (project: Project) => Project = (p) => p,
): void {
  const target = list.entries[index];
  if (!target || index === list.current) return;
  const back = index < list.current;
  for (let i = 0; i < 400; i++) {
    const s = editor.get();
    if (s.project === latest(target.project)) return;
    if (back ? !s.canUndo : !s.canRedo) return;
    if (back) editor.undo();
    else editor.redo();
  }
}

export function age(now: number, at: number): string {
  const s = Math.round((now - at) / 1000);
  if (s < 60) return 'now';
  if (s < 3600) return `${Math.round(s / 60)} min`;
  return `${Math.round(s / 3600)} h`;
}

const ICON_RULES: readonly (readonly [readonly string[], AnyIconName])[] = [
  [['split', 'blade'], 'split'],
  [['delete'], 'trash'],
  [['trim'], 'trim'],
  [['text', 'title'], 'text'],
  [['colour', 'look', 'lut', 'wheel', 'curve'], 'colour'],
  [['effect'], 'effect'],
  [['transition', 'dissolve'], 'transition'],
  [['marker'], 'marker'],
  [['keyframe'], 'keyframe'],
  [['speed'], 'speed'],
  [['caption'], 'captions'],
  [['sound', 'volume', 'audio', 'pan', 'gain', 'duck'], 'volume'],
  [['add', 'insert'], 'add'],
  [['move', 'reorder'], 'slide'],
];

export function stepIcon(label: string): AnyIconName {
  const l = label.toLowerCase();
  if (l.startsWith('open')) return 'folder-open';
  return ICON_RULES.find(([words]) => words.some((w) => l.includes(w)))?.[1] ?? 'dot';
}

// The undo history: a list of projects with the index of the present one.
// Steps hold whole projects; unchanged tracks and clips are shared between steps, so a step costs
// only what its edit changed.
import type { Project } from '../project/types';

export const HISTORY_LIMIT = 200;
export const COALESCE_MS = 600;

export interface HistoryStep {
  readonly project: Project;
  readonly label: string;
  readonly coalesceKey?: string;
  /** When the step was made, in milliseconds. */
  readonly at: number;
}

export interface History {
  readonly steps: readonly HistoryStep[];
  readonly index: number;
}

export function newHistory(project: Project): History {
  return { steps: [{ project, label: '', at: 0 }], index: 0 };
}

export function present(history: History): Project {
  return history.steps[history.index]!.project;
}

/**
 * Records a new present project. A step with the same coalescing key as the present one, made
 * within the window, replaces that step's project and time (keeping its label), so that one drag
 * of a slider is one undo step.
 */
export function push(history: History, project: Project, label: string, at: number, coalesceKey?: string): History {
  const kept = history.steps.slice(0, history.index + 1);
  const current = kept[kept.length - 1]!;
  if (coalesceKey !== undefined && history.index > 0 && current.coalesceKey === coalesceKey && at - current.at <= COALESCE_MS) {
    kept[kept.length - 1] = { ...current, project, at };
    return { steps: kept, index: kept.length - 1 };
  }
  const step: HistoryStep = coalesceKey === undefined ? { project, label, at } : { project, label, coalesceKey, at };
  kept.push(step);
  const overflow = kept.length - 1 - HISTORY_LIMIT;
  // The first entry is the opened project: the oldest edits after it are the ones dropped.
  const steps = overflow > 0 ? [kept[0]!, ...kept.slice(1 + overflow)] : kept;
  return { steps, index: steps.length - 1 };
}

export function canUndo(history: History): boolean {
  return history.index > 0;
}

export function canRedo(history: History): boolean {
  return history.index < history.steps.length - 1;
}

export function undo(history: History): History {
  return canUndo(history) ? { ...history, index: history.index - 1 } : history;
}

export function redo(history: History): History {
  return canRedo(history) ? { ...history, index: history.index + 1 } : history;
}

export function undoLabel(history: History): string {
  return canUndo(history) ? history.steps[history.index]!.label : '';
}

export function redoLabel(history: History): string {
  return canRedo(history) ? history.steps[history.index + 1]!.label : '';
}

/** Applies a change made outside the edit history to every kept step, once per distinct project. */
export function rewrite(history: History, change: (project: Project) => Project): History {
  const done = new Map<Project, Project>();
  const steps = history.steps.map((s) => {
    let next = done.get(s.project);
    if (next === undefined) {
      next = change(s.project);
      done.set(s.project, next);
    }
    return next === s.project ? s : { ...s, project: next };
  });
  return { steps, index: history.index };
}

export function reset(project: Project): History {
  return newHistory(project);
}

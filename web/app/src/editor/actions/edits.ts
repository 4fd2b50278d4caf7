// Small helpers for edits that run over several clips.
import { EditError, type EditResult, type Project } from '@mirvane/engine';

/** Runs one edit per id on the result of the one before; the first refusal refuses them all. */
export function eachClip(project: Project, ids: readonly string[], edit: (p: Project, id: string) => EditResult<Project>): EditResult<Project> {
  let current = project;
  for (const id of ids) {
    const next = edit(current, id);
    if (next instanceof EditError) return next;
    current = next;
  }
  return current;
}

/** The ids of clips in `after` that `before` did not have, in track order. */
export function newClipIds(before: Project, after: Project): string[] {
  const old = new Set(before.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  return after.tracks.flatMap((t) => t.clips.filter((c) => !old.has(c.id)).map((c) => c.id));
}


// Where the playback commands move the playhead: by frames of the project rate, or to the nearest
// edit point (a clip's start or end on any track).
import { frameLength, projectDuration, type Project } from '@mirvane/engine';

const EPS = 1e-6;

export function editPoints(project: Project): number[] {
  const points = new Set<number>();
  for (const t of project.tracks) for (const c of t.clips) points.add(c.start).add(c.start + c.duration);
  return [...points].sort((a, b) => a - b);
}

export function nextEdit(project: Project, t: number): number {
  return editPoints(project).find((p) => p > t + EPS) ?? projectDuration(project);
}

export function prevEdit(project: Project, t: number): number {
  const before = editPoints(project).filter((p) => p < t - EPS);
  return before.length > 0 ? before[before.length - 1]! : 0;
}

export function stepFrames(project: Project, t: number, frames: number): number {
  return t + frames * frameLength(project.settings.fps);
}

/** The span of the selected clips, for marking it. */
export function selectionSpan(project: Project, ids: readonly string[]): { start: number; end: number } | null {
  const clips = project.tracks.flatMap((t) => t.clips).filter((c) => ids.includes(c.id));
  if (clips.length === 0) return null;
  return { start: Math.min(...clips.map((c) => c.start)), end: Math.max(...clips.map((c) => c.start + c.duration)) };
}

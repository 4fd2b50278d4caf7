// Pulling a dragged time onto the nearest edit point within 8 pixels.
import { snappingPoints, snapToPoints, type Project } from '@mirvane/engine';

export const SNAP_PX = 8;

export interface Snapper {
  /** The time pulled to a target, and whether it was. */
  (t: number): { readonly t: number; readonly snapped: boolean };
}

/**
 * A snapper over the project's targets: 0, the edges of every clip not excluded, markers, beats and
 * the playhead. With snapping off, times pass unchanged. Among targets at equal distance the
 * earlier one wins (the targets are sorted and only a strictly nearer one replaces the first found).
 */
export function makeSnapper(project: Project, options: { readonly on: boolean; readonly zoom: number; readonly playhead: number; readonly exclude?: ReadonlySet<string> }): Snapper {
  if (!options.on) return (t) => ({ t, snapped: false });
  const points = snappingPoints(project, options.exclude ?? new Set(), options.playhead);
  const tolerance = SNAP_PX / options.zoom;
  return (t) => snapToPoints(t, points, tolerance);
}

// The share sheet's choices: each place a video can go, named by its shape, with the file its
// export preset makes.
import { exporting, type Project } from '@mirvane/engine';
import { SHARE_TARGETS, type ShareTarget } from '../../export/rules';

export type ShareShape = 'tall' | 'wide' | 'square';

export const SHAPE_LABELS = { tall: 'Vertical', wide: 'Widescreen', square: 'Square' } as const satisfies Record<ShareShape, string>;

export function shareShape(target: ShareTarget): ShareShape {
  return target.tall ? 'tall' : 'wide';
}

/** A tall project goes to the first vertical place, any other to the first wide one. */
export function firstShareTarget(project: Project): ShareTarget {
  const want: ShareShape = project.settings.height > project.settings.width ? 'tall' : 'wide';
  return SHARE_TARGETS.find((t) => shareShape(t) === want) ?? SHARE_TARGETS[0];
}

/** "1080×1920, H264": what the target's preset makes; empty when the preset is unknown. */
export function presetLine(target: ShareTarget): string {
  const preset = exporting.presetById(target.presetId);
  return preset ? `${preset.width}×${preset.height}, ${preset.videoCodec.toUpperCase()}` : '';
}

export { SHARE_TARGETS, type ShareTarget };

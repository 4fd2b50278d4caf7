// The keyframe rows of the full workspace: one row per animated parameter of the selected clip.
import { ANIMATED_PARAMS, type Clip } from '@mirvane/engine';

export const KEYFRAME_ROW_HEIGHT = 18;

const LABELS: Readonly<Record<string, string>> = {
  x: 'Position X',
  y: 'Position Y',
  scale: 'Scale',
  rotation: 'Rotation',
  opacity: 'Opacity',
  volume: 'Volume',
  brightness: 'Brightness',
  contrast: 'Contrast',
  saturation: 'Saturation',
  blur: 'Blur',
};

export interface KeyframeRow {
  readonly param: string;
  readonly label: string;
  readonly times: readonly number[];
}

/** The parameters with at least one key, the known ones first in their usual order. */
export function keyframeRows(clip: Clip): KeyframeRow[] {
  const known = ANIMATED_PARAMS as readonly string[];
  const params = Object.keys(clip.keyframes).filter((p) => (clip.keyframes[p]?.length ?? 0) > 0);
  params.sort((a, b) => (known.includes(a) ? known.indexOf(a) : known.length) - (known.includes(b) ? known.indexOf(b) : known.length) || (a < b ? -1 : a > b ? 1 : 0));
  return params.map((param) => ({ param, label: Object.hasOwn(LABELS, param) ? LABELS[param]! : param, times: clip.keyframes[param]!.map((k) => k.t) }));
}

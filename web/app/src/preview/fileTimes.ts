// Times in a clip's file: which frame a time shows, and how near its end the preview goes. Shared by
// the scene (what is drawn and asked of the decoder) and the media pool (where elements are sought),
// which must agree, or a paused element would never stand at the time the scene wants.
import type { Asset } from '@mirvane/engine';

/** The frame rate of an asset's file, or `fallback` where it is not known. */
export function fileFps(asset: Pick<Asset, 'fps'>, fallback = 30): number {
  const fps = asset.fps;
  const rate = fps !== undefined && fps.num > 0 && fps.den > 0 ? fps.num / fps.den : Number.NaN;
  return Number.isFinite(rate) ? rate : fallback;
}

/** How long an asset's file lasts: as probed, else as its element says once it knows, else 0. */
export function fileDuration(asset: Pick<Asset, 'duration'>, el: { readonly duration: number } | null): number {
  if (Number.isFinite(asset.duration) && asset.duration > 0) return asset.duration;
  return el !== null && Number.isFinite(el.duration) && el.duration > 0 ? el.duration : 0;
}

/** The frame of a file at `fps` that an element shows at time t. */
export function fileFrame(t: number, fps: number): number {
  return Math.floor(t * fps + 1e-6);
}

/**
 * No time goes closer than this to a file's end where frames are longer than twice as much:
 * WebKitGTK may leave an element sought to its very end seeking for good.
 */
export const END_MARGIN = 0.02;

/**
 * The latest time of a file the preview shows or seeks to: inside its last frame at any frame rate.
 * A fixed margin before the end would land one frame or more before the last at 50 fps and above
 * (a frame at 60 fps lasts 0.0167 s, at 120 fps 0.0083 s), so where frames are short the margin is
 * half of one, the middle of the last frame.
 */
export function lastShownTime(duration: number, fps: number): number {
  const margin = fps > 0 && Number.isFinite(fps) ? Math.min(END_MARGIN, 0.5 / fps) : END_MARGIN;
  return Math.max(0, duration - margin);
}

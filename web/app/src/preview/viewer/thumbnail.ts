// The project's thumbnail: a small read-back of the preview encoded as JPEG.
import { clipsAt, isEmptyClip, type Project } from '@mirvane/engine';

/** JPEG quality of thumbnails: small files that still read well in the project list. */
export const THUMBNAIL_QUALITY = 0.82;

/** How long a thumbnail waits for the playhead's picture to be drawn whole before it gives up (a busy computer reads a clip slowly). */
export const THUMBNAIL_WAIT_MS = 10_000;

/**
 * Whether the frame at t shows anything of the project beyond its background: a clip with a
 * picture of its own on a shown picture track. A frame of background alone (an empty project, a
 * gap, sound only) makes no thumbnail, and Home shows its sign for a project without one.
 */
export function showsPicture(project: Project, t: number): boolean {
  return clipsAt(project, t).some(({ track, clip }) => track.kind === 'video' && !isEmptyClip(clip) && clip.adjustment !== true);
}

/**
 * A JPEG `width` wide with the picture's shape, from a read-back of that size; null when nothing
 * could be read or encoded.
 */
export async function captureThumbnail(
  readSmall: (width: number, height: number) => Uint8Array | null,
  pictureWidth: number,
  pictureHeight: number,
  width = 480,
): Promise<Uint8Array | null> {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round((w * pictureHeight) / Math.max(1, pictureWidth)));
  const pixels = readSmall(w, h);
  if (pixels === null || pixels.length < w * h * 4) return null;
  const out = document.createElement('canvas');
  out.width = w;
  out.height = h;
  const ctx = out.getContext('2d');
  if (ctx === null) return null;
  ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels.subarray(0, w * h * 4)), w, h), 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => out.toBlob(resolve, 'image/jpeg', THUMBNAIL_QUALITY));
  return blob === null ? null : new Uint8Array(await blob.arrayBuffer());
}

// Sticker canvases and the loading of sticker pictures from the interface's own files.
import { type Clip, type Sticker, isStickerAnimated, stickerAddress, stickerPose } from '@mirvane/engine';
import { type AnyCanvas, blankCanvas, sourceSize } from './canvas';
import { scaleOf } from './title';

export const STICKER_LOAD_FAILED = 'That sticker could not be loaded.';

/** Where and how a sticker's picture of size pw × ph is drawn on a W × H canvas: its drawn size
 *  has the longer side at the sticker's size, and an animated sticker takes the pose of its
 *  one-second loop at t. */
export function stickerPlacement(
  sticker: Sticker,
  t: number,
  W: number,
  H: number,
  d: number,
  pw: number,
  ph: number,
): { x: number; y: number; w: number; h: number; rotation: number; scale: number } {
  const size = sticker.size * d;
  const k = size / Math.max(pw, ph, 1e-9);
  const pose = isStickerAnimated(sticker) ? stickerPose(sticker.animation, t) : { dx: 0, dy: 0, scale: 1, rotation: 0 };
  return { x: W / 2 + pose.dx * size, y: H / 2 + pose.dy * size, w: pw * k, h: ph * k, rotation: pose.rotation, scale: pose.scale };
}

/** A sticker clip at t seconds from its start; a picture not loaded yet leaves the canvas clear. */
export function drawSticker(
  clip: Clip,
  t: number,
  w: number,
  h: number,
  projectWidth: number,
  picture: CanvasImageSource | null,
  reuse?: AnyCanvas,
): AnyCanvas {
  const { canvas, ctx } = blankCanvas(w, h, reuse);
  const sticker = clip.sticker;
  if (!sticker || picture === null) return canvas;
  const size = sourceSize(picture);
  if (size.w <= 0 || size.h <= 0) return canvas;
  const at = stickerPlacement(sticker, t, canvas.width, canvas.height, scaleOf(canvas.width, projectWidth), size.w, size.h);
  ctx.save();
  ctx.translate(at.x, at.y);
  ctx.rotate((at.rotation * Math.PI) / 180);
  ctx.scale(at.scale, at.scale);
  ctx.drawImage(picture, -at.w / 2, -at.h / 2, at.w, at.h);
  ctx.restore();
  return canvas;
}

interface Entry {
  readonly image: HTMLImageElement;
  loaded: boolean;
  failed: boolean;
  readonly done: Promise<HTMLImageElement>;
}

/** The sticker pictures of the page, each loaded once from its address in the interface's files. */
export class StickerImages {
  private readonly entries = new Map<string, Entry>();

  constructor(private readonly onLoad?: () => void) {}

  /** The picture once it has loaded; until then null, and a redraw is asked for when it loads. */
  get(set: string, id: string): CanvasImageSource | null {
    const entry = this.entries.get(key(set, id)) ?? this.load(set, id);
    return entry.loaded ? entry.image : null;
  }

  /** Waits for the picture; a picture that failed before is tried again. */
  ready(set: string, id: string): Promise<CanvasImageSource> {
    let entry = this.entries.get(key(set, id));
    if (entry === undefined || entry.failed) entry = this.load(set, id);
    return entry.done;
  }

  private load(set: string, id: string): Entry {
    const image = new Image();
    image.decoding = 'async';
    let entry!: Entry;
    const done = new Promise<HTMLImageElement>((resolve, reject) => {
      image.onload = () => {
        // An SVG without a size of its own loads with no width and cannot be scaled.
        if (image.naturalWidth > 0) {
          entry.loaded = true;
          resolve(image);
          this.onLoad?.();
        } else {
          entry.failed = true;
          reject(new Error(STICKER_LOAD_FAILED));
        }
      };
      image.onerror = () => {
        entry.failed = true;
        reject(new Error(STICKER_LOAD_FAILED));
      };
    });
    // A failed load is only reported to those who wait for it.
    done.catch(() => undefined);
    entry = { image, loaded: false, failed: false, done };
    this.entries.set(key(set, id), entry);
    image.src = stickerAddress({ set, id });
    return entry;
  }
}

const key = (set: string, id: string): string => `${set}\u0000${id}`;

// Canvases for the 2-D drawing of titles, shapes, stickers and captions: making and reusing them,
// colours, PNG encoding, and a blur that gives the same picture where canvas filters are off.

export type AnyCanvas = OffscreenCanvas | HTMLCanvasElement;
export type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** An off-screen canvas where the platform has one, else a document canvas. */
export function newCanvas(w: number, h: number): AnyCanvas {
  const width = Math.max(1, Math.round(w));
  const height = Math.max(1, Math.round(h));
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function context(canvas: AnyCanvas, willReadFrequently = false): Ctx {
  const ctx = canvas.getContext('2d', willReadFrequently ? { willReadFrequently } : undefined) as Ctx | null;
  if (ctx === null) throw new Error('This canvas cannot be drawn on.');
  return ctx;
}

/** The canvas to draw on, w × h and cleared, with a fresh drawing state: the one given when there is one. */
export function blankCanvas(w: number, h: number, reuse?: AnyCanvas): { canvas: AnyCanvas; ctx: Ctx } {
  const width = Math.max(1, Math.round(w));
  const height = Math.max(1, Math.round(h));
  const canvas = reuse ?? newCanvas(width, height);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const ctx = context(canvas);
  // A reused canvas may carry a transform, alpha, shadow or filter from its last drawing.
  if ('reset' in ctx && typeof ctx.reset === 'function') ctx.reset();
  else {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.shadowColor = 'rgba(0,0,0,0)';
    if ('filter' in ctx) ctx.filter = 'none';
  }
  ctx.clearRect(0, 0, width, height);
  return { canvas, ctx };
}

/** A six-digit hex colour at an alpha as CSS text; any other colour text is used as it stands. */
export function withAlpha(colour: string, alpha: number): string {
  const m = /^#([0-9a-fA-F]{6})$/.exec(colour);
  if (!m) return colour;
  const n = parseInt(m[1]!, 16);
  const a = Math.min(1, Math.max(0, Number.isFinite(alpha) ? alpha : 1));
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${a})`;
}

/** The canvas as PNG file bytes. */
export async function canvasPng(canvas: AnyCanvas): Promise<Uint8Array> {
  const blob =
    'convertToBlob' in canvas
      ? await canvas.convertToBlob({ type: 'image/png' })
      : await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (blob === null) throw new Error('The picture could not be encoded.');
  return new Uint8Array(await blob.arrayBuffer());
}

let filterOverride: boolean | undefined;

/** Tests draw both ways on one browser; undefined goes back to asking the canvas. */
export function overrideCanvasFilter(supported: boolean | undefined): void {
  filterOverride = supported;
}

/** WebKitGTK 2.50 keeps canvas filters behind a feature switch. Where it is off the context has no
 *  `filter` at all, and a value set on it would only be kept as a plain property and read back,
 *  so its presence is asked first; a browser that has it but ignores a value is caught by the
 *  read-back. */
export function canvasFilterWorks(ctx: Ctx): boolean {
  if (filterOverride !== undefined) return filterOverride;
  if (!('filter' in ctx)) return false;
  const before = ctx.filter;
  ctx.filter = 'blur(2px)';
  const works = ctx.filter === 'blur(2px)';
  ctx.filter = before;
  return works;
}

let spacingOverride: boolean | undefined;

/** Tests space letters both ways on one browser; undefined goes back to asking the canvas. */
export function overrideLetterSpacing(supported: boolean | undefined): void {
  spacingOverride = supported;
}

export function canvasLetterSpacing(ctx: Ctx): boolean {
  return spacingOverride ?? 'letterSpacing' in (ctx as object);
}

let scratch: AnyCanvas | undefined;

/** One cleared scratch canvas of the given size, shared by the drawings of this page. Drawing is
 *  synchronous, so no two drawings hold it at once. */
export function scratchCanvas(w: number, h: number): { canvas: AnyCanvas; ctx: Ctx } {
  if (scratch === undefined) {
    scratch = newCanvas(w, h);
    // Its pixels are read back when canvas filters are off; a canvas kept in memory reads fast.
    context(scratch, true);
  }
  const made = blankCanvas(w, h, scratch);
  scratch = made.canvas;
  return made;
}

export interface Box {
  readonly x0: number;
  readonly y0: number;
  readonly x1: number;
  readonly y1: number;
}

/**
 * Draws `layer` onto `ctx` blurred by a Gaussian of standard deviation `sigma` pixels, at
 * `alpha`; `bounds` holds everything painted on the layer, so only that part and the blur's reach
 * around it are touched. With canvas filters this is the CSS blur filter; without them the
 * layer's pixels are blurred here by three box passes each way (the usual close match of a
 * Gaussian, and what software canvases do themselves), on premultiplied colour so that
 * transparent edges do not darken.
 */
export function drawBlurred(ctx: Ctx, layer: AnyCanvas, sigma: number, alpha: number, bounds: Box): void {
  const reach = Math.ceil(3 * sigma) + 1;
  const box = clampBox({ x0: bounds.x0 - reach, y0: bounds.y0 - reach, x1: bounds.x1 + reach, y1: bounds.y1 + reach }, layer.width, layer.height);
  if (!box) return;
  const w = box.x1 - box.x0;
  const h = box.y1 - box.y0;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = alpha;
  if (canvasFilterWorks(ctx)) {
    // The filter blurs what is drawn as if it went on transparent past the source rectangle,
    // which holds here: the rectangle reaches past everything painted by the blur's reach.
    ctx.filter = `blur(${sigma}px)`;
    ctx.drawImage(layer, box.x0, box.y0, w, h, box.x0, box.y0, w, h);
  } else {
    const lctx = context(layer);
    const part = lctx.getImageData(box.x0, box.y0, w, h);
    gaussianBoxBlur(part.data, w, h, sigma);
    lctx.putImageData(part, box.x0, box.y0);
    ctx.drawImage(layer, box.x0, box.y0, w, h, box.x0, box.y0, w, h);
  }
  ctx.restore();
}

function clampBox(box: Box, w: number, h: number): Box | null {
  const x0 = Math.max(0, Math.floor(box.x0));
  const y0 = Math.max(0, Math.floor(box.y0));
  const x1 = Math.min(w, Math.ceil(box.x1));
  const y1 = Math.min(h, Math.ceil(box.y1));
  return x1 > x0 && y1 > y0 ? { x0, y0, x1, y1 } : null;
}

/** The widths of three box blurs whose sequence is closest to a Gaussian of `sigma`. */
export function boxSizes(sigma: number): [number, number, number] {
  const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
  let lower = Math.floor(ideal);
  if (lower % 2 === 0) lower--;
  const upper = lower + 2;
  const m = Math.round((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4));
  const sizes = [0, 1, 2].map((i) => (i < m ? lower : upper));
  return [Math.max(1, sizes[0]!), Math.max(1, sizes[1]!), Math.max(1, sizes[2]!)];
}

/** Blurs straight-alpha RGBA pixels in place (premultiplied while blurring). */
export function gaussianBoxBlur(data: Uint8ClampedArray, w: number, h: number, sigma: number): void {
  const n = w * h;
  const a = new Float32Array(n * 4);
  const b = new Float32Array(n * 4);
  for (let i = 0; i < n * 4; i += 4) {
    const k = data[i + 3]! / 255;
    a[i] = data[i]! * k;
    a[i + 1] = data[i + 1]! * k;
    a[i + 2] = data[i + 2]! * k;
    a[i + 3] = data[i + 3]!;
  }
  // Each pass runs along rows and writes its result turned, so that the next pass also runs along
  // rows of memory; two passes give one box blur each way and the picture upright again.
  for (const size of boxSizes(sigma)) {
    const r = (size - 1) / 2;
    boxPassTurned(a, b, w, h, r);
    boxPassTurned(b, a, h, w, r);
  }
  for (let i = 0; i < n * 4; i += 4) {
    const alpha = a[i + 3]!;
    const k = alpha > 0 ? 255 / alpha : 0;
    data[i] = a[i]! * k;
    data[i + 1] = a[i + 1]! * k;
    data[i + 2] = a[i + 2]! * k;
    data[i + 3] = alpha;
  }
}

/** One box blur of radius r along the rows of a w × h RGBA picture, written as an h × w picture
 *  (turned); outside the picture counts as transparent, as with the filter. */
function boxPassTurned(src: Float32Array, dst: Float32Array, w: number, h: number, r: number): void {
  const scale = 1 / (2 * r + 1);
  for (let y = 0; y < h; y++) {
    const row = y * w * 4;
    let s0 = 0;
    let s1 = 0;
    let s2 = 0;
    let s3 = 0;
    for (let x = 0; x <= Math.min(r, w - 1); x++) {
      const i = row + x * 4;
      s0 += src[i]!;
      s1 += src[i + 1]!;
      s2 += src[i + 2]!;
      s3 += src[i + 3]!;
    }
    for (let x = 0; x < w; x++) {
      const o = (x * h + y) * 4;
      dst[o] = s0 * scale;
      dst[o + 1] = s1 * scale;
      dst[o + 2] = s2 * scale;
      dst[o + 3] = s3 * scale;
      const add = x + r + 1;
      const drop = x - r;
      if (add < w) {
        const i = row + add * 4;
        s0 += src[i]!;
        s1 += src[i + 1]!;
        s2 += src[i + 2]!;
        s3 += src[i + 3]!;
      }
      if (drop >= 0) {
        const i = row + drop * 4;
        s0 -= src[i]!;
        s1 -= src[i + 1]!;
        s2 -= src[i + 2]!;
        s3 -= src[i + 3]!;
      }
    }
  }
}

/** The size a picture has before scaling; zero when it is not known yet. */
export function sourceSize(source: CanvasImageSource): { w: number; h: number } {
  if (typeof HTMLImageElement !== 'undefined' && source instanceof HTMLImageElement) return { w: source.naturalWidth, h: source.naturalHeight };
  if (typeof HTMLVideoElement !== 'undefined' && source instanceof HTMLVideoElement) return { w: source.videoWidth, h: source.videoHeight };
  if (typeof VideoFrame !== 'undefined' && source instanceof VideoFrame) return { w: source.displayWidth, h: source.displayHeight };
  if (typeof SVGImageElement !== 'undefined' && source instanceof SVGImageElement) return { w: source.width.baseVal.value, h: source.height.baseVal.value };
  const sized = source as { width?: unknown; height?: unknown };
  return { w: typeof sized.width === 'number' ? sized.width : 0, h: typeof sized.height === 'number' ? sized.height : 0 };
}

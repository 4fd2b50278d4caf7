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

export function context(canvas: AnyCanvas): Ctx {
  const ctx = canvas.getContext('2d') as Ctx | null;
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
    ctx.clearRect(0, 0, width, height);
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

/** WebKitGTK keeps canvas filters behind a feature switch: where it is off, setting `filter`
 *  does nothing and reading it back does not give the value set. */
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
  const made = blankCanvas(w, h, scratch);
  scratch = made.canvas;
  return made;
}

/**
 * Draws `layer` onto `ctx` blurred by a Gaussian of standard deviation `sigma` pixels, at
 * `alpha`. With canvas filters this is the CSS blur filter; without them the layer's pixels are
 * blurred here by three box passes each way (the usual close match of a Gaussian, and what
 * software canvases do themselves), on premultiplied colour so that transparent edges do not
 * darken.
 */
export function drawBlurred(ctx: Ctx, layer: AnyCanvas, sigma: number, alpha: number): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = alpha;
  if (canvasFilterWorks(ctx)) {
    ctx.filter = `blur(${sigma}px)`;
    ctx.drawImage(layer, 0, 0);
  } else {
    const lctx = context(layer);
    const image = lctx.getImageData(0, 0, layer.width, layer.height);
    const box = contentBox(image.data, layer.width, layer.height);
    if (box) {
      const reach = Math.ceil(3 * sigma) + 1;
      const x0 = Math.max(0, box.x0 - reach);
      const y0 = Math.max(0, box.y0 - reach);
      const x1 = Math.min(layer.width, box.x1 + reach);
      const y1 = Math.min(layer.height, box.y1 + reach);
      const part = lctx.getImageData(x0, y0, x1 - x0, y1 - y0);
      gaussianBoxBlur(part.data, part.width, part.height, sigma);
      lctx.putImageData(part, x0, y0);
      ctx.drawImage(layer, 0, 0);
    }
  }
  ctx.restore();
}

function contentBox(data: Uint8ClampedArray, w: number, h: number): { x0: number; y0: number; x1: number; y1: number } | null {
  let x0 = w;
  let y0 = h;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < h; y++) {
    const row = y * w * 4;
    for (let x = 0; x < w; x++) {
      if (data[row + x * 4 + 3] !== 0) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        y1 = y;
      }
    }
  }
  return x1 < 0 ? null : { x0, y0, x1: x1 + 1, y1: y1 + 1 };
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
  const planes = [new Float32Array(n), new Float32Array(n), new Float32Array(n), new Float32Array(n)];
  for (let i = 0; i < n; i++) {
    const a = data[i * 4 + 3]! / 255;
    planes[0]![i] = data[i * 4]! * a;
    planes[1]![i] = data[i * 4 + 1]! * a;
    planes[2]![i] = data[i * 4 + 2]! * a;
    planes[3]![i] = data[i * 4 + 3]!;
  }
  const tmp = new Float32Array(n);
  for (const size of boxSizes(sigma)) {
    const r = (size - 1) / 2;
    for (const plane of planes) {
      boxPass(plane, tmp, w, h, r, 1, w);
      boxPass(tmp, plane, h, w, r, w, 1);
    }
  }
  for (let i = 0; i < n; i++) {
    const a = planes[3]![i]!;
    const k = a > 0 ? 255 / a : 0;
    data[i * 4] = planes[0]![i]! * k;
    data[i * 4 + 1] = planes[1]![i]! * k;
    data[i * 4 + 2] = planes[2]![i]! * k;
    data[i * 4 + 3] = a;
  }
}

/** One box blur of radius r along lines of `length` samples `step` apart, `lines` lines `stride`
 *  apart; outside the picture counts as transparent, as with the filter. */
function boxPass(src: Float32Array, dst: Float32Array, length: number, lines: number, r: number, step: number, stride: number): void {
  const scale = 1 / (2 * r + 1);
  for (let line = 0; line < lines; line++) {
    const base = line * stride;
    let sum = 0;
    for (let i = 0; i <= Math.min(r, length - 1); i++) sum += src[base + i * step]!;
    for (let i = 0; i < length; i++) {
      dst[base + i * step] = sum * scale;
      const add = i + r + 1;
      const drop = i - r;
      if (add < length) sum += src[base + add * step]!;
      if (drop >= 0) sum -= src[base + drop * step]!;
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

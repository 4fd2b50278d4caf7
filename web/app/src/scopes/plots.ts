// The scopes' arithmetic over a small sample of the viewer's picture: the waveform, the RGB parade
// and the vectorscope as lit pixel buffers, the histogram bins and the clipping figures.
// Nothing in this file may read editor state or touch the page.

export type ScopeMode = 'waveform' | 'parade' | 'vectorscope' | 'histogram';

export const SCOPE_MODES = [
  { value: 'waveform', label: 'Waveform' },
  { value: 'parade', label: 'Parade' },
  { value: 'vectorscope', label: 'Vector' },
  { value: 'histogram', label: 'Histogram' },
] as const satisfies readonly { value: ScopeMode; label: string }[];

/** RGBA bytes, row by row from the top. */
export interface FrameSample {
  readonly data: ArrayLike<number>;
  readonly width: number;
  readonly height: number;
}

/** Shares of the sample's pixels at pure black (low) and pure white (high). */
export interface Clipping {
  readonly low: number;
  readonly high: number;
}

/** An opaque RGBA picture, ready to be put on a canvas in one call. */
export interface Plot {
  readonly width: number;
  readonly height: number;
  readonly pixels: Uint8ClampedArray;
}

export interface HistogramBins {
  readonly red: Float64Array;
  readonly green: Float64Array;
  readonly blue: Float64Array;
  readonly luma: Float64Array;
}

type Rgb = readonly [number, number, number];

export const SAMPLE_WIDTH = 240;
export const HISTOGRAM_BINS = 128;
export const WAVEFORM_COLOUR: Rgb = [150, 235, 190];
export const PARADE_COLOURS: readonly [Rgb, Rgb, Rgb] = [
  [255, 90, 80],
  [90, 230, 120],
  [80, 170, 255],
];
/** The vectorscope's graticule circle, as a share of half its square. */
export const VECTOR_REACH = 0.92;

/** Rec. 709 luma on the bytes' 0..255 scale. */
export function luma(r: number, g: number, b: number): number {
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The sample's size for a project: 240 wide, as high as the project's shape makes it (at least 2). */
export function sampleSize(projectWidth: number, projectHeight: number): { readonly width: number; readonly height: number } {
  const aspect = projectWidth > 0 && projectHeight > 0 ? projectWidth / projectHeight : 16 / 9;
  return { width: SAMPLE_WIDTH, height: Math.max(2, Math.round(SAMPLE_WIDTH / aspect)) };
}

/** Whole pixels the sample really holds: a short buffer counts only the pixels it has. */
function pixelCount(s: FrameSample): number {
  return Math.max(0, Math.min(s.width * s.height, Math.floor(s.data.length / 4)));
}

/**
 * The row of a 0..255 value in a plot of height h, 255 at the top. Luma of pure white can come out
 * a hair above 255 in floating point, so the row is held inside the plot.
 */
function rowOf(v: number, h: number): number {
  return Math.min(h - 1, Math.max(0, Math.floor((1 - v / 255) * (h - 1))));
}

function blank(width: number, height: number): Plot {
  const pixels = new Uint8ClampedArray(width * height * 4);
  for (let i = 3; i < pixels.length; i += 4) pixels[i] = 255;
  return { width, height, pixels };
}

/**
 * Lights every pixel with hits: strength ln(1 + c k) / ln(1 + 6 k), capped at 1, so that a few hits
 * already show and dense areas do not swamp the rest.
 */
function light(plot: Plot, counts: Uint32Array, k: number, colourAt: (index: number) => Rgb): void {
  const norm = Math.log(1 + 6 * k);
  const px = plot.pixels;
  for (let i = 0; i < counts.length; i++) {
    const c = counts[i]!;
    if (c === 0) continue;
    const a = Math.min(1, Math.log(1 + c * k) / norm);
    const [r, g, b] = colourAt(i);
    const o = i * 4;
    px[o] = Math.min(255, px[o]! + r * a);
    px[o + 1] = Math.min(255, px[o + 1]! + g * a);
    px[o + 2] = Math.min(255, px[o + 2]! + b * a);
    px[o + 3] = 255;
  }
}

/** Luma per column: a W x H plot, one sample column band per plot column. */
export function waveformPlot(s: FrameSample, w: number, h: number): Plot {
  const plot = blank(w, h);
  const n = pixelCount(s);
  const counts = new Uint32Array(w * h);
  const d = s.data;
  for (let i = 0; i < n; i++) {
    const x = i % s.width;
    const o = i * 4;
    const col = Math.min(w - 1, Math.floor((x / s.width) * w));
    counts[rowOf(luma(d[o]!, d[o + 1]!, d[o + 2]!), h) * w + col]!++;
  }
  light(plot, counts, (2 * w * h) / Math.max(1, n), () => WAVEFORM_COLOUR);
  return plot;
}

/** Red, green and blue each as a waveform of its own, in three panels floor(W / 3) wide. */
export function paradePlot(s: FrameSample, w: number, h: number): Plot {
  const plot = blank(w, h);
  const r = Math.floor(w / 3);
  const n = pixelCount(s);
  const counts = new Uint32Array(w * h);
  if (r > 0) {
    const d = s.data;
    for (let i = 0; i < n; i++) {
      const col = Math.min(r - 1, Math.floor(((i % s.width) / s.width) * r));
      for (let ch = 0; ch < 3; ch++) counts[rowOf(d[i * 4 + ch]!, h) * w + ch * r + col]!++;
    }
  }
  const k = (2 * Math.max(1, r) * h) / Math.max(1, n);
  light(plot, counts, k, (index) => PARADE_COLOURS[Math.min(2, Math.floor((index % w) / Math.max(1, r)))]!);
  return plot;
}

/** Where a colour lands on the vectorscope: its B−Y and R−Y difference, scaled to ±0.5. */
export function chroma(r: number, g: number, b: number): { readonly u: number; readonly v: number } {
  const R = r / 255;
  const G = g / 255;
  const B = b / 255;
  const y = luma(R, G, B);
  return { u: (B - y) / 1.8556, v: (R - y) / 1.5748 };
}

/** The side of the vectorscope's square in a W x H canvas. */
export function vectorSide(w: number, h: number): number {
  return Math.max(1, Math.min(w, h));
}

/** The colour of a lit vectorscope pixel: a hue that turns with its angle about the centre. */
function vectorColour(x: number, y: number, c: number): Rgb {
  const t = Math.atan2(c - y, x - c);
  return [180 + 75 * Math.cos(t - 1.9), 180 + 75 * Math.cos(t + 2.6), 180 + 75 * Math.cos(t)];
}

/** The vectorscope: an S x S plot (S = min(W, H)) of every pixel's colour difference. */
export function vectorscopePlot(s: FrameSample, w: number, h: number): Plot {
  const side = vectorSide(w, h);
  const plot = blank(side, side);
  const c = (side - 1) / 2;
  const reach = 2 * c * VECTOR_REACH;
  const n = pixelCount(s);
  const counts = new Uint32Array(side * side);
  const d = s.data;
  for (let i = 0; i < n; i++) {
    const o = i * 4;
    const { u, v } = chroma(d[o]!, d[o + 1]!, d[o + 2]!);
    const x = Math.round(c + u * reach);
    const y = Math.round(c - v * reach);
    if (x < 0 || y < 0 || x >= side || y >= side) continue;
    counts[y * side + x]!++;
  }
  light(plot, counts, (3 * side * side) / Math.max(1, n), (index) => vectorColour(index % side, Math.floor(index / side), c));
  return plot;
}

/**
 * 128 bins per channel and for luma, relative to the fullest colour bin (at least 1); luma is
 * capped at 1, as it can outgrow every colour channel.
 */
export function histogramBins(s: FrameSample): HistogramBins {
  const red = new Float64Array(HISTOGRAM_BINS);
  const green = new Float64Array(HISTOGRAM_BINS);
  const blue = new Float64Array(HISTOGRAM_BINS);
  const lum = new Float64Array(HISTOGRAM_BINS);
  const n = pixelCount(s);
  const d = s.data;
  const bin = (v: number) => Math.min(HISTOGRAM_BINS - 1, Math.max(0, Math.floor((v * HISTOGRAM_BINS) / 256)));
  for (let i = 0; i < n; i++) {
    const o = i * 4;
    red[bin(d[o]!)]!++;
    green[bin(d[o + 1]!)]!++;
    blue[bin(d[o + 2]!)]!++;
    lum[bin(luma(d[o]!, d[o + 1]!, d[o + 2]!))]!++;
  }
  let top = 1;
  for (const ch of [red, green, blue]) for (const v of ch) top = Math.max(top, v);
  for (const ch of [red, green, blue]) for (let i = 0; i < HISTOGRAM_BINS; i++) ch[i] = ch[i]! / top;
  for (let i = 0; i < HISTOGRAM_BINS; i++) lum[i] = Math.min(1, lum[i]! / top);
  return { red, green, blue, luma: lum };
}

/** Luma sums three rounded products, so a grey of exactly 251 can come out a hair below it. */
const LUMA_SLACK = 1e-9;

/** Shares of pixels with luma at most 4 (crushed) and at least 251 (clipped); none for no pixels. */
export function clipping(s: FrameSample): Clipping {
  const n = pixelCount(s);
  if (n === 0) return { low: 0, high: 0 };
  let low = 0;
  let high = 0;
  const d = s.data;
  for (let i = 0; i < n; i++) {
    const o = i * 4;
    const y = luma(d[o]!, d[o + 1]!, d[o + 2]!);
    if (y <= 4 + LUMA_SLACK) low++;
    if (y >= 251 - LUMA_SLACK) high++;
  }
  return { low: low / n, high: high / n };
}

/** A figure of the footer: a share as a whole percentage, and whether it is worth a warning. */
export function clipFigure(share: number): { readonly percent: number; readonly warn: boolean } {
  return { percent: Math.round(share * 100), warn: share > 0.04 };
}

// Draws one scope on a 2-D canvas: the plot put on at once, then its graticule. The sample and the
// canvas size come from the caller; nothing here reads editor state.
import { HISTOGRAM_BINS, VECTOR_REACH, histogramBins, paradePlot, vectorSide, vectorscopePlot, waveformPlot, type FrameSample, type Plot, type ScopeMode } from './plots';

/** The parts of a canvas's 2-D context the scopes use. */
export type ScopeContext = Pick<
  CanvasRenderingContext2D,
  | 'fillStyle' | 'strokeStyle' | 'lineWidth' | 'globalCompositeOperation'
  | 'fillRect' | 'createImageData' | 'putImageData' | 'beginPath' | 'moveTo' | 'lineTo' | 'closePath' | 'fill' | 'stroke' | 'arc'
>;

export const BACKGROUND = '#07080a';
const GRID = 'rgba(255, 255, 255, 0.1)';
const RING = 'rgba(255, 255, 255, 0.18)';
const SKIN = 'rgba(255, 194, 51, 0.5)';
/** The skin-tone line, in the canvas's angle (y down): 123° above the u axis on the scope. */
const SKIN_ANGLE = (-123 * Math.PI) / 180;
const HISTOGRAM_FILLS = ['rgba(255, 90, 80, 0.55)', 'rgba(90, 230, 120, 0.55)', 'rgba(80, 170, 255, 0.55)'] as const;
const HISTOGRAM_LUMA = 'rgba(240, 240, 240, 0.8)';

function put(ctx: ScopeContext, plot: Plot, x: number, y: number): void {
  const image = ctx.createImageData(plot.width, plot.height);
  image.data.set(plot.pixels);
  ctx.putImageData(image, x, y);
}

function line(ctx: ScopeContext, x0: number, y0: number, x1: number, y1: number): void {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

/** The heights of a histogram's bins as points across the canvas, 4 px short of the top. */
function binPoints(values: Float64Array, w: number, h: number): [number, number][] {
  return Array.from(values, (v, i) => [(i / (HISTOGRAM_BINS - 1)) * w, h - v * (h - 4)]);
}

function drawHistogram(ctx: ScopeContext, sample: FrameSample, w: number, h: number): void {
  const bins = histogramBins(sample);
  // Added together, the channels' overlaps read as their mixed colour, white where all three meet.
  ctx.globalCompositeOperation = 'lighter';
  [bins.red, bins.green, bins.blue].forEach((values, i) => {
    ctx.beginPath();
    ctx.moveTo(0, h);
    for (const [x, y] of binPoints(values, w, h)) ctx.lineTo(x, y);
    ctx.lineTo(w, h);
    ctx.closePath();
    ctx.fillStyle = HISTOGRAM_FILLS[i]!;
    ctx.fill();
  });
  ctx.globalCompositeOperation = 'source-over';
  ctx.beginPath();
  binPoints(bins.luma, w, h).forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
  ctx.strokeStyle = HISTOGRAM_LUMA;
  ctx.lineWidth = 1;
  ctx.stroke();
}

function drawVectorscope(ctx: ScopeContext, sample: FrameSample, w: number, h: number): void {
  const side = vectorSide(w, h);
  put(ctx, vectorscopePlot(sample, w, h), Math.floor((w - side) / 2), Math.floor((h - side) / 2));
  const cx = w / 2;
  const cy = h / 2;
  const radius = (side / 2) * VECTOR_REACH;
  ctx.strokeStyle = RING;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.arc(cx, cy, radius, 0, 2 * Math.PI);
  ctx.stroke();
  line(ctx, cx - radius, cy, cx + radius, cy);
  line(ctx, cx, cy - radius, cx, cy + radius);
  ctx.strokeStyle = SKIN;
  line(ctx, cx, cy, cx + radius * Math.cos(SKIN_ANGLE), cy + radius * Math.sin(SKIN_ANGLE));
}

function drawLevels(ctx: ScopeContext, plot: Plot, w: number, h: number, panels: boolean): void {
  put(ctx, plot, 0, 0);
  ctx.strokeStyle = GRID;
  ctx.lineWidth = 1;
  // Half-pixel positions give crisp one-pixel lines.
  for (const q of [0.25, 0.5, 0.75]) {
    const y = Math.round(h * q) + 0.5;
    line(ctx, 0, y, w, y);
  }
  if (panels) for (const x of [w / 3, (2 * w) / 3]) line(ctx, x, 0, x, h);
}

/** Fills the canvas and draws the scope of `mode` for the sample. */
export function drawScope(ctx: ScopeContext, mode: ScopeMode, sample: FrameSample, w: number, h: number): void {
  ctx.globalCompositeOperation = 'source-over';
  ctx.fillStyle = BACKGROUND;
  ctx.fillRect(0, 0, w, h);
  switch (mode) {
    case 'waveform':
      drawLevels(ctx, waveformPlot(sample, w, h), w, h, false);
      return;
    case 'parade':
      drawLevels(ctx, paradePlot(sample, w, h), w, h, true);
      return;
    case 'vectorscope':
      drawVectorscope(ctx, sample, w, h);
      return;
    case 'histogram':
      drawHistogram(ctx, sample, w, h);
      return;
    default: {
      const never: never = mode;
      throw new Error(`unknown scope ${String(never)}`);
    }
  }
}

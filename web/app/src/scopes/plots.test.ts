import { describe, expect, it } from 'vitest';
import { chroma, clipFigure, clipping, histogramBins, paradePlot, sampleSize, vectorscopePlot, waveformPlot, type FrameSample, type Plot } from './plots';

type Rgb = readonly [number, number, number];

/** A sample of vertical bars, each `bar` pixels wide, `height` rows high. */
function bars(colours: readonly Rgb[], bar: number, height = 2): FrameSample {
  const width = colours.length * bar;
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) data.set([...colours[Math.floor(x / bar)]!, 255], (y * width + x) * 4);
  }
  return { data, width, height };
}

const flat = (colour: Rgb, width = 24, height = 4) => bars([colour], width, height);

/** The lit pixels of a plot as [x, y] pairs. */
function lit(plot: Plot): [number, number][] {
  const out: [number, number][] = [];
  for (let i = 0; i < plot.width * plot.height; i++) {
    const o = i * 4;
    if (plot.pixels[o]! + plot.pixels[o + 1]! + plot.pixels[o + 2]! > 0) out.push([i % plot.width, Math.floor(i / plot.width)]);
  }
  return out;
}

// Full-strength colour bars in their usual order.
const BARS: readonly Rgb[] = [
  [255, 255, 255],
  [255, 255, 0],
  [0, 255, 255],
  [0, 255, 0],
  [255, 0, 255],
  [255, 0, 0],
  [0, 0, 255],
  [0, 0, 0],
];

describe('sample size', () => {
  it.each([
    [1920, 1080, 135],
    [1080, 1920, 427],
    [1000, 1000, 240],
    [100000, 10, 2],
    [0, 0, 135],
  ])('a %d x %d project samples 240 x %d', (w, h, height) => {
    expect(sampleSize(w, h)).toEqual({ width: 240, height });
  });
});

describe('waveform', () => {
  it('lights one row per colour bar, at 255 minus its Rec. 709 luma', () => {
    // Rows of a 256-high plot for white, yellow, cyan, green, magenta, red, blue and black.
    const plot = waveformPlot(bars(BARS, 30), 8, 256);
    expect(lit(plot)).toEqual(
      [0, 18, 54, 72, 182, 200, 236, 255].map((y, x) => [x, y]).sort((a, b) => a[1]! - b[1]! || a[0]! - b[0]!),
    );
    const at = (x: number, y: number) => [...plot.pixels.subarray((y * 8 + x) * 4, (y * 8 + x) * 4 + 4)];
    expect(at(3, 72)).toEqual([150, 235, 190, 255]);
    expect(at(3, 71)).toEqual([0, 0, 0, 255]);
  });

  it.each([
    ['pure black', [0, 0, 0] as Rgb, 47],
    ['pure white', [255, 255, 255] as Rgb, 0],
  ])('%s lights a single full row', (_name, colour, row) => {
    const plot = waveformPlot(flat(colour, 240, 3), 60, 48);
    const points = lit(plot);
    expect(points).toHaveLength(60);
    expect(new Set(points.map(([, y]) => y))).toEqual(new Set([row]));
  });

  it('spreads sample columns over plot columns in proportion', () => {
    // Two bars of unequal width: 3 of 4 sample columns are white, so 3 of 4 plot columns are.
    const sample = bars([[255, 255, 255], [255, 255, 255], [255, 255, 255], [0, 0, 0]], 5);
    expect(lit(waveformPlot(sample, 4, 10))).toEqual([[0, 0], [1, 0], [2, 0], [3, 9]]);
  });

  it('counts only the pixels a short buffer holds', () => {
    const sample = { ...flat([255, 255, 255], 4, 2), height: 50 };
    expect(lit(waveformPlot(sample, 4, 10))).toHaveLength(4);
  });
});

describe('parade', () => {
  it('draws red, green and blue in panels a third wide, each at its own level', () => {
    const plot = paradePlot(flat([255, 0, 128], 12, 2), 10, 11);
    // Panels are 3 wide (the tenth column stays dark); 128 sits at row floor((1 - 128/255) * 10) = 4.
    expect(lit(plot).sort((a, b) => a[0]! - b[0]!)).toEqual([[0, 0], [1, 0], [2, 0], [3, 10], [4, 10], [5, 10], [6, 4], [7, 4], [8, 4]]);
    const colour = (x: number, y: number) => [...plot.pixels.subarray((y * 10 + x) * 4, (y * 10 + x) * 4 + 3)];
    expect([colour(1, 0), colour(4, 10), colour(7, 4)]).toEqual([[255, 90, 80], [90, 230, 120], [80, 170, 255]]);
  });
});

describe('vectorscope', () => {
  const S = 401;
  const c = (S - 1) / 2;
  const reach = 2 * c * 0.92;
  /** The only lit point of a flat colour, as an angle in degrees (0..360) and a share of the reach. */
  function point(colour: Rgb): { angle: number; radius: number } {
    const points = lit(vectorscopePlot(flat(colour), S, S));
    expect(points).toHaveLength(1);
    const [x, y] = points[0]!;
    const angle = (Math.atan2(c - y, x - c) * 180) / Math.PI;
    return { angle: (angle + 360) % 360, radius: Math.hypot(x - c, c - y) / reach };
  }

  it.each([
    // Angles and lengths of the Rec. 709 colour-difference vectors of the primaries.
    ['red', [255, 0, 0] as Rgb, 102.9, 0.513],
    ['green', [0, 255, 0] as Rgb, 229.7, 0.596],
    ['blue', [0, 0, 255] as Rgb, 354.8, 0.502],
    ['yellow', [255, 255, 0] as Rgb, 174.8, 0.502],
  ])('puts %s at its angle', (_name, colour, angle, radius) => {
    const p = point(colour);
    expect(p.angle).toBeCloseTo(angle, 0);
    expect(p.radius).toBeCloseTo(radius, 2);
  });

  it('lights only the centre for a neutral grey', () => {
    expect(lit(vectorscopePlot(flat([128, 128, 128]), 100, 61))).toEqual([[30, 30]]);
  });

  it('uses the shorter side of the canvas as its square', () => {
    const plot = vectorscopePlot(flat([0, 0, 0]), 300, 120);
    expect([plot.width, plot.height]).toEqual([120, 120]);
  });

  it('gives colour differences of ±0.5 at the primaries they are named for', () => {
    expect(chroma(255, 0, 0).v).toBeCloseTo(0.5, 6);
    expect(chroma(0, 0, 255).u).toBeCloseTo(0.5, 6);
  });
});

describe('histogram', () => {
  it('counts channels in 128 bins relative to the fullest colour bin', () => {
    const sample = bars([[0, 0, 0], [255, 255, 255], [10, 128, 200], [10, 128, 200]], 1, 1);
    const h = histogramBins(sample);
    const nonZero = (a: Float64Array) => Object.fromEntries([...a].flatMap((v, i) => (v ? [[i, v]] : [])));
    expect(nonZero(h.red)).toEqual({ 0: 0.5, 5: 1, 127: 0.5 });
    expect(nonZero(h.green)).toEqual({ 0: 0.5, 64: 1, 127: 0.5 });
    expect(nonZero(h.blue)).toEqual({ 0: 0.5, 100: 1, 127: 0.5 });
    // Luma 108.1 falls in bin 54; white's luma in the last bin.
    expect(nonZero(h.luma)).toEqual({ 0: 0.5, 54: 1, 127: 0.5 });
  });

  it('caps luma at the top when it outgrows every colour channel', () => {
    // Three colours of nearly equal luma (about 18.5) whose channels fall in different bins.
    const h = histogramBins(bars([[0, 0, 255], [0, 26, 0], [87, 0, 0]], 1, 1));
    expect(h.luma[9]).toBe(1);
    expect(Math.max(...h.red, ...h.green, ...h.blue)).toBe(1);
  });
});

describe('clipping figures', () => {
  it.each([
    ['pure black', [0, 0, 0] as Rgb, { low: 1, high: 0 }],
    ['luma 4', [4, 4, 4] as Rgb, { low: 1, high: 0 }],
    ['luma 5', [5, 5, 5] as Rgb, { low: 0, high: 0 }],
    ['luma 250', [250, 250, 250] as Rgb, { low: 0, high: 0 }],
    ['luma 251', [251, 251, 251] as Rgb, { low: 0, high: 1 }],
    ['pure white', [255, 255, 255] as Rgb, { low: 0, high: 1 }],
  ])('%s', (_name, colour, expected) => {
    expect(clipping(flat(colour))).toEqual(expected);
  });

  it('gives shares of the sample, and zero for no pixels', () => {
    expect(clipping(bars(BARS, 30))).toEqual({ low: 1 / 8, high: 1 / 8 });
    expect(clipping({ data: new Uint8Array(0), width: 0, height: 0 })).toEqual({ low: 0, high: 0 });
  });

  it.each([
    [0, 0, false],
    [0.04, 4, false],
    [0.041, 4, true],
    [0.125, 13, true],
    [1, 100, true],
  ])('a share of %s reads %s%%, a warning: %s', (share, percent, warn) => {
    expect(clipFigure(share)).toEqual({ percent, warn });
  });
});

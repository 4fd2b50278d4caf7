// A page for tests in headless Chromium: the viewer's compositor draws a picture, the scopes read
// it back through the same tap the editor uses and report what they saw. Nothing of the shipped
// program loads this file.
import { Compositor } from '../../preview/compositor';
import type { Layer } from '../../preview/scene';
import { renderStats } from '../../preview/stats';
import type { FrameRenderer } from '../../preview/viewer/contracts';
import type { ViewerServices } from '../../preview/viewer/Viewer';
import { drawScope, type ScopeContext } from '../draw';
import { pictureTap } from '../picture';
import { clipping, sampleSize, vectorscopePlot, waveformPlot, type Plot } from '../plots';

type Rgb = readonly [number, number, number];

/** A w x h canvas of equal vertical bars. */
function barsPicture(colours: readonly Rgb[], w: number, h: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const ctx = c.getContext('2d')!;
  colours.forEach(([r, g, b], i) => {
    ctx.fillStyle = `rgb(${r}, ${g}, ${b})`;
    const x0 = Math.round((i * w) / colours.length);
    ctx.fillRect(x0, 0, Math.round(((i + 1) * w) / colours.length) - x0, h);
  });
  return c;
}

function layer(source: HTMLCanvasElement, key: string): Layer {
  return {
    source, srcW: source.width, srcH: source.height, rotation: 0, x: 0, y: 0, scale: 1, rotationDeg: 0, opacity: 1, fit: 'stretch',
    flipH: false, flipV: false, crop: { top: 0, right: 0, bottom: 0, left: 0 }, grade: null, blurPx: 0, time: 0, cacheKey: key,
  };
}

/** The lit rows of each plot column, top first. */
function litRows(plot: Plot): number[][] {
  const rows: number[][] = Array.from({ length: plot.width }, () => []);
  for (let i = 0; i < plot.width * plot.height; i++) {
    const o = i * 4;
    if (plot.pixels[o]! + plot.pixels[o + 1]! + plot.pixels[o + 2]! > 0) rows[i % plot.width]!.push(Math.floor(i / plot.width));
  }
  return rows;
}

/** The viewer's side as the editor wires it: a compositor on a canvas of its own, not preserved. */
function viewer(width: number, height: number) {
  const tap = pictureTap();
  const canvas = document.createElement('canvas');
  let compositor: Compositor | null = null;
  const services = tap.wrap({
    createRenderer: () => {
      compositor = new Compositor(canvas);
      const c = compositor;
      const r: FrameRenderer = {
        fps: 30,
        waiting: 0,
        inexact: 0,
        resize: (w, h) => c.resize(w, h),
        build: () => null,
        render: (scene) => c.render(scene as Parameters<Compositor['render']>[0]),
        readSmall: (w, h) => c.readSmall(w, h),
        dispose: () => c.dispose(),
      };
      return r;
    },
  } as unknown as ViewerServices);
  const renderer = services.createRenderer(canvas, {} as never)!;
  renderer.resize(width, height);
  return { picture: tap.picture, renderer, canvas };
}

const BARS: readonly Rgb[] = [
  [255, 255, 255], [255, 255, 0], [0, 255, 255], [0, 255, 0], [255, 0, 255], [255, 0, 0], [0, 0, 255], [0, 0, 0],
];

const api = {
  /** Colour bars drawn by the compositor at w x h, read by the waveform, and the figures. */
  bars(w: number, h: number) {
    const v = viewer(w, h);
    const size = sampleSize(w, h);
    const before = v.picture.read(size.width, size.height);
    v.renderer.render({ background: [0, 0, 0], items: [{ layer: layer(barsPicture(BARS, w, h), 'bars') }] });
    const renders = renderStats.renders;
    const data = v.picture.read(size.width, size.height);
    const rendersDuringRead = renderStats.renders - renders;
    if (data === null) return { before: before === null, data: false };
    const sample = { data, width: size.width, height: size.height };
    // The same scope drawn on a real 2-D canvas, read back where the first bar's row should light.
    const out = document.createElement('canvas');
    out.width = 80;
    out.height = 256;
    const ctx = out.getContext('2d')!;
    drawScope(ctx as ScopeContext, 'waveform', sample, 80, 256);
    const drawnTop = [...ctx.getImageData(5, 0, 1, 1).data];
    const drawnBelow = [...ctx.getImageData(5, 3, 1, 1).data];
    v.renderer.dispose();
    return {
      before: before === null,
      data: true,
      size: [sample.width, sample.height],
      rows: litRows(waveformPlot(sample, 8, 256)),
      clipping: clipping(sample),
      rendersDuringRead,
      drawnTop,
      drawnBelow,
      afterDispose: v.picture.read(size.width, size.height) === null,
    };
  },

  /** One flat colour after another through one compositor: where each lands on a 401 px vectorscope. */
  primaries(colours: readonly Rgb[]) {
    const v = viewer(320, 180);
    const S = 401;
    const c = (S - 1) / 2;
    const out = colours.map((colour, i) => {
      v.renderer.render({ background: [0, 0, 0], items: [{ layer: layer(barsPicture([colour], 320, 180), `flat${i}`) }] });
      const data = v.picture.read(240, 135)!;
      const plot = vectorscopePlot({ data, width: 240, height: 135 }, S, S);
      const points: [number, number][] = [];
      litRows(plot).forEach((rows, x) => rows.forEach((y) => points.push([x, y])));
      return points.map(([x, y]) => ({
        angle: ((Math.atan2(c - y, x - c) * 180) / Math.PI + 360) % 360,
        radius: Math.hypot(x - c, c - y) / (2 * c * 0.92),
      }));
    });
    v.renderer.dispose();
    return out;
  },
};

declare global {
  interface Window {
    scopesTest: typeof api;
  }
}

window.scopesTest = api;

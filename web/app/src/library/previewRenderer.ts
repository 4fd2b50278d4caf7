// The renderer behind the library's preview pictures: one small off-screen compositor that draws a
// tile's scene (a picture through an effect or a look, or the two sample pictures through a
// transition) and hands it back as a JPEG address. It never reads the editor's state: the queue
// says what to draw.
import { NEUTRAL_GRADE, effects as fx, looks, lut as lutFormat, type EffectInstance } from '@mirvane/engine';

type Lut = lutFormat.Lut;
import { Compositor } from '../preview/compositor';
import { gradeTablesFor } from '../preview/grade';
import type { Layer, Scene } from '../preview/scene';
import type { PreviewJob, PreviewRenderer } from './previewPictures';

export const PREVIEW_W = 160;
export const PREVIEW_H = 90;
export const SAMPLE_W = 320;
export const SAMPLE_H = 180;
const JPEG_QUALITY = 0.82;
/** Effects are shown as they look half a second into a clip, where moving ones have begun. */
const EFFECT_TIME = 0.5;

interface SampleLook {
  readonly sky: readonly [string, string, string];
  readonly skyMiddle: number;
  readonly sun: { readonly x: number; readonly y: number; readonly r: number; readonly colour: string };
  readonly hills: { readonly colour: string; readonly period: number };
  readonly ground: string;
}

const SAMPLES = {
  a: { sky: ['#0284c7', '#7dd3fc', '#e0f2fe'], skyMiddle: 0.6, sun: { x: 240, y: 50, r: 18, colour: '#fffbe6' }, hills: { colour: '#14b8a6', period: 40 }, ground: '#0f766e' },
  b: { sky: ['#24282f', '#f5a30a', '#ffe07a'], skyMiddle: 0.55, sun: { x: 90, y: 96, r: 26, colour: '#fff4cc' }, hills: { colour: '#0a0b0d', period: 28 }, ground: '#3b2a05' },
} as const satisfies Record<'a' | 'b', SampleLook>;

export type SampleName = keyof typeof SAMPLES;

/** Draws one of the two generated landscapes: sky, sun, a line of hills and a band of ground. */
export function drawSample(ctx: CanvasRenderingContext2D, name: SampleName): void {
  const s: SampleLook = SAMPLES[name];
  const sky = ctx.createLinearGradient(0, 0, 0, SAMPLE_H);
  sky.addColorStop(0, s.sky[0]);
  sky.addColorStop(s.skyMiddle, s.sky[1]);
  sky.addColorStop(1, s.sky[2]);
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, SAMPLE_W, SAMPLE_H);
  ctx.fillStyle = s.sun.colour;
  ctx.beginPath();
  ctx.arc(s.sun.x, s.sun.y, s.sun.r, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = s.hills.colour;
  ctx.beginPath();
  ctx.moveTo(0, 140);
  for (let x = 0; x <= SAMPLE_W; x += 20) ctx.lineTo(x, 128 + Math.sin(x / s.hills.period) * 14);
  ctx.lineTo(SAMPLE_W, SAMPLE_H);
  ctx.lineTo(0, SAMPLE_H);
  ctx.closePath();
  ctx.fill();
  ctx.fillStyle = s.ground;
  ctx.fillRect(0, 158, 320, 22);
}

function sampleCanvas(name: SampleName): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = SAMPLE_W;
  canvas.height = SAMPLE_H;
  const ctx = canvas.getContext('2d');
  if (ctx) drawSample(ctx, name);
  return canvas;
}

/** The grade a look preview's key names; the key is the engine's identity text of that grade. */
export function gradeFromKey(key: string): looks.Grade | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(key);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed) || parsed.length < 7) return null;
  const [lift, gamma, gain, curves, hsl, lut, offset] = parsed as unknown[];
  const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
  if (![lift, gamma, gain, curves, hsl].every(isObject)) return null;
  const grade = { ...NEUTRAL_GRADE, lift, gamma, gain, curves, hsl, ...(isObject(offset) ? { offset } : {}) } as looks.Grade;
  if (!isObject(lut)) return grade;
  if (lut.kind === 'look' && typeof lut.id === 'string' && typeof lut.strength === 'number') return { ...grade, lut: { kind: 'look', id: lut.id, strength: lut.strength } };
  if (lut.kind === 'file' && typeof lut.path === 'string' && typeof lut.name === 'string' && typeof lut.strength === 'number')
    return { ...grade, lut: { kind: 'file', path: lut.path, name: lut.name, strength: lut.strength } };
  return null;
}

/** The grade a look tile previews: the neutral grade with the look's LUT at full strength. */
export function lookGrade(lut: looks.GradeLut): looks.Grade {
  return { ...(NEUTRAL_GRADE as looks.Grade), lut: { ...lut, strength: 1 } };
}

export interface CompositorPreviewsOptions {
  /** The text of a .cube file the user imported. */
  readonly readLut: (path: string) => Promise<string>;
  /** Makes the drawing surface; a page canvas by default. */
  readonly canvas?: () => HTMLCanvasElement;
}

function layerOf(source: CanvasImageSource, w: number, h: number, cacheKey: string, extra: Partial<Layer> = {}): Layer {
  return {
    source, srcW: w, srcH: h, rotation: 0, x: 0, y: 0, scale: 1, rotationDeg: 0, opacity: 1, fit: 'fill', flipH: false, flipV: false,
    crop: { top: 0, right: 0, bottom: 0, left: 0 }, grade: null, blurPx: 0, time: 0, cacheKey, ...extra,
  };
}

interface Picture {
  readonly source: CanvasImageSource;
  readonly w: number;
  readonly h: number;
  readonly key: string;
}

function loadImage(address: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    // Frames come from the media server, another origin than the page: without a CORS request the
    // picture taints the canvas and WebGL refuses it, which left every tile black.
    img.crossOrigin = 'anonymous';
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('The picture could not be loaded.'));
    img.src = address;
  });
}

/**
 * The preview renderer on one shared compositor of 160 x 90, made on first use and kept. When the
 * computer cannot make it, every render fails and the tiles keep their placeholders.
 */
export function createCompositorPreviews(options: CompositorPreviewsOptions): PreviewRenderer & { dispose(): void } {
  let compositor: Compositor | null | undefined;
  let canvas: HTMLCanvasElement | null = null;
  const samples = new Map<SampleName, Picture>();
  const frames = new Map<string, Promise<Picture>>();
  const lutFiles = new Map<string, Lut>();
  const lutReads = new Map<string, Promise<void>>();
  let plainSample: string | null = null;

  const surface = (): Compositor | null => {
    if (compositor !== undefined) return compositor;
    try {
      canvas = options.canvas ? options.canvas() : document.createElement('canvas');
      // The drawing is kept so that it can be read back as a picture after the frame is shown.
      compositor = new Compositor(canvas, { preserve: true });
      compositor.resize(PREVIEW_W, PREVIEW_H);
    } catch {
      compositor = null;
    }
    return compositor;
  };

  const sample = (name: SampleName): Picture => {
    let hit = samples.get(name);
    if (!hit) samples.set(name, (hit = { source: sampleCanvas(name), w: SAMPLE_W, h: SAMPLE_H, key: `preview-sample-${name}` }));
    return hit;
  };

  // A frame is read once per address; one that does not load shows the first sample instead.
  const frame = (address: string | null): Promise<Picture> => {
    if (address === null) return Promise.resolve(sample('a'));
    let hit = frames.get(address);
    if (!hit) {
      hit = loadImage(address).then(
        (img) => ({ source: img, w: img.naturalWidth || SAMPLE_W, h: img.naturalHeight || SAMPLE_H, key: `preview-frame|${address}` }),
        () => sample('a'),
      );
      frames.set(address, hit);
    }
    return hit;
  };

  // A LUT file is read and parsed once per path; a failed read may be tried again later.
  const readLutFile = (path: string): Promise<void> => {
    if (lutFiles.has(path)) return Promise.resolve();
    let pending = lutReads.get(path);
    if (!pending) {
      pending = options
        .readLut(path)
        .then((text) => void lutFiles.set(path, lutFormat.readCube(text)))
        .finally(() => lutReads.delete(path));
      lutReads.set(path, pending);
    }
    return pending;
  };

  const draw = (scene: Scene): string => {
    const c = surface();
    if (!c || !canvas) throw new Error('Previews cannot be drawn on this computer.');
    c.render(scene);
    return canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  };

  const BLACK = [0, 0, 0] as const;

  async function scene(job: PreviewJob): Promise<Scene> {
    switch (job.kind) {
      case 'effect': {
        const def = fx.pictureEffect(job.effectId);
        if (!def) throw new Error(`No effect ${job.effectId}.`);
        const p = await frame(job.frame);
        const effect: EffectInstance = { id: 'preview', kind: def.kind, params: fx.normaliseParams(def.params, {}), enabled: true };
        return { background: BLACK, items: [{ layer: layerOf(p.source, p.w, p.h, p.key, { effects: [effect], time: EFFECT_TIME }) }] };
      }
      case 'look': {
        const grade = gradeFromKey(job.gradeKey);
        if (!grade) throw new Error('That look cannot be previewed.');
        if (grade.lut?.kind === 'file') await readLutFile(grade.lut.path);
        const p = await frame(job.frame);
        let missing = false;
        const tables = gradeTablesFor(grade, lutFiles, () => (missing = true));
        if (missing) throw new Error('The LUT could not be read.');
        return { background: BLACK, items: [{ layer: layerOf(p.source, p.w, p.h, p.key, tables ? { gradeTables: tables } : {}) }] };
      }
      case 'transition': {
        const a = sample('a');
        const b = sample('b');
        return { background: BLACK, items: [{ transition: job.transition, p: job.progress, a: layerOf(a.source, a.w, a.h, a.key), b: layerOf(b.source, b.w, b.h, b.key) }] };
      }
      default: {
        const never: never = job;
        return never;
      }
    }
  }

  return {
    async render(job) {
      if (!surface()) throw new Error('Previews cannot be drawn on this computer.');
      return draw(await scene(job));
    },
    async sample() {
      if (plainSample !== null) return plainSample;
      const small = document.createElement('canvas');
      small.width = PREVIEW_W;
      small.height = PREVIEW_H;
      const ctx = small.getContext('2d');
      if (!ctx) throw new Error('Previews cannot be drawn on this computer.');
      ctx.drawImage(sample('a').source, 0, 0, PREVIEW_W, PREVIEW_H);
      plainSample = small.toDataURL('image/jpeg', JPEG_QUALITY);
      return plainSample;
    },
    dispose() {
      compositor?.dispose();
      compositor = undefined;
      canvas = null;
    },
  };
}

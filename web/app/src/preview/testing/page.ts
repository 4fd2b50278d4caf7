// A page for tests and benchmarks in headless Chromium: it draws scenes and projects with the
// compositor and hands the pixels back. Nothing of the shipped program loads this file.
import { type Asset, type Project, effects as fx, type exporting, lut, transitions as tr } from '@mirvane/engine';
import { drawPictures } from '../../export/pictures';
import { Compositor } from '../compositor';
import { StickerImages } from '../draw';
import { previewPainters } from '../renderer';
import { type Layer, type MediaSources, type Scene, SceneBuilder, type StillSource } from '../scene';

/** A picture with smooth changes in every channel, different for each seed; blue may be a checkerboard instead. */
function gradient(w: number, h: number, seed: number, checks = false): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const ctx = c.getContext('2d')!;
  const img = ctx.createImageData(w, h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      img.data[i] = (x * 255) / (w - 1);
      img.data[i + 1] = seed ? 255 - (y * 255) / (h - 1) : (y * 255) / (h - 1);
      img.data[i + 2] = checks ? ((Math.floor(x / 6) + Math.floor(y / 6)) % 2 ? 230 : 30) : 128 + 100 * Math.sin((x + seed * 40) / 9 + y / 13);
      img.data[i + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
  return c;
}

function layerOf(source: CanvasImageSource, w: number, h: number, key: string, extra: Partial<Layer> = {}): Layer {
  return {
    source, srcW: w, srcH: h, rotation: 0, x: 0, y: 0, scale: 1, rotationDeg: 0, opacity: 1, fit: 'fit', flipH: false, flipV: false,
    crop: { top: 0, right: 0, bottom: 0, left: 0 }, grade: null, blurPx: 0, time: 0.5, cacheKey: key, ...extra,
  };
}

interface Stats {
  readonly id: string;
  readonly error?: string;
  /** Share of pixels that are opaque. */
  readonly opaque: number;
  /** Distinct colours, counted to 64. */
  readonly colours: number;
  /** Share of pixels within 2/255 of the first and of the second picture. */
  readonly likeA: number;
  readonly likeB: number;
  readonly black: number;
}

function stats(id: string, px: Uint8Array, a: Uint8Array, b: Uint8Array): Stats {
  const n = px.length / 4;
  let opaque = 0;
  let likeA = 0;
  let likeB = 0;
  let black = 0;
  const colours = new Set<number>();
  for (let i = 0; i < n; i++) {
    const o = i * 4;
    if (px[o + 3]! > 250) opaque++;
    if (colours.size < 64) colours.add((px[o]! << 16) | (px[o + 1]! << 8) | px[o + 2]!);
    const near = (q: Uint8Array) => Math.abs(px[o]! - q[o]!) <= 2 && Math.abs(px[o + 1]! - q[o + 1]!) <= 2 && Math.abs(px[o + 2]! - q[o + 2]!) <= 2;
    if (near(a)) likeA++;
    if (near(b)) likeB++;
    if (px[o]! + px[o + 1]! + px[o + 2]! < 6) black++;
  }
  return { id, opaque: opaque / n, colours: colours.size, likeA: likeA / n, likeB: likeB / n, black: black / n };
}

const W = 96;
const H = 54;

function makeCompositor(w = W, h = H): Compositor {
  const canvas = document.createElement('canvas');
  const c = new Compositor(canvas, { preserve: true });
  c.resize(w, h);
  return c;
}

function drawOnly(c: Compositor, layer: Layer): Uint8Array {
  c.render({ background: [0, 0, 0], items: [{ layer }] });
  return c.readPixels();
}

/** Every transition id at progress p, each with the statistics of its picture. */
function transitionsAt(ids: readonly string[], p: number): Stats[] {
  const c = makeCompositor();
  const a = layerOf(gradient(W, H, 0), W, H, 'a');
  const b = layerOf(gradient(W, H, 1), W, H, 'b');
  const pa = drawOnly(c, a);
  const pb = drawOnly(c, b);
  const out = ids.map((id) => {
    try {
      c.render({ background: [0, 0, 0], items: [{ transition: id, p, a, b }] });
      return stats(id, c.readPixels(), pa, pb);
    } catch (e) {
      return { id, error: String(e), opaque: 0, colours: 0, likeA: 0, likeB: 0, black: 0 };
    }
  });
  c.dispose();
  return out;
}

/** Every offered picture effect with its defaults on one picture. */
function effectsOnPicture(time: number): Stats[] {
  const c = makeCompositor();
  const a = layerOf(gradient(W, H, 0, true), W, H, 'a', { scale: 0.8, time });
  const pa = drawOnly(c, a);
  const out = fx.offeredPictureEffects().map((def) => {
    try {
      const layer = { ...a, effects: [fx.createPictureEffect(def.kind, {}, 'e1')] };
      return stats(def.kind, drawOnly(c, layer), pa, pa);
    } catch (e) {
      return { id: def.kind, error: String(e), opaque: 0, colours: 0, likeA: 0, likeB: 0, black: 0 };
    }
  });
  c.dispose();
  return out;
}

/** Waits for the pictures of every sticker the project shows, so that no frame is drawn without one. */
async function stickersReady(project: Project, stickers: StickerImages): Promise<void> {
  for (const track of project.tracks) for (const clip of track.clips) if (clip.sticker) await stickers.ready(clip.sticker.set, clip.sticker.id);
}

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function loadPictures(urls: Readonly<Record<string, string>>): Promise<Map<string, ImageBitmap>> {
  const out = new Map<string, ImageBitmap>();
  for (const [id, url] of Object.entries(urls)) {
    const blob = await (await fetch(url)).blob();
    out.set(id, await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' }));
  }
  return out;
}

function sourcesOf(pictures: ReadonlyMap<string, ImageBitmap>): MediaSources {
  return {
    element: () => null,
    retiring: () => null,
    picture: (asset: Asset) => pictures.get(asset.id) ?? null,
    poster: () => null,
    address: (asset: Asset) => asset.path,
    frameKey: () => '',
  };
}

/**
 * The frame decoder as the scene builder asks it for stills: every frame of a file given as
 * pictures, by address, and the frame under a time the one whose span holds it.
 */
async function stillsOf(files: Readonly<Record<string, { readonly frames: readonly string[]; readonly fps: number }>>): Promise<StillSource> {
  const loaded = new Map<string, { readonly bitmaps: ImageBitmap[]; readonly fps: number }>();
  for (const [address, { frames, fps }] of Object.entries(files)) loaded.set(address, { bitmaps: [...(await loadPictures(Object.fromEntries(frames.map((url, i) => [String(i), url])))).values()], fps });
  return {
    state: (address) => (loaded.has(address) ? 'ready' : undefined),
    frame: (address, t) => {
      const file = loaded.get(address);
      if (!file) return undefined;
      const index = Math.min(file.bitmaps.length - 1, Math.max(0, Math.floor(t * file.fps + 1e-6)));
      const bitmap = file.bitmaps[index]!;
      return { bitmap, width: bitmap.width, height: bitmap.height, index };
    },
  };
}

/** The project drawn at each time, as RGBA bytes in base64. Video files play from `videoFrames`:
 *  their frames as pictures, by the file's path. */
async function renderProject(
  project: Project,
  pictureUrls: Readonly<Record<string, string>>,
  luts: Readonly<Record<string, string>>,
  times: readonly number[],
  captions = false,
  videoFrames: Readonly<Record<string, { readonly frames: readonly string[]; readonly fps: number }>> = {},
): Promise<string[]> {
  const pictures = await loadPictures(pictureUrls);
  const lutMap = new Map(Object.entries(luts).map(([path, text]) => [path, lut.readCube(text)]));
  const stickers = new StickerImages();
  await stickersReady(project, stickers);
  const builder = new SceneBuilder({ media: sourcesOf(pictures), painters: previewPainters(stickers, () => project.settings.width), luts: lutMap });
  builder.frames = await stillsOf(videoFrames);
  const c = makeCompositor(project.settings.width, project.settings.height);
  c.fps = project.settings.fps.num / project.settings.fps.den;
  const out = times.map((t) => {
    const scene = builder.build(project, t, c.width, c.height, captions);
    c.render(scene);
    return base64(c.readPixels());
  });
  c.dispose();
  return out;
}

/** A picture the export driver wrote: its name as handed to the back end, and its PNG bytes in base64. */
export interface WrittenPicture {
  readonly name: string;
  readonly png: string;
}

/**
 * The export's picture step as the export driver runs it, drawn on this page; the back end's
 * writer is played by collecting the pictures, answering the paths it would write them to
 * ("stem__rest.png" as "rest.png" in the folder "stem"), for the test to write there.
 */
async function exportPictures(
  project: Project,
  settings: exporting.ExportSettings,
  dir: string,
): Promise<{ readonly overlays: Omit<exporting.Overlays, 'luts'>; readonly written: WrittenPicture[] }> {
  const written: WrittenPicture[] = [];
  const overlays = await drawPictures(project, settings, dir, {
    write: async (folder, name, bytes) => {
      written.push({ name, png: base64(bytes) });
      const [stem, rest] = name.includes('__') ? name.split('__') : [null, name];
      return stem ? `${folder}/${stem}/${rest}` : `${folder}/${name}`;
    },
  });
  return { overlays, written };
}

/** A picture whose top half is red and bottom half blue, to see which way up a drawing is. */
function halves(w: number, h: number): HTMLCanvasElement {
  const c = Object.assign(document.createElement('canvas'), { width: w, height: h });
  const ctx = c.getContext('2d')!;
  ctx.fillStyle = '#ff0000';
  ctx.fillRect(0, 0, w, h / 2);
  ctx.fillStyle = '#0000ff';
  ctx.fillRect(0, h / 2, w, h / 2);
  return c;
}

export interface Probe {
  /** Colours at the given pixels, as [r, g, b, a]. */
  readonly at: number[][];
  /** The bounding box of pixels that differ from the background, [left, top, right, bottom]. */
  readonly box: number[];
}

/**
 * Draws one layer of the red-over-blue picture (changed by `extra`) on black, optionally under an
 * adjustment, and reads the given pixels and the drawn box. `small` reads through readSmall.
 */
function probe(extra: Partial<Layer>, points: readonly (readonly [number, number])[], options: { adjustOpacity?: number; small?: [number, number] } = {}): Probe {
  const c = makeCompositor();
  const layer = layerOf(halves(W, H), W, H, 'halves', { fit: 'fit', ...extra, effects: extra.effects ?? [] });
  const items: Scene['items'][number][] = [{ layer }];
  if (options.adjustOpacity !== undefined) {
    items.push({ adjust: { grade: null, effects: [fx.createPictureEffect('invert', {}, 'inv')], opacity: options.adjustOpacity, time: 0 } });
  }
  c.render({ background: [0, 0, 0], items });
  const [w, h] = options.small ?? [W, H];
  const px = options.small ? c.readSmall(w, h) : c.readPixels();
  const box = [w, h, -1, -1];
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 4;
      if (px[o]! + px[o + 1]! + px[o + 2]! > 30) {
        box[0] = Math.min(box[0]!, x);
        box[1] = Math.min(box[1]!, y);
        box[2] = Math.max(box[2]!, x);
        box[3] = Math.max(box[3]!, y);
      }
    }
  }
  c.dispose();
  return { at: points.map(([x, y]) => [...px.subarray((y * w + x) * 4, (y * w + x) * 4 + 4)]), box };
}

/** The columns of a w x 2 frame that show the outgoing (red) picture of a transition at p. */
function outgoingColumns(id: string, p: number, w: number): number[] {
  const c = makeCompositor(w, 2);
  const solid = (rgb: [number, number, number]): Layer => ({ ...layerOf(halves(2, 2), w, 2, 's', { fit: 'stretch', solid: [...rgb, 1] }), source: null });
  c.render({ background: [0, 0, 0], items: [{ transition: id, p, a: solid([1, 0, 0]), b: solid([0, 0, 1]) }] });
  const px = c.readPixels();
  c.dispose();
  const out: number[] = [];
  for (let x = 0; x < w; x++) if (px[x * 4]! > 128) out.push(x);
  return out;
}

const api = {
  transitionIds: (): string[] => tr.TRANSITIONS.map((t) => t.id),
  transitionsAt,
  effectsOnPicture,
  renderProject,
  exportPictures,
  probe,
  outgoingColumns,
};

declare global {
  interface Window {
    previewTest: typeof api;
  }
}

window.previewTest = api;

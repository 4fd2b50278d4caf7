// Shader transitions that ffmpeg cannot draw are drawn here, frame by frame, by the preview's own
// compositor on a canvas of its own that keeps its picture for reading back. Each frame waits for
// its videos to reach the exact time, so the export shows what the preview shows.
import { type Asset, type Clip, type Project, mediaTimeAt } from '@mirvane/engine';
import { Compositor } from '../preview/compositor';
import { canvasPng, drawCaption, drawShape, drawSticker, drawTitle, newCanvas, StickerImages, titleAnimated } from '../preview/draw';
import { context } from '../preview/draw/canvas';
import { SceneBuilder, type MediaSources, type Painters, type VideoSource } from '../preview/scene';
import type { TransitionFrames } from './pictures';

const MESSAGE_NO_TRANSITION = 'That clip has no transition.';

/** The inner picture size: the project frame fitted into W x H, each side even enough to draw. */
export function innerSize(projectW: number, projectH: number, W: number, H: number): { readonly w: number; readonly h: number } {
  const k = Math.min(W / projectW, H / projectH);
  return { w: Math.max(2, Math.round(projectW * k)), h: Math.max(2, Math.round(projectH * k)) };
}

function settle(el: HTMLVideoElement, event: 'seeked' | 'loadeddata'): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      el.removeEventListener(event, done);
      el.removeEventListener('error', fail);
      resolve();
    };
    const fail = () => {
      el.removeEventListener(event, done);
      el.removeEventListener('error', fail);
      reject(new Error('A video of the transition could not be read.'));
    };
    el.addEventListener(event, done);
    el.addEventListener('error', fail);
  });
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    // The media server is another origin; a picture without CORS would taint the WebGL canvas.
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('A picture of the transition could not be read.'));
    img.src = src;
  });
}

/** Transition frames drawn with WebGL2; `address` turns a media path into the address the page reads. */
export function compositorTransitionFrames(address: (path: string) => string): TransitionFrames {
  return async function* frames({ project, clip, before, frames, fps, width, height }) {
    const tr = clip.transitionIn;
    if (!tr) throw new Error(MESSAGE_NO_TRANSITION);
    const main = project.tracks.find((t) => t.main);
    if (!main) throw new Error(MESSAGE_NO_TRANSITION);
    const pair: Project = { ...project, tracks: [{ ...main, clips: [before, clip] }], captions: [] };
    const inner = innerSize(project.settings.width, project.settings.height, width, height);
    // A document canvas: the web view gives an off-screen canvas no WebGL2 context.
    const glCanvas = document.createElement('canvas');
    glCanvas.width = inner.w;
    glCanvas.height = inner.h;
    const compositor = new Compositor(glCanvas, { preserve: true });
    const videos = new Map<string, HTMLVideoElement>();
    const pictures = new Map<string, HTMLImageElement>();
    const stickers = new StickerImages();
    try {
      compositor.resize(inner.w, inner.h);
      compositor.fps = fps;
      for (const c of [before, clip]) {
        const asset = project.assets.find((a) => a.id === c.assetId);
        if (c.sticker) await stickers.ready(c.sticker.set, c.sticker.id);
        if (!asset) continue;
        if (asset.kind === 'image' && !pictures.has(asset.id)) pictures.set(asset.id, await loadImage(address(asset.path)));
        if (asset.kind === 'video') {
          const el = document.createElement('video');
          el.muted = true;
          el.preload = 'auto';
          el.crossOrigin = 'anonymous';
          const loaded = settle(el, 'loadeddata');
          el.src = address(asset.path);
          await loaded;
          videos.set(c.id, el);
        }
      }
      const media: MediaSources = {
        element: (c: Clip) => (videos.get(c.id) as VideoSource | undefined) ?? null,
        retiring: () => null,
        picture: (a: Asset) => pictures.get(a.id) ?? null,
        poster: () => null,
        address: (a: Asset) => address(a.path),
        frameKey: (el: VideoSource) => `${(el as HTMLVideoElement).src}@${el.currentTime}`,
      };
      const painters: Painters = {
        newCanvas,
        drawTitle,
        titleAnimated,
        drawShape,
        drawSticker,
        drawCaption: (track, cue, w, h, reuse) => drawCaption(track, cue, w, h, reuse, project.settings.width),
        stickerPicture: (set, id) => stickers.get(set, id),
      };
      const builder = new SceneBuilder({ media, painters });
      const out = newCanvas(width, height);
      const ctx = context(out);
      const g = clip.start - tr.duration / 2;
      for (let n = 0; n < frames; n++) {
        const t = g + n / fps;
        for (const c of [before, clip]) {
          const el = videos.get(c.id);
          if (!el) continue;
          const local = Math.min(Math.max(t, c.start), c.start + c.duration);
          const wanted = Math.max(0, Math.min(mediaTimeAt(c, local), (Number.isFinite(el.duration) ? el.duration : Infinity) - 0.02));
          if (Math.abs(el.currentTime - wanted) > 1e-4) {
            const seeked = settle(el, 'seeked');
            el.currentTime = wanted;
            await seeked;
          }
        }
        compositor.render(builder.build(pair, t, inner.w, inner.h, false, true));
        ctx.fillStyle = project.settings.background;
        ctx.fillRect(0, 0, width, height);
        ctx.drawImage(glCanvas, Math.round((width - inner.w) / 2), Math.round((height - inner.h) / 2));
        yield await canvasPng(out);
      }
    } finally {
      compositor.dispose();
      for (const el of videos.values()) {
        el.removeAttribute('src');
        el.load();
      }
    }
  };
}

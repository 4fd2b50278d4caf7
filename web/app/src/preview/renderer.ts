// The viewer's renderer: the scene builder over the media pool and the 2-D drawing, and the
// WebGL2 compositor on the viewer's canvas, joined behind the small interface the viewer drives.
import type { Asset, Clip, Project } from '@mirvane/engine';
import { Compositor } from './compositor';
import { drawCaption, drawShape, drawSticker, drawTitle, newCanvas, StickerImages, titleAnimated } from './draw';
import type { MediaPool } from './media';
import { sameScene } from './sameScene';
import { SceneBuilder, type MediaSources, type Painters, type Scene, type StillSource, type VideoSource } from './scene';
import type { RendererParts } from './viewer/Viewer';
import type { FrameRenderer } from './viewer/contracts';

function isVideo(el: unknown): el is VideoSource {
  return typeof HTMLVideoElement !== 'undefined' && el instanceof HTMLVideoElement;
}

/** The pool as the scene builder reads it. */
export function poolSources(pool: MediaPool, poster: (asset: Asset) => CanvasImageSource | null = () => null): MediaSources {
  return {
    element: (clip: Clip, asset: Asset) => {
      const el = pool.pictureElement(clip, asset);
      return isVideo(el) ? el : null;
    },
    retiring: (clipId: string) => {
      const el = pool.stale(clipId);
      return isVideo(el) ? el : null;
    },
    picture: (asset: Asset) => pool.picture(asset),
    poster,
    address: (asset: Asset) => pool.address(asset),
    frameKey: (el: VideoSource) => pool.frameKey(el as unknown as Parameters<MediaPool['frameKey']>[0]),
    holding: (el: VideoSource) => pool.holding(el as unknown as Parameters<MediaPool['holding']>[0]),
    painted: (el: VideoSource) => pool.painted(el as unknown as Parameters<MediaPool['painted']>[0]),
  };
}

/** The viewer's drawing, with captions sized against the project's width, read at each caption. */
export function previewPainters(stickers: StickerImages, projectWidth: () => number): Painters {
  return {
    newCanvas,
    drawTitle,
    titleAnimated,
    drawShape,
    drawSticker,
    drawCaption: (track, cue, w, h, reuse) => drawCaption(track, cue, w, h, reuse, projectWidth()),
    stickerPicture: (set, id) => stickers.get(set, id),
  };
}

/** The renderer on a canvas; null when the computer offers no WebGL2. */
export function createPreviewRenderer(canvas: HTMLCanvasElement, parts: RendererParts): FrameRenderer | null {
  let compositor: Compositor;
  try {
    compositor = new Compositor(canvas);
  } catch {
    return null;
  }
  // Captions are sized against the project's own width, which the painters learn per build.
  let projectWidth = 1920;
  const stickers = new StickerImages(parts.redraw);
  const painters = previewPainters(stickers, () => projectWidth);
  const builder = new SceneBuilder({ media: poolSources(parts.pool, parts.poster), painters, luts: parts.luts, onMissingLut: parts.missingLut });
  builder.frames = (parts.decoder as StillSource | undefined) ?? null;
  if (parts.playPath !== undefined) builder.pathOf = parts.playPath;
  builder.onPicture = parts.redraw;
  // The scene on the canvas. A scene the same as it would paint the same picture: an edit that
  // leaves the frame as it was (a split at the playhead, a change to a clip's name) costs a build
  // but no full-frame passes, which are slow where WebGL draws in software.
  let shown: Scene | null = null;
  return {
    resize: (w, h) => {
      const [width, height] = [compositor.width, compositor.height];
      compositor.resize(w, h);
      if (compositor.width !== width || compositor.height !== height) shown = null;
    },
    get fps() {
      return compositor.fps;
    },
    set fps(value: number) {
      if (value !== compositor.fps) shown = null;
      compositor.fps = value;
    },
    build(project: Project, t, w, h, captions, still) {
      projectWidth = project.settings.width;
      return builder.build(project, t, w, h, captions, still);
    },
    render: (value) => {
      const scene = value as Scene;
      if (shown !== null && sameScene(shown, scene)) return;
      // A clip with nothing of its picture yet (a file nothing has decoded, its poster not loaded)
      // would leave a black hole: the picture on the canvas stays until there is one to draw.
      if (shown !== null && builder.blank > 0) return;
      compositor.render(scene);
      shown = scene;
    },
    get waiting() {
      return builder.waiting;
    },
    get inexact() {
      return builder.inexact;
    },
    readSmall: (w, h) => compositor.readSmall(w, h),
    dispose: () => compositor.dispose(),
  };
}

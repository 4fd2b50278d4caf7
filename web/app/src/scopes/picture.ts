// The viewer's picture as the scopes read it: a small read-back of the frame the viewer's
// compositor last drew, scaled down on the GPU. No second picture is ever rendered for a scope.
import type { FrameRenderer } from '../preview/viewer/contracts';
import type { ViewerServices } from '../preview/viewer/Viewer';

export interface ViewerPicture {
  /** The drawn picture at w x h as RGBA bytes; null before the viewer has drawn, or without a viewer. */
  read(width: number, height: number): Uint8Array | null;
}

export interface PictureTap {
  readonly picture: ViewerPicture;
  /** The viewer's services with a renderer that reports its drawing to the tap. */
  wrap(services: ViewerServices): ViewerServices;
}

/**
 * Taps the renderer the viewer makes. The compositor keeps its frame in a target of its own, so
 * reading it does not depend on the canvas being preserved; what the tap adds is knowing whether a
 * frame was drawn at all, as a fresh target would read back as black.
 */
export function pictureTap(): PictureTap {
  let current: FrameRenderer | null = null;
  let drawn = false;
  const tapped = (r: FrameRenderer): FrameRenderer => {
    const self: FrameRenderer = {
      resize: (w, h) => r.resize(w, h),
      get fps() {
        return r.fps;
      },
      set fps(value: number) {
        r.fps = value;
      },
      build: (project, t, w, h, captions, still) => r.build(project, t, w, h, captions, still),
      render(scene) {
        r.render(scene);
        if (current === self) drawn = true;
      },
      get waiting() {
        return r.waiting;
      },
      get inexact() {
        return r.inexact;
      },
      readSmall: (w, h) => r.readSmall(w, h),
      dispose() {
        if (current === self) {
          current = null;
          drawn = false;
        }
        r.dispose();
      },
    };
    return self;
  };
  return {
    picture: {
      read(width, height) {
        if (current === null || !drawn) return null;
        const px = current.readSmall(width, height);
        return px !== null && px.length === width * height * 4 ? px : null;
      },
    },
    wrap: (services) => ({
      ...services,
      createRenderer(canvas, parts) {
        const r = services.createRenderer(canvas, parts);
        if (r === null) return null;
        current = tapped(r);
        drawn = false;
        return current;
      },
    }),
  };
}

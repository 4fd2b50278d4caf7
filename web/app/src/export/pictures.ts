// The export's picture step: every title, shape, sticker and burned-in caption cue that the export
// shows is drawn at the output size and written as a PNG into the export's temporary folder, and
// the step answers what the graph builder reads them as. The back end's writer, the painter and
// the drawing of shader-transition frames are passed in.
import { type Caption, type CaptionTrack, type Clip, type Project, type Track, exporting, isStickerAnimated, transitions } from '@mirvane/engine';
import { type AnyCanvas, canvasPng, drawCaption, drawShape, drawSticker, drawTitle, newCanvas, StickerImages, titleAnimated, titleSettled } from '../preview/draw';

type DrawnPicture = exporting.DrawnPicture;

/** Writes PNG bytes under a name into the folder and answers the path written (the back end's
 *  `writeOverlayPng`). */
export type OverlayWriter = (dir: string, name: string, bytes: Uint8Array) => Promise<string>;

/** One picture to draw. */
export type PictureJob =
  | { readonly kind: 'title'; readonly clip: Clip; readonly t: number }
  | { readonly kind: 'shape'; readonly clip: Clip }
  | { readonly kind: 'sticker'; readonly clip: Clip; readonly t: number; readonly picture: CanvasImageSource }
  | { readonly kind: 'caption'; readonly track: CaptionTrack; readonly cue: Caption };

export interface Painter {
  /** The picture of a sticker, or a refusal that stops the export. */
  sticker(set: string, id: string): Promise<CanvasImageSource>;
  /** One picture at W × H with project pixels scaled by W / projectWidth, as PNG bytes. */
  paint(job: PictureJob, W: number, H: number, projectWidth: number): Promise<Uint8Array>;
}

/** The frames of one shader transition (clip `clip` coming in after `before`), each as PNG bytes
 *  of the output size; drawn by the preview's compositor. */
export type TransitionFrames = (request: {
  readonly project: Project;
  readonly clip: Clip;
  readonly before: Clip;
  readonly frames: number;
  readonly fps: number;
  readonly width: number;
  readonly height: number;
}) => AsyncIterable<Uint8Array>;

export interface PictureOptions {
  readonly write: OverlayWriter;
  /** Called with the drawing stage and the share of the pictures written: 0 first, then after
   *  each one. The export driver's own progress callback fits here unchanged. */
  readonly progress?: (stage: 'text', fraction: number) => void;
  readonly painter?: Painter;
  /** Without it, shader transitions are not drawn here. */
  readonly transitionFrames?: TransitionFrames;
}

export interface DrawnOverlays {
  readonly text: Record<string, DrawnPicture>;
  readonly drawn: Record<string, DrawnPicture>;
  readonly transitions: Record<string, { readonly pattern: string; readonly frames: number }>;
  readonly captions: Record<string, string>;
}

/** The painter of the real canvases: one canvas, reused for every picture. */
export function canvasPainter(images: StickerImages = new StickerImages()): Painter {
  let canvas: AnyCanvas | undefined;
  return {
    sticker: (set, id) => images.ready(set, id),
    paint: (job, W, H, projectWidth) => {
      canvas ??= newCanvas(W, H);
      switch (job.kind) {
        case 'title':
          canvas = drawTitle(job.clip, job.t, W, H, projectWidth, canvas);
          break;
        case 'shape':
          canvas = drawShape(job.clip, 0, W, H, projectWidth, canvas);
          break;
        case 'sticker':
          canvas = drawSticker(job.clip, job.t, W, H, projectWidth, job.picture, canvas);
          break;
        case 'caption':
          canvas = drawCaption(job.track, job.cue, W, H, canvas, projectWidth);
          break;
        default: {
          const never: never = job;
          return never;
        }
      }
      return canvasPng(canvas);
    },
  };
}

export type PictureWork =
  | { readonly kind: 'title'; readonly clip: Clip; readonly frames: number | null }
  | { readonly kind: 'shape'; readonly clip: Clip }
  | { readonly kind: 'sticker'; readonly clip: Clip; readonly frames: number | null }
  | { readonly kind: 'transition'; readonly clip: Clip; readonly before: Clip; readonly frames: number }
  | { readonly kind: 'caption'; readonly track: CaptionTrack; readonly cue: Caption };

const count = (w: PictureWork): number => ('frames' in w && w.frames !== null ? w.frames : 1);

// A duration such as 0.1 s at 30 frames per second is 3.0000000000000004 frames in floating
// point; it must not become 4.
const framesIn = (seconds: number, fps: number): number => Math.max(1, Math.ceil(seconds * fps - 1e-6));

/** What the export needs drawn, in the order it is drawn. */
export function pictureWork(project: Project, settings: exporting.ExportSettings, withTransitions: boolean): PictureWork[] {
  const fps = settings.fps.num / settings.fps.den;
  const range = settings.range;
  const overlaps = (start: number, end: number): boolean => !range || (start < range.end && end > range.start);
  const shown = (track: Track): boolean => !track.hidden && track.kind !== 'audio';
  const work: PictureWork[] = [];
  for (const track of project.tracks) {
    if (!shown(track)) continue;
    for (const clip of track.clips) {
      if (!overlaps(clip.start, clip.start + clip.duration)) continue;
      if (clip.text) work.push({ kind: 'title', clip, frames: titleAnimated(clip) ? framesIn(clip.duration, fps) : null });
      else if (clip.shape) work.push({ kind: 'shape', clip });
      else if (clip.sticker) work.push({ kind: 'sticker', clip, frames: isStickerAnimated(clip.sticker) ? Math.max(1, Math.round(fps)) : null });
    }
  }
  const main = project.tracks.find((t) => t.main);
  if (withTransitions && main && shown(main)) {
    main.clips.forEach((clip, i) => {
      const tr = clip.transitionIn;
      if (i === 0 || !tr || tr.duration <= 0 || !transitions.drawnAsFrames(tr.kind)) return;
      if (!overlaps(clip.start - tr.duration / 2, clip.start + tr.duration / 2)) return;
      work.push({ kind: 'transition', clip, before: main.clips[i - 1]!, frames: Math.max(1, Math.round(tr.duration * fps)) });
    });
  }
  for (const track of exporting.burntCaptionTracks(project, settings))
    for (const cue of track.captions) if (overlaps(cue.start, cue.end)) work.push({ kind: 'caption', track, cue });
  return work;
}

/**
 * Draws and writes every picture of the export into `dir`. A picture that cannot be drawn,
 * encoded or written stops the step with its error: an export without one of its titles would
 * be a wrong file, not a smaller one.
 */
export async function drawPictures(project: Project, settings: exporting.ExportSettings, dir: string, options: PictureOptions): Promise<DrawnOverlays> {
  const painter = options.painter ?? canvasPainter();
  const W = settings.width;
  const H = settings.height;
  const fps = settings.fps.num / settings.fps.den;
  const projectWidth = project.settings.width;
  const work = pictureWork(project, settings, options.transitionFrames !== undefined);
  const total = Math.max(1, work.reduce((sum, w) => sum + count(w), 0));
  let written = 0;
  options.progress?.('text', 0);
  const put = async (name: string, bytes: Uint8Array): Promise<string> => {
    const path = await options.write(dir, name, bytes);
    written++;
    options.progress?.('text', Math.min(1, written / total));
    return path;
  };
  const sequence = async (id: string, frames: number, draw: (t: number) => Promise<Uint8Array>): Promise<void> => {
    for (let i = 0; i < frames; i++) await put(exporting.frameName(id, i), await draw(i / fps));
  };

  const out: DrawnOverlays = { text: {}, drawn: {}, transitions: {}, captions: {} };
  for (const w of work) {
    switch (w.kind) {
      case 'title': {
        const { clip, frames } = w;
        if (frames === null) {
          out.text[clip.id] = { kind: 'still', path: await put(`${clip.id}.png`, await painter.paint({ kind: 'title', clip, t: 0 }, W, H, projectWidth)) };
        } else {
          // Between its entrance and its exit a title is one picture: it is drawn and encoded
          // once and that picture written for each of those frames.
          let resting: Promise<Uint8Array> | undefined;
          await sequence(clip.id, frames, (t) => {
            if (!titleSettled(clip, t)) return painter.paint({ kind: 'title', clip, t }, W, H, projectWidth);
            resting ??= painter.paint({ kind: 'title', clip, t }, W, H, projectWidth);
            return resting;
          });
          out.text[clip.id] = { kind: 'sequence', pattern: exporting.framePattern(dir, clip.id), frames };
        }
        break;
      }
      case 'shape':
        out.drawn[w.clip.id] = { kind: 'still', path: await put(`${w.clip.id}.png`, await painter.paint({ kind: 'shape', clip: w.clip }, W, H, projectWidth)) };
        break;
      case 'sticker': {
        const { clip, frames } = w;
        const picture = await painter.sticker(clip.sticker!.set, clip.sticker!.id);
        if (frames === null) {
          out.drawn[clip.id] = { kind: 'still', path: await put(`${clip.id}.png`, await painter.paint({ kind: 'sticker', clip, t: 0, picture }, W, H, projectWidth)) };
        } else {
          await sequence(clip.id, frames, (t) => painter.paint({ kind: 'sticker', clip, t, picture }, W, H, projectWidth));
          out.drawn[clip.id] = { kind: 'sequence', pattern: exporting.framePattern(dir, clip.id), frames, loop: true };
        }
        break;
      }
      case 'transition': {
        const id = `tr-${w.clip.id}`;
        let i = 0;
        const frames = options.transitionFrames!({ project, clip: w.clip, before: w.before, frames: w.frames, fps, width: W, height: H });
        for await (const bytes of frames) await put(exporting.frameName(id, i++), bytes);
        if (i !== w.frames) throw new Error(`A transition gave ${i} of its ${w.frames} frames.`);
        out.transitions[w.clip.id] = { pattern: exporting.framePattern(dir, id), frames: w.frames };
        break;
      }
      case 'caption':
        out.captions[w.cue.id] = await put(`cap-${w.cue.id}.png`, await painter.paint({ kind: 'caption', track: w.track, cue: w.cue }, W, H, projectWidth));
        break;
      default: {
        const never: never = w;
        return never;
      }
    }
  }
  return out;
}

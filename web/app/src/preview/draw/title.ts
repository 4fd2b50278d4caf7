// Title and caption canvases: a title clip's text at a time in the clip, a caption cue in its
// track's style. Both are drawn at the canvas's size with project pixels scaled to it.
import type { Caption, CaptionTrack, Clip } from '@mirvane/engine';
import { type AnyCanvas, blankCanvas } from './canvas';
import { drawTextBlock, textState, titlePhase } from './text';

/** Whether a title changes over its clip: its entrance or exit animation is on and takes time. */
export function titleAnimated(clip: Clip): boolean {
  const text = clip.text;
  if (!text) return false;
  return (text.animIn !== 'none' && text.animInDuration > 0) || (text.animOut !== 'none' && text.animOutDuration > 0);
}

/** Whether an animated title shows its resting picture at t seconds into its clip: neither its
 *  entrance nor its exit is under way, and every animation at its end draws the title as it
 *  stands. All such moments of one clip give the same picture. */
export function titleSettled(clip: Clip, t: number): boolean {
  const text = clip.text;
  if (!text) return true;
  return titlePhase(text, t, clip.duration).progress >= 1;
}

/** A title clip at t seconds from its start on a w × h canvas; `projectWidth` is the width its
 *  sizes are given in. */
export function drawTitle(clip: Clip, t: number, w: number, h: number, projectWidth: number, reuse?: AnyCanvas): AnyCanvas {
  const { canvas, ctx } = blankCanvas(w, h, reuse);
  const text = clip.text;
  if (!text || text.text === '') return canvas;
  const d = scaleOf(canvas.width, projectWidth);
  const phase = titlePhase(text, t, clip.duration);
  const state = textState(phase.animation, phase.progress, [...text.text].length, text.style.size * d);
  drawTextBlock(ctx, canvas.width, canvas.height, { text: text.text, style: text.style, d, state, cx: canvas.width / 2, cy: canvas.height / 2 });
  return canvas;
}

/** Captions wrap at this share of the frame's width. */
export const CAPTION_WRAP = 0.86;

/**
 * A caption cue in its track's style, wrapped at 0.86 of the width, centred across and with its
 * middle at the track's position down the frame. The style's sizes are project pixels: pass the
 * project's width so that the cue keeps its size against the picture at any output size; without
 * it they are taken as pixels of a frame 1080 high.
 */
export function drawCaption(track: CaptionTrack, cue: Caption, w: number, h: number, reuse?: AnyCanvas, projectWidth?: number): AnyCanvas {
  const { canvas, ctx } = blankCanvas(w, h, reuse);
  if (cue.text === '') return canvas;
  const d = projectWidth !== undefined ? scaleOf(canvas.width, projectWidth) : canvas.height / 1080;
  const state = textState('none', 1, [...cue.text].length, track.style.size * d);
  drawTextBlock(ctx, canvas.width, canvas.height, {
    text: cue.text,
    style: track.style,
    d,
    state,
    cx: canvas.width / 2,
    cy: canvas.height * track.position,
    wrap: CAPTION_WRAP * canvas.width,
  });
  return canvas;
}

export function scaleOf(width: number, projectWidth: number): number {
  return projectWidth > 0 && Number.isFinite(projectWidth) ? width / projectWidth : 1;
}

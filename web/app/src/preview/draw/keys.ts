// Canvas keys: a drawn canvas is kept per clip and redrawn only when its key changes.
import { type Caption, type CaptionTrack, type Clip, isStickerAnimated } from '@mirvane/engine';
import { titleAnimated } from './title';

export function titleKey(clip: Clip, t: number, w: number, h: number): string {
  const parts = [JSON.stringify(clip.text ?? null), `${w}x${h}`];
  if (titleAnimated(clip)) parts.push(t.toFixed(3));
  return parts.join('|');
}

export function graphicKey(clip: Clip, t: number, w: number, h: number, pictureLoaded: boolean): string {
  const parts = [JSON.stringify(clip.shape ?? clip.sticker ?? null), `${w}x${h}`];
  if (clip.shape === undefined && clip.sticker !== undefined && isStickerAnimated(clip.sticker)) parts.push(t.toFixed(3));
  parts.push(pictureLoaded ? '1' : '0');
  return parts.join('|');
}

export function captionKey(track: CaptionTrack, cue: Caption, w: number, h: number): string {
  return `${cue.id}|${cue.text}|${JSON.stringify(track.style)}|${track.position}|${w}x${h}`;
}

// What a clip shows inside: filmstrip tiles and waveform bars, only over the visible part of the clip.
// Nothing in this file may read editor state; callers pass what they have.
import type { Asset, Clip } from '@mirvane/engine';

/** Where the timeline finds the pictures and peaks of media; they may arrive after a clip is first drawn. */
export interface ClipPictureSource {
  /** The filmstrip pictures' addresses, in time order, or null while there are none. */
  filmstrip(asset: Asset): readonly string[] | null;
  poster(asset: Asset): string | null;
  /** Peak values, 50 a second, or null while there are none. */
  peaks(asset: Asset): ArrayLike<number> | null;
  /** Asks for the asset's pictures and peaks to be made. */
  request?(asset: Asset): void;
  /** Asks for the asset's poster alone, for a tile that shows nothing else until it is skimmed. */
  requestPoster?(asset: Asset): void;
  /** Called whenever something new arrived. */
  subscribe?(listener: () => void): () => void;
}

export const PEAKS_PER_SECOND = 50;

/** Source time of the media at s seconds into the clip. */
function sourceAt(clip: Clip, s: number, freeze: boolean): number {
  if (freeze && clip.freeze) return clip.in;
  return clip.reverse ? clip.out - s * clip.speed : clip.in + s * clip.speed;
}

export interface Tile {
  /** Pixels from the clip's left side. */
  readonly x: number;
  readonly width: number;
  /** The filmstrip picture to show. */
  readonly index: number;
}

/** The filmstrip tiles that cross the visible stretch [from, to] of the clip, in pixels from its left side. */
export function filmstripTiles(clip: Clip, asset: Asset, zoom: number, tileHeight: number, count: number, from: number, to: number): Tile[] {
  const widthPerHeight = asset.width && asset.height ? asset.width / asset.height : 16 / 9;
  const width = Math.max(24, tileHeight * widthPerHeight);
  const clipWidth = Math.max(2, clip.duration * zoom);
  const first = Math.max(0, Math.floor(from / width));
  const last = Math.min(Math.ceil(clipWidth / width) - 1, Math.floor(to / width));
  const tiles: Tile[] = [];
  for (let i = first; i <= last; i++) {
    const s = Math.min(clip.duration, (i * width + width / 2) / zoom);
    const source = sourceAt(clip, s, true);
    const f = asset.kind === 'image' || !(asset.duration > 0) ? 0 : Math.min(0.999, Math.max(0, source / asset.duration));
    tiles.push({ x: i * width, width, index: Math.floor(f * count) });
  }
  return tiles;
}

export interface Bar {
  /** The bar's centre, in pixels from the clip's left side. */
  readonly x: number;
  /** Half the bar's height. */
  readonly half: number;
}

/** Waveform bars every 2 px over the visible stretch [from, to], 1.4 px wide, shaped by volume and fades. */
export function waveformBars(clip: Clip, peaks: ArrayLike<number>, height: number, zoom: number, from: number, to: number): Bar[] {
  const bars: Bar[] = [];
  const clipWidth = clip.duration * zoom;
  const volume = Math.min(1.6, clip.volume);
  for (let x = Math.max(0, Math.floor(from / 2) * 2) + 1; x <= Math.min(to, clipWidth); x += 2) {
    const s = x / zoom;
    const peak = peaks[Math.floor(sourceAt(clip, s, false) * PEAKS_PER_SECOND)] ?? 0;
    const fadeIn = clip.fadeIn > 0 ? Math.min(1, s / clip.fadeIn) : 1;
    const fadeOut = clip.fadeOut > 0 ? Math.min(1, (clip.duration - s) / clip.fadeOut) : 1;
    bars.push({ x, half: Math.max(0.5, Math.sqrt(Math.max(0, peak)) * (height / 2) * 0.95 * volume * fadeIn * fadeOut) });
  }
  return bars;
}

// One clip on the timeline: its look, its marks, and the pictures and waveform inside it.
import { memo, useEffect, useRef, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { LABEL_COLOURS, type Asset, type Clip } from '@mirvane/engine';
import { Icon } from '../../kit/icons';
import { filmstripTiles, waveformBars, type ClipPictureSource } from './clipPictures';
import { withoutExtension } from './drop';
import { KEYFRAME_ROW_HEIGHT, type KeyframeRow } from './keyframeRows';
import { redrawQueue } from './redrawQueue';

/** Enabled picture and sound effects of a clip. */
function effectCount(clip: Clip): number {
  return [...(clip.effects ?? []), ...(clip.audioEffects ?? [])].filter((e) => e.enabled).length;
}

function clipTitle(clip: Clip): string {
  return clip.text ? clip.name : withoutExtension(clip.name);
}

export interface ClipEvents {
  readonly press: (e: ReactPointerEvent, trackId: string, clipId: string) => void;
  readonly menu: (e: ReactMouseEvent, trackId: string, clipId: string) => void;
  readonly seek: (t: number) => void;
  /** Selects the clip from the keyboard: alone, or added to or taken from the selection. */
  readonly pick: (clipId: string, toggle: boolean) => void;
  /** An arrow, Home or End on a focused clip: answers whether focus moved to another clip. */
  readonly step: (clipId: string, key: string) => boolean;
  /** The clip has taken the keyboard focus. */
  readonly focused: (trackId: string, clipId: string) => void;
}

export const NO_ROWS: readonly KeyframeRow[] = [];

interface ClipViewProps {
  readonly clip: Clip;
  readonly trackId: string;
  readonly look: string;
  readonly zoom: number;
  /** Where the clip is drawn, in seconds: its start, or its lifted place during a move. */
  readonly left: number;
  /** A height other than the lane's, for clips beside a lane's keyframe rows. */
  readonly height: number | null;
  readonly laneHeight: number;
  readonly selected: boolean;
  readonly missing: boolean;
  readonly flashed: boolean;
  /** An effect or transition dragged over it would land on it. */
  readonly target: boolean;
  readonly lifted: boolean;
  readonly keyRows: readonly KeyframeRow[];
  readonly events: ClipEvents;
  /** Where pictures and peaks come from; null when none are drawn (no media, or it is missing). */
  readonly source: ClipPictureSource | null;
  readonly version: number;
  readonly asset: Asset | null;
  readonly wave: boolean;
  readonly drawnFrom: number;
  readonly drawnTo: number;
  /** What a screen reader calls the clip. */
  readonly label: string;
  /** The one clip that Tab stops on; the arrows reach the others. */
  readonly tabStop: boolean;
}

interface ClipMedia {
  readonly source: ClipPictureSource;
  readonly version: number;
  readonly asset: Asset | null;
  /** Whether a waveform is drawn (besides on sound clips). */
  readonly wave: boolean;
  /** The drawn stretch of the timeline, in pixels. */
  readonly from: number;
  readonly to: number;
}

/** Filmstrip tiles and the waveform inside a clip, over the drawn stretch only. */
function ClipInside({ clip, media, zoom, left, height }: { readonly clip: Clip; readonly media: ClipMedia; readonly zoom: number; readonly left: number; readonly height: number }) {
  const { asset, source } = media;
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (asset) source.request?.(asset);
  }, [asset, source]);
  const sound = asset !== null && asset.hasAudio && (asset.kind === 'audio' || media.wave);
  const audioOnly = asset?.kind === 'audio';
  const waveHeight = audioOnly ? Math.max(8, height - 16) : 16;
  const from = Math.max(0, media.from - left * zoom);
  const to = Math.min(clip.duration * zoom, media.to - left * zoom);
  const peaks = sound && asset ? source.peaks(asset) : null;
  // The waveform is drawn again at once when what it shows changed, and through the shared queue
  // (180 ms later, within a frame budget) when only scrolling or zooming moved it.
  const drawnWith = useRef<{ readonly shape: readonly unknown[]; readonly place: readonly number[] } | null>(null);
  useEffect(() => {
    const el = canvas.current;
    if (!el || !peaks) return;
    const shape = [clip.in, clip.out, clip.speed, clip.reverse, clip.volume, clip.fadeIn, clip.fadeOut, clip.duration, waveHeight, peaks, media.version];
    const place = [zoom, from, to];
    const before = drawnWith.current;
    drawnWith.current = { shape, place };
    const draw = () => {
      const ctx = el.getContext?.('2d');
      if (!ctx) return;
      const ratio = typeof devicePixelRatio === 'number' ? devicePixelRatio : 1;
      const width = Math.max(1, to - from);
      el.width = Math.ceil(width * ratio);
      el.height = Math.ceil(waveHeight * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, width, waveHeight);
      ctx.fillStyle = getComputedStyle(el).color || '#9aa0a9';
      for (const bar of waveformBars(clip, peaks, waveHeight, zoom, from, to)) ctx.fillRect(bar.x - from - 0.7, waveHeight / 2 - bar.half, 1.4, bar.half * 2);
    };
    const same = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
    if (!before || !same(before.shape, shape)) redrawQueue.now(el, draw);
    else if (!same(before.place, place)) redrawQueue.later(el, draw);
  }, [clip, peaks, waveHeight, zoom, from, to, media.version]);
  useEffect(() => {
    const el = canvas.current;
    return () => {
      if (el) redrawQueue.cancel(el);
    };
  }, [peaks]);
  if (!asset) return null;
  const pictureHeight = sound && !audioOnly ? height - 16 : height;
  const strip = asset.kind === 'video' || asset.kind === 'image' ? source.filmstrip(asset) : null;
  const poster = strip === null && (asset.kind === 'video' || asset.kind === 'image') ? source.poster(asset) : null;
  return (
    <>
      {(strip || poster) &&
        filmstripTiles(clip, asset, zoom, pictureHeight, strip?.length ?? 1, from, to).map((tile) => (
          <img key={tile.x} className="m-tl-tile" alt="" draggable={false} src={strip ? strip[tile.index] : poster!} style={{ left: tile.x, width: tile.width, height: pictureHeight }} />
        ))}
      {peaks && <canvas ref={canvas} className="m-tl-wave" style={{ left: from, width: Math.max(1, to - from), height: waveHeight, ...(audioOnly ? { top: 16 } : { bottom: 0 }) }} />}
    </>
  );
}

/** One clip; drawn again only when one of its own inputs changed (clips keep their identity across edits). */
export const ClipView = memo(function ClipView({ clip: c, trackId, look, zoom, left, height, laneHeight, selected, missing, flashed, target, lifted, keyRows, events, source, version, asset, wave, drawnFrom, drawnTo, label, tabStop }: ClipViewProps) {
  return (
    <div
      className={['m-tl-clip', `m-tl-clip--${look}`, selected && 'm-tl-clip--selected', missing && 'm-tl-clip--missing', flashed && 'm-tl-clip--dropped', target && 'm-tl-clip--target', lifted && 'm-tl-clip--lifted'].filter(Boolean).join(' ')}
      data-clip={c.id}
      // Placed by a transform rather than \`left\`: clips re-flowing under a drag move without laying
      // out the lanes again, and their slide into place runs on the compositor.
      style={{ ...(height !== null ? { height, bottom: 'auto' } : {}), transform: `translateX(${left * zoom}px)`, width: Math.max(2, c.duration * zoom) }}
      // Tab reaches one clip and the arrows the others; Enter selects a clip (with Shift, Ctrl or
      // Cmd it joins or leaves the selection), so the clip keys (Delete, the clipboard, trimming)
      // work without the mouse.
      role="option"
      aria-label={label}
      aria-selected={selected}
      tabIndex={tabStop ? 0 : -1}
      onFocus={(e) => e.target === e.currentTarget && events.focused(trackId, c.id)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter') {
          e.preventDefault();
          e.stopPropagation();
          events.pick(c.id, e.shiftKey || e.ctrlKey || e.metaKey);
          return;
        }
        // Alt with the arrows moves the clip itself (a command); plain arrows move the focus.
        if (!e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey && events.step(c.id, e.key)) {
          e.preventDefault();
          e.stopPropagation();
        }
      }}
      onPointerDown={(e) => events.press(e, trackId, c.id)}
      onContextMenu={(e) => events.menu(e, trackId, c.id)}
    >
      {source && <ClipInside clip={c} media={{ source, version, asset, wave, from: drawnFrom, to: drawnTo }} zoom={zoom} left={left} height={height ?? laneHeight} />}
      <span className="m-tl-clip__handle m-tl-clip__handle--start" />
      {c.label !== undefined && Object.hasOwn(LABEL_COLOURS, c.label) && <span className="m-tl-clip__label" style={{ background: LABEL_COLOURS[c.label as keyof typeof LABEL_COLOURS].colour }} />}
      {c.colour !== undefined && <span className="m-tl-clip__swatch" style={{ background: c.colour }} />}
      {c.text !== undefined && <span className="m-tl-clip__text">{c.text.text}</span>}
      {(c.sticker !== undefined || c.shape !== undefined || c.adjustment) && <Icon name={c.sticker ? 'sticker' : c.shape ? 'shape' : 'adjust'} size={12} className="m-tl-clip__mark" />}
      <span className="m-tl-clip__name">
        {missing && '⚠ '}
        {effectCount(c) > 0 && <span className="m-tl-clip__fx">{effectCount(c) > 1 ? `fx ${effectCount(c)} ` : 'fx '}</span>}
        {c.speed !== 1 && `${c.speed}x `}
        {c.reverse && 'Backwards '}
        {clipTitle(c)}
      </span>
      {keyRows.map((row, r) => (
        <span key={row.param} className="m-tl-keyrow" style={{ top: laneHeight - (keyRows.length - r) * KEYFRAME_ROW_HEIGHT - 2, height: KEYFRAME_ROW_HEIGHT }}>
          {row.times.map((t) => (
            <button
              key={t}
              type="button"
              className="m-tl-key"
              // A pointer's shortcut to the keyframe; the keyboard reaches keyframes in the inspector.
              tabIndex={-1}
              aria-hidden="true"
              style={{ left: t * zoom }}
              data-tooltip={`${row.label}: go to this keyframe`}
              onPointerDown={(e) => {
                e.stopPropagation();
                events.seek(c.start + t);
              }}
            />
          ))}
        </span>
      ))}
      {c.fadeIn > 0 && <span className="m-tl-clip__fade m-tl-clip__fade--in" style={{ width: c.fadeIn * zoom }} />}
      {c.fadeOut > 0 && <span className="m-tl-clip__fade m-tl-clip__fade--out" style={{ width: c.fadeOut * zoom }} />}
      <span className="m-tl-clip__handle m-tl-clip__handle--end" />
    </div>
  );
});


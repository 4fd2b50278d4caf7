// The scene of one frame: which pictures are drawn, in which order, with which placement and colour.
// Nothing in this file touches WebGL; the compositor draws what it returns. The colour maths is in
// grade.ts, the test of two scenes for the same picture in sameScene.ts.
import {
  type Asset,
  type Caption,
  type CaptionTrack,
  type Clip,
  type EffectInstance,
  type Project,
  type Track,
  findAsset,
  lut as lutNs,
  mediaTimeAround,
  mediaTimeAt,
  valueAt,
} from '@mirvane/engine';
import { fileDuration, fileFps, lastShownTime } from './fileTimes';
import { type GradeTables, type GradeValues, type Rgb, gradeTablesFor, gradeValues, hexRgb } from './grade';
import { renderStats } from './stats';
import { decodable } from './decoding/decodeRun';

type Lut = lutNs.Lut;

export type AnyCanvas = OffscreenCanvas | HTMLCanvasElement;

/** The 2-D drawing of titles, shapes, stickers and captions, shared with the export driver. */
export interface Painters {
  newCanvas(w: number, h: number): AnyCanvas;
  drawTitle(clip: Clip, t: number, w: number, h: number, projectWidth: number, reuse?: AnyCanvas): AnyCanvas;
  titleAnimated(clip: Clip): boolean;
  drawShape(clip: Clip, t: number, w: number, h: number, projectWidth: number, reuse?: AnyCanvas): AnyCanvas;
  drawSticker(clip: Clip, t: number, w: number, h: number, projectWidth: number, picture: CanvasImageSource | null, reuse?: AnyCanvas): AnyCanvas;
  drawCaption(track: CaptionTrack, cue: Caption, w: number, h: number, reuse?: AnyCanvas): AnyCanvas;
  /** The loaded picture, or null (it asks for a redraw when it loads). */
  stickerPicture(set: string, id: string): CanvasImageSource | null;
}

/** A media element as far as the scene needs it. */
export type VideoSource = Pick<HTMLVideoElement, 'readyState' | 'currentTime' | 'duration' | 'seeking' | 'videoWidth' | 'videoHeight'> &
  Partial<Pick<HTMLVideoElement, 'paused'>> & CanvasImageSource;

/** What the scene needs of the media pool. */
export interface MediaSources {
  /** The video element that plays the clip's picture (made on first ask). */
  element(clip: Clip, asset: Asset): VideoSource | null;
  /** The clip's previous element, kept while its replacement loads, or null. */
  retiring(clipId: string): VideoSource | null;
  /** The loaded picture of an image asset, or null until it has loaded. */
  picture(asset: Asset): CanvasImageSource | null;
  /** The loaded poster picture of a video asset, or null. */
  poster(asset: Asset): CanvasImageSource | null;
  /** The address the preview reads the asset from. */
  address(asset: Asset): string;
  /** The identity of the picture an element shows now. */
  frameKey(el: VideoSource): string;
  /**
   * True while the element is on its way to another picture and the one its frame key names, taken
   * from it before, stands in (the renderer keeps it under that key).
   */
  holding?(el: VideoSource): boolean;
  /**
   * False while a new element's first picture may not be painted yet: drawn, it stands in, but it
   * is not the clip's exact picture.
   */
  painted?(el: VideoSource): boolean;
}

/** A decoded frame of a file, and which sample it is. */
export interface DecodedStill {
  readonly bitmap: CanvasImageSource;
  readonly width: number;
  readonly height: number;
  readonly index: number;
  /** When the frame is shown, in seconds of the file. */
  readonly time?: number;
}

/** Exact pictures from the frame decoder: stills at rest, the playing clips' frames while playing. */
export interface StillSource {
  state(address: string): 'opening' | 'ready' | 'off' | undefined;
  /**
   * The frame shown at `t` when it is kept; otherwise it is asked for (with the clip's `key`, by the
   * clip's stream, which then stands ready to play on).
   */
  frame(address: string, t: number, key?: string): DecodedStill | undefined;
  /** The kept frame nearest before `t`, at most `behind` seconds before it; nothing is asked for. */
  near?(address: string, t: number, behind: number): DecodedStill | undefined;
  /** At rest: the kept frame nearest before `t`, else the nearest after it; nothing is asked for. */
  standIn?(address: string, t: number): DecodedStill | undefined;
  /** A frame kept before, if it still is. */
  kept?(address: string, index: number): DecodedStill | undefined;
  /**
   * While the clip `key` plays: the frame shown at `t`, else the newest kept one a little behind
   * it, decoding on ahead (`ahead` seconds, where the decoder has no stream of its own).
   */
  play?(address: string, t: number, key: string, ahead: number): DecodedStill | undefined;
  /** While playing towards the clip `key`: the frames shown from `t` on are decoded ahead. */
  prepare?(address: string, t: number, key: string): void;
  /** At rest with the exact frame at `t` drawn: the clip's stream readies playing from there. */
  warm?(address: string, t: number, key: string): void;
}

/**
 * While playing, how far ahead of the wanted time (in seconds of the file) the decoder is asked to
 * decode for an element that shows no moving picture: about what one run from a key frame takes.
 */
export const DECODE_AHEAD = 0.5;

/**
 * While playing, a video clip whose picture starts within this many seconds has its first frames
 * decoded ahead: its element, started only at the cut, can take a busy web view most of a second
 * to show a moving picture, and the decoder's frames stand in meanwhile.
 */
export const PREPARE_LEAD = 2;

export type LayerSource = CanvasImageSource | AnyCanvas | null;
export type Fit = 'fit' | 'fill' | 'stretch' | 'canvas';

export interface Layer {
  readonly source: LayerSource;
  readonly srcW: number;
  readonly srcH: number;
  readonly rotation: 0 | 90 | 180 | 270;
  readonly x: number;
  readonly y: number;
  readonly scale: number;
  readonly rotationDeg: number;
  readonly opacity: number;
  readonly fit: Fit;
  readonly flipH: boolean;
  readonly flipV: boolean;
  readonly crop: { readonly top: number; readonly right: number; readonly bottom: number; readonly left: number };
  readonly grade: GradeValues | null;
  readonly blurPx: number;
  readonly time: number;
  readonly effects?: readonly EffectInstance[];
  readonly gradeTables?: GradeTables;
  readonly frameKey?: string;
  readonly cacheKey?: string;
  readonly solid?: readonly [number, number, number, number];
}

export type SceneItem =
  | { readonly layer: Layer }
  | {
      readonly adjust: {
        readonly grade: GradeValues | null;
        readonly gradeTables?: GradeTables;
        readonly effects?: readonly EffectInstance[];
        readonly opacity: number;
        readonly time: number;
      };
    }
  | {
      readonly transition: string;
      readonly params?: Readonly<Record<string, unknown>>;
      readonly p: number;
      readonly a: Layer | null;
      readonly b: Layer | null;
    };

export interface Scene {
  readonly background: Rgb;
  readonly items: readonly SceneItem[];
}


const clamp = (v: number, lo = 0, hi = 1): number => (v < lo ? lo : v > hi ? hi : v);
const num = (v: number, fallback = 0): number => (Number.isFinite(v) ? v : fallback);


/** The transition windows of the main track: each clip from the second on with a transition. */
export function transitionWindows(track: Track): { readonly start: number; readonly d: number; readonly before: Clip; readonly clip: Clip }[] {
  const out: { start: number; d: number; before: Clip; clip: Clip }[] = [];
  track.clips.forEach((clip, i) => {
    const d = clip.transitionIn?.duration ?? 0;
    if (i === 0 || !(d > 0)) return;
    out.push({ start: clip.start - d / 2, d, before: track.clips[i - 1]!, clip });
  });
  return out;
}

export interface SceneBuilderOptions {
  readonly media: MediaSources;
  readonly painters: Painters;
  /** LUT files read so far, by path. */
  readonly luts?: ReadonlyMap<string, Lut>;
  /** Asked to read a LUT file the grade names. */
  readonly onMissingLut?: (path: string) => void;
}

/** Turns the project at a time into a scene. */
export class SceneBuilder {
  /** Sources not ready in the last scene. */
  waiting = 0;
  /** Video pictures not yet at the exact frame in the last scene. */
  inexact = 0;
  /** Clips of the last scene with a picture to show and nothing of it yet (drawn as nothing). */
  blank = 0;
  frames: StillSource | null = null;
  /** The file the preview plays for an asset (its own, its proxy or its session proxy). */
  pathOf: (asset: Asset) => string = (asset) => asset.path;
  onPicture: (() => void) | null = null;

  private readonly media: MediaSources;
  private readonly painters: Painters;
  private readonly luts: ReadonlyMap<string, Lut>;
  private readonly missing: (path: string) => void;
  private readonly canvases = new Map<string, { key: string; canvas: AnyCanvas }>();
  private W = 2;
  private H = 2;
  private project: Project | null = null;
  private still = true;
  /**
   * The picture each video clip showed last: a decoded frame (its file and sample) or an element
   * (under the frame key it was drawn with, whose texture the compositor keeps). It stands in
   * while nothing better is there, so that the viewer never goes black on a picture it had.
   */
  private readonly shown = new Map<
    string,
    { readonly address: string; readonly index: number; readonly time?: number | undefined } | { readonly el: VideoSource; readonly key: string; readonly w: number; readonly h: number }
  >();

  constructor(options: SceneBuilderOptions) {
    this.media = options.media;
    this.painters = options.painters;
    this.luts = options.luts ?? new Map();
    this.missing = options.onMissingLut ?? (() => {});
  }

  build(project: Project, t: number, width: number, height: number, captions: boolean, still = true): Scene {
    if (project !== this.project) this.forgetCanvases(project);
    this.project = project;
    this.W = width;
    this.H = height;
    this.still = still;
    this.waiting = 0;
    this.inexact = 0;
    this.blank = 0;
    const items: SceneItem[] = [];
    for (let ti = project.tracks.length - 1; ti >= 0; ti--) {
      const track = project.tracks[ti]!;
      if (track.kind === 'audio' || track.hidden) continue;
      if (track.main) {
        const w = transitionWindows(track).find((x) => t >= x.start && t < x.start + x.d);
        if (w) {
          const tr = w.clip.transitionIn!;
          items.push({
            transition: tr.kind,
            ...(tr.params ? { params: tr.params } : {}),
            p: clamp((t - w.start) / w.d),
            // Under a transition each side's file runs on past the cut, as the export reads it.
            a: this.layerFor(w.before, t, true),
            b: this.layerFor(w.clip, t, true),
          });
          continue;
        }
      }
      const clip = track.clips.find((c) => c.start <= t && t < c.start + c.duration);
      if (!clip) continue;
      if (clip.adjustment) {
        const o = clamp(t - clip.start, 0, clip.duration);
        const tables = clip.grade ? gradeTablesFor(clip.grade, this.luts, this.missing) : undefined;
        const effects = clip.effects?.length ? clip.effects : undefined;
        items.push({
          adjust: {
            grade: gradeValues(clip, o),
            ...(tables ? { gradeTables: tables } : {}),
            ...(effects ? { effects } : {}),
            opacity: valueAt(clip, 'opacity', o),
            time: o,
          },
        });
        continue;
      }
      const layer = this.layerFor(clip, t);
      if (layer) items.push({ layer });
    }
    if (!still) for (const track of project.tracks) this.prepareNext(project, track, t);
    if (captions) {
      for (const track of project.captions) {
        const cue = track.captions.find((c) => c.start <= t && t < c.end);
        if (!cue) continue;
        const key = `${cue.id}|${cue.text}|${JSON.stringify(track.style)}|${track.position}|${width}x${height}`;
        const canvas = this.canvasFor(`cap:${track.id}`, key, (reuse) => this.painters.drawCaption(track, cue, width, height, reuse));
        items.push({ layer: this.canvasLayer(canvas, key, 0) });
      }
    }
    return { background: hexRgb(project.settings.background), items };
  }

  // The next video clip of a shown track, once its picture starts within PREPARE_LEAD: its first
  // frames, where a transition into it starts, are asked of the decoder.
  private prepareNext(project: Project, track: Track, t: number): void {
    if (this.frames?.prepare === undefined || track.kind !== 'video' || track.hidden) return;
    // Transitions are on the main track only, and show the clip from half their length before it.
    const shownFrom = (c: Clip) => c.start - (track.main ? (c.transitionIn?.duration ?? 0) / 2 : 0);
    const next = track.clips.find((c) => shownFrom(c) > t);
    if (next === undefined || next.reverse || next.freeze === true) return;
    const from = shownFrom(next);
    if (from - t > PREPARE_LEAD) return;
    const asset = findAsset(project, next.assetId);
    if (asset === undefined || asset.kind !== 'video' || !decodable(asset, this.pathOf(asset))) return;
    const address = this.media.address(asset);
    if (this.frames.state(address) === 'off') return;
    this.frames.prepare(address, Math.max(0, from < next.start ? mediaTimeAround(next, from) : mediaTimeAt(next, next.start)), next.id);
  }

  /**
   * The layer of a clip at timeline time t, or null when it draws nothing now. With `handles` (a
   * side of a transition) a video shows its file's frame at t even before the clip's start or past
   * its end, held to the file, rather than the clip's first or last frame.
   */
  layerFor(clip: Clip, t: number, handles = false): Layer | null {
    const project = this.project;
    if (!project) return null;
    const o = clamp(t - clip.start, 0, clip.duration);
    const fadeIn = clip.fadeIn > 0 ? o / clip.fadeIn : 1;
    const fadeOut = clip.fadeOut > 0 ? (clip.duration - o) / clip.fadeOut : 1;
    const fade = Math.min(fadeIn, fadeOut, 1);
    const u = this.W / project.settings.width;
    const tr = clip.transform;
    const blur = valueAt(clip, 'blur', o);
    const tables = clip.grade ? gradeTablesFor(clip.grade, this.luts, this.missing) : undefined;
    const effects = clip.effects?.length ? clip.effects : undefined;
    const base = {
      x: num(valueAt(clip, 'x', o)) * u,
      y: num(valueAt(clip, 'y', o)) * u,
      scale: num(valueAt(clip, 'scale', o), 1),
      rotationDeg: num(valueAt(clip, 'rotation', o)),
      opacity: clamp(num(valueAt(clip, 'opacity', o), 1) * fade),
      fit: tr.fit as Fit,
      flipH: tr.flipH,
      flipV: tr.flipV,
      crop: tr.crop,
      grade: gradeValues(clip, o),
      blurPx: blur > 0 ? Math.max(0.1, (blur * 40 * this.H) / 1080) : 0,
      time: o,
      ...(effects ? { effects } : {}),
      ...(tables ? { gradeTables: tables } : {}),
    };
    const W = this.W;
    const H = this.H;
    const pw = project.settings.width;
    if (clip.text) {
      const key = `${JSON.stringify(clip.text)}|${W}x${H}${this.painters.titleAnimated(clip) ? `|${o.toFixed(3)}` : ''}`;
      const canvas = this.canvasFor(clip.id, key, (reuse) => this.painters.drawTitle(clip, o, W, H, pw, reuse));
      return { ...base, source: canvas, srcW: W, srcH: H, rotation: 0, fit: 'canvas', frameKey: key };
    }
    if (clip.shape || clip.sticker) {
      let picture: CanvasImageSource | null = null;
      let animated = false;
      if (clip.sticker) {
        picture = this.painters.stickerPicture(clip.sticker.set, clip.sticker.id);
        animated = (clip.sticker.animation ?? 'none') !== 'none';
      }
      const what = JSON.stringify(clip.shape ?? clip.sticker);
      const key = `${what}|${W}x${H}${animated ? `|${o.toFixed(3)}` : ''}|${picture ? 1 : 0}`;
      const canvas = this.canvasFor(clip.id, key, (reuse) =>
        clip.shape ? this.painters.drawShape(clip, o, W, H, pw, reuse) : this.painters.drawSticker(clip, o, W, H, pw, picture, reuse),
      );
      return { ...base, source: canvas, srcW: W, srcH: H, rotation: 0, fit: 'canvas', frameKey: key };
    }
    if (clip.colour !== undefined && !clip.assetId) {
      const [r, g, b] = hexRgb(clip.colour);
      return { ...base, source: null, srcW: pw, srcH: project.settings.height, rotation: 0, fit: 'stretch', solid: [r, g, b, 1] };
    }
    const asset = findAsset(project, clip.assetId);
    if (!asset || asset.kind === 'audio') return null;
    if (asset.kind === 'image') {
      const picture = this.media.picture(asset);
      if (!picture) {
        this.waiting++;
        this.blank++;
        return null;
      }
      const [w, h] = pictureSize(picture, asset);
      return { ...base, source: picture, srcW: w, srcH: h, rotation: 0, cacheKey: `img:${asset.id}:${this.media.address(asset)}` };
    }
    return this.videoLayer(clip, asset, handles ? t - clip.start : o, base, handles);
  }

  /**
   * A video clip's picture. Where the frame decoder reads the file, its frames are drawn: at rest
   * the exact frame at the playhead, while playing the frame its stream decoded for the playhead.
   * A media element's picture is drawn only where the decoder cannot serve: of a file the decoder
   * reads, its reported time can run ahead of the picture it shows, and a paused one, even fresh at
   * the wanted time, may paint black. Until something exact is there, the nearest picture at hand
   * stands in (a kept frame near the time, the picture drawn last, the element's where the decoder
   * cannot read the file, the poster), so that the viewer never goes black on a clip it can show.
   */
  private videoLayer(clip: Clip, asset: Asset, o: number, base: Omit<Layer, 'source' | 'srcW' | 'srcH' | 'rotation'>, handles: boolean): Layer | null {
    // Asked on first sight, so that every clip has a picture ready before it is needed.
    const poster = this.media.poster(asset);
    const current = this.media.element(clip, asset);
    const old = this.media.retiring(clip.id);
    const el = old && old.readyState >= 2 ? old : current;
    const retiring = el !== null && el === old;
    const rotation = asset.rotation ?? 0;
    const duration = fileDuration(asset, el);
    const fps = fileFps(asset);
    const wanted = clamp(handles ? mediaTimeAround(clip, clip.start + o) : mediaTimeAt(clip, clip.start + o), 0, lastShownTime(duration, fps));
    const address = this.media.address(asset);
    const frames = this.frames !== null && decodable(asset, this.pathOf(asset)) && this.frames.state(address) !== 'off' ? this.frames : null;
    // A seek empties an element's picture until its new frame arrives: the picture taken from it
    // before stands in meanwhile, rather than nothing.
    const holding = el !== null && this.media.holding?.(el) === true;
    const hasData = el !== null && el.readyState >= 2;
    const exact = hasData && !retiring && !holding && !el.seeking && Math.abs(el.currentTime - wanted) <= 0.5 / fps + 0.001;
    const decoded = (still: DecodedStill, from = address): Layer => {
      renderStats.cacheHits++;
      this.shown.set(clip.id, { address: from, index: still.index, time: still.time });
      return { ...base, source: still.bitmap, srcW: still.width, srcH: still.height, rotation, frameKey: `wc:${from}:${still.index}` };
    };
    const element = (): Layer => {
      const srcW = el!.videoWidth || asset.width || 16;
      const srcH = el!.videoHeight || asset.height || 9;
      const key = this.media.frameKey(el!);
      this.shown.set(clip.id, { el: el!, key, w: srcW, h: srcH });
      return { ...base, source: el!, srcW, srcH, rotation, frameKey: key };
    };
    const last = this.shown.get(clip.id);
    // The decoded frame the clip showed last, if it is still kept.
    const lastDecoded = (): DecodedStill | undefined =>
      last !== undefined && 'index' in last && last.address === address ? this.frames?.kept?.(address, last.index) : undefined;
    // The same, of whichever file the clip played then: its optimised copy may have taken over since.
    const lastShown = (): DecodedStill | undefined =>
      last !== undefined && 'index' in last ? this.frames?.kept?.(last.address, last.index) : undefined;

    if (this.still) {
      // A clip that would roll from here has its still decoded by its stream, which then stands
      // ready to play on from it.
      const rolls = !clip.reverse && clip.freeze !== true && !handles;
      const still = frames?.frame(address, wanted, rolls ? clip.id : undefined);
      if (still) {
        if (rolls) frames!.warm?.(address, wanted, clip.id);
        return decoded(still);
      }
      // While the exact frame is decoded, the kept frame nearest to it; where the decoder cannot
      // serve, the element when it stands exactly there. An element of a file the decoder reads is
      // never drawn: even exactly there, fresh and never played, it paints black in WebKitGTK.
      // A new element's first picture, which the web view may not have painted yet, is drawn but
      // is not yet the clip's exact picture (a thumbnail would keep it black).
      if (frames !== null || !exact || this.media.painted?.(el!) === false) this.inexact++;
      if (frames === null && exact) return element();
      const near = frames?.standIn?.(address, wanted) ?? frames?.near?.(address, wanted, 1);
      if (near) return decoded(near);
    } else {
      // A clip that rolls forwards plays from its stream; reversed or frozen, its frames are sought.
      if (frames !== null && frames.play !== undefined && !clip.reverse && clip.freeze !== true) {
        const playing = frames.play(address, wanted, clip.id, DECODE_AHEAD * clip.speed);
        if (playing) {
          // Never backwards: a stream that started again shows older frames than the clip did.
          const before = lastDecoded();
          const lastTime = last !== undefined && 'time' in last ? last.time : undefined;
          if (before && lastTime !== undefined && playing.time !== undefined && playing.time < lastTime && lastTime <= wanted + 1e-6) return decoded(before);
          return decoded(playing);
        }
      }
      if (frames !== null) {
        // Where the decoder reads the file, only its frames are drawn: the element rests paused
        // (or plays only the clip's sound), and its picture is nothing anyone vouches for.
        const near = frames.near?.(address, wanted, 0.5) ?? (frames.play === undefined ? frames.frame(address, wanted) : undefined);
        if (near) return decoded(near);
      } else {
        // An element without data, seeking, standing in with an older picture, or still paused
        // frames behind the playhead (a clip's start at a cut, which a busy web view takes a
        // second to get rolling) shows no moving picture.
        const parked = el !== null && el.paused === true && Math.abs(el.currentTime - wanted) > 2 / fps;
        if (hasData && !el.seeking && !holding && !retiring && !parked) return element();
      }
    }
    // Nothing exact: what the clip showed last, the element's own picture, else the poster. What
    // it showed last stands in across a change of file too (its optimised copy taking over): the
    // decoder keeps a decoded frame by its file, and the compositor still holds an element's last
    // picture.
    const kept = lastShown();
    if (kept && last !== undefined && 'index' in last) return decoded(kept, last.address);
    // Where the decoder reads the file, an element that is not at the wanted frame is not drawn in
    // its place: nothing vouches for its picture. The decoder draws the file, so its element sits
    // paused where it was left, neither sought nor drawn, and WebKit may let the buffers of paused
    // elements go when it is short of memory while they go on reporting their data: drawn then,
    // such an element is black. Its poster, else the picture on the canvas, stands in until the
    // decoder's first frame, a fraction of a second away.
    const trusted = frames === null;
    if (trusted && (hasData || holding)) {
      if (!hasData) this.waiting++;
      return element();
    }
    if (trusted && last !== undefined && 'el' in last) {
      return { ...base, source: last.el, srcW: last.w, srcH: last.h, rotation, frameKey: last.key };
    }
    if (poster) {
      const [w, h] = pictureSize(poster, asset);
      return { ...base, source: poster, srcW: w, srcH: h, rotation, cacheKey: `poster:${address}` };
    }
    this.waiting++;
    this.blank++;
    return null;
  }

  // A drawn picture is a full-frame canvas kept per clip (and per caption track) only while that
  // clip is in the project: deleted clips, and the clips a split replaced, would otherwise hold
  // theirs for the whole session.
  private forgetCanvases(project: Project): void {
    if (this.canvases.size === 0 && this.shown.size === 0) return;
    const live = new Set<string>();
    for (const track of project.tracks) for (const clip of track.clips) live.add(clip.id);
    for (const track of project.captions) live.add(`cap:${track.id}`);
    for (const id of this.canvases.keys()) if (!live.has(id)) this.canvases.delete(id);
    for (const id of this.shown.keys()) if (!live.has(id)) this.shown.delete(id);
  }

  private canvasFor(id: string, key: string, draw: (reuse?: AnyCanvas) => AnyCanvas): AnyCanvas {
    const kept = this.canvases.get(id);
    if (kept && kept.key === key) return kept.canvas;
    const canvas = draw(kept?.canvas);
    this.canvases.set(id, { key, canvas });
    return canvas;
  }

  private canvasLayer(canvas: AnyCanvas, key: string, time: number): Layer {
    return {
      source: canvas, srcW: this.W, srcH: this.H, rotation: 0, x: 0, y: 0, scale: 1, rotationDeg: 0, opacity: 1, fit: 'canvas',
      flipH: false, flipV: false, crop: { top: 0, right: 0, bottom: 0, left: 0 }, grade: null, blurPx: 0, time, frameKey: key,
    };
  }
}

function pictureSize(picture: CanvasImageSource, asset: Asset): [number, number] {
  const p = picture as { naturalWidth?: number; naturalHeight?: number; width?: unknown; height?: unknown };
  const w = p.naturalWidth || (typeof p.width === 'number' ? p.width : 0) || asset.width || 16;
  const h = p.naturalHeight || (typeof p.height === 'number' ? p.height : 0) || asset.height || 9;
  return [w, h];
}

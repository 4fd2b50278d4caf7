// Drawing the viewer's frames: when to draw, at what size, and what to measure. A frame is drawn
// on request (coalesced into the next animation frame) and on every animation frame while playing;
// the picture is rebuilt only when something changed.
import { type Project, projectDuration, rateValue } from '@mirvane/engine';
import { createStore, type Store } from '../../kit/store';
import { pushTiming, type RenderStats } from '../stats';
import type { FrameRenderer } from './contracts';

export type Quality = 'full' | 'half' | 'quarter';

export function qualityFactor(quality: string): number {
  switch (quality) {
    case 'half':
      return 0.5;
    case 'quarter':
      return 0.25;
    default:
      return 1;
  }
}

/**
 * The drawing scale: the chosen quality, but no finer than the canvas is shown (in device pixels)
 * and never below a quarter of the project size.
 */
export function drawScale(quality: string, shownDevicePixels: number, projectWidth: number): number {
  const shown = projectWidth > 0 ? shownDevicePixels / projectWidth : 1;
  return Math.min(qualityFactor(quality), Math.max(0.25, Math.min(1, Number.isFinite(shown) ? shown : 1)));
}

/** The picture's box in the stage: the project's shape fitted into the stage less 24 px each way. */
export function stageBox(stageWidth: number, stageHeight: number, projectWidth: number, projectHeight: number): { width: number; height: number } {
  const w = Math.max(0, stageWidth - 24);
  const h = Math.max(0, stageHeight - 24);
  const shape = projectWidth > 0 && projectHeight > 0 ? projectWidth / projectHeight : 16 / 9;
  return w / h > shape ? { width: Math.round(h * shape), height: Math.round(h) } : { width: Math.round(w), height: Math.round(w / shape) };
}

export const HISTOGRAM_BINS = 64;
export const HISTOGRAM_SIZE = { width: 96, height: 54 } as const;

/** Luma histogram of RGBA bytes in 64 bins, each relative to the fullest. */
export function histogram(rgba: Uint8Array): number[] {
  const bins = new Array<number>(HISTOGRAM_BINS).fill(0);
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    const y = 0.2126 * rgba[i]! + 0.7152 * rgba[i + 1]! + 0.0722 * rgba[i + 2]!;
    bins[Math.min(HISTOGRAM_BINS - 1, Math.floor((y / 256) * HISTOGRAM_BINS))]!++;
  }
  const top = Math.max(1, ...bins);
  return bins.map((n) => n / top);
}

/** {wanted: panels that want the histogram, histogram: 64 values 0..1}. */
export type HistogramState = { readonly wanted: number; readonly histogram: readonly number[] };
export const histogramStore: Store<HistogramState> = createStore<HistogramState>({ wanted: 0, histogram: [] });

/** A panel wants the histogram computed while it is shown; the answer stops wanting it (once). */
export function wantHistogram(store: Store<HistogramState> = histogramStore): () => void {
  store.set((h) => ({ ...h, wanted: h.wanted + 1 }));
  let wanting = true;
  return () => {
    if (!wanting) return;
    wanting = false;
    store.set((h) => ({ ...h, wanted: Math.max(0, h.wanted - 1) }));
  };
}

/** The project's fonts and characters in one text, so that fonts are made ready only when it changes. */
export function fontKey(project: Project): string {
  const fonts = new Set<string>();
  const chars = new Set<string>();
  const add = (style: { font: string; weight: number; italic: boolean } | undefined, text: string) => {
    if (style !== undefined) fonts.add(`${style.font}|${style.weight}|${style.italic}`);
    for (const ch of text) chars.add(ch);
  };
  for (const track of project.tracks) for (const clip of track.clips) if (clip.text !== undefined) add(clip.text.style, clip.text.text);
  for (const captions of project.captions) {
    for (const cue of captions.captions) add(captions.style, cue.text);
  }
  return `${[...fonts].sort().join(',')}#${[...chars].sort().slice(0, 200).join('')}`;
}

/** How far ahead of a clip the media pool starts fetching its sound, and how long after it the pool keeps it. */
const MEDIA_LEAD_S = 12;
const MEDIA_TAIL_S = 0.25;
/** Slack on the picture's edges, so that arithmetic a hair off a cut never hides a clip that shows. */
const EDGE_S = 1e-6;

/** What a frame at t is drawn from: the picture's inputs, and the wider set the media pool works on. */
export interface FrameInputs {
  readonly picture: readonly unknown[];
  readonly media: readonly unknown[];
}

/**
 * The parts of the project that the frame at t is made of, by identity: the settings, the assets,
 * the captions, every track's own fields in order, and the clips at t (for the picture) or near it
 * (for the media pool, which rolls, pre-rolls and fetches sound ahead). Edits keep the identity of
 * what they do not change, so an edit elsewhere on a long timeline leaves these lists the same and
 * the viewer draws nothing for it.
 */
export function frameInputs(project: Project, t: number): FrameInputs {
  const shared: unknown[] = [project.settings, project.assets, project.captions];
  const picture = [...shared];
  const media = [...shared];
  for (const track of project.tracks) {
    // A track's own fields (hidden, muted, solo, gain, pan, kind, order) change what is seen and heard.
    const own = [track.id, track.kind, track.main, track.hidden, track.muted, track.solo, track.gainDb, track.pan];
    picture.push(...own);
    media.push(...own);
    track.clips.forEach((clip, i) => {
      const half = (clip.transitionIn?.duration ?? 0) / 2;
      const end = clip.start + clip.duration;
      if (t >= clip.start - MEDIA_LEAD_S - half && t <= end + MEDIA_TAIL_S) media.push(clip);
      if (t >= clip.start - half - EDGE_S && t <= end + EDGE_S) {
        // A transition into this clip shows the clip before it too.
        const before = half > 0 && t < clip.start + half ? track.clips[i - 1] : undefined;
        if (before !== undefined) picture.push(before);
        picture.push(clip);
      }
    });
  }
  return { picture, media };
}

export function sameInputs(a: readonly unknown[], b: readonly unknown[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

/** The minimal view of the editor state a frame needs. */
export interface FrameState {
  readonly project: Project | null;
  readonly playhead: number;
  readonly playing: boolean;
  readonly rate: number;
  readonly quality: string;
}

export interface FrameDeps {
  readonly renderer: FrameRenderer;
  readonly pool: { sync(project: Project, t: number, playing: boolean, rate: number): void };
  readonly decoder?: { setSize(width: number, height: number): void; readonly decodes?: number };
  readonly state: () => FrameState;
  /** The canvas's shown width in device pixels. */
  readonly shownWidth: () => number;
  readonly stats: RenderStats;
  readonly now: () => number;
  readonly requestFrame: (run: () => void) => unknown;
  readonly cancelFrame: (handle: unknown) => void;
  readonly histogram?: Store<HistogramState>;
}

/** The "Preparing preview" placeholder gives up after this long. */
export const PLACEHOLDER_MS = 4000;
const HISTOGRAM_EVERY_MS = 250;

export class ViewerFrames {
  /** {preparing}: true until the first frame with nothing waiting, or for at most 4 s. */
  readonly placeholder: Store<{ readonly preparing: boolean }> = createStore<{ readonly preparing: boolean }>({ preparing: true });
  private dirty = true;
  private pending: unknown = null;
  private last: { picture: readonly unknown[] | null; frame: number; width: number; height: number } = { picture: null, frame: Number.NaN, width: 0, height: 0 };
  /** The state the last draw worked from, and what its frame was made of. */
  private drawn: { project: Project | null; playhead: number; playing: boolean; rate: number; quality: string; inputs: FrameInputs } | null = null;
  private lastT = Number.NaN;
  private tChangedAt = 0;
  private pictureDue = false;
  private exactDue = false;
  private readonly openedAt: number;
  private histogramAt = -Infinity;
  private closed = false;
  /** What the canvas shows: the project and playhead it was drawn for, the time it shows, and whether every source was there exactly. */
  private shown: { project: Project; playhead: number; t: number; whole: boolean } | null = null;
  private readonly drawnListeners = new Set<() => void>();

  constructor(private readonly deps: FrameDeps) {
    this.openedAt = deps.now();
  }

  /** Something changed: draws once on the next animation frame (the play loop draws anyway). */
  request(): void {
    this.dirty = true;
    this.schedule();
  }

  /**
   * The editor's state changed: draws only when the frame would differ. The playhead, playback and
   * quality always count; a new project counts only when what the frame is made of changed, and
   * the picture is then rebuilt only when its own inputs changed (a clip moved just ahead of the
   * playhead needs the media pool, not a new picture).
   */
  stateChanged(): void {
    const s = this.deps.state();
    const drawn = this.drawn;
    if (drawn === null || s.project === null || drawn.project === null || s.playhead !== drawn.playhead || s.playing !== drawn.playing || s.rate !== drawn.rate || s.quality !== drawn.quality) {
      this.request();
      return;
    }
    if (s.project === drawn.project) return;
    const inputs = frameInputs(s.project, s.playhead);
    if (sameInputs(inputs.media, drawn.inputs.media)) {
      // Nothing the frame is made of changed: the new project is as good as drawn.
      this.drawn = { ...drawn, project: s.project, inputs };
      if (this.shown?.project === drawn.project) this.shown = { ...this.shown, project: s.project };
      return;
    }
    this.schedule();
  }

  private schedule(): void {
    if (this.closed || this.pending !== null || this.deps.state().playing) return;
    this.pending = this.deps.requestFrame(() => {
      this.pending = null;
      this.draw();
    });
  }

  /** Draws the frame at the playhead now. */
  draw(): void {
    if (this.closed) return;
    const s = this.deps.state();
    const project = s.project;
    if (project === null) return;
    const { renderer, stats } = this.deps;
    const scale = drawScale(s.quality, this.deps.shownWidth(), project.settings.width);
    const width = Math.max(2, Math.round(project.settings.width * scale));
    const height = Math.max(2, Math.round(project.settings.height * scale));
    renderer.resize(width, height);
    this.deps.decoder?.setSize(width, height);
    const fps = rateValue(project.settings.fps);
    renderer.fps = fps;
    const t = s.playhead;
    const now = this.deps.now();
    if (t !== this.lastT) {
      this.lastT = t;
      this.tChangedAt = now;
      this.pictureDue = !s.playing;
      this.exactDue = !s.playing;
    }
    const inputs = this.drawn !== null && this.drawn.project === project && this.drawn.playhead === t ? this.drawn.inputs : frameInputs(project, t);
    this.drawn = { project, playhead: t, playing: s.playing, rate: s.rate, quality: s.quality, inputs };
    // At the project's very end no clip covers the playhead (the export ends a frame before it):
    // at rest there, after playing to the end or Go to end, the viewer shows the last frame rather
    // than nothing.
    const end = projectDuration(project);
    const shownT = !s.playing && end > 0 && t >= end - 1e-9 ? Math.max(0, (Math.ceil(end * fps - 1e-6) - 1) / fps) : t;
    this.deps.pool.sync(project, shownT, s.playing, s.rate);
    if (this.deps.decoder?.decodes !== undefined) stats.decodes = this.deps.decoder.decodes;

    const frame = Math.round(t * fps);
    const changed = this.last.picture === null || !sameInputs(inputs.picture, this.last.picture) || frame !== this.last.frame || width !== this.last.width || height !== this.last.height;
    // While playing, the picture is rebuilt once per project frame however often media report in.
    if (changed || (this.dirty && !s.playing)) {
      const started = this.deps.now();
      // Marked drawn only once drawn: a frame the renderer refused is tried again when asked.
      renderer.render(renderer.build(project, shownT, width, height, true, !s.playing));
      this.dirty = false;
      this.last = { picture: inputs.picture, frame, width, height };
      const ms = this.deps.now() - started;
      stats.renders++;
      // A running total: the average is renderMs / renders.
      stats.renderMs += ms;
      stats.renderMaxMs = Math.max(stats.renderMaxMs, ms);
    }

    const done = this.deps.now();
    if (renderer.waiting === 0) {
      if (this.pictureDue) pushTiming(stats.pictureMs, done - this.tChangedAt);
      this.pictureDue = false;
      if (this.exactDue && renderer.inexact === 0) {
        pushTiming(stats.exactMs, done - this.tChangedAt);
        this.exactDue = false;
      }
    }
    // Whole: every source there at its own frame. A stand-in (a poster, a kept frame near the time,
    // an element the web view may not have painted yet) is no picture to keep of the project.
    this.shown = { project, playhead: t, t: shownT, whole: renderer.waiting === 0 && renderer.inexact === 0 };
    if (this.placeholder.get().preparing && (renderer.waiting === 0 || done - this.openedAt >= PLACEHOLDER_MS)) this.placeholder.set({ preparing: false });

    const hist = this.deps.histogram;
    if (hist !== undefined && hist.get().wanted > 0 && done - this.histogramAt >= HISTOGRAM_EVERY_MS) {
      this.histogramAt = done;
      const pixels = renderer.readSmall(HISTOGRAM_SIZE.width, HISTOGRAM_SIZE.height);
      if (pixels !== null) hist.set((h) => ({ ...h, histogram: histogram(pixels) }));
    }
    for (const listener of [...this.drawnListeners]) listener();
  }

  /**
   * The picture on the canvas when it is the playhead's own and whole (when it was drawn no
   * source was missing or standing in for its exact frame): the project and the time it shows.
   * Null otherwise.
   */
  wholePicture(): { readonly project: Project; readonly t: number } | null {
    const s = this.deps.state();
    const shown = this.shown;
    if (this.closed || shown === null || !shown.whole || shown.project !== s.project || shown.playhead !== s.playhead) return null;
    return { project: shown.project, t: shown.t };
  }

  /** Calls back after every frame drawn; answers the stop. */
  onDrawn(listener: () => void): () => void {
    this.drawnListeners.add(listener);
    return () => this.drawnListeners.delete(listener);
  }

  close(): void {
    this.closed = true;
    for (const listener of [...this.drawnListeners]) listener();
    this.drawnListeners.clear();
    if (this.pending !== null) this.deps.cancelFrame(this.pending);
    this.pending = null;
  }
}

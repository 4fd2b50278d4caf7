// The media pool: one media element per clip and one picture per asset, kept in step with the
// playhead once per drawn frame. The scene builder draws what it holds; the audio graph is handed in.
import { type Asset, type Clip, type Project, type Track, findAsset, mediaTimeAround, mediaTimeAt } from '@mirvane/engine';
import { type RenderStats, renderStats } from './stats';
import { smoothRateChanges, steer } from './steer';
import type { AudioPreview, PlaybackTime, SoundingElement, Voice } from './viewer/contracts';

/** The part of a media element the pool uses; a real `HTMLVideoElement` or `HTMLAudioElement` fits. */
export type PoolElement = HTMLMediaElement & {
  readonly videoWidth?: number;
  readonly videoHeight?: number;
  requestVideoFrameCallback?: (callback: (now: number, meta: { mediaTime: number; expectedDisplayTime?: number; presentedFrames: number; width?: number }) => void) => number;
  cancelVideoFrameCallback?: (handle: number) => void;
  preservesPitch?: boolean;
  playsInline?: boolean;
};

/** Where the pool makes elements, reads the time and arms timers; tests hand in fakes. */
export interface MediaHost {
  createMedia(kind: 'video' | 'audio'): PoolElement;
  createImage(): HTMLImageElement;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  readonly userAgent: string;
}

export function pageHost(): MediaHost {
  return {
    createMedia: (kind) => document.createElement(kind) as PoolElement,
    createImage: () => new Image(),
    now: () => performance.now(),
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    userAgent: typeof navigator === 'undefined' ? '' : navigator.userAgent,
  };
}

/** What the last frame callback of an element said. */
export interface FrameInfo {
  readonly mediaTime: number;
  /** When the frame is shown, on the page's clock (ms). */
  readonly expected: number;
  readonly presented: number;
}

/** A clip's element with what the pool knows about it. */
export interface MediaEntry extends SoundingElement {
  readonly el: PoolElement;
  readonly src: string;
  readonly assetId: string;
  /** The clip it plays for; an idle element can be handed to another clip of its asset. */
  clipId: string;
  /** An audio element rather than a video element. */
  readonly audio: boolean;
  /** The voice its sound was last routed into, stopped when the element changes hands. */
  fed?: Voice;
  /** The pass in which it was last wanted. */
  used: number;
  /** Grows at each completed seek and load, and once more as the picture settles; part of the frame key. */
  loads: number;
  seekStart?: number;
  /** Average seek time in ms, weighted towards recent seeks. */
  seekAvg?: number;
  frame?: FrameInfo;
  /** When the last frame callback ran (ms). */
  frameAt?: number;
  /** A frame callback is waiting for the element's next picture. */
  watching?: boolean;
  /**
   * A seek was asked for and the web view has not yet shown its frame. Meanwhile the element's
   * picture is empty (a seek flushes the decoder's last frame) or still the old one, and the last
   * picture taken from it is drawn instead.
   */
  awaiting?: boolean;
  /** The frame key of the last picture taken from the element once it had arrived. */
  shown?: string;
  /** Where the last seek at rest went, forgotten when the element plays. */
  soughtTo?: number;
  /**
   * Playback stopped it: its picture is sought once where it stands. A web view that pauses a
   * busy pipeline shows the frame queued next, up to a few frames past the time it reports.
   */
  stoppedPlaying?: boolean;
  /** When the last seek ended (ms). */
  seekedAt?: number;
  /** The element has had data for its current file (its ready state reached 2 at least once). */
  hadData?: boolean;
  /** Loaded without a picture size: judged once a frame arrives, or after a counted wait. */
  sizeUnknown?: boolean;
  /** Its picture was asked for by the scene: a size still 0 then counts against the file. */
  drawn?: boolean;
  /** The counted wait for a picture size, stopped until the scene first asks for the picture. */
  sizeWaited?: number;
  /** The seek that takes a paused element out of a loading state that never ends was made. */
  unstuck?: boolean;
  /** A frame with a picture size was presented: the file has a picture, whatever the element says yet. */
  pictureSeen?: boolean;
  lastResync: number;
  /** The frame rate used for frame keys while playing without frame callbacks. */
  readonly fps: number;
  released: boolean;
  /** Takes the listeners off the element when it is released, so that it can serve again. */
  readonly listening: AbortController;
  /** The pending frame callback's handle, cancelled when the element is released. */
  frameRequest?: number;
  checkTimer?: unknown;
  settleTimer?: unknown;
  /** Ends the wait for a paused element's sought frame should its seek never end. */
  watchTimer?: unknown;
}

export type AddressOf = (asset: Asset) => string;

/** The usual address function: the media server's address of the asset's proxy, else its file. */
export function proxyOrFile(fileSrc: (path: string) => string): AddressOf {
  return (asset) => fileSrc(asset.proxyPath ?? asset.path);
}

export interface MediaPoolOptions {
  /** Called whenever something new can be drawn. */
  readonly redraw: () => void;
  /** Called with an asset id whose file the web view cannot play. */
  readonly unplayable: (assetId: string) => void;
  /** The address the preview plays for an asset. */
  readonly address: AddressOf;
  /**
   * Whether the viewer draws an asset's pictures from the frame decoder: its elements then roll
   * only while their sound is heard from them, and once they have data rest where they are, since
   * they would decode every frame a second time for nothing.
   */
  readonly decoded?: (asset: Asset) => boolean;
  readonly host?: MediaHost;
  /** The counters to count into; the shared record unless told otherwise. */
  readonly stats?: RenderStats;
  /** The audio graph; without it the pool plays pictures only and every element stays muted. */
  readonly audio?: AudioPreview;
  /** The playback clock, read by the synchronisation. */
  readonly clock?: PlaybackTime;
}

/** At most this many elements stay alive after a synchronisation. */
export const ELEMENT_LIMIT = 16;
/**
 * Released elements kept to serve the next clips, of each kind. WebKitGTK does not give back the
 * memory of a media element the page let go of (each split or undo lets one or two go): the pool
 * makes new elements only when none is spare.
 */
export const SPARE_LIMIT = ELEMENT_LIMIT;
/**
 * Of the spare elements, this many (the last released) keep their file loaded: a split, an undo or
 * a delete hands a clip of the same file a new id, and loading the file again costs a load and a
 * seek, and in WebKitGTK memory that it does not give back. The others are emptied.
 */
export const LOADED_SPARE_LIMIT = 2;

/** A released element; `src` while it still holds that file, `loads` its frame-key count so far. */
interface Spare {
  readonly el: PoolElement;
  readonly src?: string;
  readonly loads: number;
  /** The key of its last picture, while it holds its file (the renderer may still hold the picture). */
  readonly shown?: string;
}
/**
 * A video that has waited this long for its file's first data, or that loaded without a picture
 * size and has waited this long for its first frame, is reported unplayable. Only time the element
 * spends waiting counts, looked at every CHECK_STEP_MS: a look that comes late found a page too busy
 * to run its timers, which says nothing of the file, and counts as one step.
 */
export const UNPLAYABLE_CHECK_MS = 5000;
export const CHECK_STEP_MS = 250;

/**
 * While playing, after a seek has ended, the last picture stands in at most this long for a frame
 * callback that says the new frame is shown: on a busy machine the web view may call back late or
 * not at all, and the element's own picture moves on with the clock meanwhile.
 */
export const PLAYING_HOLD_MS = 250;

/** `MediaError` codes that speak of the file rather than of the machine or the network. */
const FILE_ERRORS: ReadonlySet<number> = new Set([3, 4]);

/**
 * A paused element's picture is taken again this long after a seek or load completes, and then
 * again after twice as long each time, SETTLE_ROUNDS times in all: a web view may report the seek
 * done well before the new frame reaches the element's picture (WebKitGTK on a busy machine takes
 * seconds) and says nothing when it does arrive.
 */
export const SETTLE_MS = 120;
/** The last round comes some 30 s after the seek: on a loaded machine pictures took over 12 s. */
export const SETTLE_ROUNDS = 8;
/**
 * After a seek, the last picture stands in until a frame callback reports the sought frame, or at
 * most until this many settling rounds have passed (1.8 s after the seek ended).
 */
export const HOLD_ROUNDS = 4;

/** Added to every seek so that a time on a frame's start shows that frame. */
export const SEEK_NUDGE = 0.00001;
/**
 * A paused element's frame callback is given up this long after a seek that has not shown its
 * frame (ms): WebKitGTK can leave an element seeking for good near its file's end, and the
 * waiting callback would have the web view paint at the display's rate for as long as it rests.
 */
export const SEEK_WATCH_MS = 2000;
/** How far the seek that ends a loading state that never ends moves an element: less than a frame. */
const UNSTICK_STEP = 0.001;
/** No seek goes closer than this to a file's end. */
const END_MARGIN = 0.02;

const NO_CLOCK: PlaybackTime = { starting: false, audioTimeFor: () => undefined, positionAt: () => undefined };

function frameDuration(project: Project): number {
  const { num, den } = project.settings.fps;
  return num > 0 && den > 0 ? den / num : 1 / 30;
}

/** Lets go of an element's file and decoder. */
function empty(el: PoolElement): void {
  el.removeAttribute('src');
  el.load();
}

/** The frame of a file at `fps` that an element shows at time t. */
function fileFrame(t: number, fps: number): number {
  return Math.floor(t * fps + 1e-6);
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** How far a clip shows beyond each of its ends under a transition there: half of it either side of the cut. */
interface Handles {
  readonly head: number;
  readonly tail: number;
}
const NO_HANDLES: Handles = { head: 0, tail: 0 };

/**
 * The handles of the main track's clips: under a transition the file of each side runs on past the
 * cut (the scene draws, and the export reads, its frames there), so each side's element must show
 * them too.
 */
function handlesOf(track: Track): Map<string, Handles> {
  const out = new Map<string, Handles>();
  if (!track.main) return out;
  track.clips.forEach((clip, i) => {
    const half = (clip.transitionIn?.duration ?? 0) / 2;
    if (i === 0 || !(half > 0)) return;
    const before = track.clips[i - 1]!;
    out.set(clip.id, { head: half, tail: 0 });
    out.set(before.id, { head: out.get(before.id)?.head ?? 0, tail: half });
  });
  return out;
}

/**
 * Whether the pool keeps the clip in play at t: from its start (2 s earlier while playing, and half
 * its transition-in earlier) to 0.25 s past its end, or to the end of a transition out of it.
 */
function inReach(clip: Clip, t: number, playing: boolean, tail: number): boolean {
  const half = (clip.transitionIn?.duration ?? 0) / 2;
  return t >= clip.start - (playing ? 2 : 0) - half && t <= clip.start + clip.duration + Math.max(0.25, tail);
}

/**
 * While playing, of a track's clips still to come within those 2 s only this many, the nearest,
 * get their element ready. Each element that has played holds its decoder and its frames (in
 * WebKitGTK some 30 MiB): a run of short clips, as many splits leave, would otherwise hold one each
 * at once.
 */
export const AHEAD_LIMIT = 2;

/** The clips of a track the pool keeps in play at t (see `inReach` and `AHEAD_LIMIT`). */
function inPlay(track: Track, t: number, playing: boolean, handles: ReadonlyMap<string, Handles>): Set<string> {
  const out = new Set<string>();
  const ahead: Clip[] = [];
  for (const clip of track.clips) {
    if (!inReach(clip, t, playing, handles.get(clip.id)?.tail ?? 0)) continue;
    const half = (clip.transitionIn?.duration ?? 0) / 2;
    if (playing && t < clip.start - half) ahead.push(clip);
    else out.add(clip.id);
  }
  if (ahead.length > AHEAD_LIMIT) ahead.sort((a, b) => a.start - b.start);
  for (const clip of ahead.slice(0, AHEAD_LIMIT)) out.add(clip.id);
  return out;
}

/** For each clip, the clips that touch it on its track (the other side of a cut). */
function touching(project: Project): Map<string, string[]> {
  const out = new Map<string, string[]>();
  const add = (a: string, b: string) => out.set(a, [...(out.get(a) ?? []), b]);
  for (const track of project.tracks) {
    const clips = [...track.clips].sort((x, y) => x.start - y.start);
    for (let i = 1; i < clips.length; i++) {
      const a = clips[i - 1]!;
      const b = clips[i]!;
      if (Math.abs(a.start + a.duration - b.start) > 1e-6) continue;
      add(a.id, b.id);
      add(b.id, a.id);
    }
  }
  return out;
}

/**
 * The clips whose elements are in use at t: those the picture shows (inside the clip, or either
 * side of a transition on the main track) and, while playing, every clip near enough to be rolled,
 * pre-rolled or heard.
 */
function busyClips(project: Project, t: number, playing: boolean, reach: readonly Set<string>[]): Set<string> {
  const busy = new Set<string>();
  project.tracks.forEach((track, k) => {
    const clips = track.clips;
    for (let i = 0; i < clips.length; i++) {
      const clip = clips[i]!;
      const half = (clip.transitionIn?.duration ?? 0) / 2;
      if (playing ? reach[k]!.has(clip.id) : clip.start <= t && t < clip.start + clip.duration) busy.add(clip.id);
      if (track.main && half > 0 && i > 0 && t >= clip.start - half && t < clip.start + half) {
        busy.add(clip.id);
        busy.add(clips[i - 1]!.id);
      }
    }
  });
  return busy;
}

export class MediaPool {
  /** Clip id → the clip's current element. */
  readonly entries = new Map<string, MediaEntry>();
  /** Clip id → the element its current one replaced, drawn until the new one has a picture. */
  readonly retiring = new Map<string, MediaEntry>();
  /** Asset id → its picture element. */
  readonly images = new Map<string, { readonly el: HTMLImageElement; readonly src: string }>();
  /** Poster address → its picture, kept ready for a video clip to stand in with. */
  readonly posters = new Map<string, HTMLImageElement>();
  /** One per synchronisation pass. */
  tick = 0;
  /** Grows when playback starts, stops or changes rate. */
  session = 0;
  /** Elements that should be rolling in this pass, and those that are. */
  rollingWanted = 0;
  rolling = 0;
  /**
   * While a start waits, the timeline time the shown pictures that already roll have reached (the
   * least of them), or undefined: playback starts from there rather than from where the
   * playhead waited, so that no element starts out ahead of it.
   */
  reached: number | undefined;
  readonly stats: RenderStats;

  private readonly host: MediaHost;
  private readonly byElement = new WeakMap<PoolElement, MediaEntry>();
  /** Released elements, without listeners, by kind; the last few released still hold their file. */
  private readonly spare = { video: [] as Spare[], audio: [] as Spare[] };
  private readonly smooth: boolean;
  private lastPlaying = false;
  private lastRate = 1;
  private lastT: number | undefined;
  private tChangedAt = 0;
  private redrawTimer: unknown;
  private disposed = false;
  /** Clips whose elements are in use in this pass: none is handed to another clip. */
  private busy: ReadonlySet<string> = new Set();
  /** For each clip of the last pass, the clips touching it on its track; and the frame length then. */
  private neighbours: ReadonlyMap<string, readonly string[]> = new Map();
  private handles: readonly ReadonlyMap<string, Handles>[] = [];
  private neighboursOf: Project | undefined;
  private frame = 1 / 60;

  constructor(private readonly options: MediaPoolOptions) {
    this.host = options.host ?? pageHost();
    this.stats = options.stats ?? renderStats;
    this.smooth = smoothRateChanges(this.host.userAgent);
  }

  /** True when every element that should roll is rolling. */
  get allRolling(): boolean {
    return this.rolling >= this.rollingWanted;
  }

  /** The address the preview plays for an asset. */
  address(asset: Asset): string {
    return this.options.address(asset);
  }

  /** The image asset's picture once it has loaded, else null (its load asks for a redraw). */
  picture(asset: Asset): HTMLImageElement | null {
    const img = this.image(asset);
    return img.complete && img.naturalWidth > 0 ? img : null;
  }

  /**
   * The poster picture at `src` once it has loaded, else null; the first ask loads it, and its load
   * asks for a redraw. A failed load is not tried again.
   */
  poster(src: string): HTMLImageElement | null {
    let el = this.posters.get(src);
    if (el === undefined) {
      el = this.host.createImage();
      el.crossOrigin = 'anonymous';
      el.decoding = 'async';
      el.onload = () => this.options.redraw();
      el.src = src;
      this.posters.set(src, el);
    }
    return el.complete && el.naturalWidth > 0 ? el : null;
  }

  /** The picture element of an image asset, remade when its address changes. */
  image(asset: Asset): HTMLImageElement {
    const src = this.options.address(asset);
    const kept = this.images.get(asset.id);
    if (kept !== undefined && kept.src === src) return kept.el;
    const el = this.host.createImage();
    el.crossOrigin = 'anonymous';
    el.decoding = 'async';
    el.onload = () => this.options.redraw();
    el.onerror = () => this.options.unplayable(asset.id);
    el.src = src;
    this.images.set(asset.id, { el, src });
    return el;
  }

  /** The clip's element, made or remade for the asset's address, and marked used in this pass. */
  element(clip: Clip, asset: Asset, audioOnly: boolean): PoolElement {
    return this.entryFor(clip, asset, audioOnly).el;
  }

  /** The pool's record of an element, for frame keys and steering. */
  entryOf(el: PoolElement): MediaEntry | undefined {
    return this.byElement.get(el);
  }

  /** The clip's replaced element while its new one has no picture yet; releases it once it has. */
  stale(clipId: string): PoolElement | undefined {
    const old = this.retiring.get(clipId);
    if (old === undefined) return undefined;
    const current = this.entries.get(clipId);
    if (current === undefined || (current.el.readyState >= 2 && !current.el.seeking)) {
      this.retiring.delete(clipId);
      this.release(old);
      return undefined;
    }
    return old.el;
  }

  /** Releases the clip's element and any element it replaced. */
  drop(clipId: string): void {
    const entry = this.entries.get(clipId);
    if (entry !== undefined) this.release(entry);
    this.entries.delete(clipId);
    const old = this.retiring.get(clipId);
    if (old !== undefined) this.release(old);
    this.retiring.delete(clipId);
  }

  /** The audio context of the pool's sound, created on first use and resumed when `resume`. */
  ensureAudio(resume = true): BaseAudioContext | undefined {
    return this.options.audio?.ensureAudio(resume);
  }

  pauseAll(): void {
    for (const entry of this.entries.values()) {
      if (entry.el.paused) continue;
      entry.el.pause();
      entry.stoppedPlaying = true;
    }
    for (const entry of this.retiring.values()) if (!entry.el.paused) entry.el.pause();
    // Stopping every buffer source is what a new session does.
    this.options.audio?.newSession();
  }

  dispose(): void {
    this.disposed = true;
    if (this.redrawTimer !== undefined) this.host.clearTimeout(this.redrawTimer);
    for (const id of [...this.entries.keys()]) this.drop(id);
    for (const id of [...this.retiring.keys()]) this.drop(id);
    for (const { el } of this.images.values()) {
      el.onload = null;
      el.onerror = null;
      el.removeAttribute('src');
    }
    this.images.clear();
    for (const el of this.posters.values()) {
      el.onload = null;
      el.removeAttribute('src');
    }
    this.posters.clear();
    for (const list of Object.values(this.spare)) {
      for (const spare of list) if (spare.src !== undefined) empty(spare.el);
      list.length = 0;
    }
    this.options.audio?.dispose();
  }

  /**
   * The key that changes whenever the element shows another picture: the renderer re-uploads its
   * texture only when it changes.
   */
  frameKey(el: PoolElement): string {
    const entry = this.byElement.get(el);
    const key = this.keyNow(el, entry);
    if (entry === undefined) return key;
    if (entry.drawn !== true) {
      entry.drawn = true;
      // A look at the picture size that waited for the viewer goes on from where it stopped.
      const waited = entry.sizeWaited;
      entry.sizeWaited = undefined;
      if (waited !== undefined) this.watchPlayable(entry, entry.assetId, waited, this.host.now());
    }
    if (this.arrived(entry)) {
      entry.shown = key;
      return key;
    }
    return entry.shown ?? key;
  }

  /**
   * True while the element's picture is not yet the one asked for and an older picture of it stands
   * in: its frame key is then that picture's, which the renderer still holds, so that a seek never
   * shows an empty picture between the old frame and the new.
   */
  holding(el: PoolElement): boolean {
    const entry = this.byElement.get(el);
    return entry !== undefined && entry.shown !== undefined && !this.arrived(entry);
  }

  private arrived(entry: MediaEntry): boolean {
    const el = entry.el;
    if (el.readyState < 2 || el.seeking) return false;
    if (entry.awaiting !== true) return true;
    if (el.paused || entry.seekedAt === undefined || this.host.now() - entry.seekedAt < PLAYING_HOLD_MS) return false;
    entry.awaiting = false;
    return true;
  }

  private keyNow(el: PoolElement, entry: MediaEntry | undefined): string {
    const loads = entry?.loads ?? 0;
    // Paused, a frame callback is the surest word that the picture changed (a seek's frame arriving).
    if (el.paused) return `${loads}:${el.currentTime}${entry?.frame !== undefined ? `/${entry.frame.presented}` : ''}`;
    // Playing, the frame callbacks' count of presented frames, and the frame the element's clock
    // stands at: on a busy machine the web view calls back late or not at all while the element's
    // picture moves on, and a key that waited for a callback would hold an old picture for seconds.
    const at = `p${Math.floor(el.currentTime * (entry?.fps ?? 60) + 0.001)}`;
    if (entry?.frame !== undefined) return `${loads}:f${entry.frame.presented}:${at}`;
    return `${loads}:${at}`;
  }

  /** Seeks an element on the preview's behalf, timing the seek. */
  seek(el: PoolElement, time: number): void {
    const entry = this.byElement.get(el);
    this.stats.seeks++;
    if (entry !== undefined) entry.seekStart = this.host.now();
    // Timeline arithmetic lands a hair before a frame's start (1.68 - 1 is 0.67999…), and the
    // element, which keeps whole microseconds, would then show the frame before.
    el.currentTime = time + SEEK_NUDGE;
    if (entry !== undefined) entry.soughtTo = time;
    if (entry !== undefined && !entry.audio && typeof el.requestVideoFrameCallback === 'function') {
      // Only a frame callback says when the new picture is there; without one, the seek's end must do.
      entry.awaiting = true;
      this.watchFrames(entry);
      if (entry.watchTimer !== undefined) this.host.clearTimeout(entry.watchTimer);
      entry.watchTimer = this.host.setTimeout(() => {
        entry.watchTimer = undefined;
        if (entry.released || !el.paused || !el.seeking) return;
        entry.awaiting = false;
        this.stopWatching(entry);
      }, SEEK_WATCH_MS);
    }
  }

  /**
   * Brings every element in step with the playhead: which play, which seek and which pause, and
   * where each audible clip's sound comes from. Runs once per drawn frame.
   */
  sync(project: Project, t: number, playing: boolean, rate: number): void {
    if (this.disposed) return;
    const audio = this.options.audio;
    const clock = this.options.clock ?? NO_CLOCK;
    const now = this.host.now();
    this.tick++;
    if (playing !== this.lastPlaying || (playing && rate !== this.lastRate)) {
      this.session++;
      audio?.newSession();
    }
    this.lastPlaying = playing;
    this.lastRate = rate;
    this.rolling = 0;
    this.rollingWanted = 0;
    this.reached = undefined;
    const moved = t !== this.lastT;
    if (moved) {
      this.lastT = t;
      this.tChangedAt = now;
    }
    const settled = playing || now - this.tChangedAt >= 150;
    const ctx = audio?.ensureAudio(false);
    const u = playing && clock.audioTimeFor(t) !== undefined;
    const starting = playing && clock.starting;
    // Nothing that plays nothing may run: a paused preview's context is suspended, and a start
    // waits (as for the media) until its context runs again.
    if (!playing) audio?.rest();
    else if (starting && ctx !== undefined && 'resume' in ctx) {
      this.rollingWanted++;
      if (ctx.state === 'running') this.rolling++;
    }
    const f = frameDuration(project);
    const soloed = project.tracks.some((tr) => tr.solo === true);
    const usedVoices = new Set<string>();
    // Worked out once per project: the pool syncs at every drawn frame.
    if (project !== this.neighboursOf) {
      this.neighbours = touching(project);
      this.handles = project.tracks.map(handlesOf);
      this.neighboursOf = project;
    }
    const handles = this.handles;
    // Worked out once per pass, for the busy set and for the elements below.
    const reach = project.tracks.map((track, k) => inPlay(track, t, playing, handles[k]!));
    this.busy = busyClips(project, t, playing, reach);
    this.frame = f;

    for (const [k, track] of project.tracks.entries()) {
      if (track.kind === 'text') continue;
      const pictures = track.kind === 'video' && !track.hidden;
      const inTrackReach = reach[k]!;
      for (const clip of track.clips) {
        const asset = findAsset(project, clip.assetId);
        if (asset === undefined || asset.kind === 'image') continue;
        const audible = asset.hasAudio && !clip.audioDetached && !track.muted && (!soloed || track.solo === true);
        const end = clip.start + clip.duration;
        const from = clip.in;
        const to = clip.in + clip.duration * clip.speed;
        if (audible && audio !== undefined && t >= clip.start - 12 && t <= end) audio.pcmReady(asset.path, from, to);
        if (!inTrackReach.has(clip.id)) continue;
        const hasPicture = pictures && asset.kind === 'video';
        if (!hasPicture && !audible) continue;
        const w = clip.speed * rate;
        const canRoll = rate > 0 && !clip.reverse && clip.freeze !== true && w >= 0.0625 && w <= 16;
        const inside = clip.start <= t && t < end;
        // Under a transition at either end the clip's picture runs on past that end.
        const { head, tail } = (pictures && handles[k]!.get(clip.id)) || NO_HANDLES;
        const shownFrom = clip.start - head;
        const shown = shownFrom <= t && t < end + tail;

        let voice: Voice | undefined;
        let elementSounds = false;
        voice = audible && audio !== undefined && ctx !== undefined ? audio.voice(clip.id, track.id) : undefined;
        if (voice !== undefined && audio !== undefined) {
          usedVoices.add(clip.id);
          audio.effects(voice, project, clip);
          const failed = audio.pcmFailed(asset.path, from, to);
          const inMemory = audio.pcmReady(asset.path, from, to);
          if (starting && canRoll && t >= clip.start - 0.5 && !failed) {
            this.rollingWanted++;
            if (inMemory) this.rolling++;
          }
          if (playing && !starting && voice.session !== audio.session) {
            const memory = u && canRoll && !(clip.keepPitch && Math.abs(clip.speed - 1) > 0.001) && !failed;
            if (memory && inMemory) this.decide(voice, 'buffer', audio.session);
            else if (!memory || t >= clip.start - 1) this.decide(voice, 'element', audio.session);
          }
          const decided = playing && voice.session === audio.session;
          if (decided && voice.mode === 'buffer') {
            if (!audio.schedule(voice, clip, asset, track, t, rate)) voice.mode = 'element';
            else if (inside) audio.moveGain(voice, audio.clipGain(voice, clip, track, t, audible));
          }
          elementSounds = decided && voice.mode === 'element';
          if (!elementSounds) {
            audio.feed(voice, undefined);
            if (!playing) audio.moveGain(voice, 0);
          }
          audio.setPan(voice, clip.pan, track.pan);
        }
        // A clip that sounds from memory needs no element unless it shows a picture.
        if (!hasPicture && voice?.mode === 'buffer' && voice.session === audio?.session && playing) continue;
        // Paused past its end a clip shows nothing: it keeps an element it has (ready should the
        // playhead step back) but gets none, so that the left part of a cut at the playhead, which
        // handed its element to the right part, takes no new one.
        if (!playing && t >= end && !this.busy.has(clip.id) && !this.entries.has(clip.id)) continue;

        const entry = this.entryFor(clip, asset, !hasPicture);
        const el = entry.el;
        el.muted = !elementSounds;
        if (elementSounds && voice !== undefined && audio !== undefined) {
          entry.fed = voice;
          audio.feed(voice, entry);
          audio.moveGain(voice, audio.clipGain(voice, clip, track, t, audible));
        }
        const duration = asset.duration > 0 ? asset.duration : Number.isFinite(el.duration) ? el.duration : 0;
        const last = Math.max(0, duration - END_MARGIN);
        const lead = shownFrom - t;
        // The file's time where the picture starts: `in`, or earlier by a transition's head.
        const first = head > 0 ? clamp(mediaTimeAround(clip, shownFrom), 0, last) : clip.in;
        const allowance = canRoll ? Math.min(0.35, first / clip.speed) : 0;
        const preRoll = playing && canRoll && lead > 0 && lead <= allowance + 0.1;
        const wanted =
          canRoll && t < shownFrom
            ? Math.max(0, first - Math.min(lead, allowance) * clip.speed)
            : shown && !inside
              ? clamp(mediaTimeAround(clip, t), 0, last)
              : clamp(mediaTimeAt(clip, clip.start + clamp(t - clip.start, 0, clip.duration)), 0, last);

        // Until it has its first picture it is sought as any other: WebKitGTK may load no data for
        // an element that was never sought, and one without data is taken for a file it cannot play.
        const idle = hasPicture && !elementSounds && el.readyState >= 2 && this.options.decoded?.(asset) === true;
        if (playing && canRoll && (shown || preRoll) && !idle) {
          this.rollingWanted++;
          el.preservesPitch = clip.keepPitch;
          if (el.paused) {
            el.playbackRate = w;
            // A web view may report the element paused until its start's seek is done: a seek at
            // every drawn frame meanwhile would never let it finish on a busy machine.
            if (!el.seeking && Math.abs(el.currentTime - wanted) > f / 2) this.seek(el, wanted);
            el.play().catch(() => undefined);
            entry.soughtTo = undefined;
            entry.stoppedPlaying = false;
            // Each rest after playing may need its own seek out of a loading state.
            entry.unstuck = false;
            if (!entry.audio) this.watchFrames(entry);
          } else if (!el.seeking) {
            if (el.readyState >= 3) this.rolling++;
            // While the start waits the playhead stands still: an element is not steered back to
            // it, and the clock starts from what the pictures reached.
            if (starting) {
              if (hasPicture && inside && el.readyState >= 3) {
                const at = clip.start + (el.currentTime - clip.in) / clip.speed;
                this.reached = Math.min(this.reached ?? Infinity, Math.max(t, at));
              }
            } else if (shown) this.steerEntry(entry, clip, clock, now, wanted, w, last);
          }
        } else {
          if (!el.paused) {
            el.pause();
            if (!playing) entry.stoppedPlaying = true;
          }
          // Before its metadata an element only notes a seek as its start position, and may still
          // report its first picture as if it were there: seek once it knows its length.
          const seekable = el.readyState >= 1 && !el.seeking;
          // Near is not enough: an element paused by a stop in playback rests anywhere inside a
          // frame of its file, and a few milliseconds before the wanted frame's start it shows the
          // frame before. One seek is made for that: an element that reports another time after
          // it is not sought again and again. An element that playback stopped is sought once
          // however near it reports itself, as its picture may be a frame still to come.
          const away = Math.abs(el.currentTime - wanted) > f / 3
            || (fileFrame(el.currentTime, entry.fps) !== fileFrame(wanted + SEEK_NUDGE, entry.fps) && entry.soughtTo !== wanted)
            || (entry.stoppedPlaying === true && !playing && hasPicture);
          if ((hasPicture || settled) && seekable && away && !idle) {
            entry.stoppedPlaying = false;
            this.seek(el, wanted);
          }
        }
      }
    }

    // Elements go with their clips: a deleted clip's element would otherwise wait for the limit.
    const clipIds = new Set(project.tracks.flatMap((tr) => tr.clips.map((c) => c.id)));
    for (const clipId of [...this.entries.keys(), ...this.retiring.keys()]) if (!clipIds.has(clipId)) this.drop(clipId);
    for (const entry of this.entries.values()) if (entry.used !== this.tick && !entry.el.paused) entry.el.pause();
    // A replaced element is let go once its successor shows a picture, even if nothing drew it.
    for (const clipId of [...this.retiring.keys()]) this.stale(clipId);
    audio?.endPass(usedVoices);
    this.trim();
    // One more look once the playhead has rested, when the elements settle and are sought. With no
    // element in use there is nothing to settle, and the look would only build the same frame again.
    if (moved && !playing && [...this.entries.values()].some((e) => e.used === this.tick)) this.redrawLater(160);
  }

  private decide(voice: Voice, mode: 'buffer' | 'element', session: number): void {
    voice.mode = mode;
    voice.session = session;
    if (mode === 'buffer') this.stats.soundFromMemory++;
    else this.stats.soundFromElement++;
  }

  private steerEntry(entry: MediaEntry, clip: Clip, clock: PlaybackTime, now: number, wanted: number, w: number, last: number): void {
    const el = entry.el;
    let drift = el.currentTime - wanted;
    let framed = false;
    if (entry.frame !== undefined && entry.frameAt !== undefined && now - entry.frameAt < 150) {
      const position = clock.positionAt(entry.frame.expected);
      if (position !== undefined) {
        drift = entry.frame.mediaTime - (clip.in + (position - clip.start) * clip.speed);
        framed = true;
        this.stats.driftSamples++;
        this.stats.driftTotal += Math.abs(drift);
        this.stats.driftMax = Math.max(this.stats.driftMax, Math.abs(drift));
      }
    }
    const result = steer({
      drift,
      framed,
      wanted,
      rate: w,
      current: el.playbackRate,
      last,
      end: Math.min(last, clip.in + clip.duration * clip.speed),
      seekMs: entry.seekAvg,
      sinceResync: now - entry.lastResync,
      smooth: this.smooth,
    });
    if (result.playbackRate !== undefined) el.playbackRate = result.playbackRate;
    if (result.seek !== undefined) {
      entry.lastResync = now;
      this.stats.resyncs++;
      this.seek(el, result.seek);
    }
  }

  private entryFor(clip: Clip, asset: Asset, audioOnly: boolean): MediaEntry {
    const src = this.options.address(asset);
    const kept = this.entries.get(clip.id);
    if (kept !== undefined && kept.src === src && kept.assetId === asset.id) {
      kept.used = this.tick;
      return kept;
    }
    const audio = audioOnly || asset.kind === 'audio';
    if (kept !== undefined) {
      const older = this.retiring.get(clip.id);
      if (older !== undefined) this.release(older);
      this.retiring.set(clip.id, kept);
    }
    const entry = (kept === undefined ? this.adopt(clip, asset.id, src, audio) : undefined) ?? this.create(clip.id, asset, src, audio);
    this.entries.set(clip.id, entry);
    return entry;
  }

  /**
   * An element of the same asset and address that another clip holds but does not use now, handed
   * over to this clip. Opening an element is a load and a seek (slow in some web views), and a split
   * or an undo gives a clip a new id where it plays on from the same point of the same file: the
   * element that showed it goes on showing it. Clips at the playhead, and while playing every clip
   * in play, keep theirs, so two clips of one asset on screen together keep two elements, and the
   * two sides of a cut keep one each unless the handed one shows the very time wanted. Among
   * several, the one that needs no seek goes first, then one no clip wanted in this pass, then the
   * least recently used.
   */
  private adopt(clip: Clip, assetId: string, src: string, audio: boolean): MediaEntry | undefined {
    const t = this.lastT ?? clip.start;
    const wanted = mediaTimeAt(clip, clip.start + clamp(t - clip.start, 0, clip.duration));
    let best: MediaEntry | undefined;
    let bestScore = Infinity;
    for (const entry of this.entries.values()) {
      if (entry.assetId !== assetId || entry.src !== src || entry.audio !== audio || entry.released || this.busy.has(entry.clipId)) continue;
      const distance = Math.abs(entry.el.currentTime - wanted);
      // The clip just across a cut wants its element back as soon as the playhead crosses again
      // (scrubbing to and fro over a split): it gives it up only where no seek is needed, as at a
      // cut made at the playhead. Otherwise every crossing would seek the one element to the other
      // part's time, showing that part's frame until the seek ends.
      if (distance > this.frame / 3 && this.neighbours.get(clip.id)?.includes(entry.clipId)) continue;
      const score = (distance > 0.02 ? 4 : 0) + (entry.used === this.tick ? 2 : 0) + (entry.el.readyState >= 2 ? 0 : 1) + entry.used / (this.tick + 1);
      if (score < bestScore) {
        best = entry;
        bestScore = score;
      }
    }
    if (best === undefined) return undefined;
    this.entries.delete(best.clipId);
    // The old clip's voice was fed by this element only; it must not go on hearing the new clip.
    if (best.fed !== undefined) this.options.audio?.feed(best.fed, undefined);
    best.fed = undefined;
    best.clipId = clip.id;
    best.used = this.tick;
    return best;
  }

  private create(clipId: string, asset: Asset, src: string, audio: boolean): MediaEntry {
    const kind = audio ? 'audio' : 'video';
    // A spare still holding this file first, then an empty one, then any.
    const list = this.spare[kind];
    let at = list.findIndex((s) => s.src === src);
    if (at < 0) at = list.findIndex((s) => s.src === undefined);
    if (at < 0 && list.length > 0) at = 0;
    const taken = at >= 0 ? list.splice(at, 1)[0] : undefined;
    const el = taken?.el ?? this.host.createMedia(kind);
    const loaded = taken?.src === src;
    const fps = asset.fps !== undefined && asset.fps.num > 0 && asset.fps.den > 0 ? asset.fps.num / asset.fps.den : 60;
    const listening = new AbortController();
    // A reused element's frame keys go on from its last ones, so that none repeats a key of its own
    // from before with another picture (the renderer would keep the old texture).
    const entry: MediaEntry = { el, element: el, src, assetId: asset.id, clipId, audio, used: this.tick, loads: taken?.loads ?? 0, lastResync: -Infinity, fps, released: false, listening };
    // A spare that kept this file still has its last picture in the renderer: it stands in until
    // the element's seek to the new clip's time shows the new one.
    if (loaded && taken?.shown !== undefined) entry.shown = taken.shown;
    const on = { signal: listening.signal };
    this.byElement.set(el, entry);
    el.crossOrigin = 'anonymous';
    el.preload = 'auto';
    el.muted = true;
    el.playsInline = true;
    el.playbackRate = 1;
    el.addEventListener('seeked', () => {
      entry.loads++;
      entry.seekedAt = this.host.now();
      if (entry.seekStart !== undefined) {
        const ms = this.host.now() - entry.seekStart;
        entry.seekStart = undefined;
        entry.seekAvg = entry.seekAvg === undefined ? ms : 0.7 * entry.seekAvg + 0.3 * ms;
        this.stats.seeked++;
        this.stats.seekMs = entry.seekAvg;
      }
      if (!audio) this.settle(entry);
      this.redraw();
    }, on);
    // With its length known the element can be sought to the playhead; some web views give no
    // picture to a paused element before its first seek.
    el.addEventListener('loadedmetadata', () => this.redraw(), on);
    el.addEventListener('loadeddata', () => {
      entry.loads++;
      entry.hadData = true;
      // A busy web view may report the data before the picture's size: the size is judged again
      // once a frame has arrived (or after a counted wait for one).
      if (!audio && asset.kind === 'video' && (el.videoWidth ?? 0) === 0) entry.sizeUnknown = true;
      if (!audio) this.settle(entry);
      this.redraw();
    }, on);
    // An aborted or failed fetch (a busy media server) is no fault of the file; a decode error or
    // an unsupported format is.
    el.addEventListener('error', () => {
      if (!entry.released && (el.error === null || FILE_ERRORS.has(el.error.code))) this.options.unplayable(asset.id);
    }, on);
    if (!loaded) el.src = src;
    if (!audio) {
      this.watchFrames(entry);
      if (asset.kind === 'video' && !loaded) this.watchPlayable(entry, asset.id, 0, this.host.now());
    }
    this.stats.media.add(el);
    return entry;
  }

  // A file the web view opens but cannot decode never brings data, or loads without a picture
  // (width 0). The wait for either is counted in steps; the look ends once the element has data
  // and a picture size, or gave an error (which its listener judges).
  private watchPlayable(entry: MediaEntry, assetId: string, waited: number, since: number): void {
    entry.checkTimer = this.host.setTimeout(() => {
      entry.checkTimer = undefined;
      const el = entry.el;
      if (entry.released || el.error !== null) return;
      if (entry.hadData === true && ((el.videoWidth ?? 0) > 0 || entry.pictureSeen === true)) return;
      const now = this.host.now();
      // With data and no picture size, the wait counts only once the viewer wants its picture:
      // WebKitGTK can leave an element that waits ahead of the playhead, at a clip still to come,
      // without a size until it is drawn. Until then no timer runs; drawing it resumes the look.
      if (entry.hadData === true && entry.drawn !== true && el.readyState >= 2) {
        entry.sizeWaited = waited;
        return;
      }
      // Waiting for its first data, or with data and no picture size; a ready state that reached
      // 2 just before its event has nothing to count.
      const counting = entry.hadData === true || el.readyState < 2;
      const total = counting ? waited + Math.min(now - since, CHECK_STEP_MS) : waited;
      if (total >= UNPLAYABLE_CHECK_MS) this.judge(entry, assetId);
      else this.watchPlayable(entry, assetId, total, now);
    }, CHECK_STEP_MS);
  }

  private judge(entry: MediaEntry, assetId: string): void {
    const el = entry.el;
    entry.sizeUnknown = false;
    // Judged once: the counted wait stops here.
    if (entry.checkTimer !== undefined) this.host.clearTimeout(entry.checkTimer);
    entry.checkTimer = undefined;
    if (entry.released || el.error !== null || this.entries.get(entry.clipId) !== entry) return;
    if (entry.hadData !== true || ((el.videoWidth ?? 0) === 0 && entry.pictureSeen !== true)) this.options.unplayable(assetId);
  }

  // A waiting frame callback has the web view paint at the display's rate until it runs (WebKit
  // schedules a rendering update for every display frame meanwhile), so one is asked for only
  // while a new picture is to come: after loading, after each seek and while playing. A paused
  // element that has shown its picture waits for nothing, and the window goes quiet.
  private watchFrames(entry: MediaEntry): void {
    const el = entry.el;
    if (typeof el.requestVideoFrameCallback !== 'function' || entry.watching === true) return;
    entry.watching = true;
    const onFrame = (now: number, meta: { mediaTime: number; expectedDisplayTime?: number; presentedFrames: number; width?: number }): void => {
      entry.watching = false;
      entry.frameRequest = undefined;
      if (entry.released || !el.getAttribute('src')) return;
      entry.frame = { mediaTime: meta.mediaTime, expected: meta.expectedDisplayTime ?? now, presented: meta.presentedFrames };
      entry.frameAt = this.host.now();
      // A frame has arrived. Its own size says the file has a picture even where a busy web view
      // has not yet passed that size on to the element; a frame without a size while the element
      // still has none is the file's.
      if ((meta.width ?? 0) > 0) entry.pictureSeen = true;
      if (entry.sizeUnknown === true) {
        if ((el.videoWidth ?? 0) > 0 || entry.pictureSeen === true) entry.sizeUnknown = false;
        else this.judge(entry, entry.assetId);
      }
      // A frame after the seek's end, or the sought frame itself, is the new picture.
      if (!el.seeking || Math.abs(meta.mediaTime - el.currentTime) <= 0.5 / entry.fps + 0.002) entry.awaiting = false;
      if (!el.paused || (el.seeking && entry.watchTimer !== undefined)) this.watchFrames(entry);
      // While playing the frame loop draws anyway; paused, only this says a new picture is there.
      if (el.paused) this.redraw();
    };
    entry.frameRequest = el.requestVideoFrameCallback(onFrame);
  }

  // Releasing frees the element's decoder (without the reload the element keeps its buffers),
  // unless it is among the last few released, which keep their file for the next clip of it. The
  // element itself is kept rather than left to a collector that, in WebKitGTK, never gives its
  // memory back.
  private release(entry: MediaEntry): void {
    if (entry.released) return;
    entry.released = true;
    const el = entry.el;
    if (entry.checkTimer !== undefined) this.host.clearTimeout(entry.checkTimer);
    if (entry.settleTimer !== undefined) this.host.clearTimeout(entry.settleTimer);
    if (entry.watchTimer !== undefined) this.host.clearTimeout(entry.watchTimer);
    if (entry.frameRequest !== undefined) el.cancelVideoFrameCallback?.(entry.frameRequest);
    entry.frameRequest = undefined;
    entry.listening.abort();
    if (!el.paused) el.pause();
    this.stats.media.delete(el);
    this.byElement.delete(el);
    const list = this.spare[entry.audio ? 'audio' : 'video'];
    const keepFile = !this.disposed && el.error === null && el.readyState >= 2;
    if (!keepFile) empty(el);
    if (this.disposed) return;
    list.push({ el, loads: entry.loads + 1, ...(keepFile ? { src: entry.src, ...(entry.shown !== undefined && entry.awaiting !== true ? { shown: entry.shown } : {}) } : {}) });
    const loaded = list.filter((s) => s.src !== undefined);
    for (const old of loaded.slice(0, Math.max(0, loaded.length - LOADED_SPARE_LIMIT))) {
      empty(old.el);
      list[list.indexOf(old)] = { el: old.el, loads: old.loads };
    }
    // Beyond the limit the oldest goes to the collector, empty.
    if (list.length > SPARE_LIMIT) list.shift();
  }

  // Least recently used elements that were not wanted in this pass go first.
  private trim(): void {
    if (this.entries.size <= ELEMENT_LIMIT) return;
    const idle = [...this.entries.values()].filter((e) => e.used !== this.tick).sort((a, b) => a.used - b.used);
    for (const entry of idle) {
      if (this.entries.size <= ELEMENT_LIMIT) break;
      this.drop(entry.clipId);
    }
  }

  private redraw(): void {
    if (!this.disposed) this.options.redraw();
  }

  // The picture of a paused video is read again once it has had time to arrive: its frame key
  // changes, so the renderer uploads it again instead of keeping what it read at the event. The
  // later rounds cost one texture upload each while nothing plays.
  private settle(entry: MediaEntry, round = 0): void {
    if (entry.settleTimer !== undefined) this.host.clearTimeout(entry.settleTimer);
    entry.settleTimer = this.host.setTimeout(() => {
      entry.settleTimer = undefined;
      if (entry.released || !entry.el.paused || entry.el.seeking) return;
      // Should the web view never call back for the sought frame, the picture is taken as it is
      // from this round on (the later rounds take it again). The callback is given up too: one
      // that waits for a frame that never changes has WebKit paint at the display's rate for good.
      if (round + 1 >= HOLD_ROUNDS) {
        entry.awaiting = false;
        this.stopWatching(entry);
        this.unstick(entry);
      }
      entry.loads++;
      this.redraw();
      if (round + 1 < SETTLE_ROUNDS) this.settle(entry, round + 1);
    }, SETTLE_MS * 2 ** round);
  }

  private stopWatching(entry: MediaEntry): void {
    if (entry.frameRequest !== undefined) entry.el.cancelVideoFrameCallback?.(entry.frameRequest);
    entry.frameRequest = undefined;
    entry.watching = false;
  }

  // WebKitGTK can leave a paused element that holds its whole file in the loading state, and then
  // wakes the page several times a second for as long as the editor rests. One seek to where it
  // stands ends that; it is made once, when the hold is over, and only in that state.
  private unstick(entry: MediaEntry): void {
    const el = entry.el;
    // Only at rest, and never at a file's end: an element ended there, sought there again, may stay
    // seeking for good in WebKitGTK.
    if (entry.unstuck === true || entry.audio || this.lastPlaying || el.ended || el.networkState !== 2 || el.readyState < 2) return;
    const whole = el.buffered.length === 1 && el.buffered.start(0) <= 0.05 && el.buffered.end(0) >= el.duration - 0.05;
    if (!whole) return;
    entry.unstuck = true;
    // A seek to the very time it stands at is no seek to WebKit (it only fires the events), and
    // leaves the state as it was: the seek goes a millisecond on, inside the same frame.
    const to = el.currentTime + UNSTICK_STEP <= el.duration - END_MARGIN ? el.currentTime + UNSTICK_STEP : el.currentTime - UNSTICK_STEP;
    this.seek(el, to - SEEK_NUDGE);
  }

  private redrawLater(ms: number): void {
    if (this.redrawTimer !== undefined) this.host.clearTimeout(this.redrawTimer);
    this.redrawTimer = this.host.setTimeout(() => {
      this.redrawTimer = undefined;
      this.redraw();
    }, ms);
  }
}

// The media pool: one media element per clip and one picture per asset, kept in step with the
// playhead once per drawn frame. The scene builder draws what it holds; the audio graph is handed in.
// Which clips are in play comes from clipReach.ts; the elements' pictures are watched by FrameWatch,
// their files judged by PlayabilityWatch, and released elements kept by SpareElements.
import { type Asset, type Clip, type Project, type Track, findAsset, mediaTimeAround, mediaTimeAt } from '@mirvane/engine';
import { type Handles, NO_HANDLES, busyClips, frameDuration, handlesOf, inPlay, touching } from './clipReach';
import { fileDuration, fileFps, fileFrame, lastShownTime } from './fileTimes';
import { FrameWatch } from './frameWatch';
import { PlayabilityWatch, fileFault } from './playability';
import { ELEMENT_LIMIT, type MediaEntry, type MediaHost, type PoolElement, empty, pageHost } from './poolElement';
import { SpareElements } from './spareElements';
import { type RenderStats, renderStats } from './stats';
import { smoothRateChanges, steer } from './steer';
import { unstickTarget } from './stuckLoading';
import type { AudioPreview, PlaybackTime, Voice } from './viewer/contracts';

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
   * only while their sound is or may be heard from them, and otherwise, once they have data, rest
   * where they are, since they would decode every frame a second time for nothing.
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

/**
 * At rest, a clip's element that has stood idle this long (ms: the decoder draws the clip's
 * picture and its sound neither is nor may be heard from it) is let go with its file, and the clip
 * is parked: it takes an element again only once it needs one. A loaded 1080p element holds its
 * pipeline's decoder and frames, about 90 MiB in WebKitGTK, for pictures nobody draws.
 */
export const PARK_AFTER_MS = 5000;

/** Added to every seek so that a time on a frame's start shows that frame. */
export const SEEK_NUDGE = 0.00001;

const NO_CLOCK: PlaybackTime = { starting: false, audioTimeFor: () => undefined, positionAt: () => undefined };

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** What one synchronisation pass knows of the whole timeline. */
interface Pass {
  readonly project: Project;
  readonly t: number;
  readonly playing: boolean;
  readonly rate: number;
  readonly now: number;
  readonly clock: PlaybackTime;
  readonly ctx: BaseAudioContext | undefined;
  /** Playing, and the start still waits for the pictures and the sound. */
  readonly starting: boolean;
  /** The playhead moved since the last pass. */
  readonly moved: boolean;
  /** Playing, or the playhead has rested a while: elements without a picture may be sought too. */
  readonly settled: boolean;
  /** The clock runs on the sound's time: sound may come from memory. */
  readonly timed: boolean;
  /** The length of one of the project's frames. */
  readonly frame: number;
  readonly soloed: boolean;
  /** Clips whose voices were used in this pass. */
  readonly usedVoices: Set<string>;
  /** For each track, its clips in play. */
  readonly reach: readonly Set<string>[];
}

/** Where one clip in play stands in a pass. */
interface ClipPlace {
  readonly clip: Clip;
  readonly track: Track;
  readonly asset: Asset;
  readonly audible: boolean;
  readonly hasPicture: boolean;
  readonly end: number;
  /** The stretch of the file the clip plays. */
  readonly from: number;
  readonly to: number;
  /** The rate the element plays at. */
  readonly w: number;
  /** How far its picture shows before its start, under a transition. */
  readonly head: number;
  readonly shownFrom: number;
  readonly canRoll: boolean;
  /** The playhead is inside the clip. */
  readonly inside: boolean;
  /** Its picture is shown at the playhead (inside it, or under a transition at either end). */
  readonly shown: boolean;
}

/** The file's time an element should show, the latest it may, and whether it is pre-rolled to it. */
interface Aim {
  readonly wanted: number;
  readonly last: number;
  readonly preRoll: boolean;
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
  private readonly spare = new SpareElements();
  private readonly frames: FrameWatch;
  private readonly playability: PlayabilityWatch;
  private readonly smooth: boolean;
  private lastPlaying = false;
  private lastRate = 1;
  private lastT: number | undefined;
  private tChangedAt = 0;
  private redrawTimer: unknown;
  private disposed = false;
  /** Clips whose idle elements were let go at rest (see `PARK_AFTER_MS`), and the timer that parks them. */
  private readonly parked = new Set<string>();
  private parkTimer: unknown;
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
    this.playability = new PlayabilityWatch(this.host, (assetId) => this.options.unplayable(assetId), (entry) => this.entries.get(entry.clipId) === entry);
    this.frames = new FrameWatch(this.host, {
      redraw: () => this.redraw(),
      framed: (entry) => this.playability.framed(entry),
      heldOut: (entry) => this.unstick(entry),
    });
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

  /** The clip's element for the scene to draw: none while the clip is parked and the decoder draws it. */
  pictureElement(clip: Clip, asset: Asset): PoolElement | null {
    if (this.parked.has(clip.id)) {
      if (this.options.decoded?.(asset) === true) return null;
      this.parked.delete(clip.id);
    }
    return this.element(clip, asset, false);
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

  /** What the pool keeps: elements in use, replaced, spare (and of those, still holding a file), posters. */
  keeps(): Readonly<Record<string, number>> {
    const spare = this.spare.counts();
    return { elements: this.entries.size, parked: this.parked.size, retiring: this.retiring.size, spareVideo: spare.video, spareAudio: spare.audio, spareLoaded: spare.loaded, posters: this.posters.size };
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
    if (this.parkTimer !== undefined) this.host.clearTimeout(this.parkTimer);
    this.parked.clear();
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
    this.spare.clear();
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
    // A look at the picture size that waited for the viewer goes on from where it stopped.
    this.playability.drawn(entry);
    if (this.frames.arrived(entry)) {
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
    return entry !== undefined && entry.shown !== undefined && !this.frames.arrived(entry);
  }

  /** Whether the element's picture is known to be painted (see `MediaEntry.firstPictureDue`). */
  painted(el: PoolElement): boolean {
    return this.byElement.get(el)?.firstPictureDue !== true;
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
    // Only a frame callback says when the new picture is there; without one, the seek's end must do.
    if (entry !== undefined) this.frames.sought(entry);
  }

  /**
   * Brings every element in step with the playhead: which play, which seek and which pause, and
   * where each audible clip's sound comes from. Runs once per drawn frame.
   */
  sync(project: Project, t: number, playing: boolean, rate: number): void {
    if (this.disposed) return;
    const pass = this.beginPass(project, t, playing, rate);
    for (const [k, track] of project.tracks.entries()) {
      if (track.kind === 'text') continue;
      for (const clip of track.clips) this.syncClip(pass, k, clip);
    }
    this.endPass(pass);
  }

  // A pass begins: a new playback session where playing started, stopped or changed rate; the
  // sound graph rests or waits to run; the clips in play and in use are worked out.
  private beginPass(project: Project, t: number, playing: boolean, rate: number): Pass {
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
    const ctx = audio?.ensureAudio(false);
    const starting = playing && clock.starting;
    // Nothing that plays nothing may run: a paused preview's context is suspended, and a start
    // waits (as for the media) until its context runs again.
    if (!playing) audio?.rest();
    else if (starting && ctx !== undefined && 'resume' in ctx) {
      this.rollingWanted++;
      if (ctx.state === 'running') this.rolling++;
    }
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
    this.frame = frameDuration(project);
    return {
      project, t, playing, rate, now, clock, ctx, starting, moved, reach,
      settled: playing || now - this.tChangedAt >= 150,
      timed: playing && clock.audioTimeFor(t) !== undefined,
      frame: this.frame,
      soloed: project.tracks.some((tr) => tr.solo === true),
      usedVoices: new Set<string>(),
    };
  }

  // One clip in a pass: its sound's road, then its element, rolled or sought where it rests.
  private syncClip(pass: Pass, k: number, clip: Clip): void {
    const place = this.placeOf(pass, k, clip);
    if (place === undefined) return;
    const { voice, elementSounds, fromElement, elementOnly } = this.routeSound(pass, place);
    const { hasPicture, asset } = place;
    const { playing, t } = pass;
    const audio = this.options.audio;
    // A clip that sounds from memory needs no element unless it shows a picture.
    if (!hasPicture && voice?.mode === 'buffer' && voice.session === audio?.session && playing) return;
    // Paused past its end a clip shows nothing: it keeps an element it has (ready should the
    // playhead step back) but gets none, so that the left part of a cut at the playhead, which
    // handed its element to the right part, takes no new one.
    if (!playing && t >= place.end && !this.busy.has(clip.id) && !this.entries.has(clip.id)) return;
    // A parked clip takes an element again once its sound may be heard from one or the decoder no
    // longer draws its picture.
    if (this.parked.has(clip.id)) {
      if (hasPicture && !fromElement && this.options.decoded?.(asset) === true) return;
      this.parked.delete(clip.id);
    }

    const entry = this.entryFor(clip, asset, !hasPicture);
    const el = entry.el;
    el.muted = !elementSounds;
    // Fed into its voice as soon as its sound may come from it, silent until it does: WebKitGTK
    // takes most of a second to hand the sound of an element already playing over to the graph,
    // which it would otherwise do at the first start, after the start.
    if (fromElement && voice !== undefined && audio !== undefined) {
      entry.fed = voice;
      audio.feed(voice, entry);
      if (elementSounds) audio.moveGain(voice, audio.clipGain(voice, clip, place.track, t, place.audible));
    }
    const aim = this.aimOf(pass, place, el);
    entry.elementOnly = elementOnly;
    // Until it has its first picture it is sought as any other: WebKitGTK may load no data for
    // an element that was never sought, and one without data is taken for a file it cannot play.
    // One whose sound may be heard is never idle: it rolls with the start (which waits for it, as
    // for any rolling element) and is ready, sought where it rests, for the next one.
    const idle = hasPicture && !fromElement && el.readyState >= 2 && this.options.decoded?.(asset) === true;
    entry.idleAt = !playing && idle ? (entry.idleAt ?? pass.now) : undefined;
    if (playing && place.canRoll && (place.shown || aim.preRoll) && !idle) this.roll(pass, place, entry, aim);
    else this.rest(pass, place, entry, aim.wanted, idle);
  }

  // Where a clip stands in the pass, or undefined for a clip without sound or picture in play. A
  // clip that will sound soon has its sound decoded into memory ahead, in play or not.
  private placeOf(pass: Pass, k: number, clip: Clip): ClipPlace | undefined {
    const { project, t, rate } = pass;
    const track = project.tracks[k]!;
    const audio = this.options.audio;
    const pictures = track.kind === 'video' && !track.hidden;
    const asset = findAsset(project, clip.assetId);
    if (asset === undefined || asset.kind === 'image') return undefined;
    const audible = asset.hasAudio && !clip.audioDetached && !track.muted && (!pass.soloed || track.solo === true);
    const end = clip.start + clip.duration;
    const from = clip.in;
    const to = clip.in + clip.duration * clip.speed;
    if (audible && audio !== undefined && t >= clip.start - 12 && t <= end) audio.pcmReady(asset.path, from, to);
    if (!pass.reach[k]!.has(clip.id)) return undefined;
    const hasPicture = pictures && asset.kind === 'video';
    if (!hasPicture && !audible) return undefined;
    const w = clip.speed * rate;
    // Under a transition at either end the clip's picture runs on past that end.
    const { head, tail } = (pictures && this.handles[k]!.get(clip.id)) || NO_HANDLES;
    const shownFrom = clip.start - head;
    return {
      clip, track, asset, audible, hasPicture, end, from, to, w, head, shownFrom,
      canRoll: rate > 0 && !clip.reverse && clip.freeze !== true && w >= 0.0625 && w <= 16,
      inside: clip.start <= t && t < end,
      shown: shownFrom <= t && t < end + tail,
    };
  }

  // Whether the clip's sound comes from memory or from its element in this playback session,
  // decided once a session; while starting, the sound in memory counts towards the wait. Also
  // the one question parking asks (`fromElement`): whether the sound is heard from the element
  // in this session, or, before the session decides, may be. Memory carries it only at the speed
  // it was decoded at (a changed speed that keeps the pitch plays through the element), only where
  // its decode did not fail, and only once it is decoded; and only an element that rolls sounds.
  // `elementOnly`: memory cannot carry it at all, however long the decode is waited for.
  private routeSound(pass: Pass, place: ClipPlace): { voice: Voice | undefined; elementSounds: boolean; fromElement: boolean; elementOnly: boolean } {
    const audio = this.options.audio;
    const { clip, track, asset, from, to, canRoll, audible } = place;
    const { t, playing, starting } = pass;
    const voice = audible && audio !== undefined && pass.ctx !== undefined ? audio.voice(clip.id, track.id) : undefined;
    if (voice === undefined || audio === undefined) return { voice, elementSounds: false, fromElement: false, elementOnly: false };
    pass.usedVoices.add(clip.id);
    audio.effects(voice, pass.project, clip);
    const failed = audio.pcmFailed(asset.path, from, to);
    const inMemory = audio.pcmReady(asset.path, from, to);
    const memory = canRoll && !(clip.keepPitch && Math.abs(clip.speed - 1) > 0.001) && !failed;
    // A sound memory cannot carry is not waited for there: the start waits for its element instead.
    if (starting && memory && t >= clip.start - 0.5) {
      this.rollingWanted++;
      if (inMemory) this.rolling++;
    }
    if (playing && !starting && voice.session !== audio.session) {
      const timed = pass.timed && memory;
      if (timed && inMemory) this.decide(voice, 'buffer', audio.session);
      else if (!timed || t >= clip.start - 1) this.decide(voice, 'element', audio.session);
    }
    const decided = playing && voice.session === audio.session;
    if (decided && voice.mode === 'buffer') {
      if (!audio.schedule(voice, clip, asset, track, t, pass.rate)) voice.mode = 'element';
      else if (place.inside) audio.moveGain(voice, audio.clipGain(voice, clip, track, t, audible));
    }
    const elementSounds = decided && voice.mode === 'element';
    const fromElement = canRoll && (decided ? elementSounds : !(memory && inMemory));
    if (!fromElement) audio.feed(voice, undefined);
    if (!elementSounds && !playing) audio.moveGain(voice, 0);
    audio.setPan(voice, clip.pan, track.pan);
    return { voice, elementSounds, fromElement, elementOnly: canRoll && !memory };
  }

  // The file's time the element should show now, held inside the file; before a rolling clip's
  // picture starts, a little earlier, so that it is rolling by then (its pre-roll).
  private aimOf(pass: Pass, place: ClipPlace, el: PoolElement): Aim {
    const { clip, asset, head, shownFrom, canRoll } = place;
    const { t } = pass;
    const duration = fileDuration(asset, el);
    const last = lastShownTime(duration, fileFps(asset));
    const lead = shownFrom - t;
    // The file's time where the picture starts: `in`, or earlier by a transition's head.
    const first = head > 0 ? clamp(mediaTimeAround(clip, shownFrom), 0, last) : clip.in;
    const allowance = canRoll ? Math.min(0.35, first / clip.speed) : 0;
    const preRoll = pass.playing && canRoll && lead > 0 && lead <= allowance + 0.1;
    const wanted =
      canRoll && t < shownFrom
        ? Math.max(0, first - Math.min(lead, allowance) * clip.speed)
        : place.shown && !place.inside
          ? clamp(mediaTimeAround(clip, t), 0, last)
          : clamp(mediaTimeAt(clip, clip.start + clamp(t - clip.start, 0, clip.duration)), 0, last);
    return { wanted, last, preRoll };
  }

  // A clip that should roll: started where it is paused, else counted and steered to the clock.
  private roll(pass: Pass, place: ClipPlace, entry: MediaEntry, aim: Aim): void {
    const el = entry.el;
    const { clip, w } = place;
    this.rollingWanted++;
    el.preservesPitch = clip.keepPitch;
    if (el.paused) {
      el.playbackRate = w;
      // A web view may report the element paused until its start's seek is done: a seek at
      // every drawn frame meanwhile would never let it finish on a busy machine.
      if (!el.seeking && Math.abs(el.currentTime - aim.wanted) > pass.frame / 2) this.seek(el, aim.wanted);
      el.play().catch(() => undefined);
      entry.soughtTo = undefined;
      entry.stoppedPlaying = false;
      // Each rest after playing may need its own seek out of a loading state.
      entry.unstuck = false;
      if (!entry.audio) this.frames.watch(entry);
    } else if (!el.seeking) {
      if (el.readyState >= 3) this.rolling++;
      // While the start waits the playhead stands still: an element is not steered back to
      // it, and the clock starts from what the pictures reached.
      if (pass.starting) {
        if (place.hasPicture && place.inside && el.readyState >= 3) {
          const at = clip.start + (el.currentTime - clip.in) / clip.speed;
          this.reached = Math.min(this.reached ?? Infinity, Math.max(pass.t, at));
        }
      } else if (place.shown) this.steerEntry(entry, clip, pass.clock, pass.now, aim.wanted, w, aim.last);
    }
  }

  // A clip that should not roll: paused, and sought to the wanted frame once it can be.
  private rest(pass: Pass, place: ClipPlace, entry: MediaEntry, wanted: number, idle: boolean): void {
    const el = entry.el;
    const { playing } = pass;
    const { hasPicture } = place;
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
    const away = Math.abs(el.currentTime - wanted) > pass.frame / 3
      || (fileFrame(el.currentTime, entry.fps) !== fileFrame(wanted + SEEK_NUDGE, entry.fps) && entry.soughtTo !== wanted)
      || (entry.stoppedPlaying === true && !playing && hasPicture);
    if ((hasPicture || pass.settled) && seekable && away && !idle) {
      entry.stoppedPlaying = false;
      this.seek(el, wanted);
    }
  }

  // A pass ends: elements of clips gone are dropped, those not wanted paused, replaced ones let go
  // once their successors show a picture, and the pool trimmed to its limit.
  private endPass(pass: Pass): void {
    const { project } = pass;
    // Elements go with their clips: a deleted clip's element would otherwise wait for the limit.
    const clipIds = new Set(project.tracks.flatMap((tr) => tr.clips.map((c) => c.id)));
    for (const clipId of [...this.entries.keys(), ...this.retiring.keys()]) if (!clipIds.has(clipId)) this.drop(clipId);
    for (const clipId of [...this.parked]) if (!clipIds.has(clipId)) this.parked.delete(clipId);
    for (const entry of this.entries.values()) {
      if (entry.used === this.tick) continue;
      if (!entry.el.paused) entry.el.pause();
      // Not wanted at rest (its clip away from the playhead), an element of a file the decoder
      // draws is as idle as one that rests under the playhead, unless its clip's sound can come
      // from it alone. A sound only not decoded yet is asked for again, ahead of the playhead,
      // before the clip can sound.
      const asset = pass.playing || entry.audio || entry.elementOnly === true ? undefined : findAsset(project, entry.assetId);
      entry.idleAt = asset !== undefined && this.options.decoded?.(asset) === true ? (entry.idleAt ?? pass.now) : undefined;
    }
    // A replaced element is let go once its successor shows a picture, even if nothing drew it.
    for (const clipId of [...this.retiring.keys()]) this.stale(clipId);
    this.options.audio?.endPass(pass.usedVoices);
    this.trim();
    if (!pass.playing) this.parkLater();
    // One more look once the playhead has rested, when the elements settle and are sought. With no
    // element in use there is nothing to settle, and the look would only build the same frame again.
    if (pass.moved && !pass.playing && [...this.entries.values()].some((e) => e.used === this.tick)) this.redrawLater(160);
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
    const taken = this.spare.take(kind, src);
    const el = taken?.el ?? this.host.createMedia(kind);
    const loaded = taken?.src === src;
    const fps = fileFps(asset, 60);
    const listening = new AbortController();
    // A reused element's frame keys go on from its last ones, so that none repeats a key of its own
    // from before with another picture (the renderer would keep the old texture).
    const entry: MediaEntry = { el, element: el, src, assetId: asset.id, clipId, audio, used: this.tick, loads: taken?.loads ?? 0, lastResync: -Infinity, fps, released: false, listening };
    // A spare that kept this file still has its last picture in the renderer: it stands in until
    // the element's seek to the new clip's time shows the new one.
    if (loaded && taken?.shown !== undefined) entry.shown = taken.shown;
    // Where frame callbacks can say so, a new element's first picture counts as there only once one
    // has, or once the hold after its load is over.
    if (!audio && !loaded && typeof el.requestVideoFrameCallback === 'function') entry.firstPictureDue = true;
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
      if (!audio) this.frames.settle(entry);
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
      if (!audio) this.frames.settle(entry);
      this.redraw();
    }, on);
    // An aborted or failed fetch (a busy media server) is no fault of the file; a decode error or
    // an unsupported format is.
    el.addEventListener('error', () => {
      if (!entry.released && fileFault(el.error)) this.options.unplayable(asset.id);
    }, on);
    if (!loaded) el.src = src;
    if (!audio) {
      this.frames.watch(entry);
      if (asset.kind === 'video' && !loaded) this.playability.watch(entry);
    }
    this.stats.media.add(el);
    return entry;
  }

  // Releasing frees the element's decoder (without the reload the element keeps its buffers),
  // unless it is among the last few released and may keep its file (`keepFile`), which keep it for
  // the next clip of it. The element itself is kept rather than left to a collector that, in
  // WebKitGTK, never gives its memory back.
  private release(entry: MediaEntry, keepFile = true): void {
    if (entry.released) return;
    entry.released = true;
    const el = entry.el;
    if (entry.checkTimer !== undefined) this.host.clearTimeout(entry.checkTimer);
    this.frames.forget(entry);
    entry.listening.abort();
    if (!el.paused) el.pause();
    this.stats.media.delete(el);
    this.byElement.delete(el);
    const keep = keepFile && !this.disposed && el.error === null && el.readyState >= 2;
    if (!keep) empty(el);
    if (this.disposed) return;
    this.spare.keep(entry.audio ? 'audio' : 'video', { el, loads: entry.loads + 1, ...(keep ? { src: entry.src, ...(entry.shown !== undefined && entry.awaiting !== true ? { shown: entry.shown } : {}) } : {}) });
  }

  // One timer, for the element idle longest at rest: a pool at rest with nothing left to park wakes no more.
  private parkLater(): void {
    if (this.parkTimer !== undefined || this.disposed) return;
    let since = Infinity;
    for (const entry of this.entries.values()) if (entry.idleAt !== undefined) since = Math.min(since, entry.idleAt);
    if (since === Infinity) return;
    this.parkTimer = this.host.setTimeout(() => {
      this.parkTimer = undefined;
      this.park();
    }, Math.max(0, since + PARK_AFTER_MS - this.host.now()));
  }

  // Lets go of the elements idle at rest long enough, files and all. Playing since has made them
  // busy again, or their sound may be heard from them: every pass marks that, and while playing
  // none is idle.
  private park(): void {
    if (this.disposed) return;
    const now = this.host.now();
    for (const entry of [...this.entries.values()]) {
      if (entry.idleAt === undefined || now - entry.idleAt < PARK_AFTER_MS) continue;
      this.entries.delete(entry.clipId);
      this.parked.add(entry.clipId);
      this.release(entry, false);
    }
    this.parkLater();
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

  // One seek out of the loading state WebKitGTK can leave a paused element in (see stuckLoading.ts),
  // made once, when the hold after a seek is over.
  private unstick(entry: MediaEntry): void {
    const to = unstickTarget(entry, this.lastPlaying);
    if (to === undefined) return;
    entry.unstuck = true;
    this.seek(entry.el, to - SEEK_NUDGE);
  }

  private redrawLater(ms: number): void {
    if (this.redrawTimer !== undefined) this.host.clearTimeout(this.redrawTimer);
    this.redrawTimer = this.host.setTimeout(() => {
      this.redrawTimer = undefined;
      this.redraw();
    }, ms);
  }
}

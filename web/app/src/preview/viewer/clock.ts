// The playback clock: turns the audio clock (or the wall clock when there is no sound to follow)
// into the playhead while the project plays, and owns play, pause and shuttle.
import { type Project, projectDuration, snap } from '@mirvane/engine';
import { createStore, type Store } from '../../kit/store';
import type { PlaybackTime } from './contracts';

/** The editor-store fields playback reads and writes. */
export interface PlaybackState {
  readonly project: Project | null;
  readonly playhead: number;
  readonly playing: boolean;
  readonly rate: number;
  readonly inPoint: number | null;
  readonly outPoint: number | null;
}

export interface PlaybackEditor {
  get(): PlaybackState;
  setView(fields: { playhead?: number; playing?: boolean; rate?: number }): void;
}

/** The page's clock and frame loop; tests hand in their own. */
export interface FrameLoop {
  now(): number;
  requestFrame(run: () => void): unknown;
  cancelFrame(handle: unknown): void;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const pageLoop: FrameLoop = {
  now: () => performance.now(),
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (handle) => cancelAnimationFrame(handle as number),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The part of an audio context the clock reads. */
export type ClockContext = Pick<BaseAudioContext, 'currentTime' | 'state'> & {
  getOutputTimestamp?: () => AudioTimestamp;
};

/** A start waits at most this long for the media to roll. */
export const START_WAIT_MS = 350;
/** A start shows its busy indicator only when it takes longer than this. */
export const START_INDICATOR_MS = 120;
/** An audio clock that has not moved for this long is given up for wall time. */
export const STALL_MS = 250;
/** The audio clock starts a little ahead, so that sound scheduled for the start is not late. */
const AUDIO_LEAD = 0.04;

/**
 * An output timestamp this far after the moment it is read (ms) is still taken: the two clocks are
 * read a moment apart, at their own resolutions.
 */
const STAMP_AHEAD_MS = 2;

/**
 * Seconds on the audio clock: the context's time brought forward to this moment by its output
 * timestamp (when that agrees with the context within half a second), else its current time;
 * without a context, wall seconds. A timestamp of a moment still to come is no timestamp: WebKitGTK
 * (2.50) dates each one the context's whole time after the moment it is read, which on a fresh
 * context agrees with it for its first half second while the clock it gives stands at its start;
 * a start then waited for the stall's fall-back to the wall clock.
 */
export function audioClockTime(ctx: ClockContext | null, now: number): number {
  if (ctx === null) return now / 1000;
  const stamp = ctx.getOutputTimestamp?.();
  if (stamp?.contextTime !== undefined && stamp.performanceTime !== undefined && stamp.performanceTime <= now + STAMP_AHEAD_MS) {
    const t = stamp.contextTime + (now - stamp.performanceTime) / 1000;
    if (Math.abs(t - ctx.currentTime) <= 0.5) return t;
  }
  return ctx.currentTime;
}

interface Running {
  readonly ctx: ClockContext | null;
  /** Clock time at the start, in seconds. */
  readonly at: number;
  /** The playhead at the start. */
  readonly t0: number;
  readonly rate: number;
}

export interface PlaybackOptions {
  readonly editor: PlaybackEditor;
  readonly loop?: FrameLoop;
  /** Draws the frame at the playhead; called on every animation frame while playing. */
  readonly frame?: () => void;
  /** Called when playback stops, to pause the media. */
  readonly stopped?: () => void;
  /**
   * When (on the loop's clock) the person last pressed a key or a pointer button, if known: a
   * pause stops the playhead where it was at that press, however late a busy page handles it.
   */
  readonly pressedAt?: () => number | undefined;
}

/** A press older than this is not the one that paused (ms). */
export const PRESS_MS = 1500;

export class PlaybackClock implements PlaybackTime {
  /** {starting}: true while a start takes longer than the indicator's delay. */
  readonly startingStore: Store<{ readonly starting: boolean }> = createStore<{ readonly starting: boolean }>({ starting: false });
  /** Set by the viewer: the pool's audio context, created and resumed on demand. */
  audio: (resume: boolean) => ClockContext | undefined = () => undefined;
  /** Set by the viewer: whether every medium that should roll is rolling. */
  rolling: () => boolean = () => true;
  /**
   * Set by the viewer: while a start waits, the timeline time the rolling pictures have reached,
   * if any. Elements start playing at once and the playhead waits for sound and slower elements.
   */
  reached: () => number | undefined = () => undefined;
  /** Set by the viewer: draws the frame at the playhead, on every animation frame while playing. */
  frame: () => void;
  /** Set by the viewer: pauses the media when playback stops. */
  stopped: () => void;

  private clock: Running | null = null;
  /** The playhead this clock last put in the store; another value there is a seek from outside. */
  private written: number | null = null;
  private startPosition = 0;
  private playAt = 0;
  private startingNow = false;
  private stall: { time: number; wall: number } | null = null;
  private frameHandle: unknown = null;
  private indicator: unknown = null;
  private readonly loop: FrameLoop;

  constructor(private readonly options: PlaybackOptions) {
    this.loop = options.loop ?? pageLoop;
    this.frame = options.frame ?? (() => undefined);
    this.stopped = options.stopped ?? (() => undefined);
  }

  get starting(): boolean {
    return this.startingNow;
  }

  /** Plays from the playhead at a rate (negative plays backwards). */
  play(rate = 1): void {
    const s = this.options.editor.get();
    if (s.project === null || rate === 0 || !Number.isFinite(rate)) return;
    this.audio(true);
    const { begin, end } = bounds(s);
    // Pressing play at the end plays again from the in point.
    this.startPosition = rate > 0 && s.playhead >= end - 0.01 ? begin : s.playhead;
    this.playAt = this.loop.now();
    this.setStarting(true);
    this.clock = null;
    this.stall = null;
    this.options.editor.setView({ playhead: this.startPosition, playing: true, rate });
    this.written = this.startPosition;
    if (this.frameHandle === null) this.frameHandle = this.loop.requestFrame(() => this.onFrame());
  }

  pause(): void {
    const at = this.pressPosition();
    this.stopLoop();
    const s = this.options.editor.get();
    if (s.playing) {
      const t = at ?? s.playhead;
      const playhead = s.project !== null ? snap(t, s.project.settings.fps) : t;
      this.options.editor.setView({ playhead, playing: false, rate: 1 });
    }
    this.stopped();
  }

  // Where the running clock stood at the press that is pausing it: a busy page can handle the
  // press a good while after it, and the playhead must not run on in between.
  private pressPosition(): number | undefined {
    const pressed = this.options.pressedAt?.();
    const now = this.loop.now();
    if (this.clock === null || pressed === undefined || pressed < this.playAt || pressed > now || now - pressed > PRESS_MS) return undefined;
    const p = this.positionAt(pressed);
    return p !== undefined && Number.isFinite(p) ? p : undefined;
  }

  toggle(): void {
    if (this.options.editor.get().playing) this.pause();
    else this.play(1);
  }

  /** A shuttle key: 0 pauses; the same direction again doubles the speed up to 8x. */
  shuttle(direction: -1 | 0 | 1): void {
    if (direction === 0) {
      this.pause();
      return;
    }
    const s = this.options.editor.get();
    const r = s.playing ? s.rate : 0;
    if (r !== 0 && Math.sign(r) === direction) this.play(Math.min(8, Math.max(-8, r * 2)));
    else this.play(direction);
  }

  /** Stops playback and moves the playhead by whole frames of the project's rate. */
  step(frames: number): void {
    this.pause();
    const s = this.options.editor.get();
    if (s.project === null || !Number.isFinite(frames)) return;
    const fps = s.project.settings.fps;
    const t = snap(s.playhead + (frames * fps.den) / fps.num, fps);
    this.options.editor.setView({ playhead: Math.min(projectDuration(s.project), Math.max(0, t)) });
    this.frame();
  }

  /** The playhead now: from the clock while it runs, else the store's. */
  position(): number {
    const p = this.positionAt(this.loop.now());
    return p ?? this.options.editor.get().playhead;
  }

  positionAt(wallMs: number): number | undefined {
    const c = this.clock;
    if (c === null) return undefined;
    const now = this.loop.now();
    const time = audioClockTime(c.ctx, now) + (wallMs - now) / 1000;
    return this.bounded(c.t0 + (time - c.at) * c.rate, c.rate);
  }

  audioTimeFor(t: number): number | undefined {
    const c = this.clock;
    if (c === null || c.ctx === null) return undefined;
    return c.at + (t - c.t0) / c.rate;
  }

  /** The viewer closes: the loop stops and the viewer's hooks are let go. */
  detach(): void {
    this.stopLoop();
    this.rolling = () => true;
    this.reached = () => undefined;
    this.audio = () => undefined;
    this.frame = () => undefined;
    this.stopped = () => undefined;
  }

  private stopLoop(): void {
    if (this.frameHandle !== null) this.loop.cancelFrame(this.frameHandle);
    this.frameHandle = null;
    this.clock = null;
    this.written = null;
    this.stall = null;
    this.setStarting(false);
  }

  private setStarting(on: boolean): void {
    this.startingNow = on;
    if (this.indicator !== null) this.loop.clearTimeout(this.indicator);
    this.indicator = null;
    if (on) this.indicator = this.loop.setTimeout(() => this.startingStore.set({ starting: true }), START_INDICATOR_MS);
    else if (this.startingStore.get().starting) this.startingStore.set({ starting: false });
  }

  // Never behind where play began, in the direction of play.
  private bounded(p: number, rate: number): number {
    return rate > 0 ? Math.max(this.startPosition, p) : Math.min(this.startPosition, p);
  }

  private onFrame(): void {
    this.frameHandle = null;
    const s = this.options.editor.get();
    if (!s.playing || s.project === null) {
      this.stopLoop();
      return;
    }
    const now = this.loop.now();
    const { begin, end } = bounds(s);
    // A seek while playing (Go to start, a timecode, a press on the lanes) moves the store's
    // playhead under the running clock, which would put it back on the next frame: playback
    // carries on from there instead, the media sought there as at a start, or ends where it was
    // sent past the end.
    if (this.written !== null && Math.abs(s.playhead - this.written) > 1e-9) {
      if (s.rate > 0 && s.playhead >= end - 0.01) this.finish(end);
      else if (s.rate < 0 && s.playhead <= begin + 0.01) this.finish(begin);
      else this.play(s.rate);
      return;
    }
    if (this.startingNow) {
      if (!this.rolling() && now - this.playAt < START_WAIT_MS) {
        this.drawOrStop();
        this.frameHandle = this.loop.requestFrame(() => this.onFrame());
        return;
      }
      this.setStarting(false);
      // The pictures that rolled while the start waited are ahead of where the playhead waited:
      // playback goes on from where they are (never further than the wait itself), or the first
      // thing every element would do is seek back, holding its picture.
      const reached = this.reached();
      const t0 = s.rate > 0 && reached !== undefined && Number.isFinite(reached)
        ? Math.min(Math.max(this.startPosition, reached), this.startPosition + ((now - this.playAt) / 1000) * s.rate, end)
        : this.startPosition;
      const ctx = this.audio(false) ?? null;
      if (ctx !== null && ctx.state === 'running') {
        this.clock = { ctx, at: ctx.currentTime + AUDIO_LEAD, t0, rate: s.rate };
        this.stall = { time: t0, wall: now };
      } else {
        this.clock = { ctx: null, at: now / 1000, t0, rate: s.rate };
      }
    }
    const c = this.clock!;
    let position = this.bounded(c.t0 + (audioClockTime(c.ctx, now) - c.at) * c.rate, c.rate);
    if (c.ctx !== null && this.stall !== null) {
      if (Math.abs(position - this.stall.time) > 0.001) this.stall = { time: position, wall: now };
      else if (now - this.stall.wall >= STALL_MS) {
        // The audio device stopped (unplugged, suspended): carry on with the wall clock from here.
        this.clock = { ctx: null, at: now / 1000, t0: position, rate: c.rate };
        this.stall = null;
        position = this.bounded(position, c.rate);
      }
    }
    if (c.rate > 0 && position >= end) {
      this.finish(end);
      return;
    }
    if (c.rate < 0 && position <= begin) {
      this.finish(begin);
      return;
    }
    this.options.editor.setView({ playhead: position });
    this.written = position;
    this.drawOrStop();
    this.frameHandle = this.loop.requestFrame(() => this.onFrame());
  }

  /**
   * Draws the frame; a frame that cannot be drawn (a transition's shader the graphics driver
   * refuses) stops playback, so the editor does not go on saying it plays while nothing moves.
   */
  private drawOrStop(): void {
    try {
      this.frame();
    } catch (error) {
      this.pause();
      throw error;
    }
  }

  private finish(at: number): void {
    this.stopLoop();
    this.options.editor.setView({ playhead: at, playing: false, rate: 1 });
    this.stopped();
    this.frame();
  }
}

function bounds(s: PlaybackState): { begin: number; end: number } {
  const end = s.outPoint ?? (s.project !== null ? projectDuration(s.project) : 0);
  return { begin: s.inPoint ?? 0, end };
}

/** Playback that stopped this close to the end counts as having reached it, for looping. */
export const LOOP_MARGIN = 0.05;

/**
 * Loop playback: when playing stops at the end (the out point, else the project's end) while
 * `enabled` says so, it starts again on the next tick, from the in point or 0. Answers the unsubscribe.
 */
export function loopPlayback(
  editor: PlaybackEditor & { subscribe(listener: () => void): () => void },
  clock: PlaybackClock,
  enabled: () => boolean,
  later: (run: () => void) => void = (run) => void globalThis.setTimeout(run, 0),
): () => void {
  let wasPlaying = editor.get().playing;
  return editor.subscribe(() => {
    const s = editor.get();
    const stopped = wasPlaying && !s.playing;
    wasPlaying = s.playing;
    if (!stopped || !enabled() || s.project === null) return;
    const { end } = bounds(s);
    if (s.playhead >= end - LOOP_MARGIN) later(() => {
      if (!editor.get().playing) clock.play(1);
    });
  });
}

let shared: PlaybackClock | null = null;
let sharedEditor: PlaybackEditor | null = null;

/**
 * The interface's one playback clock, for the editor store it plays: the viewer drives it, and the
 * audio graph asks it when the playhead reaches a time.
 */
export function playbackClock(editor: PlaybackEditor): PlaybackClock {
  if (shared === null || sharedEditor !== editor) {
    shared?.detach();
    shared = new PlaybackClock({ editor, pressedAt: watchPresses() });
    sharedEditor = editor;
  }
  return shared;
}

let lastPress: number | undefined;
let watching = false;

/** The page's last key or pointer press (event time, on the same clock as `performance.now`). */
function watchPresses(): () => number | undefined {
  if (!watching && typeof window !== 'undefined') {
    watching = true;
    const note = (event: Event) => {
      lastPress = event.timeStamp;
    };
    // In the capture phase, before any handler can stop the event.
    window.addEventListener('keydown', note, { capture: true, passive: true });
    window.addEventListener('pointerdown', note, { capture: true, passive: true });
  }
  return () => lastPress;
}

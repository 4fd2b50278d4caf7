// What the viewer and the media pool need of the renderer and of the audio graph. Both are built
// elsewhere and handed in, so these interfaces stay as small as the viewer's use of them.
import type { Asset, Clip, Project, Track } from '@mirvane/engine';
import type { MediaEntry } from '../media';

/** A scene as the renderer builds it; the viewer only passes it back. */
export type SceneValue = unknown;

/** The scene builder and the compositor as the viewer drives them. */
export interface FrameRenderer {
  /** Sets the drawing size in pixels; a no-op when it is unchanged. */
  resize(width: number, height: number): void;
  /** The project's frame rate, for effects that move with time. */
  fps: number;
  /** The project at time t as a scene of the given size; `still` when not playing. */
  build(project: Project, t: number, width: number, height: number, captions: boolean, still: boolean): SceneValue;
  /** Draws a scene on the canvas. */
  render(scene: SceneValue): void;
  /** Sources of the last built scene that were not ready. */
  readonly waiting: number;
  /** Video pictures of the last built scene that were not at their exact frame. */
  readonly inexact: number;
  /** A small RGBA read-back of the last drawn picture, or null. */
  readSmall(width: number, height: number): Uint8Array | null;
  dispose(): void;
}

/** A voice of the audio graph: one per audible clip. */
export interface Voice {
  /** Where its sound comes from in the current session. */
  mode: 'buffer' | 'element' | undefined;
  /** The playback session in which `mode` was decided. */
  session: number;
}

/** The audio side of the media pool, as the per-frame synchronisation uses it. */
export interface AudioPreview {
  /** The audio context, created on first use; resumed when `resume`. Undefined when none can be made. */
  ensureAudio(resume?: boolean): BaseAudioContext | undefined;
  /** The clip's voice on the given track's bus, marked used in this pass. */
  voice(clipId: string, trackId: string): Voice;
  /** Rebuilds the voice's effect chain when the clip's audio effects changed. */
  effects(voice: Voice, project: Project, clip: Clip): void;
  /**
   * Routes an element's sound into the voice, or stops routing when undefined. The element's
   * source node is made once and kept on the entry as `node`, which the pool disconnects on release.
   */
  feed(voice: Voice, entry: MediaEntry | undefined): void;
  /** Stops the voice's buffer source. */
  stopSource(voice: Voice): void;
  /** Schedules the voice from memory on the audio clock; false when it cannot. */
  schedule(voice: Voice, clip: Clip, asset: Asset, track: Track, t: number, rate: number): boolean;
  /** True when the source span is decoded in memory; asks for it otherwise. */
  pcmReady(path: string, from: number, to: number): boolean;
  /** True when decoding the source span failed. */
  pcmFailed(path: string, from: number, to: number): boolean;
  /** The linear gain of the clip at timeline time t. */
  clipGain(voice: Voice, clip: Clip, track: Track, t: number, audible: boolean): number;
  /** Moves the voice's gain towards a value with the given time constant in seconds. */
  gainTo(voice: Voice, value: number, timeConstant: number): void;
  /** Writes the voice's pan gains from the clip's and the track's pan. */
  pan(voice: Voice, clip: Clip, track: Track): void;
  /** Stops the sources and feeds of the voices not used in this pass; disposes of long-unused ones. */
  endPass(used: ReadonlySet<Voice>): void;
  /** Stops every buffer source (a new playback session begins). */
  stopAll(): void;
  dispose(): void;
}

/** What the synchronisation reads of the playback clock. */
export interface PlaybackTime {
  /** True from `play` until the media roll or the start times out. */
  readonly starting: boolean;
  /** The audio-context time at which the playhead reaches t, when the clock runs on audio time. */
  audioTimeFor(t: number): number | undefined;
  /** The playhead at a moment on the page's clock (milliseconds), while the clock runs. */
  positionAt(wallMs: number): number | undefined;
}

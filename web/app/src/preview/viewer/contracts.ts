// What the viewer and the media pool need of the renderer and of the audio graph. Both are built
// elsewhere and handed in, so these interfaces stay as small as the viewer's use of them.
import type { Asset, Clip, Project, Track } from '@mirvane/engine';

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

/** A media element whose sound a voice can take. */
export interface SoundingElement {
  readonly element: HTMLMediaElement;
}

/**
 * The audio side of the media pool, as the per-frame synchronisation uses it: the audio graph's
 * own operations, plus three answers of its PCM cache and clip gain for the voice's clip.
 */
export interface AudioPreview<V extends Voice = Voice> {
  /** The audio context, created on first use; resumed when `resume`. Undefined when none can be made. */
  ensureAudio(resume?: boolean): BaseAudioContext | undefined;
  /** Suspends the audio context while nothing plays; `ensureAudio` resumes it. */
  rest(): void;
  /** Grows with `newSession`; voices decided in an older session are decided again. */
  readonly session: number;
  /** Playback started, stopped or changed rate: every buffer source stops. */
  newSession(): void;
  /** The clip's voice on the given track's bus, marked used in this pass; none without a context. */
  voice(clipId: string, trackId: string): V | undefined;
  /** Rebuilds the voice's effect chain when the clip's audio effects changed. */
  effects(voice: V, project: Project, clip: Clip): void;
  /** Routes an element's sound into the voice, or stops routing when undefined. */
  feed(voice: V, entry: SoundingElement | undefined): void;
  /** Stops the voice's buffer source. */
  stopSource(voice: V): void;
  /** Schedules the voice from memory on the audio clock; false when it cannot. */
  schedule(voice: V, clip: Clip, asset: Asset, track: Track, t: number, rate: number): boolean;
  /** Writes the voice's pan gains from the clip's and the track's pan. */
  setPan(voice: V, clipPan: number, trackPan: number | undefined): void;
  /** Moves the voice's gain smoothly towards a value. */
  moveGain(voice: V, value: number): void;
  /** Ends a pass: voices of clips not wanted stop their source and feed; long-unused ones go. */
  endPass(wanted: ReadonlySet<string>): void;
  /** True when the source span is decoded in memory; asks for it otherwise. */
  pcmReady(path: string, from: number, to: number): boolean;
  /** True when decoding the source span failed. */
  pcmFailed(path: string, from: number, to: number): boolean;
  /** The linear gain of the voice's clip at timeline time t. */
  clipGain(voice: V, clip: Clip, track: Track, t: number, audible: boolean): number;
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

// A media element as the pool holds it: the part of the element it uses, where elements come from,
// and what the pool knows of each one.
import type { SoundingElement, Voice } from './viewer/contracts';

/** At most this many elements stay alive after a synchronisation. */
export const ELEMENT_LIMIT = 16;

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
  /**
   * A frame callback has reported the picture asked for since the last seek: a paused element's
   * picture is then final, and the settling rounds do not take it again.
   */
  frameReported?: boolean;
  /**
   * A freshly loaded element whose hold is not over and that has not presented a second frame:
   * WebKitGTK reports the data, and even calls back for the first frame, before a busy web view can
   * hand that picture over, and a picture read from it then is black. It stands in meanwhile, is no
   * picture to keep, and is taken again as the hold ends.
   */
  firstPictureDue?: boolean;
  /** The frame key of the last picture taken from the element once it had arrived. */
  shown?: string;
  /** Where the last seek at rest went, forgotten when the element plays. */
  soughtTo?: number;
  /**
   * Playback stopped it: its picture is sought once where it stands. A web view that pauses a
   * busy pipeline shows the frame queued next, up to a few frames past the time it reports.
   */
  stoppedPlaying?: boolean;
  /** Its clip's sound can be heard from it alone (memory cannot carry it), as its last pass found. */
  elementOnly?: boolean;
  /** Since when it has stood idle at rest (ms): the decoder draws its picture, its sound is not heard from it. */
  idleAt?: number;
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

/** Lets go of an element's file and decoder. */
export function empty(el: PoolElement): void {
  el.removeAttribute('src');
  el.load();
}

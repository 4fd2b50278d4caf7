// Watching a video element's pictures arrive. A web view may report a seek done well before the new
// frame reaches the element's picture, and says nothing when it does; only a frame callback says
// so, and a waiting frame callback has the web view paint at the display's rate until it runs
// (WebKit schedules a rendering update for every display frame meanwhile). So a callback is asked
// for only while a new picture is to come: after loading, after each seek and while playing. A
// paused element that has shown its picture waits for nothing, and the window goes quiet.
import type { MediaEntry, MediaHost } from './poolElement';

/**
 * While playing, after a seek has ended, the last picture stands in at most this long for a frame
 * callback that says the new frame is shown: on a busy machine the web view may call back late or
 * not at all, and the element's own picture moves on with the clock meanwhile.
 */
export const PLAYING_HOLD_MS = 250;

/**
 * A paused element's picture is taken again this long after a seek or load completes, and then
 * again after twice as long each time, SETTLE_ROUNDS times in all: a web view may report the seek
 * done well before the new frame reaches the element's picture (WebKitGTK on a busy machine takes
 * seconds) and says nothing when it does arrive. A frame callback that reports the picture ends
 * the retakes: each costs an upload and a drawing of the whole scene.
 */
export const SETTLE_MS = 120;
/**
 * Without word of its picture the last round comes some 30 s after the seek: on a loaded machine
 * pictures took over 12 s.
 */
export const SETTLE_ROUNDS = 8;
/**
 * After a seek, the last picture stands in until a frame callback reports the sought frame, or at
 * most until this many settling rounds have passed (1.8 s after the seek ended).
 */
export const HOLD_ROUNDS = 4;

/**
 * A paused element's frame callback is given up this long after a seek that has not shown its
 * frame (ms): WebKitGTK can leave an element seeking for good near its file's end, and the
 * waiting callback would have the web view paint at the display's rate for as long as it rests.
 */
export const SEEK_WATCH_MS = 2000;

type FrameMeta = { mediaTime: number; expectedDisplayTime?: number; presentedFrames: number; width?: number };

export interface FrameWatchEvents {
  /** Something new can be drawn. */
  redraw(): void;
  /** A frame arrived for the entry (its picture size may be known now). */
  framed(entry: MediaEntry): void;
  /** The hold after a seek is over without word of its frame: the picture is taken as it is. */
  heldOut(entry: MediaEntry): void;
}

export class FrameWatch {
  constructor(
    private readonly host: MediaHost,
    private readonly events: FrameWatchEvents,
  ) {}

  /** Asks for the element's next frame callback, unless one waits already. */
  watch(entry: MediaEntry): void {
    const el = entry.el;
    if (typeof el.requestVideoFrameCallback !== 'function' || entry.watching === true) return;
    entry.watching = true;
    const onFrame = (now: number, meta: FrameMeta): void => {
      entry.watching = false;
      entry.frameRequest = undefined;
      if (entry.released || !el.getAttribute('src')) return;
      entry.frame = { mediaTime: meta.mediaTime, expected: meta.expectedDisplayTime ?? now, presented: meta.presentedFrames };
      entry.frameAt = this.host.now();
      // A frame has arrived. Its own size says the file has a picture even where a busy web view
      // has not yet passed that size on to the element; a frame without a size while the element
      // still has none is the file's.
      if ((meta.width ?? 0) > 0) entry.pictureSeen = true;
      this.events.framed(entry);
      // A frame after the seek's end, or the sought frame itself, is the new picture.
      if (!el.seeking || Math.abs(meta.mediaTime - el.currentTime) <= 0.5 / entry.fps + 0.002) {
        entry.awaiting = false;
        entry.frameReported = true;
      }
      // A second frame presented means pictures flow from the element: its first is past.
      if (meta.presentedFrames > 1) entry.firstPictureDue = false;
      if (!el.paused || (el.seeking && entry.watchTimer !== undefined)) this.watch(entry);
      // While playing the frame loop draws anyway; paused, only this says a new picture is there.
      if (el.paused) this.events.redraw();
    };
    entry.frameRequest = el.requestVideoFrameCallback(onFrame);
  }

  /** Gives up the element's waiting frame callback. */
  stop(entry: MediaEntry): void {
    if (entry.frameRequest !== undefined) entry.el.cancelVideoFrameCallback?.(entry.frameRequest);
    entry.frameRequest = undefined;
    entry.watching = false;
  }

  /**
   * A seek was asked of a video element: until a frame callback reports its frame the last picture
   * stands in, and a paused element's callback is given up should the seek never end.
   */
  sought(entry: MediaEntry): void {
    const el = entry.el;
    if (entry.audio || typeof el.requestVideoFrameCallback !== 'function') return;
    entry.awaiting = true;
    entry.frameReported = false;
    this.watch(entry);
    if (entry.watchTimer !== undefined) this.host.clearTimeout(entry.watchTimer);
    entry.watchTimer = this.host.setTimeout(() => {
      entry.watchTimer = undefined;
      if (entry.released || !el.paused || !el.seeking) return;
      entry.awaiting = false;
      this.stop(entry);
    }, SEEK_WATCH_MS);
  }

  /** True once the element shows the picture asked for (see `PLAYING_HOLD_MS`). */
  arrived(entry: MediaEntry): boolean {
    const el = entry.el;
    if (el.readyState < 2 || el.seeking) return false;
    if (entry.awaiting !== true) return true;
    if (el.paused || entry.seekedAt === undefined || this.host.now() - entry.seekedAt < PLAYING_HOLD_MS) return false;
    entry.awaiting = false;
    return true;
  }

  /**
   * The picture of a paused video is read again once it has had time to arrive: its frame key
   * changes, so the renderer uploads it again instead of keeping what it read at the event. Once a
   * frame callback has reported the picture (before the rounds or during them), it is not read
   * again but for a new element's first picture at the hold's end, and the rounds end with the
   * hold: nothing is left to wake the page while it rests.
   */
  settle(entry: MediaEntry, round = 0): void {
    if (entry.settleTimer !== undefined) this.host.clearTimeout(entry.settleTimer);
    entry.settleTimer = this.host.setTimeout(() => {
      entry.settleTimer = undefined;
      if (entry.released || !entry.el.paused || entry.el.seeking) return;
      const holdEnds = round + 1 >= HOLD_ROUNDS;
      // Should the web view never call back for the sought frame, the picture is taken as it is
      // from this round on (the later rounds take it again). The callback is given up too: one
      // that waits for a frame that never changes has WebKit paint at the display's rate for good.
      // The hold's end comes whether or not the frame was reported: it is where an element left
      // loading for good is sought out of that state.
      // A new element's first picture is taken again then, reported or not: the one taken as it
      // arrived may be black, and a paused element sends nothing more that would replace it.
      const firstPicture = holdEnds && entry.firstPictureDue === true;
      if (holdEnds) {
        entry.awaiting = false;
        entry.firstPictureDue = false;
        this.stop(entry);
        this.events.heldOut(entry);
      }
      const reported = entry.frameReported === true;
      if (!reported || firstPicture) {
        entry.loads++;
        this.events.redraw();
      }
      if (round + 1 < (reported ? HOLD_ROUNDS : SETTLE_ROUNDS)) this.settle(entry, round + 1);
    }, SETTLE_MS * 2 ** round);
  }

  /** Ends everything that watches a released element. */
  forget(entry: MediaEntry): void {
    if (entry.settleTimer !== undefined) this.host.clearTimeout(entry.settleTimer);
    if (entry.watchTimer !== undefined) this.host.clearTimeout(entry.watchTimer);
    if (entry.frameRequest !== undefined) entry.el.cancelVideoFrameCallback?.(entry.frameRequest);
    entry.frameRequest = undefined;
  }
}

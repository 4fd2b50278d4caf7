// The verdict on whether the web view can play a video's file. A file it opens but cannot decode
// never brings data, or loads without a picture (width 0), and only a counted wait tells that apart
// from a busy page; an error speaks of the file only for some codes.
import type { MediaEntry, MediaHost } from './poolElement';

/**
 * A video that has waited this long for its file's first data, or that loaded without a picture
 * size and has waited this long for its first frame, is reported unplayable. Only time the element
 * spends waiting counts, looked at every CHECK_STEP_MS: a look that comes late found a page too busy
 * to run its timers, which says nothing of the file, and counts as one step.
 */
export const UNPLAYABLE_CHECK_MS = 5000;
export const CHECK_STEP_MS = 250;

/** `MediaError` codes that speak of the file rather than of the machine or the network. */
const FILE_ERRORS: ReadonlySet<number> = new Set([3, 4]);

/** Whether an element's error is the file's fault: an aborted or failed fetch (a busy media server) is not. */
export function fileFault(error: MediaError | null): boolean {
  return error === null || FILE_ERRORS.has(error.code);
}

export class PlayabilityWatch {
  /**
   * `unplayable` hears the asset of a file judged unplayable; `current` says whether an entry
   * still serves its clip (a replaced one is not judged).
   */
  constructor(
    private readonly host: MediaHost,
    private readonly unplayable: (assetId: string) => void,
    private readonly current: (entry: MediaEntry) => boolean,
  ) {}

  /**
   * Counts the wait of an element for its data and picture size; the look ends once the element
   * has both, or gave an error (which its listener judges).
   */
  watch(entry: MediaEntry, waited = 0, since = this.host.now()): void {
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
      if (total >= UNPLAYABLE_CHECK_MS) this.judge(entry);
      else this.watch(entry, total, now);
    }, CHECK_STEP_MS);
  }

  /** The scene asked for the element's picture: a look at its size that waited for that goes on. */
  drawn(entry: MediaEntry): void {
    if (entry.drawn === true) return;
    entry.drawn = true;
    const waited = entry.sizeWaited;
    entry.sizeWaited = undefined;
    if (waited !== undefined) this.watch(entry, waited, this.host.now());
  }

  /** A frame arrived: a picture size known now ends the doubt, a frame without one is the file's. */
  framed(entry: MediaEntry): void {
    if (entry.sizeUnknown !== true) return;
    if ((entry.el.videoWidth ?? 0) > 0 || entry.pictureSeen === true) entry.sizeUnknown = false;
    else this.judge(entry);
  }

  /** Judges the file now, once: without data, or with data and no picture, it is unplayable. */
  judge(entry: MediaEntry): void {
    const el = entry.el;
    entry.sizeUnknown = false;
    // Judged once: the counted wait stops here.
    if (entry.checkTimer !== undefined) this.host.clearTimeout(entry.checkTimer);
    entry.checkTimer = undefined;
    if (entry.released || el.error !== null || !this.current(entry)) return;
    if (entry.hadData !== true || ((el.videoWidth ?? 0) === 0 && entry.pictureSeen !== true)) this.unplayable(entry.assetId);
  }
}

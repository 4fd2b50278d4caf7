// WebKitGTK can leave a paused element that holds its whole file in the loading state, and then
// wakes the page several times a second for as long as the editor rests. One seek to where it
// stands ends that.
import { END_MARGIN } from './fileTimes';
import type { MediaEntry } from './poolElement';

/** How far the seek that ends a loading state that never ends moves an element: less than a frame. */
export const UNSTICK_STEP = 0.001;

/**
 * Where to seek an element left loading, or undefined where it needs no seek: only a video at
 * rest, once, in that state with its whole file held, and never at a file's end (an element ended
 * there, sought there again, may stay seeking for good in WebKitGTK).
 */
export function unstickTarget(entry: MediaEntry, playing: boolean): number | undefined {
  const el = entry.el;
  if (entry.unstuck === true || entry.audio || playing || el.ended || el.networkState !== 2 || el.readyState < 2) return undefined;
  const whole = el.buffered.length === 1 && el.buffered.start(0) <= 0.05 && el.buffered.end(0) >= el.duration - 0.05;
  if (!whole) return undefined;
  // A seek to the very time it stands at is no seek to WebKit (it only fires the events), and
  // leaves the state as it was: the seek goes a millisecond on, inside the same frame.
  return el.currentTime + UNSTICK_STEP <= el.duration - END_MARGIN ? el.currentTime + UNSTICK_STEP : el.currentTime - UNSTICK_STEP;
}

// When a hovered element's tooltip appears: after a pause, or almost at once while the user is
// moving from one tooltip to the next.

import { realTimers, type Timers } from './timers';

export const TOOLTIP_DELAY_MS = 480;
export const TOOLTIP_QUICK_MS = 30;
export const TOOLTIP_WARM_MS = 600;

/** The delay before showing, given when a tooltip was last visible (null: never). */
export function tooltipDelay(now: number, lastVisibleAt: number | null): number {
  return lastVisibleAt !== null && now - lastVisibleAt <= TOOLTIP_WARM_MS ? TOOLTIP_QUICK_MS : TOOLTIP_DELAY_MS;
}

export type TipTarget = { readonly text: string; readonly kbd?: string; readonly side?: string | null };

/**
 * Schedules tooltips for one host: `hover` starts the delay for a target, `hide` drops any shown
 * or pending tooltip. `onShow` receives the target, or null when nothing is shown.
 */
export function createTooltipTimer<T>(onShow: (target: T | null) => void, timers: Timers = realTimers) {
  let pending: unknown = null;
  let shown: T | null = null;
  let lastVisibleAt: number | null = null;

  function cancel() {
    if (pending !== null) timers.clearTimeout(pending);
    pending = null;
  }

  return {
    hover(target: T) {
      cancel();
      const now = timers.now();
      const delay = tooltipDelay(now, shown !== null ? now : lastVisibleAt);
      if (shown !== null) {
        lastVisibleAt = now;
        shown = null;
        onShow(null);
      }
      pending = timers.setTimeout(() => {
        pending = null;
        shown = target;
        onShow(target);
      }, delay);
    },
    hide() {
      cancel();
      if (shown !== null) {
        lastVisibleAt = timers.now();
        shown = null;
        onShow(null);
      }
    },
    dispose() {
      cancel();
    },
  };
}

// One queue for waveform redraws that only scrolling or zooming asked for: each waits 180 ms (so a
// scroll draws once it settles), then the queue runs at most 6 ms of them per animation frame so
// that a long timeline never stalls a frame.
import { realTimers, type Timers } from '../../kit/timers';

export const REDRAW_DELAY_MS = 180;
export const FRAME_BUDGET_MS = 6;

export interface RedrawQueueDeps {
  readonly timers: Timers;
  /** Runs a function at the next animation frame. */
  readonly frame: (run: () => void) => void;
}

export function createRedrawQueue(deps: RedrawQueueDeps) {
  const waiting = new Map<unknown, unknown>();
  const queued = new Map<unknown, () => void>();
  let framed = false;

  const runFrame = () => {
    framed = false;
    const start = deps.timers.now();
    for (const [key, draw] of queued) {
      queued.delete(key);
      draw();
      if (deps.timers.now() - start >= FRAME_BUDGET_MS) break;
    }
    if (queued.size > 0) ask();
  };
  const ask = () => {
    if (framed) return;
    framed = true;
    deps.frame(runFrame);
  };

  const cancel = (key: unknown) => {
    const handle = waiting.get(key);
    if (handle !== undefined) deps.timers.clearTimeout(handle);
    waiting.delete(key);
    queued.delete(key);
  };

  return {
    /** Draws later; a newer request for the same key replaces the older one. */
    later(key: unknown, draw: () => void): void {
      cancel(key);
      waiting.set(
        key,
        deps.timers.setTimeout(() => {
          waiting.delete(key);
          queued.set(key, draw);
          ask();
        }, REDRAW_DELAY_MS),
      );
    },
    /** Draws at once, dropping any later draw of the same key. */
    now(key: unknown, draw: () => void): void {
      cancel(key);
      draw();
    },
    cancel,
    pending: () => waiting.size + queued.size,
  };
}

export type RedrawQueue = ReturnType<typeof createRedrawQueue>;

const frame = (run: () => void) => (typeof requestAnimationFrame === 'function' ? void requestAnimationFrame(run) : void setTimeout(run, 16));

/** The page's queue. */
export const redrawQueue = createRedrawQueue({ timers: realTimers, frame });

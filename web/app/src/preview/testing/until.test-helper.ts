// Waits for what a test means to have happened, looked at after every turn of the event loop,
// rather than for a number of turns that stands for it. Only a guard against a hang, far beyond
// what a loaded machine needs, ends a wait without it.

// Taken before any test fakes or counts the timers: a wait neither moves a fake clock nor counts
// among the timers a test checks are cleared.
const nextTurn = globalThis.setImmediate;
const later = globalThis.setTimeout;
const clock = performance.now.bind(performance);

/** How long a wait may go on before the test fails as hung (ms). */
export const HANG_GUARD_MS = 60_000;
/** Looks this many turns in a row before it looks only every few milliseconds. */
const BUSY_TURNS = 200;

/**
 * Resolves once `done` holds, looked at after each turn of the event loop from the next one on (so
 * every promise already settled has run its handlers first); rejects, naming `what`, once the
 * guard has passed without it.
 */
export async function until(done: () => boolean, what = 'the condition', guardMs = HANG_GUARD_MS): Promise<void> {
  const start = clock();
  for (let turn = 0; ; turn++) {
    // A wait that needs a real timer of the code's to run (a stall watch) looks less often, so as
    // not to hold a core the rest of the test run wants.
    await new Promise<void>((resolve) => (turn < BUSY_TURNS ? nextTurn(resolve) : later(resolve, 2)));
    if (done()) return;
    if (clock() - start > guardMs) throw new Error(`waited ${guardMs} ms for ${what}`);
  }
}

// Where the playhead stood in each project, so that a project opened again comes back where it was
// left. It is kept in the key-value file "playheads" (written atomically by the back end) a moment
// after the playhead comes to rest, not when the project closes: a crash or a kill loses at most
// that moment, and a project brought back from its recovery copy finds its place too.
import type { EditorState, EditorStore } from '../store/editor';
import { realTimers, type Timers } from '../kit/timers';

export const PLAYHEADS_NAME = 'playheads';
/** How long the playhead rests before its place is written: a scrub or a run of frame steps writes once. */
export const PLAYHEAD_WRITE_DELAY_MS = 1000;
/** The projects whose place is kept, the most recently moved ones. */
export const PLAYHEADS_KEPT = 100;

export interface PlayheadDeps {
  readonly kvRead: (name: string) => Promise<string | null>;
  readonly kvWrite: (name: string, text: string) => Promise<unknown>;
  readonly editor: Pick<EditorStore, 'get' | 'subscribe' | 'seek'>;
  readonly timers?: Timers;
}

/** The places a stored text holds, oldest first; anything unreadable is left out. */
export function readPlayheads(text: string | null): Map<string, number> {
  const places = new Map<string, number>();
  if (!text) return places;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return places;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return places;
  for (const [id, t] of Object.entries(value as Record<string, unknown>)) {
    if (typeof t === 'number' && Number.isFinite(t) && t >= 0) places.set(id, t);
  }
  return places;
}

export function createPlayheads(deps: PlayheadDeps) {
  const timers = deps.timers ?? realTimers;
  const { editor } = deps;
  // Places moved this run, by project id, oldest first; the file's are laid under them once read.
  const places = new Map<string, number>();
  let stored: Map<string, number> | null = null;
  let pending: unknown = null;
  // The open project still waiting for its place (the file may still be being read), until the
  // user moves the playhead there first.
  let waiting: string | null = null;
  let inFlight = false;
  let again = false;

  const placeOf = (id: string) => places.get(id) ?? stored?.get(id);

  function text(): string {
    const all = new Map(stored ?? []);
    for (const [id, t] of places) {
      all.delete(id);
      all.set(id, t);
    }
    const kept = [...all].slice(-PLAYHEADS_KEPT);
    return JSON.stringify(Object.fromEntries(kept));
  }

  // One write at a time, the newest places last: a slow write never lands over a newer one.
  function write(): void {
    pending = null;
    if (inFlight) {
      again = true;
      return;
    }
    inFlight = true;
    deps
      .kvWrite(PLAYHEADS_NAME, text())
      .catch(() => undefined)
      .then(() => {
        inFlight = false;
        if (again) {
          again = false;
          write();
        }
      });
  }

  function flush(): void {
    if (pending === null) return;
    timers.clearTimeout(pending);
    write();
  }

  function restore(): void {
    const s = editor.get();
    if (waiting === null || stored === null || s.project?.id !== waiting) return;
    const t = placeOf(waiting);
    waiting = null;
    if (t !== undefined && t > 0 && !s.playing) editor.seek(t);
  }

  // Opening a project sets the editor's state in steps; the place is found once those are done,
  // before the editor's first frame is drawn.
  function restoreSoon(): void {
    void Promise.resolve().then(restore);
  }

  function onChange(before: EditorState, after: EditorState): void {
    const was = before.project?.id ?? null;
    const now = after.project?.id ?? null;
    if (was !== now) {
      // Whatever waited to be written belongs to the project that was open.
      flush();
      waiting = now;
      restoreSoon();
      return;
    }
    // While playing the playhead moves on every frame; it is written where it comes to rest.
    if (now === null || after.playing || (after.playhead === before.playhead && !before.playing)) return;
    waiting = null;
    if (placeOf(now) === after.playhead) return;
    places.delete(now);
    places.set(now, after.playhead);
    if (pending !== null) timers.clearTimeout(pending);
    pending = timers.setTimeout(write, PLAYHEAD_WRITE_DELAY_MS);
  }

  return {
    /** Reads the kept places and follows the editor from now on; answers the stop. */
    start(): () => void {
      let last = editor.get();
      waiting = last.project?.id ?? null;
      const stop = editor.subscribe(() => {
        const next = editor.get();
        const before = last;
        last = next;
        onChange(before, next);
      });
      deps.kvRead(PLAYHEADS_NAME).then(
        (t) => {
          stored = readPlayheads(t);
          restore();
        },
        () => {
          stored = new Map();
        },
      );
      return () => {
        stop();
        flush();
      };
    },
  };
}

export type Playheads = ReturnType<typeof createPlayheads>;

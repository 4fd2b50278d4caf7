// The recovery copy: while the open project has unsaved changes, a copy of it is kept in the
// key-value file "recovery" (written atomically by the back end), at most four seconds behind the
// last change, so a crash or a kill loses little. At the next start the copy is offered back.
import { isoTime, ProjectError, readProject, type Project } from '@mirvane/engine';
import { createStore, type Store } from '../kit/store';
import { realTimers, type Timers } from '../kit/timers';
import type { EditorState, EditorStore } from '../store/editor';
import type { Preferences } from '../store/prefs';
import { prepareRecords, recoveryCopyText } from './copyText';

export const RECOVERY_NAME = 'recovery';
/** The longest an unsaved change waits before it is in the copy. */
export const RECOVERY_DELAY_MS = 4000;
export const RESTORE_LABEL = 'Restore unsaved changes';
/** Clips whose text is worked out in one go while a newly opened project waits for its first edit. */
const PREPARE_SLICE = 100;

export interface RecoveryCopy {
  readonly path: string | null;
  readonly name: string;
  readonly savedAt: number;
  readonly json: string;
}

export interface RecoveryState {
  readonly offer: RecoveryCopy | null;
  /** The savedAt of the last copy this run wrote. */
  readonly lastWrite: number | null;
}

export interface RecoveryDeps {
  readonly kvRead: (name: string) => Promise<string | null>;
  readonly kvWrite: (name: string, text: string) => Promise<unknown>;
  readonly editor: Pick<EditorStore, 'get' | 'subscribe'>;
  readonly prefs: () => Preferences;
  readonly timers?: Timers;
  /** Milliseconds since 1970, for savedAt. */
  readonly clock?: () => number;
}

/** The copy a stored text holds, or null when it is not a readable project copy. */
export function readRecoveryCopy(text: string | null): RecoveryCopy | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.json !== 'string' || typeof v.savedAt !== 'number' || !Number.isFinite(v.savedAt)) return null;
  if (readProject(v.json) instanceof ProjectError) return null;
  return {
    path: typeof v.path === 'string' ? v.path : null,
    name: typeof v.name === 'string' && v.name !== '' ? v.name : 'Untitled',
    savedAt: v.savedAt,
    json: v.json,
  };
}

const unsaved = (s: EditorState) => s.project !== null && s.rev !== s.savedRev;

export function createRecovery(deps: RecoveryDeps) {
  const timers = deps.timers ?? realTimers;
  const clock = deps.clock ?? Date.now;
  const store: Store<RecoveryState> = createStore<RecoveryState>({ offer: null, lastWrite: null });
  let pending: unknown = null;
  let lastWriteAt = -Infinity;
  let wroteThisRun = false;
  // Writes go out one at a time and only the newest waiting text is kept: the back end may run two
  // writes at once, and a copy that lands after the clearing would offer changes that were saved.
  let inFlight = false;
  let waiting: string | null = null;

  function put(text: string): void {
    if (inFlight) {
      waiting = text;
      return;
    }
    inFlight = true;
    deps
      .kvWrite(RECOVERY_NAME, text)
      .catch(() => undefined)
      .then(() => {
        inFlight = false;
        const next = waiting;
        waiting = null;
        if (next !== null) put(next);
      });
  }

  function cancel(): void {
    if (pending !== null) timers.clearTimeout(pending);
    pending = null;
  }

  // The first copy after opening a project would work out the text of every clip at once, in the
  // middle of the first edit; for a long timeline that is a visible stall. So the clips' text is
  // worked out ahead, a slice at a time, while the editor waits, and that copy only puts it together.
  let preparing: unknown = null;
  function stopPreparing(): void {
    if (preparing !== null) timers.clearTimeout(preparing);
    preparing = null;
  }
  function prepare(project: Project): void {
    stopPreparing();
    const clips = project.tracks.flatMap((t) => t.clips);
    let from = 0;
    const next = () => {
      preparing = null;
      prepareRecords(clips.slice(from, from + PREPARE_SLICE));
      from += PREPARE_SLICE;
      if (from < clips.length) preparing = timers.setTimeout(next, 0);
    };
    preparing = timers.setTimeout(next, 0);
  }

  function write(): void {
    pending = null;
    const s = deps.editor.get();
    if (!s.project || !unsaved(s) || !deps.prefs().recoveryCopy) return;
    const savedAt = clock();
    const text = recoveryCopyText({ path: s.path, name: s.project.name, savedAt }, s.project);
    lastWriteAt = timers.now();
    wroteThisRun = true;
    store.set((r) => ({ ...r, lastWrite: savedAt }));
    put(text);
  }

  function clear(): void {
    cancel();
    stopPreparing();
    if (!wroteThisRun) return;
    wroteThisRun = false;
    put('');
  }

  function onChange(before: EditorState, after: EditorState): void {
    const closed = before.project !== null && after.project === null;
    const becameSaved = unsaved(before) && after.project !== null && !unsaved(after);
    if (closed || becameSaved) clear();
    // A project not edited since it was opened (a drag shows projects without recording them, but
    // clips the drag did not move are found ready and cost only a look-up).
    if (after.project !== null && after.project !== before.project && after.rev === 0 && deps.prefs().recoveryCopy) prepare(after.project);
    if (closed || becameSaved) return;
    if (after.rev !== before.rev && unsaved(after) && pending === null) {
      const wait = Math.max(0, RECOVERY_DELAY_MS - (timers.now() - lastWriteAt));
      pending = timers.setTimeout(write, wait);
    }
  }

  return {
    store,
    get: store.get,

    /** Watches the editor from now on; answers the stop. */
    startWriter(): () => void {
      let last = deps.editor.get();
      const stop = deps.editor.subscribe(() => {
        const next = deps.editor.get();
        const before = last;
        last = next;
        onChange(before, next);
      });
      return () => {
        stop();
        cancel();
        stopPreparing();
      };
    },

    /** Reads the copy left by an earlier run; a failed read offers nothing. */
    async readOffer(): Promise<RecoveryCopy | null> {
      const offer = readRecoveryCopy(await deps.kvRead(RECOVERY_NAME).catch(() => null));
      store.set((r) => ({ ...r, offer }));
      return offer;
    },

    /** Drops the offer and empties the file. */
    discard(): void {
      store.set((r) => ({ ...r, offer: null }));
      put('');
    },

    dropOffer(): void {
      store.set((r) => ({ ...r, offer: null }));
    },
  };
}

export type Recovery = ReturnType<typeof createRecovery>;

/** The edit that marks a restored copy as changed now, so it counts as unsaved. */
export function touchModified(now: number) {
  return (project: Project): Project => ({ ...project, modified: isoTime(now) });
}

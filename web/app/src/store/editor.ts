// The editor's one store: the open project, its undo history, the selection, the playhead and the
// view settings of the editor screen. Every edit reaches the project through `apply`, so that it is
// recorded, labelled and undoable.
import {
  EditError,
  canRedo,
  canUndo,
  newHistory,
  present,
  projectDuration,
  push,
  redo,
  redoLabel,
  rewrite,
  snap,
  undo,
  undoLabel,
  type History,
  type Project,
} from '@mirvane/engine';
import { createStore, type Store } from '../kit/store';
import { realTimers, type Timers } from '../kit/timers';
import { startWorkspace, WORKSPACE_KEY, type Preferences, type Workspace } from './prefs';
import { pageStorage, writeItem, type KeyValueStorage } from './storage';

export interface EditorState {
  readonly project: Project | null;
  readonly path: string | null;
  readonly rev: number;
  readonly savedRev: number;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  readonly undoLabel: string;
  readonly redoLabel: string;
  readonly selection: readonly string[];
  readonly playhead: number;
  readonly playing: boolean;
  readonly rate: number;
  readonly inPoint: number | null;
  readonly outPoint: number | null;
  readonly workspace: Workspace;
  readonly dockTool: string;
  readonly browserTab: string;
  readonly fxTab: string;
  readonly scopes: boolean;
  readonly keyframeLanes: boolean;
  readonly linking: boolean;
  readonly quality: string;
  readonly safeArea: boolean;
  readonly grid: boolean;
  readonly snapping: boolean;
  readonly zoom: number;
  readonly tool: string;
  readonly monitor: string;
  readonly paletteOpen: boolean;
  readonly shareOpen: boolean;
  readonly exportOpen: boolean;
  readonly browserAsset: string | null;
  readonly missing: readonly string[];
  readonly proxying: Readonly<Record<string, number>>;
}

export type ViewFields = Partial<Omit<EditorState, 'project' | 'path' | 'rev' | 'savedRev' | 'canUndo' | 'canRedo' | 'undoLabel' | 'redoLabel'>>;

export function initialEditorState(workspace: Workspace): EditorState {
  return {
    project: null,
    path: null,
    rev: 0,
    savedRev: 0,
    canUndo: false,
    canRedo: false,
    undoLabel: '',
    redoLabel: '',
    selection: [],
    playhead: 0,
    playing: false,
    rate: 1,
    inPoint: null,
    outPoint: null,
    workspace,
    dockTool: 'media',
    browserTab: 'project',
    fxTab: 'effects',
    scopes: false,
    keyframeLanes: true,
    linking: true,
    quality: 'full',
    safeArea: false,
    grid: false,
    snapping: true,
    zoom: 80,
    tool: 'select',
    monitor: 'program',
    paletteOpen: false,
    shareOpen: false,
    exportOpen: false,
    browserAsset: null,
    missing: [],
    proxying: {},
  };
}

/** Pixels per second that fit the whole project in a timeline of the given width. */
export function fittedZoom(project: Project, width = 1100): number {
  return Math.min(400, Math.max(4, (width - 80) / Math.max(5, projectDuration(project))));
}

/** A value the time display and the playback loop follow without redrawing the whole editor. */
export interface Observable<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: (value: T) => void): () => void;
}

export function observable<T>(initial: T): Observable<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  return {
    get: () => value,
    set(next) {
      if (Object.is(next, value)) return;
      value = next;
      for (const l of [...listeners]) l(value);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/**
 * A selector of the editor state that keeps answering the state it answered before while only the
 * named fields change, so that a screen which does not draw them is not drawn again for them (the
 * playhead changes on every frame of playback and on every seek).
 */
export function stateIgnoring(fields: readonly (keyof EditorState)[]): (state: EditorState) => EditorState {
  const ignored = new Set<string>(fields);
  let last: EditorState | null = null;
  return (state) => {
    if (last === null || last === state) return (last = state);
    for (const key of Object.keys(state) as (keyof EditorState)[]) if (!ignored.has(key) && !Object.is(state[key], last[key])) return (last = state);
    return last;
  };
}

/**
 * A selector of only the named fields of the editor state, answering the same record while none of
 * them changes, so that a panel drawn from a few fields is not drawn again for every other change
 * (the playhead on every frame of playback, the project on every step of a drag).
 */
export function statePicking<K extends keyof EditorState>(fields: readonly K[]): (state: EditorState) => Pick<EditorState, K> {
  let last: Pick<EditorState, K> | null = null;
  return (state) => {
    if (last !== null && fields.every((key) => Object.is(state[key], last![key]))) return last;
    const picked = {} as Pick<EditorState, K>;
    for (const key of fields) picked[key] = state[key];
    return (last = picked);
  };
}

export type EditFunction = (project: Project) => Project | EditError;

export interface EditorDeps {
  readonly prefs: () => Preferences;
  readonly storage?: KeyValueStorage | undefined;
  /** Shows a notice in the error tone. */
  readonly notifyError: (message: string) => void;
  /** Asks the screen to draw the frame at the playhead. */
  readonly redraw: () => void;
  readonly timers?: Timers;
}

export function createEditorStore(deps: EditorDeps) {
  const storage = deps.storage ?? pageStorage();
  const timers = deps.timers ?? realTimers;
  const store: Store<EditorState> = createStore(initialEditorState(startWorkspace(deps.prefs(), storage)));
  const playhead = observable(0);
  let history: History | null = null;
  // Each project a rewrite replaced, to its replacement.
  const rewritten = new WeakMap<Project, Project>();
  let redrawHandle: unknown = null;

  function set(fields: Partial<EditorState>): void {
    store.set((s) => ({ ...s, ...fields }));
    if (fields.playhead !== undefined) playhead.set(fields.playhead);
  }

  function refresh(): void {
    if (!history) return;
    const project = present(history);
    const ids = new Set(project.tracks.flatMap((t) => t.clips.map((c) => c.id)));
    const s = store.get();
    set({
      project,
      rev: s.rev + 1,
      canUndo: canUndo(history),
      canRedo: canRedo(history),
      undoLabel: undoLabel(history),
      redoLabel: redoLabel(history),
      selection: s.selection.filter((id) => ids.has(id)),
    });
  }

  function fresh(): EditorState {
    // The workspace is the user's choice for the session, so opening or closing a project keeps it.
    return { ...initialEditorState(store.get().workspace) };
  }

  return {
    store,
    playhead,
    get: store.get,
    subscribe: store.subscribe,

    open(project: Project, path: string | null): void {
      history = newHistory(project);
      store.set({ ...fresh(), project, path, zoom: fittedZoom(project), quality: deps.prefs().previewQuality });
      playhead.set(0);
    },

    close(): void {
      history = null;
      store.set(fresh());
      playhead.set(0);
    },

    /** Runs an edit on the present project; answers whether the project changed. */
    apply(edit: EditFunction, label: string, coalesceKey?: string): boolean {
      if (!history) return false;
      const before = present(history);
      let result: Project | EditError;
      try {
        result = edit(before);
      } catch (e) {
        const message = e instanceof Error && e.message !== '' ? e.message : 'That edit is not possible.';
        deps.notifyError(message);
        return false;
      }
      if (result instanceof EditError) {
        deps.notifyError(result.message || 'That edit is not possible.');
        return false;
      }
      if (result === before) return false;
      history = push(history, result, label, timers.now(), coalesceKey);
      refresh();
      return true;
    },

    rewriteHistory(change: (project: Project) => Project): void {
      if (!history) return;
      const before = present(history);
      const old = history.steps;
      history = rewrite(history, change);
      history.steps.forEach((step, i) => {
        const was = old[i]?.project;
        if (was !== undefined && was !== step.project) rewritten.set(was, step.project);
      });
      if (present(history) !== before) refresh();
    },

    /**
     * The project a history step holds now: a rewrite of the history (an import completing its
     * clips) gives every step a new project, and whoever remembered the old ones finds them here.
     */
    latest(project: Project): Project {
      let p = project;
      for (let next = rewritten.get(p); next !== undefined && next !== p; next = rewritten.get(p)) p = next;
      return p;
    },

    undo(): void {
      if (history && canUndo(history)) {
        history = undo(history);
        refresh();
      }
    },

    redo(): void {
      if (history && canRedo(history)) {
        history = redo(history);
        refresh();
      }
    },

    refresh,

    /** Records a save: of the revision written (the current one when not given), and to which file. */
    markSaved(path?: string, rev?: number): void {
      const savedRev = rev ?? store.get().rev;
      set(path === undefined ? { savedRev } : { savedRev, path });
    },

    isUnsaved(): boolean {
      const s = store.get();
      return s.rev !== s.savedRev;
    },

    setPlayhead(seconds: number): void {
      set({ playhead: seconds });
    },

    /** Moves the playhead onto the frame grid within the project and asks for a redraw a little later. */
    seek(seconds: number, delayMs = 90): void {
      const project = store.get().project;
      if (!project) return;
      const t = Math.min(projectDuration(project), Math.max(0, snap(seconds, project.settings.fps)));
      set({ playhead: t });
      if (redrawHandle !== null) timers.clearTimeout(redrawHandle);
      redrawHandle = null;
      if (delayMs <= 0) {
        deps.redraw();
        return;
      }
      redrawHandle = timers.setTimeout(() => {
        redrawHandle = null;
        deps.redraw();
      }, delayMs);
    },

    select(ids: readonly string[], toggle = false): void {
      if (!toggle) {
        set({ selection: [...ids] });
        return;
      }
      const current = store.get().selection;
      const flip = new Set(ids);
      set({ selection: [...current.filter((id) => !flip.has(id)), ...ids.filter((id) => !current.includes(id))] });
    },

    setWorkspace(workspace: Workspace): void {
      writeItem(storage, WORKSPACE_KEY, workspace);
      set({ workspace });
    },

    setView(fields: ViewFields): void {
      set(fields);
    },

    /** Shows a project without recording it, as during a drag; `commit` records the final one. */
    replaceProject(project: Project): void {
      set({ project });
    },

    commit(project: Project, label: string): void {
      if (!history) return;
      if (project !== present(history)) {
        history = push(history, project, label, timers.now());
        refresh();
      } else {
        set({ project: present(history) });
      }
    },
  };
}

export type EditorStore = ReturnType<typeof createEditorStore>;

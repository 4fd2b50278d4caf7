// Making, opening, saving and closing project files from the root and the editor's File commands,
// and saving on their own: a while after the last edit, and when the window goes to the background.
// Every failure reaches the user as an error notice with the back end's sentence.
import { createProject, isoTime, ProjectError, readProject, writeProject, type Project } from '@mirvane/engine';
import { errorMessage } from '../backend/errors';
import type { OpenedProject } from '../backend/types';
import type { EditorStore } from '../store/editor';
import type { Preferences, Workspace } from '../store/prefs';
import { createStore } from '../kit/store';
import { realTimers, type Timers } from '../kit/timers';

export interface ProjectBackend {
  openProject(path: string): Promise<OpenedProject>;
  openRecoveryCopy(savedAt: number): Promise<{ readonly missing: readonly string[] }>;
  saveProject(path: string, json: string): Promise<unknown>;
  pickProject(): Promise<string | null>;
  pickSaveProject(name: string): Promise<string | null>;
  newProjectPath(name: string): Promise<string>;
  saveProjectThumb?(projectId: string, bytes: Uint8Array): Promise<unknown>;
  /** The recent list, read to learn whether a project opened has a stored picture. */
  recentProjects?(): Promise<readonly { readonly id: string; readonly thumb?: string | null | undefined }[]>;
}

export interface ProjectDeps {
  readonly backend: ProjectBackend;
  readonly editor: EditorStore;
  readonly showEditor: () => void;
  readonly showHome: () => void;
  readonly notifyError: (message: string) => void;
  readonly clock?: () => number;
  /** The preferences that say when to save without being asked. */
  readonly prefs?: () => Pick<Preferences, 'autosaveSeconds' | 'saveOnBlur'>;
  readonly timers?: Timers;
  /** The cloud drive: the version last known for a project, and word of each save of a synced one. */
  /**
   * A JPEG of the preview, for the recent list; none while no viewer shows the project's picture.
   * With `wait` false it answers none at once (null, not a promise) unless the picture is drawn
   * now; else it may wait for it to be drawn.
   */
  readonly thumbnail?: (wait: boolean) => Promise<Uint8Array | null> | null;
  /**
   * A JPEG of a project the editor no longer holds, drawn away from the screen at `playhead`
   * within a bounded time; null when it shows nothing there or was not drawn in that time.
   */
  readonly thumbnailOf?: (project: Project, playhead: number) => Promise<Uint8Array | null>;
  readonly cloud?: {
    etagOf(projectId: string): string | undefined;
    saved(project: Project): void;
  };
}

export interface NewProjectShape {
  readonly name: string;
  readonly width: number;
  readonly height: number;
  readonly presetId?: string;
  readonly workspace?: Workspace;
}

export interface SaveState {
  readonly saving: boolean;
  /** The last save's failure, until a save succeeds. */
  readonly error: string | null;
  /** When the last save of this run ended well (milliseconds since 1970). */
  readonly savedAt: number | null;
}

/** Where the window says it went to the background (the page's window). */
export interface FocusSource {
  addEventListener(type: 'blur', listener: () => void): void;
  removeEventListener(type: 'blur', listener: () => void): void;
}

/** The wait after an edit when the preference holds no usable number of seconds. */
const AUTOSAVE_FALLBACK_SECONDS = 5;
/** The least time between two thumbnails of a project on Home. */
export const THUMBNAIL_EVERY_MS = 60_000;
/** How many waits for the picture one save makes before leaving it to the next save. */
export const THUMBNAIL_TRIES = 4;

/** The name of a project file without its folder and extension. */
export const fileStem = (path: string): string => (path.split(/[\\/]/).pop() ?? path).replace(/\.mirvane$/i, '');

export function createProjectFiles(deps: ProjectDeps) {
  const { backend, editor } = deps;
  const clock = deps.clock ?? Date.now;
  const timers = deps.timers ?? realTimers;
  let opening: string | null = null;
  const saveState = createStore<SaveState>({ saving: false, error: null, savedAt: null });
  // Saves run one after another: a save asked for while one runs waits for it, so two writes of
  // the same file never race and the later text always lands last.
  // A save with none before it starts at once, so it writes the project as it is when asked.
  let lastSave: Promise<unknown> = Promise.resolve();
  let savesUnderWay = 0;
  let autosaveStop: (() => void) | null = null;
  // When each project last had its thumbnail sent, and the projects whose thumbnail is being taken.
  const thumbnailAt = new Map<string, number>();
  const takingThumbnail = new Set<string>();
  // The projects that have no picture of this run since they were opened or saved, and may have
  // none stored: a project closed before the preview drew it still has its picture drawn away from
  // the screen.
  const wanted = new Set<string>();
  // How many pictures were sent; Home reads the recent list again when a new one lands.
  const picturesSent = createStore(0);
  const stale = (projectId: string): boolean => clock() - (thumbnailAt.get(projectId) ?? -Infinity) > THUMBNAIL_EVERY_MS;

  // The recent list shows each project by a small picture of its preview; a failure only means
  // an older or no picture there. A preview with no picture of the project to give (nothing on
  // the timeline yet, or not yet drawn) sends nothing and leaves the next save to try again.
  // The preview shows the open project, which may no longer be the one saved.
  const thumbnailDue = (projectId: string): boolean =>
    deps.thumbnail !== undefined && backend.saveProjectThumb !== undefined && !takingThumbnail.has(projectId) &&
    editor.get().project?.id === projectId && stale(projectId);

  /** Stores a picture of the project; answers whether it was stored. */
  async function keep(projectId: string, jpeg: Uint8Array): Promise<boolean> {
    thumbnailAt.set(projectId, clock());
    wanted.delete(projectId);
    try {
      await backend.saveProjectThumb!(projectId, jpeg);
    } catch {
      // ignored: the thumbnail is a convenience
      return false;
    }
    picturesSent.set((n) => n + 1);
    return true;
  }

  /** Sends the picture being taken, if it comes; answers whether it was sent. */
  async function sendThumbnail(projectId: string, taking: Promise<Uint8Array | null>): Promise<boolean> {
    takingThumbnail.add(projectId);
    try {
      const jpeg = await taking.catch(() => null);
      return jpeg !== null && (await keep(projectId, jpeg));
    } finally {
      takingThumbnail.delete(projectId);
    }
  }

  /**
   * Has the picture of a project that has just left the editor drawn apart from the screen, when
   * one is still wanted: closing does not wait for it, and the preview that was drawing it is gone
   * or shows another project. A picture that came meanwhile (the project opened again and drawn)
   * is newer and stays.
   */
  async function sendAfterClose(project: Project, playhead: number): Promise<void> {
    if (!wanted.has(project.id) || deps.thumbnailOf === undefined || backend.saveProjectThumb === undefined) return;
    const jpeg = await deps.thumbnailOf(project, playhead).catch(() => null);
    if (jpeg !== null && wanted.has(project.id)) await keep(project.id, jpeg);
  }

  // The project the editor holds and where its playhead stands, as last seen: when the editor
  // closes it or opens another, this is the picture still to be drawn.
  let held: Project | null = editor.get().project;
  let heldAt = editor.get().playhead;
  editor.subscribe(() => {
    const s = editor.get();
    const left = held !== null && held.id !== s.project?.id ? held : null;
    const leftAt = heldAt;
    held = s.project;
    heldAt = s.playhead;
    if (left !== null) void sendAfterClose(left, leftAt);
  });

  /**
   * A project just opened that has no stored picture (it was closed, or the program quit, before
   * its picture was drawn) waits for one in the preview. It counts as wanting one from the start,
   * so that closing it before the recent list has answered still has it drawn off screen.
   */
  function wantOnOpen(projectId: string): void {
    if (deps.thumbnail === undefined || backend.saveProjectThumb === undefined || !stale(projectId)) return;
    wanted.add(projectId);
    const pursue = () => {
      if (wanted.has(projectId) && editor.get().project?.id === projectId) void sendWhenDrawn(projectId);
    };
    if (backend.recentProjects === undefined) return pursue();
    backend.recentProjects().then((list) => {
      if (list.some((r) => r.id === projectId && r.thumb)) wanted.delete(projectId);
      else pursue();
    }, pursue);
  }

  /**
   * Waits for the picture after a save, asking again when a wait ran out: the first picture after
   * a far seek in a large clip can take longer than one wait on a busy computer, and Home would
   * otherwise show no picture of the project at all.
   */
  async function sendWhenDrawn(projectId: string): Promise<void> {
    for (let attempt = 0; attempt < THUMBNAIL_TRIES && thumbnailDue(projectId); attempt++) {
      const later = deps.thumbnail!(true);
      if (later === null || (await sendThumbnail(projectId, later))) return;
    }
  }

  function saveTo(path: string): Promise<boolean> {
    const run = savesUnderWay === 0 ? writeNow(path) : lastSave.then(() => writeNow(path));
    savesUnderWay += 1;
    lastSave = run.finally(() => {
      savesUnderWay -= 1;
    });
    return run;
  }

  async function writeNow(path: string): Promise<boolean> {
    const project = editor.get().project;
    if (!project) return false;
    // The text written is the project as it stands when the save starts; later edits stay unsaved.
    const rev = editor.get().rev;
    const etag = project.cloud ? deps.cloud?.etagOf(project.id) : undefined;
    const stamped: Project = {
      ...project,
      modified: isoTime(clock()),
      ...(project.cloud && etag ? { cloud: { ...project.cloud, etag } } : {}),
    };
    saveState.set((s) => ({ ...s, saving: true }));
    // The recent entry a save makes names the project's thumbnail only when it is already stored:
    // one due goes first when the preview has the picture now; otherwise it follows once drawn,
    // and shows from the next save or open.
    const now = thumbnailDue(project.id) ? deps.thumbnail!(false) : null;
    const thumbnailFirst = now !== null && (await sendThumbnail(project.id, now));
    try {
      await backend.saveProject(path, writeProject(stamped));
    } catch (e) {
      const message = errorMessage(e);
      saveState.set((s) => ({ ...s, saving: false, error: message }));
      deps.notifyError(message);
      return false;
    }
    saveState.set({ saving: false, error: null, savedAt: clock() });
    // Edits made while the file was written stay unsaved, but the file is now the project's.
    if (editor.get().project?.id === project.id) editor.markSaved(path, rev);
    if (!thumbnailFirst && thumbnailDue(project.id)) {
      wanted.add(project.id);
      void sendWhenDrawn(project.id);
    }
    if (stamped.cloud?.enabled) deps.cloud?.saved(stamped);
    return true;
  }

  const files = {
    saveState,

    /** How many pictures of projects were stored this run. */
    picturesSent,

    /** Called when a preview comes on screen: it may draw the picture the open project still wants. */
    previewShown(): void {
      const id = editor.get().project?.id;
      if (id !== undefined && wanted.has(id)) void sendWhenDrawn(id);
    },

    /** The path being opened, while one is. */
    opening: () => opening,

    create(shape: NewProjectShape): void {
      if (shape.workspace) editor.setWorkspace(shape.workspace);
      const project = createProject(shape.name, {
        width: shape.width,
        height: shape.height,
        ...(shape.presetId ? { presetId: shape.presetId } : {}),
      });
      editor.open(project, null);
      saveState.set({ saving: false, error: null, savedAt: null });
      deps.showEditor();
      // A new project gets its file at once, so that autosave and recovery cover it from the start.
      backend.newProjectPath(project.name).then(
        (path) => {
          const s = editor.get();
          if (!path || s.project?.id !== project.id || s.path !== null) return;
          // A second new project gets a free file name such as "Untitled 2"; it takes that name
          // too, so that Home's recent list can tell the two apart.
          const name = fileStem(path);
          if (name !== '' && name !== project.name) editor.rewriteHistory((p) => (p.id === project.id && p.name === project.name ? { ...p, name } : p));
          void saveTo(path);
        },
        (e: unknown) => deps.notifyError(errorMessage(e)),
      );
    },

    /** Opens a project file; while one is being opened, another open does nothing. */
    async open(path: string): Promise<boolean> {
      if (opening !== null) return false;
      opening = path;
      try {
        const opened = await backend.openProject(path);
        const project = readProject(opened.json);
        if (project instanceof ProjectError) {
          deps.notifyError(project.message);
          return false;
        }
        editor.open(project, opened.path);
        saveState.set({ saving: false, error: null, savedAt: null });
        if (opened.missing.length > 0) editor.setView({ missing: [...opened.missing] });
        deps.showEditor();
        wantOnOpen(project.id);
        return true;
      } catch (e) {
        deps.notifyError(errorMessage(e));
        return false;
      } finally {
        opening = null;
      }
    },

    /**
     * Opens a recovery copy (written at `savedAt`) of the project whose file is at `path`. The
     * file is opened first, as any open is, so that it can be saved back in place and heads the
     * recent list. The back end then reads the copy itself and lets the page read the copy's media:
     * media imported after the last save, or in a project never saved, are not in the file. The
     * copy takes the file's place in the editor. A file that is gone or unreadable leaves the copy
     * to open on its own.
     */
    async restore(path: string | null, project: Project, savedAt: number): Promise<boolean> {
      if (opening !== null) return false;
      opening = path ?? '';
      try {
        const opened = path === null ? null : await backend.openProject(path).catch(() => null);
        const media = await backend.openRecoveryCopy(savedAt).catch(() => null);
        editor.open(project, opened?.path ?? path);
        saveState.set({ saving: false, error: null, savedAt: null });
        const gone = new Set(media?.missing ?? opened?.missing ?? []);
        const missing = project.assets.filter((a) => gone.has(a.id)).map((a) => a.id);
        if (missing.length > 0) editor.setView({ missing });
        deps.showEditor();
        wantOnOpen(project.id);
        return true;
      } finally {
        opening = null;
      }
    },

    /** Saves to the project's file, or asks for one when it has none. */
    async save(): Promise<boolean> {
      const s = editor.get();
      if (!s.project) return false;
      if (s.path) return saveTo(s.path);
      return files.saveAs();
    },

    async saveAs(): Promise<boolean> {
      const project = editor.get().project;
      if (!project) return false;
      const path = await backend.pickSaveProject(project.name).catch((e: unknown) => {
        deps.notifyError(errorMessage(e));
        return null;
      });
      return path ? saveTo(path) : false;
    },

    /** Saves a project that has a file and unsaved changes; answers false when that save failed. */
    async saveIfUnsaved(): Promise<boolean> {
      const s = editor.get();
      if (!s.project || !editor.isUnsaved() || !s.path) return true;
      return saveTo(s.path);
    },

    /**
     * Starts saving without being asked (once; later calls change nothing): each change of the
     * open project's revision, while it has a file, schedules a save after the preferred number of
     * seconds in place of any earlier one, and the save happens if the project is still unsaved and
     * not playing then. When the window goes to the background, unsaved changes to a project with a
     * file are saved at once, if the preferences ask for it. Answers a function that stops both.
     */
    startAutosave(focus?: FocusSource): () => void {
      if (autosaveStop) return autosaveStop;
      const prefs = deps.prefs ?? (() => ({ autosaveSeconds: AUTOSAVE_FALLBACK_SECONDS, saveOnBlur: true }));
      let scheduled: unknown = null;
      let seenRev = editor.get().rev;
      let seenProject = editor.get().project !== null;
      const cancel = () => {
        if (scheduled !== null) timers.clearTimeout(scheduled);
        scheduled = null;
      };
      const due = () => {
        scheduled = null;
        if (editor.get().playing) return;
        void files.saveIfUnsaved();
      };
      const unsubscribe = editor.subscribe(() => {
        const s = editor.get();
        const changed = s.rev !== seenRev || (s.project !== null) !== seenProject;
        seenRev = s.rev;
        seenProject = s.project !== null;
        if (!changed) return;
        cancel();
        if (!s.project || !s.path) return;
        const seconds = prefs().autosaveSeconds;
        const wait = Number.isFinite(seconds) && seconds > 0 ? seconds : AUTOSAVE_FALLBACK_SECONDS;
        scheduled = timers.setTimeout(due, wait * 1000);
      });
      const onBlur = () => {
        if (prefs().saveOnBlur) void files.saveIfUnsaved();
      };
      focus?.addEventListener('blur', onBlur);
      autosaveStop = () => {
        cancel();
        unsubscribe();
        focus?.removeEventListener('blur', onBlur);
        autosaveStop = null;
      };
      return autosaveStop;
    },

    /** Saves unsaved changes, closes the project and shows Home. A failed save keeps it open. */
    async close(): Promise<void> {
      const s = editor.get();
      if (s.project && editor.isUnsaved() && !(await files.save())) return;
      editor.close();
      deps.showHome();
    },

    /** Asks for a project file and opens it, saving the open one first. */
    async pickAndOpen(): Promise<void> {
      const path = await backend.pickProject().catch((e: unknown) => {
        deps.notifyError(errorMessage(e));
        return null;
      });
      if (!path) return;
      if (!(await files.saveIfUnsaved())) return;
      await files.open(path);
    },
  };
  return files;
}

export type ProjectFiles = ReturnType<typeof createProjectFiles>;

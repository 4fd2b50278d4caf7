// Keeping projects in the cloud drive: writing a project's text with a version check after each
// save, uploading its media, listing and opening projects kept only in the drive, and settling a
// conflict when another computer saved the same project. The activity list and the conflict live
// in one store that the top bars and the root draw.
import { newId, ProjectError, readProject, writeProject, type Project } from '@mirvane/engine';
import { errorCode, errorMessage } from '../backend/errors';
import type { DriveListing, DriveText, DriveUsage, DriveWriteReply, OpenedProject, RecentProject, TransferProgress } from '../backend/types';
import type { Unlisten } from '../backend/transport';
import { createStore, type Store } from '../kit/store';
import { realTimers, type Timers } from '../kit/timers';
import { mediaFolder, mediaPath, PROJECTS_PREFIX, projectIdOf, projectPath } from './paths';

export type EntryState = 'running' | 'done' | 'failed' | 'local';

export interface DriveEntry {
  readonly id: string;
  readonly label: string;
  readonly done: number;
  readonly total: number;
  readonly state: EntryState;
}

export interface DriveConflict {
  readonly projectId: string;
  /** The drive copy's project text. */
  readonly drive: string;
  readonly etag: string;
}

export interface DriveState {
  /** Newest first. */
  readonly list: readonly DriveEntry[];
  readonly conflict: DriveConflict | null;
  /** The id of the drive project being opened, while one is. */
  readonly opening: string | null;
}

export interface DriveProject {
  readonly id: string;
  readonly name: string;
  readonly modified: string;
}

export type Resolution = 'mine' | 'drive' | 'both';

export interface DriveBackend {
  driveList(prefix: string): Promise<DriveListing>;
  driveUsage(): Promise<DriveUsage>;
  driveGetText(path: string): Promise<DriveText>;
  drivePutText(path: string, text: string, ifMatch: string | null): Promise<DriveWriteReply>;
  driveUpload(transferId: string, path: string, src: string, ifMatch: string | null): Promise<unknown>;
  driveDownloadMedia(transferId: string, projectId: string, path: string): Promise<string>;
  onTransfer(callback: (progress: TransferProgress) => void): Promise<Unlisten>;
  recentProjects(): Promise<RecentProject[]>;
  newProjectPath(name: string): Promise<string>;
  saveProject(path: string, json: string): Promise<unknown>;
  openProject(path: string): Promise<OpenedProject>;
}

export interface DriveDeps {
  readonly backend: DriveBackend;
  /** The open project and the ids of its missing assets. */
  readonly current: () => { readonly project: Project | null; readonly missing: readonly string[] };
  /** Opens a local project file in the editor; answers whether it opened. */
  readonly open: (path: string) => Promise<boolean>;
  /** Whether a project file is being opened already. */
  readonly busy: () => boolean;
  readonly signedIn: () => boolean;
  /** The account service ended the session: back to the gate with this message. */
  readonly sessionEnded: (message: string) => void;
  readonly notify: (text: string, tone: 'info' | 'error') => void;
  readonly timers?: Timers;
}

export const ENTRY_LIMIT = 12;
export const SYNC_DELAY_MS = 3000;
/** The largest uploadable file when the drive does not say. */
export const DEFAULT_MAX_FILE = 200 * 1024 * 1024;
export const BOTH_SAVED = 'The Drive copy is saved next to this project.';
export const DRIVE_COPY_SUFFIX = ' (Drive copy)';

/** A refusal raised here travels as the back end's error record would. */
const refusal = (message: string) => ({ code: 'invalid', message });

function nameIn(text: string): string {
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === 'object' && value !== null && 'name' in value && typeof value.name === 'string' && value.name !== '') return value.name;
  } catch {
    // An unreadable text still lists, under the default name.
  }
  return 'Untitled';
}

export function createDrive(deps: DriveDeps) {
  const { backend } = deps;
  const timers = deps.timers ?? realTimers;
  const store: Store<DriveState> = createStore<DriveState>({ list: [], conflict: null, opening: null });
  const etags = new Map<string, string>();
  /** Drive media paths known to be there, per project; absent until the folder was listed once. */
  const uploaded = new Map<string, Set<string>>();
  /** Assets kept on this computer for good in this run ("<project id>/<asset id>"). */
  const keptLocal = new Set<string>();
  let maxFile: number | null = null;
  let listening = false;
  let scheduled: unknown = null;
  let queue: Promise<unknown> = Promise.resolve();

  function put(id: string, fields: Omit<DriveEntry, 'id'>): void {
    store.set((s) => {
      const at = s.list.findIndex((e) => e.id === id);
      const entry = { id, ...fields };
      if (at >= 0) return { ...s, list: s.list.map((e, i) => (i === at ? entry : e)) };
      return { ...s, list: [entry, ...s.list].slice(0, ENTRY_LIMIT) };
    });
  }

  function listen(): void {
    if (listening) return;
    listening = true;
    backend
      .onTransfer((p) => {
        store.set((s) => {
          if (!s.list.some((e) => e.id === p.id && e.state === 'running')) return s;
          return { ...s, list: s.list.map((e) => (e.id === p.id ? { ...e, done: p.done, total: p.total } : e)) };
        });
      })
      .catch(() => {
        // Without progress the entries still end as done or failed; the next transfer tries again.
        listening = false;
      });
  }

  /** Shows a failed drive call: silent offline, back to the gate for an ended session, else its message. */
  function report(e: unknown): void {
    const code = errorCode(e);
    if (code === 'offline') return;
    if (code === 'signed_out') deps.sessionEnded(errorMessage(e));
    else deps.notify(errorMessage(e), 'error');
  }

  /** Syncs run one after another, so two writes of one project never race each other. */
  function serial<T>(job: () => Promise<T>): Promise<T> {
    const run = queue.then(job);
    queue = run.catch(() => undefined);
    return run;
  }

  async function largestFile(): Promise<number> {
    if (maxFile !== null) return maxFile;
    try {
      const usage = await backend.driveUsage();
      maxFile = typeof usage?.maxFile === 'number' && usage.maxFile > 0 ? usage.maxFile : DEFAULT_MAX_FILE;
      return maxFile;
    } catch {
      return DEFAULT_MAX_FILE;
    }
  }

  async function knownMedia(projectId: string): Promise<Set<string>> {
    let known = uploaded.get(projectId);
    if (known) return known;
    known = new Set();
    try {
      for (const f of (await backend.driveList(mediaFolder(projectId))).files) known.add(f.path);
    } catch {
      // An unlistable folder counts as empty: uploading again costs time, not data.
    }
    uploaded.set(projectId, known);
    return known;
  }

  async function uploadMedia(project: Project): Promise<void> {
    listen();
    const known = await knownMedia(project.id);
    const { project: open, missing } = deps.current();
    const gone = new Set(open?.id === project.id ? missing : []);
    for (const asset of project.assets) {
      const id = `up:${asset.id}`;
      const entry = { label: asset.name, done: 0, total: asset.size };
      let path: string;
      try {
        path = mediaPath(project.id, asset);
      } catch {
        put(id, { ...entry, state: 'failed' });
        continue;
      }
      const localKey = `${project.id}/${asset.id}`;
      if (gone.has(asset.id) || known.has(path) || keptLocal.has(localKey)) continue;
      if (store.get().list.some((e) => e.id === id && (e.state === 'running' || e.state === 'local'))) continue;
      if (asset.size > (await largestFile())) {
        keptLocal.add(localKey);
        put(id, { ...entry, state: 'local' });
        continue;
      }
      put(id, { ...entry, state: 'running' });
      try {
        await backend.driveUpload(id, path, asset.path, null);
        known.add(path);
        put(id, { ...entry, done: asset.size, state: 'done' });
      } catch (e) {
        const code = errorCode(e);
        if (code === 'too_big') {
          keptLocal.add(localKey);
          put(id, { ...entry, state: 'local' });
          continue;
        }
        put(id, { ...entry, state: 'failed' });
        if (code === 'drive_full' || code === 'signed_out') {
          report(e);
          return;
        }
      }
    }
  }

  /** Writes the project's text; a refusal reaches the caller. */
  async function push(project: Project, force: boolean): Promise<void> {
    const etag = etags.get(project.id) ?? project.cloud?.etag ?? null;
    const text = writeProject(etag && project.cloud ? { ...project, cloud: { ...project.cloud, etag } } : project);
    const reply = await backend.drivePutText(projectPath(project.id), text, force ? null : etag);
    etags.set(project.id, reply.etag);
  }

  async function sync(project: Project): Promise<void> {
    if (!project.cloud?.enabled || !deps.signedIn()) return;
    try {
      await push(project, false);
    } catch (e) {
      if (errorCode(e) !== 'conflict') {
        report(e);
        return;
      }
      try {
        const drive = await backend.driveGetText(projectPath(project.id));
        store.set((s) => ({ ...s, conflict: { projectId: project.id, drive: drive.text, etag: drive.etag } }));
      } catch (again) {
        report(again);
      }
      return;
    }
    await uploadMedia(project);
  }

  /** Forced: this computer's version goes over the drive's, without a version check. */
  async function forceSync(projectId: string): Promise<void> {
    const project = deps.current().project;
    if (!project || project.id !== projectId || !deps.signedIn()) return;
    await serial(() => push(project, true));
    void serial(() => uploadMedia(project)).catch(() => undefined);
  }

  /**
   * Opens a drive project text as a project of this computer: saved at a new path for its name,
   * its missing media fetched from the drive, then opened in the editor. Failures reach the caller.
   */
  async function openCopy(text: string): Promise<boolean> {
    const project = readProject(text);
    if (project instanceof ProjectError) throw refusal(project.message);
    const path = await backend.newProjectPath(project.name);
    await backend.saveProject(path, writeProject(project));
    const opened = await backend.openProject(path);
    const fetched = new Map<string, string>();
    for (const assetId of opened.missing) {
      const asset = project.assets.find((a) => a.id === assetId);
      if (!asset) continue;
      listen();
      const id = `down:${asset.id}`;
      const entry = { label: asset.name, done: 0, total: asset.size };
      put(id, { ...entry, state: 'running' });
      try {
        fetched.set(asset.id, await backend.driveDownloadMedia(id, project.id, mediaPath(project.id, asset)));
        put(id, { ...entry, done: asset.size, state: 'done' });
      } catch {
        put(id, { ...entry, state: 'failed' });
      }
    }
    if (fetched.size > 0) {
      const assets = project.assets.map((a) => (fetched.has(a.id) ? { ...a, path: fetched.get(a.id)! } : a));
      await backend.saveProject(path, writeProject({ ...project, assets }));
    }
    return deps.open(path);
  }

  /** Saves the drive's text beside this project as a separate local project that does not sync. */
  async function saveBeside(text: string): Promise<void> {
    const copy = readProject(text);
    if (copy instanceof ProjectError) throw refusal(copy.message);
    const { cloud: _off, ...local } = copy;
    // A fresh id keeps the two apart everywhere ids matter: the recent list, thumbnails, the drive.
    const named: Project = { ...local, id: newId('project'), name: `${copy.name}${DRIVE_COPY_SUFFIX}` };
    const path = await backend.newProjectPath(named.name);
    await backend.saveProject(path, writeProject(named));
  }

  const drive = {
    store,
    get: store.get,

    /** The etag this computer last wrote or read for a project. */
    etagOf: (projectId: string): string | undefined => etags.get(projectId),
    noteEtag(projectId: string, etag: string): void {
      etags.set(projectId, etag);
    },

    /**
     * Forgets everything learnt about the drive of the user who just signed out, so that the next
     * user starts clean: no versions, no known media, no activity and no conflict of someone else's.
     */
    reset(): void {
      if (scheduled !== null) timers.clearTimeout(scheduled);
      scheduled = null;
      etags.clear();
      uploaded.clear();
      keptLocal.clear();
      maxFile = null;
      store.set((s) => ({ ...s, list: [], conflict: null }));
    },

    /** Called after each save: a sync of that project follows in a few seconds, replacing one still waiting. */
    saved(project: Project): void {
      if (!project.cloud?.enabled || !deps.signedIn()) return;
      if (scheduled !== null) timers.clearTimeout(scheduled);
      scheduled = timers.setTimeout(() => {
        scheduled = null;
        void serial(() => sync(project)).catch(() => undefined);
      }, SYNC_DELAY_MS);
    },

    /** Syncs the open project now; forced, it writes over whatever the drive holds. */
    async syncNow(force = false): Promise<void> {
      const project = deps.current().project;
      if (!project?.cloud?.enabled) return;
      if (!force) return serial(() => sync(project));
      try {
        await forceSync(project.id);
      } catch (e) {
        report(e);
      }
    },

    /** The projects kept in the drive, newest first. A failed listing reaches the caller. */
    async listProjects(): Promise<DriveProject[]> {
      const listing = await backend.driveList(PROJECTS_PREFIX);
      const found = listing.files.flatMap((f) => {
        const id = projectIdOf(f.path);
        return id ? [{ id, path: f.path, modified: typeof f.modified === 'string' ? f.modified : '' }] : [];
      });
      const named = await Promise.all(
        found.map(async (f) => ({
          id: f.id,
          name: await backend.driveGetText(f.path).then((t) => nameIn(t.text), () => 'Untitled'),
          modified: f.modified,
        })),
      );
      return named.sort((a, b) => (a.modified < b.modified ? 1 : a.modified > b.modified ? -1 : 0));
    },

    /** Opens a drive project: from its local file when this computer has it, else from the drive. */
    async openProject(projectId: string): Promise<boolean> {
      if (store.get().opening !== null || deps.busy()) return false;
      store.set((s) => ({ ...s, opening: projectId }));
      try {
        const recent = await backend.recentProjects().catch(() => [] as RecentProject[]);
        const local = recent.find((r) => r.id === projectId);
        if (local) return await deps.open(local.path);
        const { text, etag } = await backend.driveGetText(projectPath(projectId));
        etags.set(projectId, etag);
        return await openCopy(text);
      } catch (e) {
        if (errorCode(e) === 'signed_out') deps.sessionEnded(errorMessage(e));
        else deps.notify(errorMessage(e), 'error');
        return false;
      } finally {
        store.set((s) => ({ ...s, opening: null }));
      }
    },

    /** Settles the recorded conflict; a failure reaches the caller and keeps the conflict for another try. */
    async resolve(choice: Resolution): Promise<void> {
      const conflict = store.get().conflict;
      if (!conflict) return;
      switch (choice) {
        case 'mine':
          await forceSync(conflict.projectId);
          break;
        case 'drive':
          etags.set(conflict.projectId, conflict.etag);
          await openCopy(conflict.drive);
          break;
        case 'both':
          etags.set(conflict.projectId, conflict.etag);
          await saveBeside(conflict.drive);
          deps.notify(BOTH_SAVED, 'info');
          await forceSync(conflict.projectId);
          break;
        default: {
          const never: never = choice;
          return never;
        }
      }
      store.set((s) => (s.conflict === conflict ? { ...s, conflict: null } : s));
    },
  };
  return drive;
}

export type Drive = ReturnType<typeof createDrive>;

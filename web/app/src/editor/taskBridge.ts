// The editor's task bridge: it turns the optimised copies being made (the editor store's progress
// map) and the cloud drive's transfers into entries of the background-task list, so that work the
// bin, the viewer and the drive report in their own places also shows among the tasks.
import type { DriveEntry, DriveState } from '../drive/store';
import type { TaskList } from '../fonts/tasks';
import type { EditorState } from '../store/editor';

export const COPY_FAILED = 'The optimised copy could not be made.';
export const KEPT_LOCALLY = 'Too big for Drive, kept on this computer';

interface Source<T> {
  get(): T;
  subscribe(listener: () => void): () => void;
}

export interface TaskBridgeDeps {
  readonly editor: Source<Pick<EditorState, 'proxying' | 'project'>>;
  readonly drive: Source<Pick<DriveState, 'list'>>;
  readonly tasks: Pick<TaskList, 'get' | 'start' | 'update' | 'finish'>;
  /**
   * Whether a copy was made for the asset that the project does not record: the viewer keeps the
   * copies it makes on its own for this session only, and those succeed without a proxy path.
   */
  readonly sessionCopy?: (assetId: string) => boolean;
}

const proxyTask = (assetId: string) => `proxy:${assetId}`;
const cloudTask = (transferId: string) => `cloud:${transferId}`;

function transferFraction(entry: DriveEntry): number | null {
  return entry.total > 0 ? entry.done / entry.total : null;
}

/** Starts following both sources; the answer stops it. */
export function installTaskBridge(deps: TaskBridgeDeps): () => void {
  const { editor, drive, tasks } = deps;
  let proxying: Readonly<Record<string, number>> = {};
  let transfers: readonly DriveEntry[] | null = null;

  const followCopies = () => {
    const state = editor.get();
    const next = state.proxying;
    if (next === proxying) return;
    const before = proxying;
    proxying = next;
    const assets = state.project?.assets ?? [];
    for (const [assetId, fraction] of Object.entries(next)) {
      const was = before[assetId];
      if (was === undefined) {
        const name = assets.find((a) => a.id === assetId)?.name ?? 'media';
        tasks.start({ id: proxyTask(assetId), kind: 'proxy', label: `Optimising ${name}`, fraction });
      } else if (was !== fraction) {
        tasks.update(proxyTask(assetId), { fraction });
      }
    }
    for (const assetId of Object.keys(before)) {
      if (assetId in next) continue;
      const asset = assets.find((a) => a.id === assetId);
      const made = (asset?.proxyPath ?? '') !== '' || deps.sessionCopy?.(assetId) === true;
      if (made) tasks.finish(proxyTask(assetId), 'done');
      else tasks.finish(proxyTask(assetId), 'failed', { error: COPY_FAILED });
    }
  };

  const followTransfers = () => {
    const list = drive.get().list;
    if (list === transfers) return;
    transfers = list;
    for (const entry of list) {
      const id = cloudTask(entry.id);
      const task = tasks.get().find((t) => t.id === id);
      if (entry.state === 'running') {
        const fraction = transferFraction(entry);
        // An ended task stays as it ended, even while the drive still lists the transfer.
        if (task === undefined) tasks.start({ id, kind: 'upload', label: entry.label, fraction });
        else if (task.state === 'running' && task.fraction !== fraction) tasks.update(id, { fraction });
        continue;
      }
      if (task === undefined || task.state !== 'running') continue;
      switch (entry.state) {
        case 'done':
          tasks.finish(id, 'done');
          break;
        case 'failed':
          tasks.finish(id, 'failed');
          break;
        case 'local':
          tasks.finish(id, 'done', { detail: KEPT_LOCALLY });
          break;
        default: {
          const never: never = entry.state;
          return never;
        }
      }
    }
  };

  followCopies();
  followTransfers();
  const stopEditor = editor.subscribe(followCopies);
  const stopDrive = drive.subscribe(followTransfers);
  return () => {
    stopEditor();
    stopDrive();
  };
}

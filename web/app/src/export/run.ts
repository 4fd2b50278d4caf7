// One export run as the dialog starts it: the save dialog, the task entry, the progress events,
// the driver, the credits file and what follows a finished file. The run reports its state to the
// dialog through a callback and carries on when the dialog closes.
import { type Project, exporting } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import { errorCode, errorMessage } from '../backend/errors';
import { createStore, type Store } from '../kit/store';
import type { Preferences } from '../store/prefs';
import { type DriverDeps, runExport } from './driver';
import { absoluteFolder, type ShareTarget } from './rules';

export type RunState =
  | { readonly kind: 'idle' }
  | { readonly kind: 'text'; readonly fraction: number }
  | { readonly kind: 'encode'; readonly fraction: number; readonly eta: number | null; readonly speed: number }
  | { readonly kind: 'done'; readonly output: string; readonly credits?: string }
  | { readonly kind: 'failed'; readonly message: string };

export const IDLE: RunState = { kind: 'idle' };

/** The run the dialog shows, kept outside the dialog so that it can close and open again while
 *  an export goes on, and never start a second one beside it. */
export interface ActiveRun {
  readonly jobId: string;
  readonly title: string;
  readonly share?: ShareTarget | undefined;
  readonly state: RunState;
}

export function createRunStore(): Store<ActiveRun | null> {
  return createStore<ActiveRun | null>(null);
}

export const isRunning = (state: RunState): boolean => state.kind === 'text' || state.kind === 'encode';

/** The overall percentage of a running export, 0 when nothing runs. */
export function runPercent(state: RunState): number {
  switch (state.kind) {
    case 'text':
    case 'encode':
      return exporting.overallPercent(state.kind, clamp01(state.fraction));
    case 'done':
      return 100;
    case 'idle':
    case 'failed':
      return 0;
    default: {
      const never: never = state;
      return never;
    }
  }
}

/** The line under the ring while an export runs. */
export function runLine(state: RunState): string {
  if (state.kind === 'text') return 'Drawing text';
  if (state.kind === 'encode') {
    const left = exporting.timeLeftText(state.eta);
    return state.speed > 0 ? `${left} · ${state.speed.toFixed(1)}x` : left;
  }
  return '';
}

const clamp01 = (n: number): number => (Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0);

export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The back-end job name of an export, which `cancel_job` takes. */
export const exportJobName = (jobId: string): string => `export:${jobId}`;

/** One entry of the background-task list for an export. */
export interface ExportTask {
  progress(fraction: number, text: string): void;
  done(output: string): void;
  cancelled(): void;
  fail(message: string): void;
}

export type RunBackend = DriverDeps['backend'] &
  Pick<Backend, 'pickExportPath' | 'cancelJob' | 'writeExportCredits' | 'revealPath' | 'openUrl' | 'onExportProgress'>;

export interface RunDeps extends Omit<DriverDeps, 'backend'> {
  readonly backend: RunBackend;
  readonly prefs: () => Preferences;
  readonly toast: (text: string, options?: { readonly tone?: 'info' | 'success' | 'error'; readonly action?: { readonly label: string; readonly run: () => void } }) => void;
  /** Adds the run to the background-task list; the cancel action stops it. */
  readonly startTask?: (label: string, cancel: () => void) => ExportTask;
  readonly mac?: boolean;
  /** Opens the publish sheet with the written file. */
  readonly publish?: (file: string, platforms: readonly string[]) => void;
}

export interface RunRequest {
  readonly project: Project;
  readonly settings: exporting.ExportSettings;
  readonly jobId: string;
  readonly share?: ShareTarget | undefined;
  readonly publishTo?: readonly string[] | undefined;
  /** Whether the dialog is still open, asked when the run ends. */
  readonly dialogOpen: () => boolean;
  readonly onState: (state: RunState) => void;
}

/** The runs under way, those of them asked to stop, and those whose stop the back end took. */
const underWay = new Set<string>();
const stopping = new Set<string>();
const stopTaken = new Set<string>();
const CANCELLED = { code: 'cancelled', message: 'Cancelled.' } as const;

/**
 * Stops an export. The back end knows the job only once it is asked to encode, so a run still
 * drawing its pictures is also marked here and stops at its next step. A cancel the back end
 * did not take (the encode request was on its way) is sent again when the back end says it knows
 * the job, with its first progress event; so a cancel is never lost, whatever the moment.
 */
export function cancelExport(backend: Pick<Backend, 'cancelJob'>, jobId: string): Promise<boolean> {
  if (underWay.has(jobId)) stopping.add(jobId);
  return backend.cancelJob(exportJobName(jobId)).then((taken) => {
    if (taken && underWay.has(jobId)) stopTaken.add(jobId);
    return taken;
  });
}

/** What became of a run: no file chosen, a file written, cancelled or failed. */
export type RunOutcome = 'no-path' | 'done' | 'cancelled' | 'failed';

export async function startExportRun(deps: RunDeps, request: RunRequest): Promise<RunOutcome> {
  const { backend } = deps;
  const { project, settings, jobId, onState } = request;
  const prefs = deps.prefs();
  const output = await backend.pickExportPath(project.name, settings.container, absoluteFolder(prefs.exportFolder));
  if (output === null) return 'no-path';
  underWay.add(jobId);
  try {
    return await runTo(deps, request, output);
  } finally {
    underWay.delete(jobId);
    stopping.delete(jobId);
    stopTaken.delete(jobId);
  }
}

async function runTo(deps: RunDeps, request: RunRequest, output: string): Promise<RunOutcome> {
  const { backend } = deps;
  const { project, settings, jobId, onState } = request;
  const prefs = deps.prefs();
  const name = fileName(output);
  onState({ kind: 'text', fraction: 0 });
  const task = deps.startTask?.(`Exporting ${name}`, () => void cancelExport(backend, jobId).catch(() => undefined));
  const credited = exporting.creditedAssets(project);
  // Progress events may arrive after the run has ended; they must not turn a finished run back.
  let live = true;
  const unlisten = await backend.onExportProgress((p) => {
    if (!live || p.jobId !== jobId) return;
    if (stopping.has(jobId) && !stopTaken.has(jobId)) void cancelExport(backend, jobId).catch(() => undefined);
    onState({ kind: 'encode', fraction: clamp01(p.fraction), eta: p.eta, speed: p.speed });
    task?.progress(0.08 + clamp01(p.fraction) * 0.92, exporting.timeLeftText(p.eta));
  });
  try {
    const written = await runExport(
      project,
      settings,
      output,
      jobId,
      (stage, fraction) => {
        if (stopping.has(jobId)) throw CANCELLED;
        if (!live) return;
        if (stage === 'text') {
          onState({ kind: 'text', fraction });
          task?.progress(fraction * 0.08, 'Drawing text');
        } else onState({ kind: 'encode', fraction, eta: null, speed: 0 });
      },
      { creditsCard: credited.length > 0 && prefs.creditsCard },
      deps,
    );
    live = false;
    let credits: string | undefined;
    if (credited.length > 0 && prefs.exportCredits) {
      credits = await backend.writeExportCredits(written, `${exporting.creditsText(project)}\n`).then(
        (path) => path,
        () => undefined,
      );
    }
    task?.done(written);
    const reveal = () => void backend.revealPath(written).catch(() => undefined);
    if (!request.dialogOpen()) deps.toast(`Exported ${fileName(written)}.`, { tone: 'success', action: { label: deps.mac ? 'Show in Finder' : 'Show', run: reveal } });
    onState({ kind: 'done', output: written, ...(credits !== undefined ? { credits } : {}) });
    if (request.publishTo?.length && deps.publish) deps.publish(written, request.publishTo);
    else if (request.share) {
      reveal();
      void backend.openUrl(request.share.upload).catch(() => undefined);
    } else if (prefs.revealAfterExport) reveal();
    return 'done';
  } catch (error) {
    live = false;
    if (errorCode(error) === 'cancelled') {
      task?.cancelled();
      onState(IDLE);
      return 'cancelled';
    }
    const message = errorMessage(error);
    task?.fail(message);
    if (!request.dialogOpen()) deps.toast(`Export stopped: ${message}`, { tone: 'error' });
    onState({ kind: 'failed', message });
    return 'failed';
  } finally {
    unlisten();
  }
}

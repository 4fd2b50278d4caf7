import { describe, expect, it } from 'vitest';
import { DEFAULT_CLIP_TEXT, createClip } from '@mirvane/engine';
import { DEFAULT_PREFS, type Preferences } from '../store/prefs';
import type { Call } from '../backend/testing';
import { IDLE, type RunState, type ExportTask, runLine, runPercent, startExportRun, cancelExport } from './run';
import { SHARE_TARGETS } from './rules';
import { blankPainter, credit, exportBackend, settingsOf, videoProject } from './testing';

const JOB = '1700000000000';

/** A run over the fake back end, with the dialog open or closed and the user's preferences. */
function harness(options: { answer?: (call: Call) => unknown; prefs?: Partial<Preferences>; open?: boolean } = {}) {
  const fake = exportBackend(options.answer);
  const states: RunState[] = [];
  const toasts: { text: string; action?: string | undefined }[] = [];
  const task: string[] = [];
  let cancel: (() => void) | undefined;
  const deps = {
    backend: fake.backend,
    painter: blankPainter,
    prefs: () => ({ ...DEFAULT_PREFS, ...options.prefs }),
    toast: (text: string, o?: { action?: { label: string } }) => void toasts.push({ text, action: o?.action?.label }),
    startTask: (label: string, c: () => void): ExportTask => {
      cancel = c;
      task.push(`start ${label}`);
      return {
        progress: (f, text) => void task.push(`${f.toFixed(3)} ${text}`),
        done: (out) => void task.push(`done ${out}`),
        cancelled: () => void task.push('cancelled'),
        fail: (m) => void task.push(`failed ${m}`),
      };
    },
  };
  const run = (project = videoProject(), extra: Partial<Parameters<typeof startExportRun>[1]> = {}) =>
    startExportRun(deps, { project, settings: settingsOf(project), jobId: JOB, dialogOpen: () => options.open ?? true, onState: (s) => void states.push(s), ...extra });
  return { ...fake, states, toasts, task, run, cancel: () => cancel!() };
}

const commands = (calls: readonly Call[]) => calls.map((c) => c.command);

describe('an export run', () => {
  it('asks where to save with the project name, the file type and an absolute export folder only', async () => {
    for (const [folder, directory] of [['/home/u/Exports', '/home/u/Exports'], ['C:\\Users\\u', 'C:\\Users\\u'], ['Exports', null], ['', null]] as const) {
      const h = harness({ prefs: { exportFolder: folder }, answer: (c) => (c.command === 'pick_export_path' ? Promise.resolve(null) : undefined) });
      expect(await h.run()).toBe('no-path');
      expect(h.calls).toEqual([{ command: 'pick_export_path', args: { defaultName: 'Holiday', extension: 'mp4', directory } }]);
      expect(h.states).toEqual([]);
    }
  });

  it('follows its own progress events to the percentage and the time left', async () => {
    let finish!: (path: string) => void;
    const h = harness({ answer: (c) => (c.command === 'start_export' ? new Promise((r) => (finish = r)) : undefined), prefs: { revealAfterExport: false } });
    const done = h.run();
    await until(() => h.calls.some((c) => c.command === 'start_export'));
    h.emit('export-progress', { jobId: 'other', fraction: 0.9, outTime: 1, speed: 9, eta: 1 });
    h.emit('export-progress', { jobId: JOB, fraction: 0.5, outTime: 1, speed: 2.25, eta: 42 });
    const last = h.states.at(-1)!;
    expect(last).toEqual({ kind: 'encode', fraction: 0.5, eta: 42, speed: 2.25 });
    expect(runPercent(last)).toBe(54);
    expect(runLine(last)).toBe('About 40 seconds left · 2.3x');
    expect(h.task.at(-1)).toBe('0.540 About 40 seconds left');
    finish('/home/u/Videos/Holiday.mp4');
    expect(await done).toBe('done');
    h.emit('export-progress', { jobId: JOB, fraction: 1, outTime: 2, speed: 2, eta: 0 });
    expect(h.states.at(-1)).toEqual({ kind: 'done', output: '/home/u/Videos/Holiday.mp4' });
    expect(h.task).toContain('done /home/u/Videos/Holiday.mp4');
    expect(h.unlistenCount()).toBe(1);
  });

  it.each([
    [{ kind: 'text', fraction: 0.5 }, 4, 'Drawing text'],
    [{ kind: 'encode', fraction: 0, eta: null, speed: 0 }, 8, 'Working out the time left'],
    [{ kind: 'encode', fraction: 1, eta: 3, speed: 1 }, 100, 'Almost done · 1.0x'],
    [{ kind: 'encode', fraction: 0.25, eta: 600, speed: 0.5 }, 31, 'About 10 minutes left · 0.5x'],
    [IDLE, 0, ''],
  ] as const)('shows %o as %d %% and "%s"', (state, percent, line) => {
    expect(runPercent(state as RunState)).toBe(percent);
    expect(runLine(state as RunState)).toBe(line);
  });

  it('cancels through the job registry and returns to the settings', async () => {
    let reject!: (e: unknown) => void;
    const h = harness({
      answer: (c) => {
        if (c.command === 'start_export') return new Promise((_, r) => (reject = r));
        if (c.command === 'cancel_job') {
          reject({ code: 'cancelled', message: 'Cancelled.' });
          return true;
        }
        return undefined;
      },
      open: false,
    });
    const done = h.run();
    await until(() => h.calls.some((c) => c.command === 'start_export'));
    h.cancel();
    expect(await done).toBe('cancelled');
    expect(h.calls.find((c) => c.command === 'cancel_job')!.args).toEqual({ id: `export:${JOB}` });
    expect(h.states.at(-1)).toEqual(IDLE);
    expect(h.task.at(-1)).toBe('cancelled');
    expect(h.toasts).toEqual([]);
    await cancelExport(h.backend, '42');
    expect(h.calls.at(-1)!.args).toEqual({ id: 'export:42' });
  });

  it('stops at its next picture when cancelled while drawing, before the back end knows the job', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const h = harness({
      answer: (c) => {
        if (c.command === 'write_overlay_png') return held.then(() => null);
        if (c.command === 'cancel_job') return false;
        return undefined;
      },
    });
    const title = createClip({ id: 't1', start: 0, duration: 1, text: { ...DEFAULT_CLIP_TEXT, text: 'Hi' } });
    const done = h.run(videoProject(2, { above: [title] }));
    await until(() => h.calls.some((c) => c.command === 'write_overlay_png'));
    h.cancel();
    release();
    expect(await done).toBe('cancelled');
    expect(commands(h.calls)).not.toContain('start_export');
    expect(h.states.at(-1)).toEqual(IDLE);
    expect(h.task.at(-1)).toBe('cancelled');
  });

  // The back end here behaves as the real one: it takes a cancel only for a job it knows, knows the
  // job once the encode request has reached it, says so with a first progress event, and finishes
  // the export unless a cancel was taken.
  it.each([
    ['while the encoders are listed, after the last picture', 'detect_encoders'],
    ['after the encode request was sent, before the back end knows the job', 'start_export'],
    ['while the back end checks the job', 'known'],
  ] as const)('a cancel pressed %s stops the export', async (_moment, at) => {
    let known = false;
    let cancelled = false;
    let hold!: () => void;
    let finish!: () => void;
    const held = new Promise<void>((r) => (hold = r));
    const h = harness({
      answer: (c) => {
        if (c.command === 'detect_encoders' && at === 'detect_encoders') return held.then(() => ['libx264']);
        if (c.command === 'cancel_job') {
          if (!known) return false;
          cancelled = true;
          finish();
          return true;
        }
        if (c.command === 'start_export')
          return new Promise((resolve, reject) => (finish = () => (cancelled ? reject({ code: 'cancelled', message: 'Cancelled.' }) : resolve('/v/Holiday.mp4'))));
        return undefined;
      },
      prefs: { revealAfterExport: false },
    });
    const done = h.run();
    const knowJob = () => {
      known = true;
      h.emit('export-progress', { jobId: JOB, fraction: 0, outTime: 0, speed: 0, eta: null });
    };
    if (at === 'detect_encoders') {
      await until(() => h.calls.some((c) => c.command === 'detect_encoders'));
      h.cancel();
      hold();
    } else {
      await until(() => h.calls.some((c) => c.command === 'start_export'));
      if (at === 'known') knowJob();
      h.cancel();
      await until(() => h.calls.some((c) => c.command === 'cancel_job'));
      if (at === 'start_export') knowJob();
      // Whatever the back end took by now, the export then comes to its end.
      await until(() => h.calls.filter((c) => c.command === 'cancel_job').length >= 1);
      for (let i = 0; i < 10; i++) await Promise.resolve();
      finish();
    }
    expect(await done).toBe('cancelled');
    expect(h.states.at(-1)).toEqual(IDLE);
    expect(h.task.at(-1)).toBe('cancelled');
  });

  it('shows a refusal as "Export stopped" when the dialog is closed, and the failed view either way', async () => {
    const refusals = [
      { command: 'start_export', error: { code: 'invalid', message: 'Mirvane refused this export (movie).' } },
      { command: 'export_temp_dir', error: { code: 'io', message: 'The disk is full.' } },
      { command: 'detect_encoders', error: 'ffmpeg is missing.' },
    ];
    for (const open of [true, false])
      for (const r of refusals) {
        const h = harness({ open, answer: (c) => (c.command === r.command ? Promise.reject(r.error) : undefined) });
        expect(await h.run()).toBe('failed');
        const message = typeof r.error === 'string' ? r.error : r.error.message;
        expect(h.states.at(-1)).toEqual({ kind: 'failed', message });
        expect(h.task.at(-1)).toBe(`failed ${message}`);
        expect(h.toasts).toEqual(open ? [] : [{ text: `Export stopped: ${message}` }]);
        expect(commands(h.calls)).not.toContain('reveal_path');
      }
  });

  it('writes the credits beside the file and then reveals it or opens the upload page', async () => {
    const credited = videoProject(2, { asset: { credit: credit('1', false) } });
    const h = harness({ open: false, prefs: { exportCredits: true, revealAfterExport: true } });
    expect(await h.run(credited)).toBe('done');
    const written = h.calls.find((c) => c.command === 'write_export_credits')!;
    expect(written.args).toEqual({ output: '/home/u/Videos/Holiday.mp4', text: 'Clip 1 by A CC0.\n' });
    expect(h.states.at(-1)).toEqual({ kind: 'done', output: '/home/u/Videos/Holiday.mp4', credits: '/home/u/Videos/Holiday credits.txt' });
    expect(h.toasts).toEqual([{ text: 'Exported Holiday.mp4.', action: 'Show' }]);
    expect(commands(h.calls).slice(-2)).toEqual(['write_export_credits', 'reveal_path']);

    const failing = harness({ answer: (c) => (c.command === 'write_export_credits' ? Promise.reject({ code: 'io', message: 'no' }) : undefined) });
    expect(await failing.run(credited)).toBe('done');
    expect(failing.states.at(-1)).toEqual({ kind: 'done', output: '/home/u/Videos/Holiday.mp4' });

    const quiet = harness({ prefs: { exportCredits: false, revealAfterExport: false } });
    await quiet.run(credited);
    expect(commands(quiet.calls)).not.toContain('write_export_credits');
    expect(commands(quiet.calls)).not.toContain('reveal_path');

    const shared = harness({ prefs: { revealAfterExport: false } });
    await shared.run(videoProject(), { share: SHARE_TARGETS[0] });
    expect(commands(shared.calls).slice(-2)).toEqual(['reveal_path', 'plugin:opener|open_url']);
  });
});

/** Waits, a microtask turn at a time, for the run to reach a point. */
async function until(ready: () => boolean): Promise<void> {
  for (let i = 0; i < 1000 && !ready(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(ready()).toBe(true);
}

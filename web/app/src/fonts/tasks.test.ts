import { describe, expect, it, vi } from 'vitest';
import { TASK_LIMIT, type Task, createTaskList, editorTasks, exportTask, summarise } from './tasks';

function list() {
  let t = 1_000;
  return createTaskList(() => t++);
}

const task = (state: Task['state'], fraction: number | null, label = 'x'): Task => ({ id: label, kind: 'k', label, fraction, state, started: 0 });

describe('the task list', () => {
  it('names tasks by time and counter and keeps the newest first', () => {
    const tasks = list();
    const a = tasks.start({ kind: 'beats', label: 'Finding beats' });
    const b = tasks.start({ kind: 'download', label: 'Downloading', fraction: 0.2 });
    expect(a).toMatch(/^task-[0-9a-z]+-1$/);
    expect(b).toMatch(/^task-[0-9a-z]+-2$/);
    expect(tasks.get().map((t) => t.id)).toEqual([b, a]);
    expect(tasks.get()[0]).toMatchObject({ state: 'running', fraction: 0.2, started: 1_001 });
  });

  it('replaces a task that starts again under the same id', () => {
    const tasks = list();
    tasks.start({ id: 'd1', kind: 'download', label: 'First' });
    tasks.start({ id: 'other', kind: 'download', label: 'Other' });
    tasks.start({ id: 'd1', kind: 'download', label: 'Again' });
    expect(tasks.get().map((t) => t.label)).toEqual(['Again', 'Other']);
  });

  it(`keeps the ${TASK_LIMIT} most recent tasks`, () => {
    const tasks = list();
    for (let i = 0; i < TASK_LIMIT + 1; i++) tasks.start({ id: `t${i}`, kind: 'k', label: `${i}` });
    expect(tasks.get()).toHaveLength(TASK_LIMIT);
    expect(tasks.get().some((t) => t.id === 't0')).toBe(false);
    expect(tasks.get()[0]?.id).toBe(`t${TASK_LIMIT}`);
  });

  it('changes only running tasks, and finishing sets the end, drops the cancel and merges extras', () => {
    const tasks = list();
    const cancel = vi.fn();
    const id = tasks.start({ kind: 'k', label: 'Work', fraction: 0, cancel });
    tasks.update(id, { fraction: 0.5, detail: 'half' });
    expect(tasks.get()[0]).toMatchObject({ fraction: 0.5, detail: 'half' });
    tasks.finish(id, 'done', { detail: 'saved' });
    const done = tasks.get()[0]!;
    expect(done).toMatchObject({ state: 'done', fraction: 1, detail: 'saved', ended: 1_001 });
    expect('cancel' in done).toBe(false);
    tasks.update(id, { fraction: 0.1 });
    tasks.finish(id, 'failed', { error: 'late' });
    expect(tasks.get()[0]).toBe(done);
  });

  it('cancelling calls the operation and ends cancelled, even when the operation fails', async () => {
    const tasks = list();
    const thrower = vi.fn(() => {
      throw new Error('gone');
    });
    const rejecter = vi.fn(() => Promise.reject(new Error('gone')));
    const a = tasks.start({ kind: 'k', label: 'A', cancel: thrower });
    const b = tasks.start({ kind: 'k', label: 'B', cancel: rejecter });
    tasks.cancel(a);
    tasks.cancel(b);
    tasks.cancel(b);
    expect(thrower).toHaveBeenCalledTimes(1);
    expect(rejecter).toHaveBeenCalledTimes(1);
    expect(tasks.get().map((t) => t.state)).toEqual(['cancelled', 'cancelled']);
    await Promise.resolve();
  });

  it('clearing finished tasks keeps the running ones, and listeners hear every change', () => {
    const tasks = list();
    const heard = vi.fn();
    const stop = tasks.subscribe(heard);
    const a = tasks.start({ kind: 'k', label: 'A' });
    tasks.start({ kind: 'k', label: 'B' });
    tasks.finish(a, 'failed', { error: 'no' });
    tasks.clearFinished();
    expect(tasks.get().map((t) => t.label)).toEqual(['B']);
    expect(heard).toHaveBeenCalledTimes(4);
    stop();
    tasks.start({ kind: 'k', label: 'C' });
    expect(heard).toHaveBeenCalledTimes(4);
  });

  it('keeps fractions within 0 and 1, and takes what is not a number as unknown', () => {
    const tasks = list();
    const id = tasks.start({ kind: 'k', label: 'A', fraction: 3 });
    expect(tasks.get()[0]?.fraction).toBe(1);
    tasks.update(id, { fraction: Number.NaN });
    expect(tasks.get()[0]?.fraction).toBeNull();
  });
});

describe('the summary', () => {
  it.each([
    ['nothing at all', [], { running: 0, failed: 0, fraction: null, label: 'All done' }],
    ['only finished work', [task('done', 1), task('cancelled', null)], { running: 0, failed: 0, fraction: null, label: 'All done' }],
    ['failures and nothing running', [task('failed', null), task('failed', 0.4), task('done', 1)], { running: 0, failed: 2, fraction: null, label: '2 failed' }],
    // Newest first: a later good run of the same kind of work answers the failures before it.
    ['failures then a good run of the same kind', [task('done', 1), task('failed', null), task('failed', 0.4)], { running: 0, failed: 0, fraction: null, label: 'All done' }],
    ['failures then a good run of another kind', [{ ...task('done', 1), kind: 'other' }, task('failed', null), task('failed', 0.4)], { running: 0, failed: 2, fraction: null, label: '2 failed' }],
    ['a failure after a good run', [task('failed', null), task('done', 1), task('failed', 0.4)], { running: 0, failed: 1, fraction: null, label: '1 failed' }],
    ['one running task', [task('running', 0.25, 'Downloading'), task('failed', null)], { running: 1, failed: 1, fraction: 0.25, label: 'Downloading' }],
    ['several running with fractions', [task('running', 0.2), task('running', 0.6), task('done', 1)], { running: 2, failed: 0, fraction: 0.4, label: '2 tasks' }],
    ['one running without a fraction', [task('running', 0.2), task('running', null), task('running', 1)], { running: 3, failed: 0, fraction: null, label: '3 tasks' }],
  ] as const)('with %s', (_, tasks, expected) => {
    expect(summarise(tasks)).toEqual(expected);
  });
});

describe('the views other work reports through', () => {
  it('an editor task ends done with its detail or failed with its message', () => {
    const tasks = list();
    const view = editorTasks(tasks);
    const a = view.start('import', 'Adding 2 files');
    const b = view.start('download', 'Getting a.mp4');
    a.done('2 added');
    b.fail('That link is gone.');
    b.done();
    expect(tasks.get().map(({ kind, state, detail, error }) => ({ kind, state, detail, error }))).toEqual([
      { kind: 'download', state: 'failed', detail: undefined, error: 'That link is gone.' },
      { kind: 'import', state: 'done', detail: '2 added', error: undefined },
    ]);
  });

  it('a finished export shows its file when opened', () => {
    const tasks = list();
    const reveal = vi.fn();
    exportTask(tasks, 'Exporting a.mp4', () => undefined, reveal).done('/v/a.mp4');
    const done = tasks.get()[0]!;
    expect([done.state, done.detail]).toEqual(['done', 'Click to show the file']);
    done.open?.();
    expect(reveal).toHaveBeenCalledWith('/v/a.mp4');
  });

  it('an export reports progress, and its own cancelled report after a cancel from the list changes nothing', () => {
    const tasks = list();
    const stop = vi.fn();
    const run = exportTask(tasks, 'Exporting a.mp4', stop);
    run.progress(0.5, '1 min left');
    expect(tasks.summary()).toEqual({ running: 1, failed: 0, fraction: 0.5, label: 'Exporting a.mp4' });
    tasks.cancel(tasks.get()[0]!.id);
    const cancelled = tasks.get()[0];
    run.cancelled();
    run.fail('late');
    expect(stop).toHaveBeenCalledTimes(1);
    expect(tasks.get()[0]).toBe(cancelled);
    expect(cancelled?.state).toBe('cancelled');
  });
});

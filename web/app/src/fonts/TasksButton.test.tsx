// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { createTaskList, type Task } from './tasks';
import { NO_TASKS_TEXT, TasksButton, buttonText, taskDetail, taskIcon } from './TasksButton';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const task = (fields: Partial<Task>): Task => ({ id: 't', kind: 'export', label: 'Exporting a.mp4', fraction: null, state: 'running', started: 0, ...fields });

describe('task rows', () => {
  it.each([
    ['a failed task with its error', task({ state: 'failed', error: 'Disk full.' }), 'Disk full.'],
    ['a failed task without one', task({ state: 'failed' }), 'Did not finish.'],
    ['a cancelled task', task({ state: 'cancelled', detail: 'x' }), 'Stopped'],
    ['a finished task with its detail', task({ state: 'done', detail: '/out/a.mp4' }), '/out/a.mp4'],
    ['a finished task without one', task({ state: 'done' }), 'Done'],
    ['a running task that cannot tell', task({}), 'Working'],
    ['a running task at 0.456 with a detail', task({ fraction: 0.456, detail: 'Frame 12' }), '46% · Frame 12'],
    ['a running task that cannot tell, with a detail', task({ detail: 'Finding the beat' }), 'Working · Finding the beat'],
  ])('%s reads "%s"', (_name, t, text) => {
    expect(taskDetail(t)).toBe(text);
  });

  it.each([
    ['done', 'export', 'check'],
    ['failed', 'export', 'warning'],
    ['running', 'proxy', 'film'],
    ['running', 'thumbnails', 'photos'],
    ['running', 'export', 'export'],
    ['cancelled', 'convert', 'duplicate'],
    ['running', 'upload', 'upload'],
    ['running', 'download', 'download'],
    ['running', 'analysis', 'waveform'],
    ['running', 'import', 'import'],
    ['running', 'font', 'clock'],
  ] as const)('a %s %s task shows the %s icon', (state, kind, icon) => {
    expect(taskIcon({ state, kind })).toBe(icon);
  });

  it.each([
    ['no tasks', [], 'No tasks'],
    ['all finished', [task({ state: 'done' })], 'All done'],
    ['one failed', [task({ state: 'failed' }), task({ id: 'u', state: 'done' })], '1 failed'],
    ['one running without a fraction', [task({})], 'Exporting a.mp4'],
    ['one running at a quarter', [task({ fraction: 0.25 })], 'Exporting a.mp4 · 25%'],
    ['two running with fractions', [task({ fraction: 0.2 }), task({ id: 'u', fraction: 0.6 })], '2 tasks · 40%'],
    ['two running, one unknown', [task({ fraction: 0.2 }), task({ id: 'u' })], '2 tasks'],
  ])('the button with %s reads "%s"', (_name, tasks, text) => {
    expect(buttonText(tasks)).toBe(text);
  });
});

describe('tasks button', () => {
  it('hides its compact form while the list is empty and says so in the full one', () => {
    const list = createTaskList(() => 1);
    dom.render(<TasksButton list={list} compact />);
    expect(dom.host.textContent).toBe('');
    dom.render(<TasksButton list={list} />);
    expect(dom.host.textContent).toBe('No tasks');
    click(dom.host.querySelector('.m-tasks-button')!);
    expect(document.body.textContent).toContain(NO_TASKS_TEXT);
  });

  it('follows running tasks, cancels one and clears the finished', () => {
    const list = createTaskList(() => 1);
    let cancelled = 0;
    dom.render(<TasksButton list={list} />);
    let a = '';
    act(() => {
      a = list.start({ kind: 'export', label: 'Exporting a.mp4', fraction: 0.5, cancel: () => void cancelled++ });
      list.start({ kind: 'analysis', label: 'Listening to song', detail: 'Finding the beat' });
    });
    expect(dom.host.querySelector('.m-tasks-button')!.textContent).toBe('2 tasks');
    expect(dom.host.querySelector('.m-ring--spin')).not.toBeNull();
    click(dom.host.querySelector('.m-tasks-button')!);
    const rows = () => [...document.querySelectorAll('[data-task]')];
    expect(rows().map((r) => r.querySelector('.m-task__detail')!.textContent)).toEqual(['Working · Finding the beat', '50%']);
    // Only the export can be stopped.
    expect(rows().map((r) => r.querySelector('button') !== null)).toEqual([false, true]);
    expect(document.body.textContent).not.toContain('Clear finished');
    click(rows()[1]!.querySelector('button')!);
    expect(cancelled).toBe(1);
    expect(list.get().find((t) => t.id === a)!.state).toBe('cancelled');
    expect(rows()[1]!.querySelector('.m-task__detail')!.textContent).toBe('Stopped');
    const clear = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Clear finished')!;
    click(clear);
    expect(rows()).toHaveLength(1);
    expect(dom.host.querySelector('.m-tasks-button')!.textContent).toBe('Listening to song');
  });

  it('makes the label of a task with an open action a button that runs it, and only then', () => {
    const list = createTaskList(() => 1);
    let opened = 0;
    dom.render(<TasksButton list={list} />);
    act(() => {
      list.start({ id: 'plain', kind: 'export', label: 'Exporting b.mp4' });
      list.start({ id: 'open', kind: 'export', label: 'Exporting a.mp4', open: () => void opened++ });
      list.finish('open', 'done', { detail: '/out/a.mp4' });
    });
    click(dom.host.querySelector('.m-tasks-button')!);
    const label = (id: string) => document.querySelector(`[data-task="${id}"] .m-task__label`)!;
    expect(label('plain').tagName).toBe('SPAN');
    expect(label('open').tagName).toBe('BUTTON');
    click(label('open'));
    expect(opened).toBe(1);
  });
});

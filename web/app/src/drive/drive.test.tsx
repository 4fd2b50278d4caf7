// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { createProject, readProject, writeProject, type Project } from '@mirvane/engine';
import { SignInGate } from '../account/Gate';
import { Root } from '../root/Root';
import { testApp, type Answers } from '../root/testing';
import { DriveActivityButton } from './ActivityButton';
import { BOTH_SAVED, SYNC_DELAY_MS, type DriveEntry } from './store';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label) ?? null;
const click = (el: Element | null) => act(() => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })));
const args = (c: { args: object }) => c.args as Record<string, unknown>;

const entry = (id: string, state: DriveEntry['state'], done = 0, total = 0): DriveEntry => ({ id, label: `${id}.mp4`, done, total, state });

describe('the drive activity button', () => {
  function mount(list: readonly DriveEntry[]) {
    const t = testApp();
    act(() => t.app.drive.store.set((s) => ({ ...s, list })));
    dom.render(<DriveActivityButton app={t.app} />);
    return t;
  }

  it('is hidden while there is no activity', () => {
    mount([]);
    expect($('button[aria-label="Drive activity"]')).toBeNull();
  });

  it('rings while something runs and lists every entry with its state', () => {
    mount([
      entry('a', 'running', 2_500_000, 10_000_000),
      entry('b', 'done', 5, 5),
      entry('c', 'failed'),
      entry('d', 'local', 0, 3_000_000_000),
    ]);
    expect($('.m-drive__ring')?.getAttribute('data-fraction')).toBe('0.25');
    click($('button[aria-label="Drive activity"]'));
    const rows = [...document.querySelectorAll('.m-drive__entry')].map((r) => r.textContent);
    expect(rows).toEqual(['a.mp43 MB of 10 MB', 'b.mp4Done', 'c.mp4Failed', 'd.mp4On this computer']);
    expect($('.m-drive__failed')?.textContent).toBe('Failed');
    expect($('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('25');
    expect($('.m-drive__note')?.textContent).toBe('Big files stay on this computer.');
  });

  it('has no ring and no note once nothing runs and nothing stayed local', () => {
    mount([entry('b', 'done', 5, 5)]);
    expect($('button[aria-label="Drive activity"]')).not.toBeNull();
    expect($('.m-drive__ring')).toBeNull();
    click($('button[aria-label="Drive activity"]'));
    expect($('.m-drive__note')).toBeNull();
  });
});

describe('the conflict dialog', () => {
  it('keeps both: saving the drive copy beside this project, then writing this one over the drive', async () => {
    const project: Project = { ...createProject('Trip', { id: 'project_000000000001' }), cloud: { enabled: true, etag: 'e1' } };
    const drive = writeProject({ ...project, name: 'Trip' });
    const saved = new Map<string, string>();
    let finishPut: () => void = () => undefined;
    const answers: Answers = {
      drive_put_text: (c) =>
        args(c).ifMatch === null
          ? new Promise((resolve) => (finishPut = () => resolve({ etag: 'e3' })))
          : Promise.reject({ code: 'conflict', message: 'x' }),
      drive_get_text: () => ({ text: drive, etag: 'e9' }),
      new_project_path: (c) => `/p/${args(c).name as string}.mirvane`,
      save_project: (c) => void saved.set(args(c).path as string, args(c).json as string),
      drive_list: () => ({ files: [] }),
    };
    const t = testApp(answers);
    dom.render(<Root app={t.app} gate={SignInGate} editor={() => <div data-testid="editor" />} />);
    await flush();
    act(() => t.app.editor.open(project, '/p/trip.mirvane'));
    await act(() => t.app.files.save().then(() => undefined));
    t.clock.advance(SYNC_DELAY_MS);
    await flush();

    const sheet = $('[role="dialog"][aria-label="Drive copy changed"]');
    expect(sheet?.textContent).toContain('The Drive copy changed since you last saved.');
    expect(sheet?.textContent).toContain('Another computer saved this project to Drive. Which one do you want?');
    click(button('Keep both'));
    await flush();
    expect(button('Saving both')?.disabled).toBe(true);
    expect(button('Keep this one')?.disabled).toBe(true);
    expect(button('Use the Drive copy')?.disabled).toBe(true);
    const copy = readProject(saved.get('/p/Trip (Drive copy).mirvane')) as Project;
    expect([copy.name, copy.cloud]).toEqual(['Trip (Drive copy)', undefined]);
    expect(t.app.notices.store.get().map((n) => n.text)).toContain(BOTH_SAVED);

    finishPut();
    await flush();
    expect(t.calls('drive_put_text').at(-1)).toMatchObject({ ifMatch: null });
    expect($('[role="dialog"]')).toBeNull();
    expect(t.app.drive.etagOf(project.id)).toBe('e3');
  });

  it('shows a failed choice as an error notice and stays open', async () => {
    const t = testApp({ open_project: () => Promise.reject({ code: 'io', message: 'The copy could not be opened.' }), new_project_path: () => '/p/x.mirvane' });
    dom.render(<Root app={t.app} gate={SignInGate} />);
    await flush();
    act(() => t.app.drive.store.set((s) => ({ ...s, conflict: { projectId: 'p1', drive: writeProject(createProject('X', { id: 'p1' })), etag: 'e' } })));
    click(button('Use the Drive copy'));
    await flush();
    expect(t.app.notices.store.get().map((n) => [n.text, n.tone])).toEqual([['The copy could not be opened.', 'error']]);
    expect(button('Use the Drive copy')?.disabled).toBe(false);
  });
});

describe("Home's drive projects", () => {
  const listing = {
    files: [
      { path: 'projects/p1/project.mirvane', modified: '2026-12-13T11:00:00Z' },
      { path: 'projects/p2/project.mirvane', modified: '2026-12-13T11:55:00Z' },
    ],
  };

  it('lists the drive projects that are not among the recent ones and opens one on a click', async () => {
    let answer: (v: unknown) => void = () => undefined;
    const t = testApp({
      recent_projects: () => [{ path: '/p/one.mirvane', id: 'p1', name: 'One', modified: Date.now(), cloud: true }],
      drive_list: () => listing,
      drive_get_text: (c) =>
        args(c).path === 'projects/p2/project.mirvane' && t.calls('drive_get_text').length > 2
          ? new Promise((resolve) => (answer = resolve))
          : { text: JSON.stringify({ name: args(c).path === 'projects/p1/project.mirvane' ? 'One' : 'Two' }), etag: 'e' },
    });
    dom.render(<Root app={t.app} gate={SignInGate} />);
    await flush();
    expect($('.m-home')?.textContent).toContain('In your Drive');
    const rows = [...document.querySelectorAll('.m-drive__project')];
    expect(rows.map((r) => r.querySelector('.m-drive__name')?.textContent)).toEqual(['Two']);
    click(rows[0]!);
    await flush();
    expect($('.m-drive__opening')?.textContent).toBe('Opening');
    expect((rows[0] as HTMLButtonElement).disabled).toBe(true);
    answer({ text: 'not a project', etag: 'e' });
    await flush();
    expect($('.m-drive__opening')).toBeNull();
  });

  it('shows nothing when signed out or when the listing fails', async () => {
    const failing = testApp({ drive_list: () => Promise.reject({ code: 'offline', message: 'x' }) });
    dom.render(<Root app={failing.app} gate={SignInGate} />);
    await flush();
    expect($('.m-home')).not.toBeNull();
    expect($('.m-drive__projects')).toBeNull();

    const noGate = testApp({ drive_list: () => listing });
    dom.render(<Root app={noGate.app} />);
    await flush();
    expect($('.m-home')).not.toBeNull();
    expect(noGate.calls('drive_list')).toEqual([]);
    expect(noGate.calls('restore_session')).toEqual([]);
    expect($('button[aria-label="Account"]')).toBeNull();
  });
});

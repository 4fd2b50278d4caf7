import { describe, expect, it } from 'vitest';
import type { DriveEntry, DriveState } from '../drive/store';
import { createTaskList, type Task } from '../fonts/tasks';
import { createStore } from '../kit/store';
import type { EditorState } from '../store/editor';
import { asset, sample } from './fixtures.test-helper';
import { COPY_FAILED, KEPT_LOCALLY, installTaskBridge } from './taskBridge';

type EditorPart = Pick<EditorState, 'proxying' | 'project'>;

/** A bridge over two tiny stores: one clip "clip.mp4" (asset "a") in the project, no transfers. */
function bridged(sessionCopies: readonly string[] = []) {
  const editor = createStore<EditorPart>({ proxying: {}, project: { ...sample(), assets: [asset({ id: 'a', name: 'clip.mp4' })] } });
  const drive = createStore<Pick<DriveState, 'list'>>({ list: [] });
  const tasks = createTaskList(() => 1);
  const stop = installTaskBridge({ editor, drive, tasks, sessionCopy: (id) => sessionCopies.includes(id) });
  return {
    tasks,
    stop,
    editor,
    drive,
    proxying: (proxying: Record<string, number>) => editor.set((s) => ({ ...s, proxying })),
    proxyPath: (path: string) => editor.set((s) => ({ ...s, project: { ...s.project!, assets: s.project!.assets.map((x) => ({ ...x, proxyPath: path })) } })),
    dropAsset: () => editor.set((s) => ({ ...s, project: { ...s.project!, assets: [] } })),
    transfers: (...list: DriveEntry[]) => drive.set({ list }),
  };
}

type Bridge = ReturnType<typeof bridged>;
const entry = (state: DriveEntry['state'], done = 0, total = 100): DriveEntry => ({ id: 'up:a', label: 'clip.mp4', done, total, state });
const shown = (t: Task) => ({
  id: t.id,
  kind: t.kind,
  label: t.label,
  state: t.state,
  fraction: t.fraction,
  ...(t.detail !== undefined ? { detail: t.detail } : {}),
  ...(t.error !== undefined ? { error: t.error } : {}),
});

describe('task bridge', () => {
  const optimising = { id: 'proxy:a', kind: 'proxy', label: 'Optimising clip.mp4' };
  const uploading = { id: 'cloud:up:a', kind: 'upload', label: 'clip.mp4' };
  it.each<[string, readonly ((b: Bridge) => void)[], object[], string[]?]>([
    ['a new copy starts a task', [(b) => b.proxying({ a: 0 })], [{ ...optimising, state: 'running', fraction: 0 }]],
    ['a changed fraction moves it', [(b) => b.proxying({ a: 0 }), (b) => b.proxying({ a: 0.4 })], [{ ...optimising, state: 'running', fraction: 0.4 }]],
    [
      'a copy that ends with a proxy path is done',
      [(b) => b.proxying({ a: 0.5 }), (b) => b.proxyPath('/cache/proxies/a.mp4'), (b) => b.proxying({})],
      [{ ...optimising, state: 'done', fraction: 1 }],
    ],
    ['a copy that ends without one failed', [(b) => b.proxying({ a: 0.5 }), (b) => b.proxying({})], [{ ...optimising, state: 'failed', fraction: 0.5, error: COPY_FAILED }]],
    [
      'a copy of an asset no longer in the project is media, and failed',
      [(b) => b.dropAsset(), (b) => b.proxying({ a: 0 }), (b) => b.proxying({})],
      [{ ...optimising, label: 'Optimising media', state: 'failed', fraction: 0, error: COPY_FAILED }],
    ],
    ['a copy the viewer keeps for the session is done', [(b) => b.proxying({ a: 0.5 }), (b) => b.proxying({})], [{ ...optimising, state: 'done', fraction: 1 }], ['a']],
    ['a running transfer shows done over total', [(b) => b.transfers(entry('running', 25))], [{ ...uploading, state: 'running', fraction: 0.25 }]],
    ['a transfer of unknown size cannot tell', [(b) => b.transfers(entry('running', 25, 0))], [{ ...uploading, state: 'running', fraction: null }]],
    ['a finished transfer is done', [(b) => b.transfers(entry('running')), (b) => b.transfers(entry('done', 100))], [{ ...uploading, state: 'done', fraction: 1 }]],
    ['a failed transfer failed', [(b) => b.transfers(entry('running', 10)), (b) => b.transfers(entry('failed'))], [{ ...uploading, state: 'failed', fraction: 0.1 }]],
    [
      'a transfer kept on this computer is done and says why',
      [(b) => b.transfers(entry('running')), (b) => b.transfers(entry('local'))],
      [{ ...uploading, state: 'done', fraction: 1, detail: KEPT_LOCALLY }],
    ],
    ['a transfer never seen running makes no task', [(b) => b.transfers(entry('local'))], []],
    [
      'a task already ended is left alone while its transfer runs on',
      [(b) => b.transfers(entry('running', 10)), (b) => b.tasks.finish('cloud:up:a', 'cancelled'), (b) => b.transfers(entry('running', 90)), (b) => b.transfers(entry('done', 100))],
      [{ ...uploading, state: 'cancelled', fraction: 0.1 }],
    ],
    ['a cleared task does not come back for its finished transfer', [(b) => b.transfers(entry('running')), (b) => b.transfers(entry('done', 100)), (b) => b.tasks.clearFinished(), (b) => b.transfers(entry('done', 100))], []],
  ])('%s', (_name, steps, expected, sessionCopies = []) => {
    const b = bridged(sessionCopies);
    for (const step of steps) step(b);
    expect(b.tasks.get().map(shown)).toEqual(expected);
    b.stop();
  });

  it('picks up work already under way when installed', () => {
    const editor = createStore<EditorPart>({ proxying: { a: 0.2 }, project: null });
    const drive = createStore<Pick<DriveState, 'list'>>({ list: [entry('running', 50)] });
    const tasks = createTaskList(() => 1);
    const stop = installTaskBridge({ editor, drive, tasks });
    expect(tasks.get().map((t) => [t.id, t.label, t.fraction])).toEqual([
      ['cloud:up:a', 'clip.mp4', 0.5],
      ['proxy:a', 'Optimising media', 0.2],
    ]);
    stop();
  });

  it('follows nothing once removed', () => {
    const b = bridged();
    b.proxying({ a: 0.1 });
    b.transfers(entry('running', 10));
    b.stop();
    b.proxying({ a: 0.9 });
    b.transfers(entry('failed'));
    b.proxying({});
    expect(b.tasks.get().map((t) => [t.id, t.state, t.fraction])).toEqual([
      ['cloud:up:a', 'running', 0.1],
      ['proxy:a', 'running', 0.1],
    ]);
  });
});

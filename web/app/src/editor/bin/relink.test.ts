import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { createBackend } from '../../backend/facade';
import { fakeTransport, type Call } from '../../backend/testing';
import type { MediaInfo } from '../../backend/types';
import { asset, editorWith, sample, track } from '../fixtures.test-helper';
import { importFromLink, isCancel, linkProgressPercent, linkProgressText, linkTransferId, relinkAsset, stopLinkDownload } from './relink';

const probed = (fields: Partial<MediaInfo>): MediaInfo => ({ path: '/new/x.mp4', name: 'x.mp4', kind: 'video', hash: 'other', size: 77, duration: 10, hasAudio: true, ...fields });

function setup(answers: (call: Call) => unknown) {
  const project: Project = { ...sample(), assets: [asset({ id: 'gone', name: 'beach.mp4', hash: 'hb', proxyPath: '/cache/p.mp4' })], tracks: [track('Main', 'video', [], { main: true })] };
  const t = editorWith(project);
  t.editor.setView({ missing: ['gone'] });
  const fake = fakeTransport(answers);
  const cleared: string[] = [];
  const deps = { ...t.deps, backend: createBackend(fake.transport, { mediaBase: null }), clearCaches: (id: string) => void cleared.push(id) };
  return { ...t, deps, fake, cleared };
}

describe('finding a missing file', () => {
  it.each([
    ['a different video is accepted', probed({}), { kind: 'done' }],
    ['the same content of another kind is accepted', probed({ kind: 'audio', hash: 'hb' }), { kind: 'done' }],
    ['a sound file for a video is refused', probed({ kind: 'audio' }), { kind: 'refused', message: 'That is a sound file, not a video.' }],
    ['an image for a video is refused', probed({ kind: 'image' }), { kind: 'refused', message: 'That is an image, not a video.' }],
  ] as const)('%s', async (_, file, outcome) => {
    const s = setup((call) => (call.command === 'pick_relink' ? '/new/x.mp4' : [{ ok: file }]));
    expect(await relinkAsset(s.deps, 'gone')).toEqual(outcome);
    const now = s.editor.get().project!.assets[0]!;
    if (outcome.kind === 'done') {
      expect(now).toMatchObject({ path: '/new/x.mp4', size: 77, hash: file.hash });
      expect(now.proxyPath).toBeUndefined();
      expect(s.editor.get().undoLabel).toBe('Find file');
      expect([s.editor.get().missing, s.cleared]).toEqual([[], ['gone']]);
    } else {
      expect(now.path).toBe('/media/gone.mp4');
      expect(s.editor.get().missing).toEqual(['gone']);
    }
  });

  it('choosing nothing changes nothing; a file the probe refuses shows its sentence', async () => {
    const none = setup(() => null);
    expect(await relinkAsset(none.deps, 'gone')).toEqual({ kind: 'none' });
    const refused = setup((call) => (call.command === 'pick_relink' ? '/etc/x' : [{ path: '/etc/x', error: { code: 'path_not_allowed', message: "Mirvane can't open that file." } }]));
    expect(await relinkAsset(refused.deps, 'gone')).toEqual({ kind: 'refused', message: "Mirvane can't open that file." });
  });
});

describe('importing from a link', () => {
  it.each([
    [null, 'Starting', 0],
    [{ done: 2_500_000, total: 0 }, '2.5 MB', 0],
    [{ done: 2_500_000, total: 50_000_000 }, '2.5 MB of 50 MB', 5],
    [{ done: 60_000_000, total: 50_000_000 }, '60 MB of 50 MB', 100],
  ])('progress %o reads "%s" at %d %%', (progress, text, percent) => {
    expect(linkProgressText(progress)).toBe(text);
    expect(linkProgressPercent(progress)).toBe(percent);
  });

  it('the download is named by the time, imported when done, and stopped through its job id', async () => {
    expect(linkTransferId(36 ** 3)).toBe('link-1000');
    let finish: (path: string) => void = () => undefined;
    const s = setup((call) => {
      if (call.command === 'link_download') return new Promise((r) => (finish = r));
      if (call.command === 'import_media') return [{ ok: probed({ path: '/dl/a.mp4', hash: 'ha' }) }];
      return true;
    });
    const seen: number[] = [];
    const done = importFromLink(s.deps, 'https://example.com/a.mp4', 'link-1', (p) => void seen.push(p.done));
    await new Promise((r) => setTimeout(r, 0));
    s.fake.emit('transfer-progress', { id: 'link-2', done: 1, total: 10 });
    s.fake.emit('transfer-progress', { id: 'link-1', done: 5, total: 10 });
    finish('/dl/a.mp4');
    expect((await done).length).toBe(1);
    expect(seen).toEqual([5]);
    await stopLinkDownload(s.deps.backend, 'link-1');
    expect(s.fake.calls.at(-1)).toEqual({ command: 'cancel_job', args: { id: 'download:link-1' } });
    expect([isCancel('Download Cancelled'), isCancel('No network.')]).toEqual([true, false]);
  });
});

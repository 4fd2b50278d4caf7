import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { createBackend } from '../../backend/facade';
import { fakeTransport, type Call } from '../../backend/testing';
import type { MediaInfo, MediaOutcome } from '../../backend/types';
import { asset, byId, clip, clipsOf, editorWith, expectSound, sample, track } from '../fixtures.test-helper';
import { changeAsset } from '@mirvane/engine';
import { addFiles, addFilesAndPlace, importFromPicker, kindByExtension, makeOptimisedCopy, POSTER_WAIT_MS, type ImportDeps } from './importFlow';
import { rereadPlaceholdersOnOpen } from './reread';

const info = (path: string, fields: Partial<MediaInfo> = {}): MediaInfo => ({ path, name: path.split('/').pop()!, kind: 'video', hash: `h-${path}`, size: 100, duration: 12, width: 1920, height: 1080, hasAudio: true, ...fields });
const SCOPE_REFUSAL = { code: 'path_not_allowed', message: "Mirvane can't open that file." };

/** An editor with the back end stood in: `importMedia` waits until the test answers it. */
function setup(project: Project = emptyProject(), answers: Record<string, unknown> = {}) {
  const t = editorWith(project);
  let answerImport: (outcomes: MediaOutcome[] | Error) => void = () => undefined;
  const fake = fakeTransport((call: Call) => {
    if (call.command === 'import_media') {
      return new Promise((resolve, reject) => {
        answerImport = (o) => (o instanceof Error ? reject({ code: 'io', message: o.message }) : resolve(o));
      });
    }
    return answers[call.command] ?? null;
  });
  const backend = createBackend(fake.transport, { mediaBase: 'http://127.0.0.1:9/' });
  const tasks: string[] = [];
  const posters: string[] = [];
  const deps: ImportDeps = {
    ...t.deps,
    backend,
    timers: t.clock.timers,
    poster: (hash, url) => void posters.push(`${hash} ${url}`),
    tasks: { start: (kind, label) => (tasks.push(`${kind}: ${label}`), { done: (d) => void tasks.push(`done: ${d}`), fail: (m) => void tasks.push(`failed: ${m}`) }) },
  };
  // The back end tags its events with the batch id reduced to ASCII letters, digits and "-".
  const batch = () => (fake.calls.find((c) => c.command === 'import_media')!.args as { batch: string }).batch
    .replace(/[^A-Za-z0-9-]/g, '').slice(0, 64);
  return { ...t, deps, fake, tasks, posters, batch, answer: (o: MediaOutcome[] | Error) => answerImport(o) };
}

function emptyProject(): Project {
  return { ...sample(), assets: [], tracks: [track('Main', 'video', [], { main: true }), track('A', 'audio', [])] };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

/** Every project the undo history holds, oldest first. */
function allSteps(editor: ReturnType<typeof setup>['editor']): Project[] {
  const out: Project[] = [];
  while (editor.get().canUndo) editor.undo();
  out.push(editor.get().project!);
  while (editor.get().canRedo) {
    editor.redo();
    out.push(editor.get().project!);
  }
  return out;
}

describe('kinds by extension', () => {
  it.each([
    ['/a/clip.MP4', 'video'],
    ['/a/song.flac', 'audio'],
    ['/a/pic.JPeG', 'image'],
    ['/a/noextension', 'video'],
    ['/a.b/noextension', 'video'],
    ['C:\\x.wav\\file', 'video'],
    ['/a/odd.xyz', 'video'],
    ['/a/anim.gif', 'video'],
  ])('%s is %s', (path, kind) => {
    expect(kindByExtension(path)).toBe(kind);
  });
});

describe('the import flow', () => {
  it('places a 5 s clip at once that grows to the file’s 12 s when read, rippling the main track', async () => {
    const s = setup();
    const done = addFilesAndPlace(s.deps, ['/m/a.mp4', '/m/b.mp4'], null, null);
    const placed = clipsOf(s.editor.get().project!, 'Main');
    expect(placed.map((c) => c.duration)).toEqual([5, 5]);
    await tick();
    expect(s.tasks).toEqual(['import: Adding 2 files']);
    // The second file is read first.
    s.fake.emit('media-probed', { batch: s.batch(), index: 1, item: { ok: info('/m/b.mp4') } });
    const [first] = clipsOf(s.editor.get().project!, 'Main');
    expect(clipsOf(s.editor.get().project!, 'Main').map((c) => c.duration)).toEqual([5, 12]);
    s.answer([{ ok: info('/m/a.mp4', { duration: 3 }) }, { ok: info('/m/b.mp4') }]);
    const ids = await done;
    const p = s.editor.get().project!;
    expectSound(p);
    expect(clipsOf(p, 'Main').map((c) => [c.start, c.duration])).toEqual([[0, 3], [3, 12]]);
    expect(ids).toEqual(p.assets.map((a) => a.id));
    expect(p.assets.map((a) => a.hash)).toEqual(['h-/m/a.mp4', 'h-/m/b.mp4']);
    expect(s.tasks.at(-1)).toBe('done: 2 files read');
    expect(first!.id).toBe(clipsOf(p, 'Main')[0]!.id);
    for (const step of allSteps(s.editor)) {
      expect(step.assets.every((a) => a.hash !== '')).toBe(true);
      expectSound(step);
    }
  });

  it('a dropped sound file is placed once read, since its placeholder has no sound yet', async () => {
    const s = setup();
    const done = addFilesAndPlace(s.deps, ['/m/song.wav'], null, null);
    expect(clipsOf(s.editor.get().project!, 'A')).toEqual([]);
    await tick();
    s.answer([{ ok: info('/m/song.wav', { kind: 'audio', duration: 7, width: undefined, height: undefined }) }]);
    const ids = await done;
    const [clip] = clipsOf(s.editor.get().project!, 'A');
    expect(clip?.assetId).toBe(ids[0]);
    expect(clip?.duration).toBe(7);
    expect(s.toasts).toEqual([]);
  });

  it('a clip the user trimmed while the file was read keeps its length', async () => {
    const s = setup();
    const done = addFilesAndPlace(s.deps, ['/m/a.mp4'], null, null);
    const id = clipsOf(s.editor.get().project!, 'Main')[0]!.id;
    await tick();
    const { trimEnd } = await import('@mirvane/engine');
    s.editor.apply((p) => trimEnd(p, { clipId: id, time: 4 }), 'Trim');
    s.answer([{ ok: info('/m/a.mp4') }]);
    await done;
    expect(byId(s.editor.get().project!, id)!.duration).toBe(4);
  });

  it('a file whose content is already in the project ends as one asset used by the new clips', async () => {
    const base = emptyProject();
    const existing = { id: 'asset_old', kind: 'video' as const, name: 'old.mp4', path: '/m/old.mp4', hash: 'same', size: 1, duration: 12, hasAudio: true };
    const s = setup({ ...base, assets: [existing] });
    const done = addFilesAndPlace(s.deps, ['/m/copy.mp4'], null, null);
    await tick();
    s.answer([{ ok: info('/m/copy.mp4', { hash: 'same' }) }]);
    expect(await done).toEqual(['asset_old']);
    const p = s.editor.get().project!;
    expect(p.assets.map((a) => a.id)).toEqual(['asset_old']);
    expect(clipsOf(p, 'Main').map((c) => [c.assetId, c.duration])).toEqual([['asset_old', 12]]);
    // Nothing new shows in the bin, so the person is told where the file went.
    expect(s.toasts).toEqual([{ text: 'copy.mp4 is already in the project as old.mp4.', tone: 'info' }]);
  });

  it('names the copies of files already in the project, once per batch', async () => {
    const base = emptyProject();
    const existing = [
      { id: 'asset_a', kind: 'video' as const, name: 'a.mp4', path: '/m/a.mp4', hash: 'ha', size: 1, duration: 12, hasAudio: true },
      { id: 'asset_b', kind: 'video' as const, name: 'b.mp4', path: '/m/b.mp4', hash: 'hb', size: 1, duration: 12, hasAudio: true },
    ];
    const cases: [string[], MediaOutcome[], string[]][] = [
      [['/n/a.mp4'], [{ ok: info('/n/a.mp4', { hash: 'ha' }) }], ['a.mp4 is already in the project.']],
      [['/n/a2.mp4', '/n/b2.mp4', '/n/new.mp4'], [{ ok: info('/n/a2.mp4', { hash: 'ha' }) }, { ok: info('/n/b2.mp4', { hash: 'hb' }) }, { ok: info('/n/new.mp4') }],
        ['2 files are already in the project.']],
      [['/n/new.mp4'], [{ ok: info('/n/new.mp4') }], []],
    ];
    for (const [paths, outcomes, toasts] of cases) {
      const s = setup({ ...base, assets: existing });
      const done = addFiles(s.deps, paths).done;
      await tick();
      s.answer(outcomes);
      await done;
      expect(s.toasts.map((t) => t.text), paths.join(' ')).toEqual(toasts);
    }
  });

  it('files the page may not read are refused with the back end’s sentence and leave nothing in any step', async () => {
    const s = setup();
    const done = addFilesAndPlace(s.deps, ['/etc/secret.mp4'], 3, null);
    await tick();
    s.fake.emit('media-probed', { batch: s.batch(), index: 0, item: { path: '/etc/secret.mp4', error: SCOPE_REFUSAL } });
    s.answer([{ path: '/etc/secret.mp4', error: SCOPE_REFUSAL }]);
    expect(await done).toEqual([]);
    expect(s.toasts).toEqual([{ text: "Mirvane can't open that file.", tone: 'error' }]);
    for (const step of allSteps(s.editor)) {
      expect(step.assets).toEqual([]);
      expect(step.tracks.flatMap((t) => t.clips)).toEqual([]);
    }
  });

  it('several refused files give one notice that still carries the back end’s sentence; the readable one stays', async () => {
    const s = setup();
    const done = addFiles(s.deps, ['/x/1.mp4', '/ok.mp4', '/x/2.mp4']).done;
    await tick();
    s.answer([{ path: '/x/1.mp4', error: SCOPE_REFUSAL }, { ok: info('/ok.mp4') }, { path: '/x/2.mp4', error: SCOPE_REFUSAL }]);
    expect((await done).length).toBe(1);
    expect(s.toasts.map((t) => t.text)).toEqual(["2 files couldn't be added. Mirvane can't open that file."]);
    expect(s.editor.get().project!.assets.map((a) => a.path)).toEqual(['/ok.mp4']);
  });

  it('files the picker could not take are named in a notice while the others are added', async () => {
    const refused = [{ name: 'gone.mov', why: 'That file is missing.' }, { name: 'typo.mp4', why: 'That file is missing.' }];
    const s = setup(emptyProject(), { pick_media: { paths: ['/m/a.mp4'], refused } });
    const done = importFromPicker(s.deps);
    await tick();
    expect(s.toasts).toEqual([{ text: "2 files couldn't be added: gone.mov, typo.mp4. That file is missing.", tone: 'error' }]);
    s.answer([{ ok: info('/m/a.mp4') }]);
    expect((await done).length).toBe(1);
    expect(s.editor.get().project!.assets.map((a) => a.path)).toEqual(['/m/a.mp4']);
    expect(s.toasts).toHaveLength(1);
  });

  it('a failed import call removes every unread placeholder and fails the task', async () => {
    const s = setup();
    const done = addFilesAndPlace(s.deps, ['/m/a.mp4', '/m/b.mp4'], null, null);
    await tick();
    s.fake.emit('media-probed', { batch: s.batch(), index: 0, item: { ok: info('/m/a.mp4') } });
    s.answer(new Error('disk gone'));
    expect(await done).toEqual([]);
    const p = s.editor.get().project!;
    expect(p.assets.map((a) => a.path)).toEqual(['/m/a.mp4']);
    expect(s.tasks.at(-1)).toBe('failed: disk gone');
    expect(s.toasts.at(-1)).toEqual({ text: 'disk gone', tone: 'error' });
  });

  it('posters reach the caches by hash, other batches are ignored, and listening ends when all came or 60 s later', async () => {
    const s = setup();
    const done = addFiles(s.deps, ['/m/a.mp4', '/m/s.wav', '/m/p.png']).done;
    await tick();
    const batch = s.batch();
    s.fake.emit('media-poster', { batch: 'import_other', index: 0, hash: 'x', path: '/c/x.jpg' });
    s.fake.emit('media-poster', { batch, index: 0, hash: 'ha', path: '/c/ha.jpg' });
    s.answer([{ ok: info('/m/a.mp4', { hash: 'ha' }) }, { ok: info('/m/s.wav', { kind: 'audio', hash: 'hs' }) }, { ok: info('/m/p.png', { kind: 'image', hash: 'hp', duration: 0 }) }]);
    await done;
    expect(s.posters).toEqual(['ha http://127.0.0.1:9/L2MvaGEuanBn']);
    const before = s.fake.unlistenCount();
    s.fake.emit('media-poster', { batch, index: 2, hash: 'hp', path: '/c/hp.jpg' });
    expect(s.posters).toHaveLength(2);
    expect(s.fake.unlistenCount()).toBe(before + 1);

    const late = setup();
    const lateDone = addFiles(late.deps, ['/m/a.mp4']).done;
    await tick();
    late.answer([{ ok: info('/m/a.mp4') }]);
    await lateDone;
    const waiting = late.fake.unlistenCount();
    late.clock.advance(POSTER_WAIT_MS);
    expect(late.fake.unlistenCount()).toBe(waiting + 1);
  });

  it('a path already in the project reuses its asset and a repeated path one placeholder', async () => {
    const base = emptyProject();
    const s = setup({ ...base, assets: [{ id: 'asset_a', kind: 'video', name: 'a', path: '/m/a.mp4', hash: 'ha', size: 1, duration: 12, hasAudio: true }] });
    const { ids, done } = addFiles(s.deps, ['/m/a.mp4', '/m/b.mp4', '/m/b.mp4']);
    expect(ids[0]).toBe('asset_a');
    expect(ids[1]).toBe(ids[2]);
    expect(s.editor.get().undoLabel).toBe('Add media');
    await tick();
    s.answer([{ ok: info('/m/b.mp4') }]);
    await done;
    expect(s.editor.get().project!.assets).toHaveLength(2);
  });

  it('the picker’s failure is an error notice; cancelling adds nothing', async () => {
    const cancelled = setup(emptyProject(), { pick_media: { paths: [], refused: [] } });
    expect(await importFromPicker(cancelled.deps)).toEqual([]);
    expect(cancelled.editor.get().canUndo).toBe(false);
    expect(cancelled.toasts).toEqual([]);
    const broken = setup(emptyProject(), { pick_media: Promise.reject({ code: 'io', message: 'No dialog.' }) });
    expect(await importFromPicker(broken.deps)).toEqual([]);
    expect(broken.toasts).toEqual([{ text: 'No dialog.', tone: 'error' }]);
  });
});

describe('a project opened with files still unread', () => {
  // As a recovery copy holds them when the program died mid-import: hash and size unknown, a 5 s clip.
  const unread = (id: string, path: string) => asset({ id, path, name: path.split('/').pop()!, hash: '', size: 0, duration: 5, hasAudio: false });
  const interrupted = (): Project => ({
    ...emptyProject(),
    assets: [asset({ id: 'asset_ready', hash: 'hr', size: 9, duration: 4 }), unread('asset_late', '/m/late.mp4'), unread('asset_gone', '/m/gone.mp4')],
    tracks: [
      track('Main', 'video', [clip({ id: 'c1', start: 0, duration: 4, assetId: 'asset_ready' }), clip({ id: 'c2', start: 4, duration: 5, assetId: 'asset_late' }), clip({ id: 'c3', start: 9, duration: 5, assetId: 'asset_gone' })], { main: true }),
      track('A', 'audio', []),
    ],
  });
  const imports = (s: ReturnType<typeof setup>) => s.fake.calls.filter((c) => c.command === 'import_media').map((c) => (c.args as { paths: string[] }).paths);

  it('reads them again once: a file still there takes its real length, a file gone leaves with its clip and a notice', async () => {
    const s = setup(interrupted());
    const stop = rereadPlaceholdersOnOpen(s.deps);
    await tick();
    expect(imports(s)).toEqual([['/m/late.mp4', '/m/gone.mp4']]);
    s.answer([{ ok: info('/m/late.mp4', { hash: 'hl', duration: 12 }) }, { path: '/m/gone.mp4', error: { code: 'not_found', message: 'gone.mp4 is no longer there.' } }]);
    await tick();
    await tick();
    const p = s.editor.get().project!;
    expect(p.assets.map((a) => [a.id, a.hash])).toEqual([['asset_ready', 'hr'], ['asset_late', 'hl']]);
    expect(clipsOf(p, 'Main').map((c) => [c.id, c.start, c.duration])).toEqual([['c1', 0, 4], ['c2', 4, 12]]);
    expect(s.toasts.map((t) => t.text)).toEqual(['gone.mp4 is no longer there.']);
    // Edits of the same project start no further reading.
    s.editor.setView({ playhead: 3 });
    s.editor.rewriteHistory((q) => ({ ...q, name: 'Renamed' }));
    expect(imports(s)).toHaveLength(1);
    stop();
  });

  it('a placeholder of this session’s own import is not read twice, and the next project opened is looked at afresh', async () => {
    const s = setup();
    const stop = rereadPlaceholdersOnOpen(s.deps);
    void addFiles(s.deps, ['/m/new.mp4']);
    await tick();
    expect(imports(s)).toEqual([['/m/new.mp4']]);
    s.editor.open({ ...interrupted(), id: 'other' }, '/other.mirvane');
    await tick();
    expect(imports(s)).toEqual([['/m/new.mp4'], ['/m/late.mp4', '/m/gone.mp4']]);
    stop();
    s.editor.open({ ...interrupted(), id: 'third' }, '/third.mirvane');
    await tick();
    expect(imports(s)).toHaveLength(2);
  });
});

describe('optimised copies', () => {
  // The user renames two files while the copy of "vid" is being made, then takes the second back.
  async function copyDuringEdits(asked: boolean) {
    let finish: (path: string) => void = () => undefined;
    const s = setup(sample(), { make_proxy: new Promise<string>((resolve) => (finish = resolve)) });
    const vid = s.editor.get().project!.assets.find((a) => a.id === 'vid')!;
    const making = makeOptimisedCopy(s.deps, vid, asked);
    const rename = (id: string, name: string) => s.editor.apply((p) => changeAsset(p, { assetId: id, fields: { name } }), 'Rename');
    rename('song', 'Song');
    rename('pic', 'Picture');
    s.editor.undo();
    finish('/cache/vid.mp4');
    await making;
    return s;
  }
  const proxyOf = (p: Project) => p.assets.find((a) => a.id === 'vid')!.proxyPath;

  it('one made on the user’s behalf lands in every step: their undo and redo stay theirs', async () => {
    const { editor } = await copyDuringEdits(false);
    expect(editor.get().canRedo).toBe(true);
    editor.undo();
    expect(editor.get().project!.assets.find((a) => a.id === 'song')!.name).toBe('song');
    expect(allSteps(editor).map(proxyOf)).toEqual(['/cache/vid.mp4', '/cache/vid.mp4', '/cache/vid.mp4']);
  });

  it('one the user asked for is an undo step of its own', async () => {
    const { editor } = await copyDuringEdits(true);
    expect(editor.get().undoLabel).toBe('Optimised copy');
    editor.undo();
    expect(proxyOf(editor.get().project!)).toBeUndefined();
    expect(editor.get().project!.assets.find((a) => a.id === 'song')!.name).toBe('Song');
  });
});

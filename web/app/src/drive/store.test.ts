// @vitest-environment happy-dom
import { createProject, readProject, writeProject, type Asset, type Project } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import type { Call } from '../backend/testing';
import { testApp, type Answers } from '../root/testing';
import { BAD_PATH, mediaExtension, mediaPath, projectIdOf, projectPath } from './paths';
import { formatSize, ringFraction } from './sizes';
import { BOTH_SAVED, DEFAULT_MAX_FILE, ENTRY_LIMIT, SYNC_DELAY_MS, type DriveEntry } from './store';

/** Lets every answer already given arrive, however many steps the work takes. */
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const asset = (id: string, fields: Partial<Asset> = {}): Asset => ({
  id,
  kind: 'video',
  name: `${id}.MP4`,
  path: `/media/${id}.mp4`,
  hash: `hash-${id}`,
  size: 1000,
  duration: 2,
  hasAudio: true,
  ...fields,
});

const synced = (fields: Partial<Project> = {}): Project => ({
  ...createProject('Trip', { id: 'project_000000000001' }),
  cloud: { enabled: true, etag: 'e1' },
  ...fields,
});

const refuse = (code: string, message = `${code} happened.`) => () => Promise.reject({ code, message });
const args = (call: Call) => call.args as Record<string, unknown>;

/** An app signed in with a synced project open at a path. */
async function signedIn(answers: Answers = {}, project: Project = synced()) {
  const t = testApp({
    drive_put_text: () => ({ etag: 'e2' }),
    drive_list: () => ({ files: [] }),
    drive_usage: () => ({ maxFile: 10_000 }),
    drive_upload: () => null,
    ...answers,
  });
  await t.app.account.restore();
  t.app.editor.open(project, '/p/trip.mirvane');
  const notices = () => t.app.notices.store.get().map((n) => ({ text: n.text, tone: n.tone }));
  /** Saves, lets the sync's delay pass and every answer arrive. */
  const saveAndSync = async () => {
    await t.app.files.save();
    t.clock.advance(SYNC_DELAY_MS);
    await settle();
  };
  return { ...t, notices, saveAndSync };
}

describe('sizes and the ring', () => {
  it.each([
    [0, '1 KB'],
    [400, '1 KB'],
    [1_499, '1 KB'],
    [1_500, '2 KB'],
    [1_000_000, '1000 KB'],
    [1_000_001, '1 MB'],
    [52_400_000, '52 MB'],
    [1_000_000_000, '1000 MB'],
    [1_000_000_001, '1.0 GB'],
    [12_345_678_901, '12.3 GB'],
  ])('%d bytes show as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  const e = (state: DriveEntry['state'], done: number, total: number) => ({ state, done, total });
  it.each<[string, { state: DriveEntry['state']; done: number; total: number }[], number]>([
    ['nothing at all', [], 1],
    ['only finished, failed and local entries', [e('done', 5, 10), e('failed', 0, 10), e('local', 0, 10)], 1],
    ['one running entry half done', [e('running', 50, 100), e('done', 0, 900)], 0.5],
    ['two running entries summed', [e('running', 10, 100), e('running', 90, 100)], 0.5],
    ['a running entry with no total yet counts one byte', [e('running', 0, 0)], 0],
  ])('the ring with %s', (_, entries, fraction) => {
    expect(ringFraction(entries)).toBeCloseTo(fraction);
  });
});

describe('drive paths', () => {
  it.each([
    ['Clip.MP4', 'mp4'],
    ['song.flac', 'flac'],
    ['archive.tar.gz', 'gz'],
    ['picture.jpeg2k', 'bin'],
    ['no extension', 'bin'],
    ['odd.m-v', 'bin'],
  ])('the media extension of %s is %s', (name, ext) => {
    expect(mediaExtension(name)).toBe(ext);
  });

  it.each([
    ['projects/project_1/project.mirvane', 'project_1'],
    ['projects/a-b_C9/project.mirvane', 'a-b_C9'],
    ['projects/aaaaaaaaaaaaaaaaaaaaaaaaa/project.mirvane', null],
    ['projects/../project.mirvane', null],
    ['projects/x/media/h.mp4', null],
    ['projects/x/project.mirvane.bak', null],
  ])('%s names the project %s', (path, id) => {
    expect(projectIdOf(path)).toBe(id);
  });

  it('puts media under the project by hash', () => {
    expect(mediaPath('p1', { hash: 'abc', name: 'A.MOV' })).toBe('projects/p1/media/abc.mov');
  });

  it.each([
    ['a project id that climbs', () => projectPath('../other')],
    ['a project id with a slash', () => projectPath('a/b')],
    ['an empty project id', () => projectPath('')],
    ['a project id with a line break', () => projectPath('p\n1')],
    ['a hash that climbs', () => mediaPath('p1', { hash: '../../x', name: 'a.mp4' })],
    ['a hash with a space', () => mediaPath('p1', { hash: 'a b', name: 'a.mp4' })],
  ])('refuses %s', (_, build) => {
    expect(build).toThrow(expect.objectContaining(BAD_PATH));
  });
});

describe('sync after a save', () => {
  it('writes the project a few seconds after the save with the version it knows, then remembers the new one', async () => {
    const t = await signedIn();
    await t.saveAndSync();
    const [first] = t.calls('drive_put_text');
    expect(first).toMatchObject({ path: 'projects/project_000000000001/project.mirvane', ifMatch: 'e1' });
    await t.saveAndSync();
    const second = t.calls('drive_put_text')[1]!;
    expect(second.ifMatch).toBe('e2');
    expect((readProject(second.text as string) as Project).cloud).toEqual({ enabled: true, etag: 'e2' });
    // The saved file carries the version too, so another run starts from it.
    const saved = t.calls('save_project').at(-1)!;
    expect((readProject(saved.json as string) as Project).cloud?.etag).toBe('e2');
  });

  it('waits for the last of several quick saves and writes once', async () => {
    const t = await signedIn();
    await t.app.files.save();
    t.clock.advance(SYNC_DELAY_MS - 1);
    await t.app.files.save();
    t.clock.advance(SYNC_DELAY_MS - 1);
    await settle();
    expect(t.calls('drive_put_text')).toHaveLength(0);
    t.clock.advance(1);
    await settle();
    expect(t.calls('drive_put_text')).toHaveLength(1);
  });

  it.each([
    ['a project without cloud sync', { project: synced({ cloud: undefined }) as Project, signOut: false }],
    ['a signed-out user', { project: synced(), signOut: true }],
  ])('writes nothing for %s', async (_, c) => {
    const t = await signedIn({}, c.project);
    if (c.signOut) await t.app.account.signOut();
    await t.saveAndSync();
    expect(t.calls('drive_put_text')).toHaveLength(0);
  });

  it('sends nothing for a project or media whose names cannot be drive paths', async () => {
    const badId = await signedIn({}, synced({ id: '../x' }));
    await badId.saveAndSync();
    expect(badId.calls('drive_put_text')).toEqual([]);
    expect(badId.notices()).toEqual([{ text: BAD_PATH.message, tone: 'error' }]);

    const badHash = await signedIn({}, synced({ assets: [asset('a1', { hash: '../../escape' }), asset('a2')] }));
    await badHash.saveAndSync();
    expect(badHash.calls('drive_upload').map((c) => c.transferId)).toEqual(['up:a2']);
    expect(badHash.app.drive.get().list.find((e) => e.id === 'up:a1')?.state).toBe('failed');
  });

  it('records a conflict with the drive copy, stays silent offline, signs out on an ended session and shows any other failure', async () => {
    const drive = writeProject(synced({ name: 'Trip elsewhere' }));
    const t = await signedIn({ drive_put_text: refuse('conflict'), drive_get_text: () => ({ text: drive, etag: 'e9' }) });
    await t.saveAndSync();
    expect(t.app.drive.get().conflict).toEqual({ projectId: 'project_000000000001', drive, etag: 'e9' });
    expect(t.calls('drive_upload')).toHaveLength(0);

    const offline = await signedIn({ drive_put_text: refuse('offline') });
    await offline.saveAndSync();
    expect(offline.notices()).toEqual([]);

    const broken = await signedIn({ drive_put_text: refuse('io', 'The drive is not answering.') });
    await broken.saveAndSync();
    expect(broken.notices()).toEqual([{ text: 'The drive is not answering.', tone: 'error' }]);

    const ended = await signedIn({ drive_put_text: refuse('signed_out', 'Please sign in again.') });
    await ended.saveAndSync();
    expect(ended.notices()).toEqual([]);
    expect(ended.app.account.get()).toEqual({ phase: 'welcome', user: null, error: 'Please sign in again.' });
  });
});

describe('media uploads', () => {
  it('uploads what the drive lacks, skipping missing files and files already there', async () => {
    const project = synced({ assets: [asset('a1'), asset('a2'), asset('a3')] });
    const t = await signedIn({ drive_list: () => ({ files: [{ path: mediaPath(project.id, asset('a2')), modified: '' }] }) }, project);
    t.app.editor.setView({ missing: ['a3'] });
    await t.saveAndSync();
    expect(t.calls('drive_list')).toEqual([{ prefix: 'projects/project_000000000001/media/' }]);
    expect(t.calls('drive_upload')).toEqual([{ transferId: 'up:a1', path: mediaPath(project.id, asset('a1')), src: '/media/a1.mp4', ifMatch: null }]);
    expect(t.app.drive.get().list).toEqual([{ id: 'up:a1', label: 'a1.MP4', done: 1000, total: 1000, state: 'done' }]);
    // Known now: the next sync neither lists the folder again nor sends the file again.
    await t.saveAndSync();
    expect(t.calls('drive_list')).toHaveLength(1);
    expect(t.calls('drive_upload')).toHaveLength(1);
  });

  it('keeps a 300 MB file local when the drive does not say its limit, and asks again after a failed answer', async () => {
    const big = asset('big', { size: 300_000_000 });
    let usage = 0;
    const t = await signedIn({ drive_usage: () => (++usage === 1 ? Promise.reject({ code: 'offline', message: 'x' }) : {}) }, synced({ assets: [big] }));
    await t.saveAndSync();
    expect(300_000_000).toBeGreaterThan(DEFAULT_MAX_FILE);
    expect(t.app.drive.get().list).toEqual([{ id: 'up:big', label: 'big.MP4', done: 0, total: 300_000_000, state: 'local' }]);
    expect(t.calls('drive_upload')).toHaveLength(0);
    t.app.editor.apply((p) => ({ ...p, assets: [...p.assets, asset('small')] }), 'Add');
    await t.saveAndSync();
    expect(usage).toBe(2);
    expect(t.calls('drive_upload').map((c) => c.transferId)).toEqual(['up:small']);
  });

  it('keeps a refused big file local, marks other failures failed, and stops at a full drive', async () => {
    const project = synced({ assets: [asset('a1'), asset('a2'), asset('a3'), asset('a4')] });
    const reply: Record<string, () => unknown> = {
      'up:a1': refuse('too_big'),
      'up:a2': refuse('io'),
      'up:a3': refuse('drive_full', 'Your Drive is full.'),
    };
    const t = await signedIn({ drive_upload: (c) => reply[args(c).transferId as string]?.() ?? null }, project);
    await t.saveAndSync();
    expect(Object.fromEntries(t.app.drive.get().list.map((e) => [e.id, e.state]))).toEqual({ 'up:a1': 'local', 'up:a2': 'failed', 'up:a3': 'failed' });
    expect(t.calls('drive_upload').map((c) => c.transferId)).toEqual(['up:a1', 'up:a2', 'up:a3']);
    expect(t.notices()).toEqual([{ text: 'Your Drive is full.', tone: 'error' }]);
    // A file kept local is not tried again in this run.
    await t.saveAndSync();
    expect(t.calls('drive_upload').filter((c) => c.transferId === 'up:a1')).toHaveLength(1);
  });

  it('follows transfer progress and keeps only the latest entries, newest first', async () => {
    const assets = Array.from({ length: ENTRY_LIMIT + 2 }, (_, i) => asset(`a${i}`));
    let release: () => void = () => undefined;
    const t = await signedIn(
      {
        drive_upload: (c) =>
          args(c).transferId === 'up:a0' ? new Promise<null>((resolve) => (release = () => resolve(null))) : null,
      },
      synced({ assets }),
    );
    await t.saveAndSync();
    t.fake.emit('transfer-progress', { id: 'up:a0', done: 400, total: 1000 });
    expect(t.app.drive.get().list).toEqual([{ id: 'up:a0', label: 'a0.MP4', done: 400, total: 1000, state: 'running' }]);
    release();
    await settle();
    const list = t.app.drive.get().list;
    expect(list).toHaveLength(ENTRY_LIMIT);
    expect(list[0]!.id).toBe(`up:a${ENTRY_LIMIT + 1}`);
    expect(list.every((e) => e.state === 'done')).toBe(true);
  });
});

describe('drive projects', () => {
  const text = (name: unknown) => JSON.stringify({ name });

  it('lists projects by id, reads their names and puts the newest first', async () => {
    const texts: Record<string, string> = {
      'projects/p1/project.mirvane': text('Old'),
      'projects/p2/project.mirvane': text(''),
      'projects/p3/project.mirvane': 'not json',
    };
    const t = await signedIn({
      drive_list: () => ({
        files: [
          { path: 'projects/p1/project.mirvane', modified: '2026-01-01T00:00:00Z' },
          { path: 'projects/p2/project.mirvane', modified: '2026-03-01T00:00:00Z' },
          { path: 'projects/p3/project.mirvane', modified: '2026-02-01T00:00:00Z' },
          { path: 'projects/p1/media/a.mp4', modified: '2026-04-01T00:00:00Z' },
          { path: 'projects/p4/project.mirvane', modified: '2026-05-01T00:00:00Z' },
        ],
      }),
      drive_get_text: (c) => {
        const body = texts[args(c).path as string];
        return body === undefined ? Promise.reject({ code: 'not_found', message: 'Gone.' }) : { text: body, etag: 'x' };
      },
    });
    expect(await t.app.drive.listProjects()).toEqual([
      { id: 'p4', name: 'Untitled', modified: '2026-05-01T00:00:00Z' },
      { id: 'p2', name: 'Untitled', modified: '2026-03-01T00:00:00Z' },
      { id: 'p3', name: 'Untitled', modified: '2026-02-01T00:00:00Z' },
      { id: 'p1', name: 'Old', modified: '2026-01-01T00:00:00Z' },
    ]);
    expect(t.calls('drive_list')).toEqual([{ prefix: 'projects/' }]);
  });

  it('opens a project this computer already has from its file, downloading nothing', async () => {
    const t = await signedIn({
      recent_projects: () => [{ path: '/p/here.mirvane', id: 'p1', name: 'Here', modified: 0, cloud: true }],
      open_project: (c) => ({ path: args(c).path, json: writeProject(createProject('Here', { id: 'p1' })), missing: [] }),
    });
    expect(await t.app.drive.openProject('p1')).toBe(true);
    expect(t.calls('open_project')).toEqual([{ path: '/p/here.mirvane' }]);
    expect(t.calls('drive_get_text')).toHaveLength(0);
    expect(t.calls('drive_download_media')).toHaveLength(0);
  });

  it('opens a project kept only in the drive as a new file, fetching its media, and ignores a second open meanwhile', async () => {
    const remote = synced({ id: 'p9', name: 'Away', assets: [asset('a1'), asset('a2')] });
    let answer: (v: unknown) => void = () => undefined;
    const files = new Map<string, string>();
    const t = await signedIn({
      recent_projects: () => [],
      drive_get_text: () => new Promise((resolve) => (answer = resolve)),
      new_project_path: (c) => `/p/${args(c).name as string}.mirvane`,
      save_project: (c) => void files.set(args(c).path as string, args(c).json as string),
      open_project: (c) => ({ path: args(c).path, json: files.get(args(c).path as string), missing: ['a1', 'a2'] }),
      drive_download_media: (c) => (args(c).transferId === 'down:a1' ? '/cache/drive/p9/a1.mp4' : Promise.reject({ code: 'io', message: 'x' })),
    });
    const first = t.app.drive.openProject('p9');
    expect(t.app.drive.get().opening).toBe('p9');
    expect(await t.app.drive.openProject('p8')).toBe(false);
    await settle();
    answer({ text: writeProject(remote), etag: 'e5' });
    expect(await first).toBe(true);

    expect(t.calls('drive_get_text')).toEqual([{ path: 'projects/p9/project.mirvane' }]);
    expect(t.calls('drive_download_media')).toEqual([
      { transferId: 'down:a1', projectId: 'p9', path: mediaPath('p9', asset('a1')) },
      { transferId: 'down:a2', projectId: 'p9', path: mediaPath('p9', asset('a2')) },
    ]);
    expect(Object.fromEntries(t.app.drive.get().list.map((e) => [e.id, e.state]))).toEqual({ 'down:a1': 'done', 'down:a2': 'failed' });
    const open = t.app.editor.get();
    expect(open.path).toBe('/p/Away.mirvane');
    expect(open.project!.assets.map((a) => a.path)).toEqual(['/cache/drive/p9/a1.mp4', '/media/a2.mp4']);
    expect(t.app.drive.etagOf('p9')).toBe('e5');
    expect(t.app.drive.get().opening).toBeNull();
  });
});

describe('conflicts', () => {
  const drive = () => writeProject(synced({ name: 'Trip' }));

  async function withConflict(answers: Answers = {}) {
    const files = new Map<string, string>();
    const t = await signedIn({
      drive_put_text: (c) => (args(c).ifMatch === null ? { etag: 'e3' } : Promise.reject({ code: 'conflict', message: 'x' })),
      drive_get_text: () => ({ text: drive(), etag: 'e9' }),
      new_project_path: (c) => `/p/${args(c).name as string}.mirvane`,
      save_project: (c) => void files.set(args(c).path as string, args(c).json as string),
      ...answers,
    });
    await t.saveAndSync();
    expect(t.app.drive.get().conflict).not.toBeNull();
    return { ...t, files };
  }

  it('"both" keeps the drive copy as a separate local project and writes this one over the drive', async () => {
    const t = await withConflict();
    await t.app.drive.resolve('both');
    const copy = readProject(t.files.get('/p/Trip (Drive copy).mirvane')) as Project;
    expect(copy.name).toBe('Trip (Drive copy)');
    expect(copy.cloud).toBeUndefined();
    expect(copy.id).not.toBe('project_000000000001');
    expect(t.notices()).toContainEqual({ text: BOTH_SAVED, tone: 'info' });
    expect(t.calls('drive_put_text').at(-1)).toMatchObject({ path: 'projects/project_000000000001/project.mirvane', ifMatch: null });
    expect(t.app.drive.get().conflict).toBeNull();
    expect(t.app.editor.get().project!.name).toBe('Trip');
    expect(t.app.editor.get().path).toBe('/p/trip.mirvane');
  });

  it('"mine" writes without a version check and "drive" opens the drive copy', async () => {
    const mine = await withConflict();
    await mine.app.drive.resolve('mine');
    expect(mine.calls('drive_put_text').at(-1)!.ifMatch).toBeNull();
    expect(mine.app.drive.get().conflict).toBeNull();

    const theirs = await withConflict({
      open_project: (c) => ({ path: args(c).path, json: drive(), missing: [] }),
    });
    await theirs.app.drive.resolve('drive');
    expect(theirs.app.editor.get().path).toBe('/p/Trip.mirvane');
    expect(theirs.app.drive.etagOf('project_000000000001')).toBe('e9');
    expect(theirs.app.drive.get().conflict).toBeNull();
  });

  it('forgets the conflict, the versions and the activity when the user signs out', async () => {
    const t = await withConflict();
    t.app.drive.noteEtag('project_000000000001', 'e7');
    await t.app.account.signOut();
    expect(t.app.drive.get()).toMatchObject({ list: [], conflict: null });
    expect(t.app.drive.etagOf('project_000000000001')).toBeUndefined();
  });

  it('keeps the conflict when a choice fails, for another try', async () => {
    const t = await withConflict({ new_project_path: refuse('io', 'No room for the copy.') });
    await expect(t.app.drive.resolve('both')).rejects.toMatchObject({ message: 'No room for the copy.' });
    expect(t.app.drive.get().conflict).not.toBeNull();
  });
});

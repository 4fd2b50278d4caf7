import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { createBackend } from '../backend/facade';
import { fakeTransport, type Call } from '../backend/testing';
import type { LibraryItem, MediaInfo } from '../backend/types';
import { clipsOf, editorWith, expectSound, sample, track } from '../editor/fixtures.test-helper';
import { dropOnTimeline } from '../editor/timeline/drop';
import { addLibraryItems, assetKindOf, libraryPayload, type LibraryDeps } from './use';

const item = (id: string, fields: Partial<LibraryItem> = {}): LibraryItem => ({ id, source: 'videos', name: id.split('/').pop()!, kind: 'video', folder: '', cloudOnly: false, live: false, favourite: false, ...fields });
const info = (path: string, fields: Partial<MediaInfo> = {}): MediaInfo => ({ path, name: path.split('/').pop()!, kind: 'video', hash: `h-${path}`, size: 100, duration: 12, width: 1920, height: 1080, hasAudio: true, ...fields });
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

function emptyProject(): Project {
  return { ...sample(), assets: [], tracks: [track('Main', 'video', [], { main: true }), track('A', 'audio', [])] };
}

/** An editor whose back end makes every library item ready at "/ready" + its id, except those it refuses, and reads every file. */
function setup(refuse: Record<string, string> = {}, importFails = false) {
  const t = editorWith(emptyProject());
  const fake = fakeTransport((call: Call) => {
    const args = call.args as { ids?: string[]; paths?: string[] };
    if (call.command === 'library_use') {
      return args.ids!.map((id) => (id in refuse ? { id, error: { code: 'path_not_allowed', message: refuse[id] } } : { id, path: `/ready${id}` }));
    }
    if (call.command === 'import_media') {
      if (importFails) return Promise.reject({ code: 'io', message: 'The disk went away.' });
      return args.paths!.map((p) => ({ ok: info(p, p.endsWith('.wav') ? { kind: 'audio', width: undefined, height: undefined } : {}) }));
    }
    return null;
  });
  const deps: LibraryDeps = { ...t.deps, backend: createBackend(fake.transport, { mediaBase: 'http://127.0.0.1:9/' }), timers: t.clock.timers };
  return { ...t, fake, deps, uses: () => fake.calls.filter((c) => c.command === 'library_use').map((c) => c.args) };
}

describe('library items into the project', () => {
  it('an added item is made ready, read by the import and lands as an asset at the end of the main track', async () => {
    const s = setup();
    const ids = await addLibraryItems(s.deps, 'videos', [item('/v/beach.mp4')], null);
    const project = s.editor.get().project!;
    expect(s.uses()).toEqual([{ sourceId: 'videos', ids: ['/v/beach.mp4'], liveVideo: false }]);
    expect(project.assets.map((a) => [a.path, a.name, a.duration])).toEqual([['/ready/v/beach.mp4', 'beach.mp4', 12]]);
    expect(ids).toEqual([project.assets[0]!.id]);
    expect(clipsOf(project, 'Main').map((c) => [c.assetId, c.start, c.duration])).toEqual([[ids[0], 0, 12]]);
    expectSound(project);
  });

  it('music goes under the clips at the time asked', async () => {
    const s = setup();
    await addLibraryItems(s.deps, 'music', [item('/m/song.wav', { kind: 'audio' })], 0);
    const project = s.editor.get().project!;
    const audio = project.tracks.filter((t) => t.kind === 'audio').flatMap((t) => t.clips);
    expect(audio.map((c) => c.start)).toEqual([0]);
    expect(clipsOf(project, 'Main')).toEqual([]);
  });

  it.each([
    ['one refusal is its own message', { '/v/a.mp4': "Mirvane can't open that file." }, ["Mirvane can't open that file."]],
    ['refusals with one message are counted with it', { '/v/a.mp4': 'Gone.', '/v/b.mp4': 'Gone.' }, ["2 files couldn't be added. Gone."]],
    ['refusals with different messages are counted', { '/v/a.mp4': 'Gone.', '/v/b.mp4': 'Locked.' }, ["2 files couldn't be added."]],
  ])('%s, and the items that were ready are added', async (_name, refuse, errors) => {
    const s = setup(refuse);
    await addLibraryItems(s.deps, 'videos', [item('/v/a.mp4'), item('/v/b.mp4'), item('/v/c.mp4')], null);
    expect(s.toasts.filter((t) => t.tone === 'error').map((t) => t.text)).toEqual(errors);
    const ready = ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4'].filter((id) => !(id in refuse)).map((id) => `/ready${id}`);
    expect(s.editor.get().project!.assets.map((a) => a.path)).toEqual(ready);
  });

  it('a failed use or import leaves the project as it was and says why', async () => {
    const failing = setup();
    failing.fake.calls.length = 0;
    const broken = { ...failing.deps, backend: { ...failing.deps.backend, libraryUse: () => Promise.reject({ code: 'not_found', message: 'That folder is gone.' }) } };
    expect(await addLibraryItems(broken, 'videos', [item('/v/a.mp4')], null)).toEqual([]);
    expect(failing.toasts.at(-1)).toEqual({ text: 'That folder is gone.', tone: 'error' });

    const s = setup({}, true);
    const before = s.editor.get().project!;
    expect(await addLibraryItems(s.deps, 'videos', [item('/v/a.mp4')], null)).toEqual([]);
    expect(s.editor.get().project!.assets).toEqual(before.assets);
    expect(clipsOf(s.editor.get().project!, 'Main')).toEqual([]);
    expect(s.toasts.some((t) => t.text === 'The disk went away.')).toBe(true);
  });

  it('an answer for an id that was not asked for is not used', async () => {
    const s = setup();
    const odd = { ...s.deps, backend: { ...s.deps.backend, libraryUse: async () => [{ id: '/etc/passwd', path: '/etc/passwd' }, { id: '/v/a.mp4', path: '/ready/v/a.mp4' }, { id: '/v/a.mp4', path: '/other' }] } };
    await addLibraryItems(odd, 'videos', [item('/v/a.mp4')], null);
    expect(s.editor.get().project!.assets.map((a) => a.path)).toEqual(['/ready/v/a.mp4']);
  });
});

describe('dragging library items', () => {
  it('a dragged item dropped on the timeline lands as an asset where it was dropped', async () => {
    const s = setup();
    const payload = libraryPayload(s.deps, 'videos', [item('/v/beach.mp4')]);
    expect(payload).toMatchObject({ kind: 'external', mediaKind: 'video', label: 'beach.mp4' });
    await dropOnTimeline(s.deps, payload, { t: null, track: null, clip: null });
    await settle();
    const project = s.editor.get().project!;
    expect(project.assets.map((a) => [a.path, a.duration])).toEqual([['/ready/v/beach.mp4', 12]]);
    expect(clipsOf(project, 'Main').map((c) => [c.assetId, c.duration])).toEqual([[project.assets[0]!.id, 12]]);
    expectSound(project);
  });

  it('a dragged track is read before it is placed, and lands on a sound track where it was dropped', async () => {
    const s = setup();
    await dropOnTimeline(s.deps, libraryPayload(s.deps, 'music', [item('/m/song.wav', { kind: 'audio' })]), { t: 2, track: null, clip: null });
    const project = s.editor.get().project!;
    const audio = project.tracks.filter((t) => t.kind === 'audio').flatMap((t) => t.clips);
    expect(audio.map((c) => [c.assetId, c.start, c.duration])).toEqual([[project.assets[0]!.id, 2, 12]]);
    expect(s.toasts.filter((t) => t.tone === 'error')).toEqual([]);
    expectSound(project);
  });

  it('a drop of an item the back end refuses places nothing and shows the refusal', async () => {
    const s = setup({ '/v/x.mp4': "Mirvane can't open that file." });
    await dropOnTimeline(s.deps, libraryPayload(s.deps, 'videos', [item('/v/x.mp4')]), { t: null, track: null, clip: null });
    expect(s.editor.get().project!.assets).toEqual([]);
    expect(s.toasts.at(-1)).toEqual({ text: "Mirvane can't open that file.", tone: 'error' });
  });

  it.each([
    ['photo', 'image'],
    ['audio', 'audio'],
    ['video', 'video'],
    ['something new', 'video'],
  ])('a library %s is a project %s', (kind, asset) => {
    expect(assetKindOf(kind)).toBe(asset);
  });
});

// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { createBackend } from '../backend/facade';
import { fakeTransport, type Call } from '../backend/testing';
import type { LibraryItem, LibraryPage, LibrarySource, MediaInfo, PhotosAccess } from '../backend/types';
import { createDragAndDrop } from '../editor/dnd/drag';
import { clipsOf, editorWith, sample, track } from '../editor/fixtures.test-helper';
import { dropOnTimeline } from '../editor/timeline/drop';
import { createLibraryServices } from './services';
import { createSoundPreview } from './soundPreview';
import { SourceList, WATCHING } from './SourceList';
import { PAGE_SIZE, PICTURE_DELAY_MS, REFRESH_DELAY_MS, SEARCH_DELAY_MS } from './pager';
import { mountEachTest, settle as settleRounds } from './testing/dom.test-helper';
import type { LibraryDeps } from './use';

const dom = mountEachTest(700);

const source = (id: string, kind: string, name: string, removable = false): LibrarySource => ({ id, kind, name, path: `/home/u/${name}`, removable });
const item = (id: string, fields: Partial<LibraryItem> = {}): LibraryItem => ({ id, source: 'videos', name: id.split('/').pop()!, kind: 'video', folder: '', cloudOnly: false, live: false, favourite: false, ...fields });
const page = (items: readonly LibraryItem[], nextCursor: string | null = null): LibraryPage => ({ items, nextCursor, total: items.length, complete: true });
const info = (path: string): MediaInfo => ({ path, name: path.split('/').pop()!, kind: 'video', hash: `h-${path}`, size: 100, duration: 12, width: 1920, height: 1080, hasAudio: true });
const settle = () => settleRounds(5);

interface Pending {
  readonly sourceId: string;
  readonly query: { search?: string; cursor?: string; limit?: number };
  answer(page: LibraryPage): void;
  fail(error: unknown): void;
}

function emptyProject(): Project {
  return { ...sample(), assets: [], tracks: [track('Main', 'video', [], { main: true }), track('A', 'audio', [])] };
}

/** A Files list over a stand-in back end: sources answer at once, queries wait for the test. */
function setup(sources: LibrarySource[] = [source('videos', 'videos', 'Videos'), source('photos', 'photos', 'Photos'), source('folder-1', 'folder', 'Clips', true)]) {
  const t = editorWith(emptyProject());
  let listed = sources;
  const queries: Pending[] = [];
  let photos: PhotosAccess = 'unsupported';
  let added: LibrarySource | null | Error = null;
  const fake = fakeTransport((call: Call) => {
    const args = call.args as Record<string, unknown>;
    switch (call.command) {
      case 'library_sources':
        return listed;
      case 'library_query':
        return new Promise((resolve, reject) => queries.push({ sourceId: args.sourceId as string, query: args.query as Pending['query'], answer: resolve, fail: reject }));
      case 'library_thumbnails':
        return (args.ids as string[]).map((id) => `/cache/thumbs${id}.jpg`);
      case 'library_details':
        return (args.ids as string[]).filter((id) => id.endsWith('.mp4')).map((id) => ({ id, duration: 7, width: 640, height: 360 }));
      case 'library_add_folder':
        if (added instanceof Error) return Promise.reject({ code: 'io', message: added.message });
        if (added) listed = [...listed, added];
        return added;
      case 'library_remove_folder':
        listed = listed.filter((s) => s.id !== args.id);
        return null;
      case 'library_use':
        return (args.ids as string[]).map((id) => ({ id, path: id }));
      case 'photos_access':
        return photos;
      case 'import_media':
        return (args.paths as string[]).map((p) => ({ ok: info(p) }));
      default:
        return null;
    }
  });
  const backend = createBackend(fake.transport, { mediaBase: 'http://127.0.0.1:9/' });
  const deps: LibraryDeps & { backend: typeof backend } = { ...t.deps, backend, timers: t.clock.timers };
  const services = createLibraryServices(backend, { preview: createSoundPreview(() => ({}) as never) });
  const dnd = createDragAndDrop({ setDragging: () => undefined });
  const render = (kind: 'folder' | 'photos' = 'folder') => act(() => dom.root.render(<SourceList deps={deps} services={services} dnd={dnd} dense kind={kind} />));
  return {
    ...t,
    deps,
    fake,
    queries,
    services,
    dnd,
    render,
    setAdded: (s: LibrarySource | null | Error) => (added = s),
    setPhotos: (a: PhotosAccess) => (photos = a),
    last: () => queries.at(-1)!,
    commands: (name: string) => fake.calls.filter((c) => c.command === name).map((c) => c.args),
  };
}

const $ = (selector: string) => dom.host.querySelector<HTMLElement>(selector);
const { all: $$, button, click, type } = dom;
const names = () => $$('.m-lib-tile__name').map((e) => e.textContent);

describe('the Files list', () => {
  it('shows the folder sources as chips, lists the first one with pictures through the media server', async () => {
    const s = setup();
    s.render();
    await settle();
    expect($$('[role="tab"]').map((e) => e.textContent)).toEqual(['Videos', 'Clips']);
    expect(s.queries.map((q) => [q.sourceId, q.query])).toEqual([['videos', { limit: PAGE_SIZE }]]);
    expect($$('.m-lib__placeholder')).toHaveLength(9);
    s.last().answer(page([item('/v/beach.mp4', { duration: 65 }), item('/v/sun.jpg', { kind: 'photo' })]));
    await settle();
    expect(names()).toEqual(['beach.mp4', 'sun.jpg']);
    expect($$('.m-lib-tile__badge').map((e) => e.textContent)).toEqual(['1:05']);
    act(() => s.clock.advance(PICTURE_DELAY_MS));
    await settle();
    expect(s.commands('library_thumbnails')).toEqual([{ sourceId: 'videos', ids: ['/v/sun.jpg', '/v/beach.mp4'], height: 180 }]);
    expect($$('.m-lib-tile img').map((e) => e.getAttribute('src'))).toHaveLength(2);
    expect($$('.m-lib-tile img')[0]!.getAttribute('src')).toMatch(/^http:\/\/127\.0\.0\.1:9\//);
  });

  it('a video listed without its length gets it measured and shows it', async () => {
    const s = setup();
    s.render();
    await settle();
    s.last().answer(page([item('/v/clip.mp4'), item('/v/sun.jpg', { kind: 'photo' })]));
    await settle();
    expect($$('.m-lib-tile__badge')).toHaveLength(0);
    act(() => s.clock.advance(PICTURE_DELAY_MS));
    await settle();
    expect(s.commands('library_details')).toEqual([{ sourceId: 'videos', ids: ['/v/clip.mp4', '/v/sun.jpg'] }]);
    expect($$('.m-lib-tile__badge').map((e) => e.textContent)).toEqual(['0:07']);
  });

  it('searches 350 ms after the last key press and ignores the answer to an older search', async () => {
    const s = setup();
    s.render();
    await settle();
    s.last().answer(page([item('/v/a.mp4')]));
    await settle();
    type('be');
    act(() => s.clock.advance(SEARCH_DELAY_MS));
    type('bo');
    act(() => s.clock.advance(SEARCH_DELAY_MS - 1));
    expect(s.queries.map((q) => q.query.search)).toEqual([undefined, 'be']);
    act(() => s.clock.advance(1));
    expect(s.queries.map((q) => q.query.search)).toEqual([undefined, 'be', 'bo']);
    s.queries[2]!.answer(page([item('/v/boat.mp4')]));
    await settle();
    s.queries[1]!.answer(page([item('/v/beach.mp4')]));
    await settle();
    expect(names()).toEqual(['boat.mp4']);
  });

  it.each([
    ['no folders at all', [] as LibrarySource[], null, 'Add a folder to see its files here.'],
    ['a folder with nothing in it', undefined, page([]), 'Nothing here yet.'],
    ['a failed listing', undefined, new Error('That folder is gone.'), 'That folder is gone.'],
  ])('says so for %s', async (_name, sources, answer, text) => {
    const s = setup(sources);
    s.render();
    await settle();
    if (answer instanceof Error) s.last().fail({ code: 'not_found', message: answer.message });
    else if (answer) s.last().answer(answer);
    await settle();
    expect($('.m-lib__empty')!.textContent).toBe(text);
  });

  it.each([
    ['unsupported', 'Photos is only on a Mac. Your folders are under Files.'],
    ['denied', 'Mirvane can’t see your photos. Allow it in System Settings, Privacy and Security, Photos.'],
    ['restricted', 'Photos is restricted on this Mac.'],
    ['limited', 'Mirvane can see the photos you chose. You can choose more in System Settings.'],
    ['authorized', 'Nothing here yet.'],
  ] as const)('the Photos tab with access %s says so', async (access, text) => {
    const s = setup();
    s.setPhotos(access);
    s.render('photos');
    await settle();
    s.last().answer(page([]));
    await settle();
    expect($('.m-lib__empty')!.textContent).toBe(text);
  });

  it('says nothing matches a search without results', async () => {
    const s = setup();
    s.render();
    await settle();
    type('zebra');
    act(() => s.clock.advance(SEARCH_DELAY_MS));
    s.last().answer(page([]));
    await settle();
    expect($('.m-lib__empty')!.textContent).toBe('Nothing matches “zebra”.');
  });

  it('adds a folder, chooses it and says it is watched; a cancelled dialog or a failure changes nothing', async () => {
    const s = setup();
    s.render();
    await settle();
    s.setAdded(null);
    click(button('Add folder'));
    await settle();
    expect(s.toasts).toEqual([]);
    s.setAdded(new Error("Mirvane can't read that folder."));
    click(button('Add folder'));
    await settle();
    expect(s.toasts).toEqual([{ text: "Mirvane can't read that folder.", tone: 'error' }]);
    s.setAdded(source('folder-2', 'folder', 'Drone', true));
    click(button('Add folder'));
    await settle();
    expect(s.toasts.at(-1)).toEqual({ text: WATCHING, tone: 'info' });
    expect($('[role="tab"][aria-selected="true"]')!.textContent).toBe('Drone');
    expect(s.last().sourceId).toBe('folder-2');
  });

  it('stops watching a removable folder and goes back to the first', async () => {
    const s = setup();
    s.render();
    await settle();
    expect(button('Stop watching Videos')).toBeUndefined();
    click($$('[role="tab"]')[1]!);
    await settle();
    click(button('Stop watching Clips'));
    await settle();
    expect(s.commands('library_remove_folder')).toEqual([{ id: 'folder-1' }]);
    expect($$('[role="tab"]')).toHaveLength(0);
    expect(s.last().sourceId).toBe('videos');
  });

  it('shows the watch-limit notice as an error line', async () => {
    const s = setup();
    s.render();
    await settle();
    expect($('[role="alert"]')).toBeNull();
    act(() => s.fake.emit('library-notice', { sourceId: 'videos', limit: 'fs.inotify.max_user_watches', message: 'Raise fs.inotify.max_user_watches.' }));
    expect($('[role="alert"]')!.textContent).toContain('Raise fs.inotify.max_user_watches.');
  });

  it('asks again when the scan of the shown source finds more, not for another source', async () => {
    const s = setup();
    s.render();
    await settle();
    s.last().answer(page([item('/v/a.mp4')]));
    await settle();
    act(() => s.fake.emit('library-progress', { sourceId: 'folder-1', found: 5, complete: false }));
    act(() => s.clock.advance(REFRESH_DELAY_MS));
    expect(s.queries).toHaveLength(1);
    act(() => s.fake.emit('library-progress', { sourceId: 'videos', found: 5, complete: false }));
    act(() => s.fake.emit('library-changed', 'videos'));
    act(() => s.clock.advance(REFRESH_DELAY_MS));
    expect(s.queries).toHaveLength(2);
    expect(names()).toEqual(['a.mp4']);
    s.last().answer(page([item('/v/a.mp4'), item('/v/b.mp4')]));
    await settle();
    expect(names()).toEqual(['a.mp4', 'b.mp4']);
  });

  it('asks for the next page when the end of the list shows, past pages of items already listed', async () => {
    const s = setup();
    s.render();
    await settle();
    s.last().answer(page([item('/v/a.mp4')], '120'));
    await settle();
    expect(s.last().query).toEqual({ cursor: '120', limit: PAGE_SIZE });
    // A page of items already listed leaves the count as it was; the next page is asked for all the same.
    s.last().answer(page([item('/v/a.mp4')], '240'));
    await settle();
    expect(s.last().query).toEqual({ cursor: '240', limit: PAGE_SIZE });
    s.last().answer(page([item('/v/b.mp4')]));
    await settle();
    expect(s.queries).toHaveLength(3);
    expect(names()).toEqual(['a.mp4', 'b.mp4']);
  });

  it('double-clicking a tile adds it to the end of the timeline', async () => {
    const s = setup();
    s.render();
    await settle();
    s.last().answer(page([item('/v/beach.mp4')]));
    await settle();
    act(() => void $('[role="option"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await settle();
    expect(clipsOf(s.editor.get().project!, 'Main')).toHaveLength(1);
  });

  it('moves the selection by keys and opens it with Enter, which adds it to the end of the timeline', async () => {
    const s = setup();
    s.render();
    await settle();
    s.last().answer(page(Array.from({ length: 12 }, (_, i) => item(`/v/${i}.mp4`))));
    await settle();
    const list = $('[role="listbox"]')!;
    const key = (k: string) => act(() => void list.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
    key('ArrowRight');
    key('ArrowDown');
    expect($('[role="option"][aria-selected="true"]')!.dataset.index).toBe('6');
    key('PageDown');
    expect($('[role="option"][aria-selected="true"]')!.dataset.index).toBe('11');
    key('Enter');
    await settle();
    const project = s.editor.get().project!;
    expect(project.assets.map((a) => a.path)).toEqual(['/v/11.mp4']);
    expect(clipsOf(project, 'Main').map((c) => c.assetId)).toEqual([project.assets[0]!.id]);
  });

  it('a tile dragged onto the timeline lands there as an asset', async () => {
    const s = setup();
    s.render();
    await settle();
    s.last().answer(page([item('/v/beach.mp4')]));
    await settle();
    const drops: Promise<void>[] = [];
    s.dnd.registerDropTarget((drag) => {
      drops.push(dropOnTimeline(s.deps, drag.payload, { t: null, track: null, clip: null }));
      return true;
    });
    const pointer = (target: EventTarget, kind: string, x: number) => act(() => void target.dispatchEvent(new PointerEvent(kind, { bubbles: true, button: 0, clientX: x, clientY: 10 })));
    pointer($('.m-lib-tile')!, 'pointerdown', 10);
    pointer(window, 'pointermove', 200);
    expect(s.dnd.state.get()?.label).toBe('beach.mp4');
    pointer(window, 'pointerup', 200);
    await act(() => Promise.all(drops));
    await settle();
    const project = s.editor.get().project!;
    expect(project.assets.map((a) => [a.path, a.duration])).toEqual([['/v/beach.mp4', 12]]);
    expect(clipsOf(project, 'Main').map((c) => c.assetId)).toEqual([project.assets[0]!.id]);
  });

  it('the add button adds a tile to the end of the timeline', async () => {
    const s = setup();
    s.render();
    await settle();
    s.last().answer(page([item('/v/beach.mp4')]));
    await settle();
    // The tile's add control is drawn for the pointer; the list's Enter is the keyboard's.
    click($('.m-lib-tile__foot [data-tooltip="Add beach.mp4"]')!);
    await settle();
    expect(clipsOf(s.editor.get().project!, 'Main')).toHaveLength(1);
  });
});

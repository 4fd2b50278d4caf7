// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { createBackend } from '../../backend/facade';
import { fakeTransport } from '../../backend/testing';
import { closeContextMenu, contextMenu } from '../../kit/overlays';
import { infoSheet } from '../../converter/InfoSheet';
import { createDragAndDrop } from '../dnd/drag';
import { asset, editorWith, memoryStorage, sample } from '../fixtures.test-helper';
import { MediaBin } from './MediaBin';
import { useDomRoot } from '../../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
});

const dom = useDomRoot();

const project = (): Project => ({
  ...sample(),
  assets: [...sample().assets, asset({ id: 'shot', name: 'beach.mp4', binId: 'b1', hash: 'hb' })],
  bins: [{ id: 'b1', name: 'Shots' }],
});

function mount(form: 'dense' | 'drawer', showSound = true) {
  const t = editorWith(project());
  const fake = fakeTransport((call) => (call.command === 'pick_media' ? { paths: [], refused: [] } : null));
  const deps = { ...t.deps, backend: createBackend(fake.transport, { mediaBase: null }) };
  const dnd = createDragAndDrop({ events: window });
  dom.render(<MediaBin deps={deps} form={form} showSound={showSound} dnd={dnd} storage={memoryStorage()} />);
  return { ...t, dnd, fake };
}

const tiles = () => [...document.querySelectorAll<HTMLElement>('[data-asset]')].map((e) => e.dataset.asset);
const pointer = (target: EventTarget, type: string, clientX: number, clientY = 0, init: PointerEventInit = {}) =>
  act(() => void target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, clientY, ...init })));

describe('media bin', () => {
  it('an asset\'s menu shows its file in the folder and opens its info sheet', async () => {
    const { fake } = mount('drawer');
    const tile = document.querySelector<HTMLElement>('[data-asset="vid"]')!;
    act(() => void tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 })));
    const items = contextMenu.get().items.filter((i): i is Exclude<typeof i, 'gap'> => i !== 'gap');
    const item = (label: string) => items.find((i) => i.label === label)!;
    expect(items.map((i) => i.label)).toEqual(expect.arrayContaining(['Show in folder', 'Info']));
    await act(async () => item('Show in folder').onSelect());
    expect(fake.calls.find((c) => c.command === 'reveal_path')!.args).toEqual({ path: sample().assets.find((a) => a.id === 'vid')!.path });
    act(() => item('Info').onSelect());
    expect(infoSheet.get()).toBe(sample().assets.find((a) => a.id === 'vid')!.path);
    infoSheet.set(null);
  });

  it('the drawer shows every asset, without sound when asked, and the import tile opens the picker', async () => {
    const { fake } = mount('drawer', false);
    expect(tiles()).toEqual(['vid', 'mute', 'pic', 'shot']);
    await act(async () => document.querySelector<HTMLButtonElement>('.m-bin__import')!.click());
    expect(fake.calls.map((c) => c.command)).toContain('pick_media');
  });

  it('the dense form shows the top level and its bins; a search names nothing and says so', () => {
    mount('dense');
    expect(tiles()).toEqual(['vid', 'mute', 'song', 'pic']);
    expect(document.querySelector('[data-bin="b1"] .m-bin__count')!.textContent).toBe('1');
    expect(document.querySelector('.m-bin__footer span')!.textContent).toBe('4 items, 1 bin');
    const search = document.querySelector<HTMLInputElement>('.m-search__input')!;
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(search, 'zebra');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(tiles()).toEqual([]);
    expect(document.querySelector('.m-bin__empty')!.textContent).toBe('Nothing matches “zebra”.');
  });

  it('the tiles in view ask for their posters, so media no clip uses is drawn after a project opens', () => {
    const t = editorWith(project());
    const deps = { ...t.deps, backend: createBackend(fakeTransport(() => null).transport, { mediaBase: null }) };
    const asked: string[] = [];
    const pictures = { filmstrip: () => null, poster: () => null, peaks: () => null, requestPoster: (a: { id: string }) => void asked.push(a.id) };
    dom.render(<MediaBin deps={deps} form="drawer" storage={memoryStorage()} pictures={pictures} />);
    // Pictures and video, never sound.
    expect(asked.sort()).toEqual(['mute', 'pic', 'shot', 'vid']);
  });

  it('pressing an asset picks it and dragging carries the selection', () => {
    const { editor, dnd } = mount('dense');
    pointer(document.querySelector('[data-asset="vid"]')!, 'pointerdown', 10);
    pointer(window, 'pointerup', 10);
    pointer(document.querySelector('[data-asset="pic"]')!, 'pointerdown', 10, 0, { ctrlKey: true });
    expect(editor.get().browserAsset).toBe('pic');
    pointer(window, 'pointermove', 40);
    expect(dnd.state.get()).toMatchObject({ payload: { kind: 'assets', assetIds: ['vid', 'pic'] }, label: '2 clips' });
    pointer(window, 'pointerup', 40);
    expect(dnd.state.get()).toBeNull();
  });

  it('a tile takes the keyboard focus, which picks it; Enter adds it to the end, or shows it in the source monitor', () => {
    const { editor } = mount('drawer');
    const tile = document.querySelector<HTMLElement>('[data-asset="vid"]')!;
    expect(tile.tabIndex).toBe(0);
    act(() => tile.focus());
    expect(editor.get().browserAsset).toBe('vid');
    const clips = () => editor.get().project!.tracks.reduce((n, t) => n + t.clips.length, 0);
    const before = clips();
    const enter = (el: HTMLElement) => act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
    enter(tile);
    expect(clips()).toBeGreaterThan(before);
    const placed = clips();
    act(() => editor.setWorkspace('zaviduv'));
    const again = document.querySelector<HTMLElement>('[data-asset="pic"]')!;
    act(() => again.focus());
    enter(again);
    expect(editor.get()).toMatchObject({ browserAsset: 'pic', monitor: 'source' });
    expect(clips()).toBe(placed);
  });

  it('assets dropped on a bin move into it with one undo step and a notice', () => {
    const { editor, dnd, toasts } = mount('dense');
    const folder = document.querySelector('[data-bin="b1"]')!;
    const original = document.elementFromPoint;
    document.elementFromPoint = () => folder;
    try {
      act(() => dnd.startDrag({ button: 0, clientX: 0, clientY: 0 }, { kind: 'assets', assetIds: ['vid'] }, { label: 'vid' }));
      pointer(window, 'pointermove', 30);
      expect(dnd.state.get()!.hint).toBe('Move to Shots');
      pointer(window, 'pointerup', 30);
    } finally {
      document.elementFromPoint = original;
    }
    expect(editor.get().undoLabel).toBe('Move to bin');
    expect(editor.get().project!.assets.find((a) => a.id === 'vid')!.binId).toBe('b1');
    expect(toasts.at(-1)).toEqual({ text: 'Moved 1 item to Shots.', tone: 'info' });
    expect(tiles()).toEqual(['mute', 'song', 'pic']);
  });
});

describe('bins in the dense form', () => {
  it('New bin adds one and starts renaming it; Enter renames it in one step', () => {
    const { editor } = mount('dense');
    act(() => document.querySelector<HTMLButtonElement>('[aria-label="New bin"]')!.click());
    expect(editor.get().undoLabel).toBe('New bin');
    const field = document.querySelector<HTMLInputElement>('.m-bin__folder .m-bin__rename')!;
    field.value = '  Interviews ';
    act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(editor.get().undoLabel).toBe('Rename bin');
    expect(editor.get().project!.bins!.map((b) => b.name).sort()).toEqual(['Interviews', 'Shots']);
  });

  it('opening a bin shows its assets, crumbs and the bin-named search', () => {
    mount('dense');
    act(() => void document.querySelector('[data-bin="b1"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(tiles()).toEqual(['shot']);
    expect(document.querySelector<HTMLInputElement>('.m-search__input')!.placeholder).toBe('Search Shots');
    expect([...document.querySelectorAll('.m-bin__crumbs button')].map((b) => b.textContent)).toEqual(['Project', 'Shots']);
    expect(document.querySelector('.m-bin__import')).toBeNull();
  });
});

describe('posters', () => {
  it('a tile shows its file’s poster once one has come for its hash', async () => {
    const { createPosters, rememberPoster } = await import('./posters');
    const store = createPosters();
    const t = editorWith(project());
    const deps = { ...t.deps, backend: createBackend(fakeTransport().transport, { mediaBase: null }) };
    dom.render(<MediaBin deps={deps} form="drawer" posters={store} storage={memoryStorage()} />);
    expect(document.querySelector('[data-asset="shot"] img')).toBeNull();
    act(() => rememberPoster(store, 'hb', 'http://127.0.0.1:9/poster'));
    expect(document.querySelector<HTMLImageElement>('[data-asset="shot"] img')!.getAttribute('src')).toBe('http://127.0.0.1:9/poster');
  });
});

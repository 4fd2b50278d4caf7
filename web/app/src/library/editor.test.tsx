// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Call } from '../backend/testing';
import type { LibraryItem, MediaInfo } from '../backend/types';
import { forgetMenuSent } from '../commands/menu';
import { closeContextMenu } from '../kit/overlays';
import { Root } from '../root/Root';
import { testApp } from '../root/testing';
import { Editor } from '../editor/Editor';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
  forgetMenuSent();
  vi.restoreAllMocks();
});

const dom = useDomRoot();

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  });
const pointer = (target: EventTarget, type: string, clientX: number, clientY: number) =>
  act(() => void target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, clientY })));

const beach: LibraryItem = { id: '/home/u/Videos/beach.mp4', source: 'videos', name: 'beach.mp4', kind: 'video', duration: 12, folder: '', cloudOnly: false, live: false, favourite: false };
const info = (path: string): MediaInfo => ({ path, name: 'beach.mp4', kind: 'video', hash: 'hbeach', size: 100, duration: 12, width: 1920, height: 1080, hasAudio: false });

describe('the library in the editor', () => {
  it('a file of the Files tab dragged onto the timeline lands there as an asset, as one clip', async () => {
    const t = testApp({
      library_sources: () => [{ id: 'videos', kind: 'videos', name: 'Videos', path: '/home/u/Videos', removable: false }],
      library_query: () => ({ items: [beach], nextCursor: null, total: 1, complete: true }),
      library_thumbnails: (call: Call) => (call.args as { ids: string[] }).ids.map(() => null),
      library_use: (call: Call) => (call.args as { ids: string[] }).ids.map((id) => ({ id, path: id })),
      import_media: (call: Call) => (call.args as { paths: string[] }).paths.map((p) => ({ ok: info(p) })),
    });
    dom.render(<Root app={t.app} editor={Editor} />);
    act(() => t.app.files.create({ name: 'Trip', width: 1920, height: 1080, workspace: 'zaviduv' }));
    await flush();
    act(() => t.app.editor.setView({ zoom: 80 }));
    // The test page lays nothing out: the lists get a box, the lane area one 1000 px wide, 100 px from the top.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, x: 0, y: 0, width: 300, height: 400, right: 300, bottom: 400, toJSON: () => ({}) });
    const lanes = $('.m-tl-lanes')!;
    Object.defineProperty(lanes, 'getBoundingClientRect', { value: () => ({ left: 0, top: 100, width: 1000, height: 400, right: 1000, bottom: 500, x: 0, y: 100, toJSON: () => ({}) }) });
    const files = [...document.querySelectorAll<HTMLButtonElement>('.m-editor__left [role="radio"]')].find((b) => b.textContent === 'Files')!;
    act(() => files.click());
    await flush();
    const tile = $('.m-editor__left .m-lib-tile')!;
    expect(tile.textContent).toContain('beach.mp4');
    pointer(tile, 'pointerdown', 10, 10);
    pointer(window, 'pointermove', 400, 130);
    pointer(window, 'pointerup', 400, 130);
    await flush();
    const project = t.app.editor.get().project!;
    expect(project.assets.map((a) => [a.path, a.hash, a.duration])).toEqual([['/home/u/Videos/beach.mp4', 'hbeach', 12]]);
    const clips = project.tracks.flatMap((tr) => tr.clips);
    expect(clips.map((c) => [c.assetId, c.duration])).toEqual([[project.assets[0]!.id, 12]]);
  });
});

// @vitest-environment happy-dom
import { type Asset, createClip, createProject } from '@mirvane/engine';
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_PREFS, createEditorStore } from '../store';
import { SourceMonitor } from './SourceMonitor';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

const media = (id: string, kind: Asset['kind'], extra: Partial<Asset> = {}): Asset => ({
  id, kind, name: `${id}.file`, path: `/m/${id}`, hash: id, size: 1, duration: 8, hasAudio: kind !== 'image', ...extra,
});

function setUp() {
  const editor = createEditorStore({ prefs: () => DEFAULT_PREFS, storage: memoryStorage(), notifyError: () => undefined, redraw: () => undefined });
  const base = createProject('Source', { id: 'project_source', fps: { num: 25, den: 1 } });
  const assets = [media('walk', 'video', { proxyPath: '/p/walk.mp4' }), media('talk', 'video'), media('song', 'audio')];
  editor.open({ ...base, assets, tracks: [{ ...base.tracks[0]!, clips: [createClip({ start: 0, duration: 4, assetId: 'talk', in: 0, out: 4 })] }, ...base.tracks.slice(1)] }, null);
  const toast = vi.fn();
  dom.render(<SourceMonitor editor={editor} fileSrc={(p) => `http://127.0.0.1:9${p}`} toast={toast} />);
  return { editor, toast };
}

const button = (label: string) => [...dom.host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent === label)!;
const mainClips = (editor: ReturnType<typeof setUp>['editor']) => editor.get().project!.tracks.find((t) => t.main)!.clips;

/** Plays the picked video on to t, as its element reports it. */
function reach(t: number): void {
  const video = dom.host.querySelector('video')!;
  Object.defineProperty(video, 'currentTime', { value: t, configurable: true, writable: true });
  act(() => void video.dispatchEvent(new Event('timeupdate')));
}

describe('the source monitor', () => {
  it('asks for a pick until the bin has one, then plays the asset from its optimised copy', () => {
    const { editor } = setUp();
    expect(dom.host.textContent).toBe('Pick a clip in the browser to see it here.');
    act(() => editor.setView({ browserAsset: 'walk' }));
    expect(dom.host.querySelector('video')!.getAttribute('src')).toBe('http://127.0.0.1:9/p/walk.mp4');
    expect(dom.host.querySelector('.m-source__badge')!.textContent).toBe('Source: walk.file');
    expect(dom.host.querySelector('.m-source__time')!.textContent).toBe('00:00:00:00');
  });

  it('inserts its marked range at the playhead and appends the whole asset when nothing is marked', () => {
    const { editor } = setUp();
    act(() => editor.setView({ browserAsset: 'walk' }));
    reach(2);
    act(() => button('Mark in').click());
    reach(5);
    act(() => button('Mark out').click());
    expect(dom.host.querySelector<HTMLElement>('.m-source__range')!.style.left).toBe('25%');
    act(() => editor.seek(4));
    act(() => button('Insert').click());
    expect(mainClips(editor).map((c) => [c.assetId, c.start, c.in, c.out])).toEqual([['talk', 0, 0, 4], ['walk', 4, 2, 5]]);
    expect(editor.get().undoLabel).toBe('Insert');
    // Another pick starts without marks: the whole of it goes to the end.
    act(() => editor.setView({ browserAsset: 'talk' }));
    expect(button('Mark in').getAttribute('aria-pressed')).toBe('false');
    act(() => button('Add to end').click());
    expect(mainClips(editor).map((c) => [c.assetId, c.start, c.in, c.out])).toEqual([['talk', 0, 0, 4], ['walk', 4, 2, 5], ['talk', 7, 0, 8]]);
    expect(editor.get().undoLabel).toBe('Add to the end');
  });

  it('takes its own keys: I and O mark, W inserts, E appends', () => {
    const { editor } = setUp();
    act(() => editor.setView({ browserAsset: 'walk' }));
    const monitor = dom.host.querySelector<HTMLElement>('.m-source')!;
    const press = (key: string) => act(() => void monitor.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    reach(1);
    press('i');
    reach(3);
    press('o');
    press('e');
    expect(mainClips(editor).at(-1)).toMatchObject({ assetId: 'walk', start: 4, in: 1, out: 3 });
    press('w');
    expect(mainClips(editor).map((c) => c.assetId)).toEqual(['walk', 'talk', 'walk']);
  });

  it('refuses a sound with a word on where it goes', () => {
    const { editor, toast } = setUp();
    act(() => editor.setView({ browserAsset: 'song' }));
    act(() => button('Insert').click());
    act(() => button('Add to end').click());
    expect(toast.mock.calls).toEqual([['Drag sound onto an audio track.'], ['Drag sound onto an audio track.']]);
    expect(mainClips(editor)).toHaveLength(1);
  });
});

// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createClip, createProject, type Asset, type Project } from '@mirvane/engine';
import type { Call } from '../backend/testing';
import type { MediaInfo } from '../backend/types';
import { forgetMenuSent } from '../commands/menu';
import { closeContextMenu } from '../kit/overlays';
import type { FrameRenderer } from '../preview/viewer/contracts';
import { Root } from '../root/Root';
import { testApp, type Answers } from '../root/testing';
import { createSocial } from '../backend/social';
import { createSocialServices } from '../social/services';
import { Editor, type RendererFactory } from './Editor';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
  forgetMenuSent();
});

const dom = useDomRoot();

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

/** A project whose main track holds one ten-second colour clip. */
function oneClip(): Project {
  const base = createProject('Trip');
  return { ...base, tracks: base.tracks.map((t, i) => (i === 0 ? { ...t, clips: [createClip({ start: 0, duration: 10, colour: '#ff0000' })] } : t)) };
}

/** A new project holding one video asset and no clips. */
function oneAsset(): Project {
  const beach: Asset = { id: 'asset_beach', kind: 'video', name: 'beach.mp4', path: '/m/beach.mp4', hash: 'hbeach', size: 100, duration: 12, width: 1920, height: 1080, hasAudio: false };
  return { ...createProject('Trip'), assets: [beach] };
}

const pointer = (target: EventTarget, type: string, clientX: number, clientY: number) =>
  act(() => void target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, clientY })));

const clipCount = (p: Project | null) => (p ? p.tracks.reduce((n, t) => n + t.clips.length, 0) : 0);

/** The root over the fake back end with the editor as its editor screen, showing a new project. */
function startEditor(answers: Answers = {}, renderer?: RendererFactory) {
  const t = testApp(answers);
  const Screen = renderer ? (p: { app: typeof t.app }) => <Editor app={p.app} renderer={renderer} /> : Editor;
  dom.render(<Root app={t.app} editor={Screen} />);
  act(() => t.app.files.create({ name: 'Trip', width: 1920, height: 1080, workspace: 'rorivev' }));
  return t;
}

describe('the editor put together', () => {
  it('opens on a new project with the timeline, the media drawer and a viewer that is preparing', async () => {
    const t = startEditor();
    await flush();
    expect(t.app.nav.store.get().screen).toBe('editor');
    expect($('.m-editor__timeline .m-tl-lanes')).not.toBeNull();
    expect($('.m-editor__drawer .m-bin')).not.toBeNull();
    expect($('.m-editor__viewer .m-viewer-message')?.textContent).toBe('Preparing preview');
    expect(t.calls('menu_set')).toHaveLength(1);
    // The full workspace shows the bin as its media panel.
    act(() => t.app.editor.setWorkspace('zaviduv'));
    expect($('.m-editor__left .m-bin')).not.toBeNull();
  });

  it('hands the viewer the renderer it was given, on the viewer canvas', async () => {
    const renderer: FrameRenderer = { fps: 30, waiting: 0, inexact: 0, resize: () => undefined, build: () => ({}), render: vi.fn(), readSmall: () => null, dispose: () => undefined };
    const factory = vi.fn<RendererFactory>(() => renderer);
    startEditor({}, factory);
    await flush();
    expect(factory).toHaveBeenCalledTimes(1);
    expect(factory.mock.calls[0]![0]).toBe($('.m-viewer-canvas'));
  });

  it('gives the registry the timeline, clip, media and playback bodies while it is shown', async () => {
    const t = startEditor();
    await flush();
    const ids = ['tl.fit', 'tl.append', 'edit.split', 'edit.copy', 'file.import', 'file.media', 'play.toggle', 'play.stop'];
    expect(ids.filter((id) => !t.app.commands.has(id))).toEqual([]);
    act(() => t.app.editor.open(oneClip(), null));
    act(() => t.app.editor.seek(4, 0));
    act(() => void t.app.commands.run('edit.split'));
    const { project, undoLabel } = t.app.editor.get();
    expect([clipCount(project), undoLabel]).toEqual([2, 'Split']);
    act(() => t.app.editor.undo());
    expect([clipCount(t.app.editor.get().project), t.app.editor.get().canUndo]).toEqual([1, false]);
    act(() => void t.app.commands.run('play.toggle'));
    expect(t.app.editor.get().playing).toBe(true);
    act(() => void t.app.commands.run('play.stop'));
    expect(t.app.editor.get().playing).toBe(false);
    // Leaving the editor takes its bodies with it; the frame's own stay.
    dom.unmount();
    expect(ids.filter((id) => t.app.commands.has(id))).toEqual([]);
    expect(t.app.commands.has('edit.undo')).toBe(true);
  });

  it('Ctrl+B splits at the playhead through the key dispatcher, as one undo step', async () => {
    const t = startEditor();
    await flush();
    act(() => t.app.editor.open(oneClip(), null));
    act(() => t.app.editor.seek(4, 0));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true, cancelable: true })));
    const clips = t.app.editor.get().project!.tracks[0]!.clips;
    expect(clips.map((c) => [c.start, c.duration])).toEqual([
      [0, 4],
      [4, 6],
    ]);
    act(() => t.app.editor.undo());
    expect(t.app.editor.get().canUndo).toBe(false);
  });

  it('Ctrl+E and the Export button open the export dialog, and closing it clears the flag', async () => {
    const t = startEditor();
    await flush();
    act(() => t.app.editor.open(oneClip(), null));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'e', ctrlKey: true, bubbles: true, cancelable: true })));
    await flush();
    expect($('[role="dialog"][aria-label="Export"]')).not.toBeNull();
    act(() => $<HTMLButtonElement>('[role="dialog"] .m-sheet__close')!.click());
    expect([t.app.editor.get().exportOpen, $('[role="dialog"][aria-label="Export"]')]).toEqual([false, null]);
    act(() => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Export')!.click());
    await flush();
    expect($('[role="dialog"][aria-label="Export"]')).not.toBeNull();
  });

  it('after an export chosen to be published, the publish sheet takes the dialog’s place with that platform’s account', async () => {
    const tiktok = { key: 'tiktok:1', platform: 'tiktok', remoteId: '1', name: 'Ann T', handle: '', avatar: '', kind: 'profile', connectedAt: 0, needsReconnect: false, login: '' };
    const t = testApp({
      social_providers: () => [{ platform: 'tiktok', name: 'TikTok', configured: true }],
      social_accounts: () => [tiktok],
      social_uploads: () => [],
      social_posts: () => ({ posts: [], refreshed: {}, notes: {} }),
      pick_export_path: () => '/v/Trip.mp4',
      export_temp_dir: () => '/tmp/x',
      detect_encoders: () => ['libx264', 'aac'],
      detect_filters: () => [],
      start_export: () => '/v/Trip.mp4',
      probe_media: () => [],
      filmstrip: () => [],
    });
    const app = { ...t.app, social: createSocialServices(createSocial(t.fake.transport)) };
    dom.render(<Root app={app} editor={Editor} />);
    act(() => app.files.create({ name: 'Trip', width: 1920, height: 1080, workspace: 'rorivev' }));
    await flush();
    act(() => app.editor.open(oneClip(), null));
    act(() => app.editor.setView({ exportOpen: true }));
    await flush();
    act(() => [...document.querySelectorAll<HTMLButtonElement>('[aria-label="Then publish to"] button')].find((b) => b.textContent === 'TikTok')!.click());
    act(() => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Export and publish')!.click());
    for (let i = 0; i < 5; i++) await flush();
    expect(t.calls('start_export')).toHaveLength(1);
    expect($('[role="dialog"][aria-label="Export"]')).toBeNull();
    expect(app.editor.get().exportOpen).toBe(false);
    expect($('[role="dialog"][aria-label="Publish"]')).not.toBeNull();
    const box = $<HTMLInputElement>('fieldset[aria-label="Post to"] input[type="checkbox"]')!;
    expect(box.checked).toBe(true);
  });

  it('importing through the bin with a picked file adds its asset, with the poster on its tile', async () => {
    const info: MediaInfo = { path: '/m/beach.mp4', name: 'beach.mp4', kind: 'video', hash: 'hbeach', size: 100, duration: 12, width: 1920, height: 1080, hasAudio: true };
    let t: ReturnType<typeof testApp>;
    t = startEditor({
      pick_media: () => ({ paths: ['/m/beach.mp4'], refused: [] }),
      import_media: (call: Call) => {
        // The back end sends the poster while the batch is read, before it answers.
        t.fake.emit('media-poster', { batch: (call.args as { batch: string }).batch, index: 0, hash: 'hbeach', path: '/cache/beach.jpg' });
        return [{ ok: info }];
      },
    });
    await flush();
    await act(async () => $<HTMLButtonElement>('.m-bin__import')!.click());
    await flush();
    const assets = t.app.editor.get().project!.assets;
    expect(assets.map((a) => [a.name, a.hash, a.duration])).toEqual([['beach.mp4', 'hbeach', 12]]);
    expect(t.app.editor.get().undoLabel).not.toBe('');
    const tile = $(`[data-asset="${assets[0]!.id}"] img`);
    expect(tile?.getAttribute('src')).toBe(t.app.backend.fileSrc('/cache/beach.jpg'));
  });

  it('a tile dragged from the drawer shows its card by the pointer and lands on the timeline as one step', async () => {
    const t = startEditor();
    await flush();
    act(() => t.app.editor.open(oneAsset(), null));
    act(() => t.app.editor.setView({ zoom: 80 }));
    // The test page lays nothing out: the lane area is given a box 1000 px wide, 100 px from the top.
    const lanes = $('.m-tl-lanes')!;
    Object.defineProperty(lanes, 'getBoundingClientRect', { value: () => ({ left: 0, top: 100, width: 1000, height: 400, right: 1000, bottom: 500, x: 0, y: 100, toJSON: () => ({}) }) });
    pointer($('.m-editor__drawer [data-asset="asset_beach"]')!, 'pointerdown', 10, 10);
    pointer(window, 'pointermove', 400, 130);
    const ghost = $('.m-ghost');
    expect([ghost?.querySelector('.m-ghost__label')?.textContent, ghost?.style.left, ghost?.style.top]).toEqual(['beach', '414px', '142px']);
    pointer(window, 'pointerup', 400, 130);
    await flush();
    expect($('.m-ghost')).toBeNull();
    const clips = t.app.editor.get().project!.tracks.flatMap((tr) => tr.clips);
    expect(clips.map((c) => [c.assetId, c.duration])).toEqual([['asset_beach', 12]]);
    act(() => t.app.editor.undo());
    expect(clipCount(t.app.editor.get().project)).toBe(0);
  });

  it('shows copies being made and drive transfers among its tasks, and stops following both when it goes', async () => {
    const t = testApp();
    // Counts the subscriptions made on the two sources, so that leaving can be seen to drop them.
    const live = { editor: 0, drive: 0 };
    const counted = (source: { subscribe: (listener: () => void) => () => void }, key: keyof typeof live) => {
      const subscribe = source.subscribe.bind(source);
      vi.spyOn(source, 'subscribe').mockImplementation((listener) => {
        live[key]++;
        const stop = subscribe(listener);
        return () => {
          live[key]--;
          stop();
        };
      });
    };
    counted(t.app.editor, 'editor');
    counted(t.app.drive.store, 'drive');
    dom.render(<Root app={t.app} editor={Editor} />);
    act(() => t.app.editor.open(oneAsset(), null));
    act(() => t.app.nav.go('editor'));
    await flush();
    act(() => t.app.editor.setView({ proxying: { asset_beach: 0.3 } }));
    act(() => t.app.drive.store.set((s) => ({ ...s, list: [{ id: 'up:asset_beach', label: 'beach.mp4', done: 50, total: 100, state: 'running' }] })));
    expect($('.m-tasks-button')?.textContent).toBe('2 tasks · 40%');
    dom.unmount();
    expect(live).toEqual({ editor: 0, drive: 0 });
  });
});

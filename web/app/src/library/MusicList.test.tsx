// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { createBackend } from '../backend/facade';
import { fakeTransport, type Call } from '../backend/testing';
import type { LibraryItem, LibrarySource, MediaInfo } from '../backend/types';
import { asset, editorWith, sample, track } from '../editor/fixtures.test-helper';
import { MediaPanel } from './MediaPanel';
import { MusicList } from './MusicList';
import { createLibraryServices } from './services';
import { createSoundPreview, type PreviewElement } from './soundPreview';
import { mountEachTest, settle as settleRounds } from './testing/dom.test-helper';
import type { LibraryDeps } from './use';

const dom = mountEachTest(400);

const settle = () => settleRounds(6);
const track1 = (id: string): LibraryItem => ({ id, source: 'music', name: id.split('/').pop()!, kind: 'audio', duration: 61, folder: '', cloudOnly: false, live: false, favourite: false });
const audioInfo = (path: string): MediaInfo => ({ path, name: path.split('/').pop()!, kind: 'audio', hash: `h-${path}`, size: 100, duration: 61, hasAudio: true });

function emptyProject(): Project {
  return { ...sample(), assets: [], tracks: [track('Main', 'video', [], { main: true }), track('A', 'audio', [])] };
}

/** A player stand-in that starts at once and says so. */
function player() {
  const listeners = new Map<string, () => void>();
  const log: string[] = [];
  const el: PreviewElement = {
    src: '',
    volume: 1,
    preload: '',
    play: async () => {
      log.push(`play ${el.src}`);
      listeners.get('playing')?.();
    },
    pause: () => void log.push('pause'),
    addEventListener: (t, l) => void listeners.set(t, l),
    removeEventListener: (t) => void listeners.delete(t),
  };
  return { el, log };
}

function setup(project: Project = emptyProject(), sources: LibrarySource[] = [{ id: 'music', kind: 'music', name: 'Music', path: '/home/u/Music', removable: false }]) {
  const t = editorWith(project);
  const fake = fakeTransport((call: Call) => {
    const args = call.args as Record<string, unknown>;
    switch (call.command) {
      case 'library_sources':
        return sources;
      case 'library_query':
        if (args.sourceId !== 'music') return { items: [], nextCursor: null, total: 0, complete: true };
        return { items: [track1('/m/sea.mp3'), track1('/m/untagged.mp3')], nextCursor: null, total: 2, complete: true };
      case 'library_use':
        return (args.ids as string[]).map((id) => ({ id, path: `/ok${id}` }));
      case 'music_metadata':
        return (args.paths as string[]).map((path) => (path.includes('sea') ? { path, title: 'The Sea', artist: 'Ada', album: 'Blue', duration: 125 } : { path, duration: 61 }));
      case 'import_media':
        return (args.paths as string[]).map((p) => ({ ok: audioInfo(p) }));
      case 'pick_audio':
        return ['/home/u/Music/drums.wav', '/home/u/Music/sea.flac'];
      default:
        return null;
    }
  });
  const backend = createBackend(fake.transport, { mediaBase: 'http://127.0.0.1:9/' });
  const deps: LibraryDeps & { backend: typeof backend } = { ...t.deps, backend, timers: t.clock.timers };
  const media = player();
  const services = createLibraryServices(backend, { preview: createSoundPreview(() => media.el) });
  return { ...t, fake, deps, services, media, render: () => act(() => dom.root.render(<MusicList deps={deps} services={services} dense />)) };
}

const $$ = (selector: string) => [...dom.host.querySelectorAll<HTMLElement>(selector)];
const button = (label: string) => [...dom.host.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent === label)!;
// The buttons drawn on a folder row are the pointer's (the list's keys are the keyboard's).
const action = (label: string) => dom.host.querySelector<HTMLElement>(`[role="option"] [data-action="${label}"]`)!;
const press = (el: Element, key: string) => act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const soundClips = (p: Project) => p.tracks.filter((t) => t.kind === 'audio').flatMap((t) => t.clips);

describe('the music list', () => {
  it('lists the music folder’s sound with each track’s tags and length', async () => {
    const s = setup();
    s.render();
    await settle();
    expect(s.fake.calls.find((c) => c.command === 'library_query')!.args).toMatchObject({ sourceId: 'music', query: { kinds: ['audio'] } });
    expect($$('.m-lib-row__title').map((e) => e.textContent)).toEqual(['The Sea', 'untagged']);
    expect($$('.m-lib-row__line').map((e) => e.textContent)).toEqual(['Ada · Blue', '']);
    expect($$('.m-lib-row__length').map((e) => e.textContent)).toEqual(['2:05', '1:01']);
  });

  it('plays a track through the media server and stops it on a second press and when the list goes', async () => {
    const s = setup();
    s.render();
    await settle();
    click(action('Play The Sea'));
    await settle();
    expect(s.media.log).toEqual([`play ${s.deps.backend.fileSrc('/ok/m/sea.mp3')}`]);
    expect(s.services.preview.store.get()).toEqual({ id: '/m/sea.mp3', state: 'playing' });
    click(action('Stop The Sea'));
    await settle();
    expect(s.services.preview.store.get().state).toBe('idle');
    click(action('Play untagged'));
    await settle();
    act(() => dom.root.render(<div />));
    expect(s.services.preview.store.get().state).toBe('idle');
  });

  it('adds a track under the clips at the start and says so', async () => {
    const s = setup();
    s.render();
    await settle();
    click(action('Add under your clips'));
    await settle();
    const project = s.editor.get().project!;
    expect(project.assets.map((a) => a.path)).toEqual(['/ok/m/sea.mp3']);
    expect(soundClips(project).map((c) => c.start)).toEqual([0]);
    expect(s.toasts.at(-1)).toEqual({ text: 'The Sea added under your clips.', tone: 'info' });
  });

  it('holds no control inside a row: the list’s arrows choose a track, Space plays and stops it, Enter adds it', async () => {
    const s = setup();
    s.render();
    await settle();
    const list = dom.host.querySelector<HTMLElement>('[role="listbox"]')!;
    expect(dom.host.querySelectorAll('[role="option"] button, [role="option"] [tabindex], [role="option"] a, [role="option"] input')).toHaveLength(0);
    expect(list.tabIndex).toBe(0);
    expect(list.hasAttribute('aria-activedescendant')).toBe(false);

    press(list, 'ArrowDown');
    press(list, 'ArrowDown');
    const chosen = dom.host.querySelector<HTMLElement>(`#${CSS.escape(list.getAttribute('aria-activedescendant')!)}`)!;
    expect(chosen.getAttribute('aria-selected')).toBe('true');
    expect(chosen.querySelector('.m-lib-row__title')!.textContent).toBe('untagged');

    press(list, ' ');
    await settle();
    expect(s.services.preview.store.get()).toEqual({ id: '/m/untagged.mp3', state: 'playing' });
    press(list, ' ');
    await settle();
    expect(s.services.preview.store.get().state).toBe('idle');

    press(list, 'Enter');
    await settle();
    expect(s.editor.get().project!.assets.map((a) => a.path)).toEqual(['/ok/m/untagged.mp3']);
    expect(s.toasts.at(-1)).toEqual({ text: 'untagged added under your clips.', tone: 'info' });
  });

  it('leaves Space to the editor while no track is chosen', async () => {
    const s = setup();
    s.render();
    await settle();
    const list = dom.host.querySelector<HTMLElement>('[role="listbox"]')!;
    const event = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    act(() => void list.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(false);
    expect(s.services.preview.store.get().state).toBe('idle');
  });

  it('without a music folder asks for one', async () => {
    const s = setup(emptyProject(), []);
    s.render();
    await settle();
    expect(dom.host.textContent).toContain('Add a folder to see its files here.');
  });

  it('Yours imports sound named after its tag title, places it under the clips, and lists the project’s sound', async () => {
    const project = { ...emptyProject(), assets: [asset({ id: 'asset_song', kind: 'audio', name: 'song.wav', duration: 30, beats: { bpm: 119.6, beats: [], downbeats: [], confidence: 1 } })] };
    const s = setup(project);
    s.render();
    await settle();
    click(button('Yours'));
    expect($$('.m-lib-row__line').map((e) => e.textContent)).toEqual(['120 BPM']);
    click(button('Import music or sound'));
    await settle();
    const now = s.editor.get().project!;
    expect(now.assets.map((a) => a.name)).toEqual(['song.wav', 'drums', 'The Sea']);
    expect(s.fake.calls.filter((c) => c.command === 'music_metadata').map((c) => c.args)).toContainEqual({ paths: ['/home/u/Music/drums.wav', '/home/u/Music/sea.flac'] });
    expect(soundClips(now).map((c) => c.assetId)).toEqual([now.assets[1]!.id, now.assets[2]!.id]);
    expect($$('.m-lib-row__line').map((e) => e.textContent)).toEqual(['120 BPM', 'On this computer', 'On this computer']);
  });
});

describe('the Media panel', () => {
  it('keeps its tab in the editor and shows the bin, Photos or the folders', async () => {
    const s = setup();
    act(() => dom.root.render(<MediaPanel deps={s.deps} services={s.services} dense bin={<p className="the-bin">bin</p>} />));
    await settle();
    expect(dom.host.querySelector('.the-bin')).not.toBeNull();
    click(button('Files'));
    await settle();
    expect(s.editor.get().browserTab).toBe('files');
    expect(dom.host.querySelector('.the-bin')).toBeNull();
    expect(button('Add folder')).toBeDefined();
    click(button('Photos'));
    await settle();
    expect(dom.host.textContent).toContain('Nothing here yet.');
    expect(s.fake.calls.filter((c) => c.command === 'library_query').map((c) => (c.args as { sourceId: string }).sourceId)).toEqual(['music', 'photos']);
  });
});

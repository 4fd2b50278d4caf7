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
import { SEARCH_DELAY_MS } from './pager';
import { createLibraryServices } from './services';
import { createSoundPreview, type PreviewElement } from './soundPreview';
import { mountEachTest, settle as settleRounds } from './testing/dom.test-helper';
import type { LibraryDeps } from './use';

const dom = mountEachTest(400);

const settle = () => settleRounds(8);
const SITE = 'https://site.example';
const track1 = (id: string): LibraryItem => ({ id, source: 'music', name: id.split('/').pop()!, kind: 'audio', duration: 61, folder: '', cloudOnly: false, live: false, favourite: false });
const audioInfo = (path: string): MediaInfo => ({ path, name: path.split('/').pop()!, kind: 'audio', hash: `h-${path}`, size: 100, duration: 6, hasAudio: true });

/** A track as the site's own music library answers it. */
const tune = (id: string, title: string, mood: string, genre: string, bpm: number | null, extra: Record<string, unknown> = {}) => ({
  id,
  kind: 'audio',
  title,
  author: 'Mirvane',
  tags: [mood, genre],
  ...(bpm !== null ? { bpm } : {}),
  duration: 6,
  licence: 'CC0',
  attribution: `${title} by Mirvane`,
  attributionRequired: false,
  commercial: true,
  previewSound: `https://site.example/api/stock/mirvane/files/${id}.wav`,
  downloads: [{ url: `https://site.example/api/stock/mirvane/files/${id}.wav`, quality: 'original', format: 'wav' }],
  ...extra,
});
const HAZE = tune('morning-haze', 'Morning Haze', 'calm', 'ambient', 72);
const SKY = tune('open-sky', 'Open Sky', 'inspiring', 'ambient', null);
const SONG = { ...tune('77', 'Far Song', 'happy', 'pop', null), author: 'Lu', attribution: 'Far Song by Lu on Jamendo', attributionRequired: true, commercial: false };

type Reply = { status: number; body: unknown };
/** The site's answer to one library's search: the first page holds Morning Haze (and more to come), the second Open Sky. */
function ownMusic(provider: string, q: URLSearchParams): Reply {
  if (provider === 'jamendo') return { status: 200, body: { available: true, hasMore: false, items: q.get('page') === '1' ? [SONG] : [] } };
  const page = q.get('page');
  return { status: 200, body: { available: true, hasMore: page === '1', items: page === '1' ? [HAZE] : page === '2' ? [SKY] : [] } };
}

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

function setup(project: Project = emptyProject(), search: (provider: string, q: URLSearchParams) => Reply = ownMusic) {
  const sources: LibrarySource[] = [{ id: 'music', kind: 'music', name: 'Music', path: '/home/u/Music', removable: false }];
  const t = editorWith(project);
  let download: () => Promise<string> = async () => '/data/media/stock/mirvane/morning-haze-original.wav';
  const fake = fakeTransport((call: Call) => {
    const args = call.args as Record<string, unknown>;
    switch (call.command) {
      case 'site_url':
        return SITE;
      case 'http_get_json': {
        const url = new URL(args.url as string);
        if (url.pathname === '/api/stock')
          return {
            status: 200,
            body: { providers: [{ id: 'pexels', available: true, kinds: ['video', 'photo'] }, { id: 'jamendo', available: true, kinds: ['audio'] }, { id: 'fixture', available: true, kinds: ['audio'] }, { id: 'mirvane', available: true, kinds: ['audio'] }] },
          };
        return search(url.pathname.split('/')[3]!, url.searchParams);
      }
      case 'stock_preview':
        return `/cache/stock-previews/${(args.url as string).split('/').pop()}`;
      case 'stock_download':
        return download();
      case 'library_sources':
        return sources;
      case 'library_query':
        if (args.sourceId !== 'music') return { items: [], nextCursor: null, total: 0, complete: true };
        return { items: [track1('/m/sea.mp3')], nextCursor: null, total: 1, complete: true };
      case 'import_media':
        return (args.paths as string[]).map((p) => ({ ok: audioInfo(p) }));
      case 'music_metadata':
        return (args.paths as string[]).map((path) => (path.includes('sea') ? { path, title: 'The Sea', duration: 125 } : { path, duration: 61 }));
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
  return {
    ...t,
    fake,
    deps,
    services,
    media,
    render: () => act(() => dom.root.render(<MusicList deps={deps} services={services} dense />)),
    failDownload: (message: string) => (download = () => Promise.reject({ code: 'network', message })),
    commands: (name: string) => fake.calls.filter((c) => c.command === name).map((c) => c.args as Record<string, unknown>),
    /** Each search asked of the site: "<library> <q> page <n>". */
    searches: () =>
      fake.calls
        .filter((c) => c.command === 'http_get_json' && (c.args as { url: string }).url.includes('/search'))
        .map((c) => {
          const u = new URL((c.args as { url: string }).url);
          return `${u.pathname.split('/')[3]} ${u.searchParams.get('q')} ${u.searchParams.get('kind')} page ${u.searchParams.get('page')}`;
        }),
  };
}

const { all: $$, button, type } = dom;
// The buttons drawn on a row are the pointer's (the list's keys are the keyboard's).
const action = (label: string, row = 0) => dom.host.querySelectorAll<HTMLElement>(`[role="option"] [data-action="${label}"]`)[row]!;
const press = (el: Element, key: string) => act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const soundClips = (p: Project) => p.tracks.filter((t) => t.kind === 'audio').flatMap((t) => t.clips);
const texts = (selector: string) => $$(selector).map((e) => e.textContent);

describe('the music list', () => {
  it('searches “ambient” in the music libraries alone, with six placeholder rows until the first answer', async () => {
    const s = setup();
    s.render();
    expect($$('.m-lib__placeholder--row')).toHaveLength(6);
    expect(dom.host.querySelector<HTMLInputElement>('input[type="text"]')!.placeholder).toBe('Mood, genre or title');
    await settle();
    expect($$('.m-lib__placeholder--row')).toHaveLength(0);
    expect(s.searches().slice(0, 2)).toEqual(['jamendo ambient audio page 1', 'mirvane ambient audio page 1']);
    expect(s.searches().every((q) => !q.startsWith('pexels') && !q.startsWith('fixture'))).toBe(true);
  });

  it('writes each row’s title, mood, tempo, author and library, its length and its credit', async () => {
    const s = setup();
    s.render();
    await settle();
    expect(texts('.m-lib-row__title')).toEqual(['Far Song', 'Morning Haze', 'Open Sky']);
    expect(texts('.m-lib-row__line')).toEqual(['Happy, Pop · Lu · Jamendo', 'Calm, Ambient · 72 BPM · Mirvane · Mirvane', 'Inspiring, Ambient · Mirvane · Mirvane']);
    expect(texts('.m-lib-row__length')).toEqual(['0:06', '0:06', '0:06']);
    expect($$('.m-lib-row').map((r) => r.dataset.tooltip)).toEqual(['Far Song by Lu on Jamendo', 'Morning Haze by Mirvane', 'Open Sky by Mirvane']);
  });

  it('loads the next page at the end of the list, asking only the libraries that have more', async () => {
    const s = setup();
    s.render();
    await settle();
    expect(s.searches()).toEqual(['jamendo ambient audio page 1', 'mirvane ambient audio page 1', 'mirvane ambient audio page 2']);
    expect(texts('.m-lib-row__title')).toEqual(['Far Song', 'Morning Haze', 'Open Sky']);
  });

  it('searches what was typed 350 ms after the last key', async () => {
    const s = setup();
    s.render();
    await settle();
    type('cal');
    type('calm');
    act(() => s.clock.advance(SEARCH_DELAY_MS - 1));
    await settle();
    const calm = () => s.searches().filter((q) => q.includes(' calm ') || q.includes(' cal '));
    expect(calm()).toEqual([]);
    act(() => s.clock.advance(1));
    await settle();
    expect(calm().slice(0, 2)).toEqual(['jamendo calm audio page 1', 'mirvane calm audio page 1']);
  });

  it.each([
    ['nothing found', () => ({ status: 200, body: { available: true, hasMore: false, items: [] } }), 'Nothing matches “zzz”.'],
    ['too many searches', () => ({ status: 429, body: null }), 'Too many searches for a moment. Try again shortly.'],
    ['a library down', () => ({ status: 502, body: { error: 'Mirvane didn’t answer.' } }), 'That library didn’t answer. Try again shortly.'],
  ])('with %s says so in place of the rows', async (_, reply, message) => {
    const s = setup(emptyProject(), reply);
    s.render();
    await settle();
    type('zzz');
    act(() => s.clock.advance(SEARCH_DELAY_MS));
    await settle();
    expect(dom.host.querySelector('.m-lib__empty')?.textContent).toBe(message);
  });

  it('plays a track’s preview sound from the cache through the media server, and stops it on a second press and when the list goes', async () => {
    const s = setup();
    s.render();
    await settle();
    click(action('Play Morning Haze'));
    await settle();
    expect(s.commands('stock_preview')).toEqual([{ url: 'https://site.example/api/stock/mirvane/files/morning-haze.wav' }]);
    expect(s.media.log).toEqual([`play ${s.deps.backend.fileSrc('/cache/stock-previews/morning-haze.wav')}`]);
    expect(s.services.preview.store.get()).toEqual({ id: 'mirvane:morning-haze', state: 'playing' });
    expect($$('.m-lib-row__bars')).toHaveLength(1);
    click(action('Stop Morning Haze'));
    await settle();
    expect(s.services.preview.store.get().state).toBe('idle');
    click(action('Play Open Sky'));
    await settle();
    act(() => dom.root.render(<div />));
    expect(s.services.preview.store.get().state).toBe('idle');
  });

  it('says when a track has no preview', async () => {
    const s = setup(emptyProject(), (provider, q) => ({ status: 200, body: { available: true, hasMore: false, items: provider === 'mirvane' && q.get('page') === '1' ? [{ ...HAZE, previewSound: undefined, downloads: [] }] : [] } }));
    s.render();
    await settle();
    click(action('Play Morning Haze'));
    await settle();
    expect(s.toasts.at(-1)).toEqual({ text: 'That track has no preview.', tone: 'info' });
    expect(s.media.log).toEqual([]);
  });

  it('downloads a track, adds it with its credit under the clips at the start and says so', async () => {
    const s = setup();
    s.render();
    await settle();
    click(action('Add under your clips', 1));
    await settle();
    expect(s.commands('stock_download')).toEqual([
      { transferId: 'stock-mirvane-morning-haze', file: { url: 'https://site.example/api/stock/mirvane/files/morning-haze.wav', provider: 'mirvane', itemId: 'morning-haze', quality: 'original', ext: 'wav' } },
    ]);
    const project = s.editor.get().project!;
    expect(project.assets).toHaveLength(1);
    expect(project.assets[0]).toMatchObject({ name: 'Morning Haze', kind: 'audio', path: '/data/media/stock/mirvane/morning-haze-original.wav' });
    expect(project.assets[0]!.credit).toEqual({ provider: 'mirvane', providerName: 'Mirvane', itemId: 'morning-haze', licence: 'CC0', attribution: 'Morning Haze by Mirvane', attributionRequired: false, commercial: true, title: 'Morning Haze', author: 'Mirvane' });
    expect(soundClips(project).map((c) => [c.assetId, c.start])).toEqual([[project.assets[0]!.id, 0]]);
    expect(project.tracks.find((t) => t.main)!.clips).toEqual([]);
    expect(s.toasts.at(-1)).toEqual({ text: 'Morning Haze added under your clips.', tone: 'info' });
  });

  it('shows a failed download as an error and adds nothing', async () => {
    const s = setup();
    s.failDownload('The download didn’t start (404).');
    s.render();
    await settle();
    click(action('Add under your clips', 1));
    await settle();
    expect(s.toasts.at(-1)).toEqual({ text: 'The download didn’t start (404).', tone: 'error' });
    expect(s.editor.get().project!.assets).toEqual([]);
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
    expect(chosen.querySelector('.m-lib-row__title')!.textContent).toBe('Morning Haze');

    press(list, ' ');
    await settle();
    expect(s.services.preview.store.get()).toEqual({ id: 'mirvane:morning-haze', state: 'playing' });
    press(list, ' ');
    await settle();
    expect(s.services.preview.store.get().state).toBe('idle');

    press(list, 'Enter');
    await settle();
    expect(s.editor.get().project!.assets.map((a) => a.name)).toEqual(['Morning Haze']);
    expect(s.toasts.at(-1)).toEqual({ text: 'Morning Haze added under your clips.', tone: 'info' });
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

  it('Yours imports sound named after its tag title, places it under the clips, and lists the project’s sound', async () => {
    const project = { ...emptyProject(), assets: [asset({ id: 'asset_song', kind: 'audio', name: 'song.wav', duration: 30, beats: { bpm: 119.6, beats: [], downbeats: [], confidence: 1 } })] };
    const s = setup(project);
    s.render();
    await settle();
    click(button('Yours'));
    expect(texts('.m-lib-row__line')).toEqual(['120 BPM']);
    click(button('Import music or sound'));
    await settle();
    const now = s.editor.get().project!;
    expect(now.assets.map((a) => a.name)).toEqual(['song.wav', 'drums', 'The Sea']);
    expect(s.commands('music_metadata')).toContainEqual({ paths: ['/home/u/Music/drums.wav', '/home/u/Music/sea.flac'] });
    expect(soundClips(now).map((c) => c.assetId)).toEqual([now.assets[1]!.id, now.assets[2]!.id]);
    expect(texts('.m-lib-row__line')).toEqual(['120 BPM', 'On this computer', 'On this computer']);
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

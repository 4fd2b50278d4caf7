// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { createBackend } from '../backend/facade';
import { fakeTransport, type Call } from '../backend/testing';
import type { MediaInfo } from '../backend/types';
import { editorWith, sample, track } from '../editor/fixtures.test-helper';
import { MediaPanel } from './MediaPanel';
import { SEARCH_DELAY_MS } from './pager';
import { createLibraryServices } from './services';
import { createSoundPreview } from './soundPreview';
import { mountEachTest, settle as settleRounds } from './testing/dom.test-helper';
import type { LibraryDeps } from './use';

const dom = mountEachTest(400);

const settle = () => settleRounds(8);

const SITE = 'https://site.example';
const clipInfo = (path: string): MediaInfo => ({ path, name: path.split('/').pop()!, kind: 'video', hash: `h-${path}`, size: 100, duration: 4, width: 1920, height: 1080, hasAudio: false });
const seaClip = {
  id: '9',
  kind: 'video',
  title: 'Sea',
  author: 'Ann',
  duration: 65,
  licence: 'CC BY 4.0',
  attribution: 'Sea by Ann',
  attributionRequired: true,
  commercial: false,
  preview: 'https://img.example/9.jpg',
  downloads: [{ url: 'https://v.example/9.mp4', quality: 'hd', width: 1920, height: 1080, format: 'video/mp4' }],
};
const hill = { id: 'h1', kind: 'photo', title: 'Hill', author: 'Bo', attribution: 'Hill by Bo', downloads: [{ url: 'https://img.example/h1.jpg', quality: 'large', width: 1200, height: 800 }] };

type Reply = { status: number; body: unknown };

function setup(search: (provider: string, q: URLSearchParams) => Reply = (provider, q) => (provider === 'broken' ? { status: 500, body: null } : { status: 200, body: { available: true, hasMore: false, items: q.get('kind') === 'photo' ? [hill] : [seaClip] } })) {
  const project: Project = { ...sample(), assets: [], tracks: [track('Main', 'video', [], { main: true })] };
  const t = editorWith(project);
  let download: () => Promise<string> = async () => '/data/media/stock/pexels/9-hd.mp4';
  const fake = fakeTransport((call: Call) => {
    const args = call.args as Record<string, unknown>;
    switch (call.command) {
      case 'site_url':
        return SITE;
      case 'http_get_json': {
        const url = new URL(args.url as string);
        if (url.pathname === '/api/stock') return { status: 200, body: { providers: [{ id: 'pexels', available: true, kinds: ['video', 'photo'] }, { id: 'broken', available: true, kinds: ['video', 'photo'] }] } };
        return search(url.pathname.split('/')[3]!, url.searchParams);
      }
      case 'stock_preview':
        return `/cache/stock-previews/${(args.url as string).split('/').pop()}`;
      case 'stock_download':
        return download();
      case 'import_media':
        return (args.paths as string[]).map((p) => ({ ok: clipInfo(p) }));
      default:
        return null;
    }
  });
  const backend = createBackend(fake.transport, { mediaBase: 'http://127.0.0.1:9/' });
  const deps: LibraryDeps & { backend: typeof backend } = { ...t.deps, backend, timers: t.clock.timers };
  const services = createLibraryServices(backend, { preview: createSoundPreview(() => ({}) as never) });
  const render = async () => {
    act(() => dom.root.render(<MediaPanel deps={deps} services={services} dense bin={<p>bin</p>} />));
    click(button('Stock'));
    await settle();
  };
  return {
    ...t,
    fake,
    render,
    failDownload: (message: string) => (download = () => Promise.reject({ code: 'invalid', message })),
    commands: (name: string) => fake.calls.filter((c) => c.command === name).map((c) => c.args as Record<string, unknown>),
    searches: () =>
      fake.calls
        .filter((c) => c.command === 'http_get_json' && (c.args as { url: string }).url.includes('/search'))
        .map((c) => {
          const u = new URL((c.args as { url: string }).url);
          return `${u.pathname.split('/')[3]} ${u.searchParams.get('q')} ${u.searchParams.get('kind')}`;
        }),
  };
}

const { all: $$, button, click, type } = dom;

describe('the stock list', () => {
  it('searches “nature” video in every library, shows what came with its picture and keeps a failing library apart', async () => {
    const s = setup();
    await s.render();
    expect(s.editor.get().browserTab).toBe('stock');
    expect(s.searches().slice(0, 2)).toEqual(['pexels nature video', 'broken nature video']);
    expect(s.searches().slice(2)).toEqual(['broken nature video']);
    expect($$('.m-lib-tile__name').map((e) => e.textContent)).toEqual(['Sea']);
    expect($$('.m-lib-tile__badge').map((e) => e.textContent)).toEqual(['1:05']);
    expect($$('.m-lib-tile__provider').map((e) => e.textContent)).toEqual(['Pexels']);
    expect($$('.m-lib-tile--stock')[0]!.dataset.tooltip).toBe('Sea by Ann. Credit the author. Not for commercial use');
    expect(s.commands('stock_preview')).toEqual([{ url: 'https://img.example/9.jpg' }]);
    expect($$('.m-lib-tile img')[0]!.getAttribute('src')).toMatch(/^http:\/\/127\.0\.0\.1:9\//);
  });

  it('searches what was typed 350 ms after the last key, and pictures on the Images side', async () => {
    const s = setup();
    await s.render();
    type('se');
    type('sea');
    act(() => s.clock.advance(SEARCH_DELAY_MS - 1));
    await settle();
    const sea = () => s.searches().filter((q) => q.includes(' sea ') || q.includes(' se '));
    expect(sea()).toEqual([]);
    act(() => s.clock.advance(1));
    await settle();
    expect(sea().slice(0, 2)).toEqual(['pexels sea video', 'broken sea video']);
    click(button('Images'));
    await settle();
    expect(sea().filter((q) => q.endsWith('photo')).slice(0, 2)).toEqual(['pexels sea photo', 'broken sea photo']);
    expect($$('.m-lib-tile__name').map((e) => e.textContent)).toEqual(['Hill']);
  });

  it('downloads an item, adds it with its credit at the end of the timeline and says so', async () => {
    const s = setup();
    await s.render();
    click(dom.host.querySelector<HTMLElement>('.m-lib-tile__foot [data-tooltip="Download and add"]')!);
    await settle();
    expect(s.commands('stock_download')).toEqual([{ transferId: 'stock-pexels-9', file: { url: 'https://v.example/9.mp4', provider: 'pexels', itemId: '9', quality: 'hd', ext: 'mp4' } }]);
    const project = s.editor.get().project!;
    expect(project.assets).toHaveLength(1);
    expect(project.assets[0]).toMatchObject({ name: 'Sea', path: '/data/media/stock/pexels/9-hd.mp4' });
    expect(project.assets[0]!.credit).toEqual({ provider: 'pexels', providerName: 'Pexels', itemId: '9', licence: 'CC BY 4.0', attribution: 'Sea by Ann', attributionRequired: true, commercial: false, title: 'Sea', author: 'Ann' });
    expect(project.tracks[0]!.clips.map((c) => c.assetId)).toEqual([project.assets[0]!.id]);
    expect(s.toasts.at(-1)).toEqual({ text: 'Sea added.', tone: 'info' });
  });

  it('shows a failed download as an error and adds nothing', async () => {
    const s = setup();
    s.failDownload('The download didn’t start (404).');
    await s.render();
    click(dom.host.querySelector<HTMLElement>('.m-lib-tile__foot [data-tooltip="Download and add"]')!);
    await settle();
    expect(s.toasts.at(-1)).toEqual({ text: 'The download didn’t start (404).', tone: 'error' });
    expect(s.editor.get().project!.assets).toEqual([]);
    expect($$('[role="progressbar"]')).toEqual([]);
  });

  it.each([
    [{ status: 429, body: null }, 'Too many searches for a moment. Try again shortly.'],
    [{ status: 400, body: { error: 'That search is too long.' } }, 'That search is too long.'],
    [{ status: 503, body: null }, 'That library didn’t answer. Try again shortly.'],
  ])('with nothing found shows the first library’s failure: %o', async (reply, message) => {
    const s = setup(() => reply);
    await s.render();
    expect(dom.host.querySelector('.m-lib__empty')?.textContent).toBe(message);
  });
});

import { describe, expect, it } from 'vitest';
import type { HttpJsonReply } from '../backend/types';
import { createStockClient, createStockSearch, PROVIDERS_KEEP_MS, readStockResult, STOCK_MESSAGES, type StockBackend } from './stock';
import { chooseFile, fileExtension, stockHint, stockItem, trackLine } from './stockItems';
import { createStockCatalogue } from './stockCatalogue';

const SITE = 'https://site.example';

/** A site double: answers by path (query left out), and records every address asked. */
type Reply = { readonly status: number; readonly body: unknown };

function site(answer: (path: string, query: URLSearchParams) => Reply | Promise<Reply>, base = SITE) {
  const asked: string[] = [];
  const backend: StockBackend = {
    siteUrl: async () => base,
    httpGetJson: async (url: string) => {
      asked.push(url);
      const u = new URL(url);
      return (await answer(u.pathname.replace(/^\/api\/stock/, ''), u.searchParams)) as HttpJsonReply;
    },
  };
  return { backend, asked };
}

const item = (id: string, extra: Record<string, unknown> = {}) => ({ id, kind: 'video', title: id, author: 'A', downloads: [], ...extra });
const providers = (...ids: string[]) => ({ status: 200, body: { providers: ids.map((id) => ({ id, available: true, kinds: ['video', 'photo'] })) } });
const page = (items: unknown[], hasMore = false) => ({ status: 200, body: { available: true, hasMore, items } });

describe('stock requests', () => {
  it.each([
    [429, { error: 'slow down' }, 'rate_limited', STOCK_MESSAGES.rate_limited],
    [400, { error: 'Pexels has no audio.' }, 'bad_request', 'Pexels has no audio.'],
    [400, null, 'bad_request', 'That search didn’t work.'],
    [404, { error: 'There is no such library.' }, 'failed', 'That library didn’t answer. Try again shortly.'],
    [500, null, 'failed', 'That library didn’t answer. Try again shortly.'],
    [502, { error: 'Pexels didn’t answer.' }, 'failed', 'That library didn’t answer. Try again shortly.'],
  ])('status %i fails with the code and sentence the panel shows', async (status, body, code, message) => {
    const { backend } = site(() => ({ status, body }));
    await expect(createStockClient(backend).get('/pexels/search?q=a')).rejects.toEqual({ code, message });
  });

  it('answers the body of a good answer from the site’s stock address', async () => {
    const { backend, asked } = site(() => ({ status: 200, body: { ok: 1 } }));
    await expect(createStockClient(backend).get('/x/search?q=a')).resolves.toEqual({ ok: 1 });
    expect(asked).toEqual([`${SITE}/api/stock/x/search?q=a`]);
  });

  it('keeps the provider list ten minutes, and a failed one not at all', async () => {
    let now = 0;
    let fail = true;
    const { backend, asked } = site(() => (fail ? { status: 500, body: null } : providers('pexels')));
    const client = createStockClient(backend, () => now);
    await expect(client.providers()).rejects.toMatchObject({ code: 'failed' });
    fail = false;
    expect((await client.providers()).map((p) => p.id)).toEqual(['pexels']);
    now = PROVIDERS_KEEP_MS - 1;
    await client.providers();
    expect(asked).toHaveLength(2);
    now = PROVIDERS_KEEP_MS + 1;
    await client.providers();
    expect(asked).toHaveLength(3);
  });
});

describe('a stock search', () => {
  it('asks each library offering the kind with q, kind, page and perPage, and interleaves their items', async () => {
    const { backend, asked } = site((path, q) => {
      if (path === '') return { status: 200, body: { providers: [{ id: 'a', available: true, kinds: ['video'] }, { id: 'b', available: true, kinds: ['video'] }, { id: 'c', available: false, kinds: ['video'] }, { id: 'd', available: true, kinds: ['photo'] }] } };
      if (path === '/a/search') return page(q.get('page') === '1' ? [item('a1'), item('a2')] : [item('a2'), item('a3')], q.get('page') === '1');
      return page([item('b1')]);
    });
    const search = createStockSearch(createStockClient(backend), { q: 'sea waves', kind: 'video' });
    const first = await search.more();
    expect(first.items.map((r) => `${r.provider}:${r.id}`)).toEqual(['a:a1', 'b:b1', 'a:a2']);
    expect(asked.slice(1)).toEqual([`${SITE}/api/stock/a/search?q=sea+waves&kind=video&page=1&perPage=24`, `${SITE}/api/stock/b/search?q=sea+waves&kind=video&page=1&perPage=24`]);
    expect(search.hasMore).toBe(true);
    const second = await search.more();
    expect(second.items.map((r) => r.id)).toEqual(['a3']);
    expect(asked.at(-1)).toBe(`${SITE}/api/stock/a/search?q=sea+waves&kind=video&page=2&perPage=24`);
    expect(second.hasMore).toBe(false);
  });

  it('stops asking a library that answers 400 but asks one that answered 500 for the same page again', async () => {
    let broken = true;
    const { backend, asked } = site((path, q) => {
      if (path === '') return providers('bad', 'down', 'ok');
      if (path === '/bad/search') return { status: 400, body: { error: 'No.' } };
      if (path === '/down/search') return broken ? { status: 500, body: null } : page([item(`d${q.get('page')}`)], true);
      return page([item(`k${q.get('page')}`)], true);
    });
    const search = createStockSearch(createStockClient(backend), { q: 'x', kind: 'video' });
    const first = await search.more();
    expect(first.items.map((r) => r.id)).toEqual(['k1']);
    expect([...first.errors]).toEqual([['bad', 'No.'], ['down', STOCK_MESSAGES.failed]]);
    broken = false;
    const second = await search.more();
    expect(second.items.map((r) => r.id)).toEqual(['d1', 'k2']);
    expect(asked.filter((a) => a.includes('/bad/'))).toHaveLength(1);
  });

  it('ends a library that answers without being available, and skips items seen before and unusable ones', async () => {
    const { backend } = site((path) => {
      if (path === '') return providers('gone', 'p');
      if (path === '/gone/search') return { status: 200, body: { available: false, items: [item('g')] } };
      return page([item('1'), item('1'), { id: '', kind: 'video' }, { id: '2', kind: 'film' }, item('3')]);
    });
    const got = await createStockSearch(createStockClient(backend), { q: 'x', kind: 'video' }).more();
    expect(got.items.map((r) => r.id)).toEqual(['1', '3']);
    expect(got.hasMore).toBe(false);
  });

  it('counts a failed provider list as a failure of the whole page', async () => {
    const { backend } = site(() => ({ status: 429, body: null }));
    const got = await createStockSearch(createStockClient(backend), { q: 'x', kind: 'video' }).more();
    expect([...got.errors]).toEqual([['openverse', STOCK_MESSAGES.rate_limited]]);
  });
});

describe('stock items and files', () => {
  const files = (...widths: number[]) => widths.map((w) => ({ url: `https://f.example/${w}.mp4`, quality: w >= 3000 ? 'uhd' : 'hd', width: w, height: Math.round((w * 9) / 16) }));

  it.each([
    ['hd with 1280 and 3840 takes 1280', files(1280, 3840), 'hd', 'https://f.example/1280.mp4'],
    ['hd with only 3840 takes it', files(3840), 'hd', 'https://f.example/3840.mp4'],
    ['best takes the largest', files(1280, 3840), 'best', 'https://f.example/3840.mp4'],
    ['plain http does not count', [{ url: 'http://f.example/a.mp4', quality: 'hd' }], 'hd', null],
    ['without sizes the rank decides', [{ url: 'https://f.example/s', quality: 'small' }, { url: 'https://f.example/u', quality: 'uhd' }], 'medium', 'https://f.example/s'],
    ['an original without a size is kept', [{ url: 'https://f.example/s', quality: 'small' }, { url: 'https://f.example/o', quality: 'original' }], 'small', 'https://f.example/o'],
  ] as const)('%s', (_name, list, wanted, url) => {
    expect(chooseFile(list, wanted)?.url ?? null).toBe(url);
  });

  // A local build's site is plain http on the loopback address; its own music lies there.
  const LOCAL = 'http://127.0.0.1:8740';
  it.each([
    ['an https file', 'https://f.example/a.mp3', LOCAL, true],
    ['a file on the site’s own origin', `${LOCAL}/api/stock/mirvane/files/morning-haze.wav`, LOCAL, true],
    ['the site’s origin spelled with its host in capitals', 'HTTP://127.0.0.1:8740/a.wav', LOCAL, true],
    ['the site’s origin when its base has a path and a slash', `${LOCAL}/a.wav`, `${LOCAL}/base/`, true],
    ['plain http elsewhere', 'http://f.example/a.mp3', LOCAL, false],
    ['the site’s host on another port', 'http://127.0.0.1:8741/a.wav', LOCAL, false],
    ['the site’s host without its port', 'http://127.0.0.1/a.wav', LOCAL, false],
    ['another loopback name for the site’s host', 'http://localhost:8740/a.wav', LOCAL, false],
    ['a user name before the site’s host', 'http://me@127.0.0.1:8740/a.wav', LOCAL, false],
    ['the site’s origin before the site is known', `${LOCAL}/a.wav`, null, false],
    ['a site address that is no address', `${LOCAL}/a.wav`, 'not an address', false],
  ] as const)('a download and the site’s origin: %s', (_name, url, site, kept) => {
    expect(chooseFile([{ url, quality: 'original' }], 'best', site)?.url ?? null).toBe(kept ? url : null);
  });

  it.each([
    [{ url: 'https://f.example/a', quality: 'hd', format: 'video/mp4' }, 'video', 'mp4'],
    [{ url: 'https://f.example/a', quality: 'hd', format: 'image/jpeg' }, 'photo', 'jpg'],
    [{ url: 'https://f.example/a', quality: 'hd', format: 'audio/mpeg' }, 'audio', 'mp3'],
    [{ url: 'https://f.example/a.JPEG?x=1', quality: 'hd' }, 'photo', 'jpg'],
    [{ url: 'https://f.example/a.webm', quality: 'hd', format: 'x-unknown' }, 'video', 'webm'],
    [{ url: 'https://f.example/a.exe', quality: 'hd' }, 'video', 'mp4'],
    [{ url: 'https://f.example/a', quality: 'hd' }, 'audio', 'mp3'],
    [{ url: 'https://f.example/a', quality: 'hd' }, 'photo', 'jpg'],
  ] as const)('the file %o of a %s gets the extension %s', (file, kind, ext) => {
    expect(fileExtension(file, kind)).toBe(ext);
  });

  it('shows an item with its library’s name, a title, the licence and a hint that says what it asks', () => {
    const r = readStockResult({ id: 7, kind: 'audio', title: '', author: 'Bo', tags: ['calm', 'piano', 'x'], attribution: 'Song by Bo', attributionRequired: true, commercial: false, downloads: [] }, 'jamendo')!;
    const shown = stockItem(r);
    expect(shown).toMatchObject({ id: 'jamendo:7', provider: 'Jamendo', title: 'Untitled', mood: 'Calm, Piano', licence: 'attribution', credit: 'Song by Bo', commercial: false });
    expect(shown.thumb).toMatch(/^linear-gradient\(\d+deg, #[0-9a-f]{6}, #[0-9a-f]{6}, #0a0b0d\)$/);
    expect(stockHint(shown)).toBe('Song by Bo. Credit the author. Not for commercial use');
    expect(stockItem({ ...r, provider: 'fixture' }).provider).toBe('fixture');
  });

  it.each([
    [{ bpm: 72 }, 'mirvane', 72, 'Calm, Ambient · 72 BPM · Mirvane · Mirvane'],
    [{ bpm: 119.6 }, 'jamendo', 119.6, 'Calm, Ambient · 120 BPM · Mirvane · Jamendo'],
    [{ bpm: 0 }, 'mirvane', null, 'Calm, Ambient · Mirvane · Mirvane'],
    [{ bpm: '90' }, 'mirvane', null, 'Calm, Ambient · Mirvane · Mirvane'],
    [{ tags: [], author: '' }, 'freesound', null, 'Freesound'],
  ] as const)('reads a track %o of %s with the tempo %s and the line “%s”', (fields, provider, bpm, line) => {
    const r = readStockResult({ id: 'a', kind: 'audio', title: 'A', author: 'Mirvane', tags: ['calm', 'ambient'], downloads: [], ...fields }, provider)!;
    expect(stockItem(r).bpm).toBe(bpm);
    expect(trackLine(stockItem(r))).toBe(line);
  });

  it('reads no tempo for pictures and video', () => {
    expect(readStockResult({ id: 'v', kind: 'video', bpm: 120, downloads: [] }, 'pexels')!.bpm).toBeUndefined();
  });
});

describe('the stock catalogue', () => {
  it('searches “ambient” in the sound libraries only when the sound query is empty', async () => {
    const { backend, asked } = site((path) => (path === '' ? { status: 200, body: { providers: ['jamendo', 'pexels', 'freesound'].map((id) => ({ id, available: true, kinds: ['audio', 'video'] })) } } : page([])));
    const catalogue = createStockCatalogue({ ...backend, stockPreview: async () => '', stockDownload: async () => '', onTransfer: async () => () => {} }, createStockClient(backend));
    await catalogue.pager('audio', '  ').more();
    expect(asked.slice(1).map((a) => new URL(a).pathname + ' ' + new URL(a).searchParams.get('q'))).toEqual(['/api/stock/jamendo/search ambient', '/api/stock/freesound/search ambient']);
  });

  it('downloads the chosen file of a found item with progress and gives its credit', async () => {
    const { backend } = site((path) =>
      path === ''
        ? providers('pexels')
        : page([item('9', { title: 'Sea', licence: 'Pexels License', attribution: 'Video by A on Pexels', sourceUrl: 'https://www.pexels.com/video/9/', downloads: [{ url: 'https://v.example/9.mp4', quality: 'hd', width: 1920, height: 1080, format: 'video/mp4' }] })]),
    );
    const calls: unknown[] = [];
    let listener: ((p: { id: string; done: number; total: number }) => void) | null = null;
    const catalogue = createStockCatalogue(
      {
        ...backend,
        stockPreview: async () => '',
        stockDownload: async (transferId, file) => {
          calls.push({ transferId, file });
          listener?.({ id: transferId, done: 50, total: 100 });
          return '/data/media/stock/pexels/9-hd.mp4';
        },
        onTransfer: async (l) => {
          listener = l;
          return () => void (listener = null);
        },
      },
      createStockClient(backend),
    );
    const pager = catalogue.pager('video', 'sea');
    await expect(catalogue.download(stockItem(readStockResult(item('9'), 'pexels')!))).rejects.toEqual({ message: 'Search again to use that item.' });
    await pager.more();
    const progress: number[] = [];
    const got = await catalogue.download(pager.store.get().items[0]!, (f) => progress.push(f));
    expect(calls).toEqual([{ transferId: 'stock-pexels-9', file: { url: 'https://v.example/9.mp4', provider: 'pexels', itemId: '9', quality: 'hd', ext: 'mp4' } }]);
    expect(progress).toEqual([0.5, 1]);
    expect(listener).toBeNull();
    expect(got).toEqual({
      path: '/data/media/stock/pexels/9-hd.mp4',
      name: 'Sea',
      credit: { provider: 'pexels', providerName: 'Pexels', itemId: '9', licence: 'Pexels License', attribution: 'Video by A on Pexels', attributionRequired: false, commercial: true, title: 'Sea', author: 'A', sourceUrl: 'https://www.pexels.com/video/9/' },
    });
  });

  it('downloads the site’s own music from the build’s plain http origin, and nothing else on plain http', async () => {
    const local = 'http://127.0.0.1:8740';
    const own = `${local}/api/stock/mirvane/files/morning-haze.wav`;
    const { backend } = site(
      (path) =>
        path === ''
          ? { status: 200, body: { providers: [{ id: 'mirvane', available: true, kinds: ['audio'] }] } }
          : page([
              item('haze', { kind: 'audio', downloads: [{ url: own, quality: 'original', format: 'audio/wav' }] }),
              item('elsewhere', { kind: 'audio', downloads: [{ url: 'http://127.0.0.1:8741/api/stock/mirvane/files/x.wav', quality: 'original' }] }),
            ]),
      local,
    );
    const urls: string[] = [];
    const catalogue = createStockCatalogue(
      { ...backend, stockPreview: async () => '', stockDownload: async (_id, file) => (urls.push(file.url), '/data/a.wav'), onTransfer: async () => () => {} },
      createStockClient(backend),
    );
    const pager = catalogue.pager('audio', 'calm');
    await pager.more();
    const [haze, elsewhere] = pager.store.get().items;
    await expect(catalogue.download(haze!)).resolves.toMatchObject({ path: '/data/a.wav' });
    await expect(catalogue.download(elsewhere!)).rejects.toEqual({ message: 'That item has no file to download.' });
    expect(urls).toEqual([own]);
  });
});

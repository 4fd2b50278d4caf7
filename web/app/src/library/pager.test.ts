import { describe, expect, it } from 'vitest';
import type { ItemDetails, LibraryItem, LibraryPage, LibraryQuery } from '../backend/types';
import { manualTimers } from '../kit/testing';
import { createPager, DETAILS_BATCH, MAX_PAGE, PAGE_SIZE, PICTURE_DELAY_MS, REFRESH_DELAY_MS, SEARCH_DELAY_MS, pictureOf, type PagerBackend } from './pager';

const item = (id: string, fields: Partial<LibraryItem> = {}): LibraryItem => ({ id, source: 'videos', name: id.split('/').pop()!, kind: 'video', folder: '', cloudOnly: false, live: false, favourite: false, ...fields });
const page = (ids: readonly string[], nextCursor: string | null = null): LibraryPage => ({ items: ids.map((id) => item(id)), nextCursor, total: null, complete: true });

interface Asked {
  readonly query: LibraryQuery;
  answer(page: LibraryPage): void;
  fail(error: unknown): void;
}

/** A back end whose queries wait until the test answers them, in any order. */
function backendStandIn() {
  const queries: Asked[] = [];
  const pictures: { ids: readonly string[]; answer(paths: (string | null)[]): void; fail(): void }[] = [];
  const details: { ids: readonly string[]; answer(found: ItemDetails[]): void }[] = [];
  const backend: PagerBackend = {
    libraryQuery: (_source, query) =>
      new Promise((resolve, reject) => {
        queries.push({ query, answer: resolve, fail: reject });
      }),
    libraryThumbnails: (_source, ids) =>
      new Promise((resolve, reject) => {
        pictures.push({ ids, answer: resolve, fail: () => reject({ code: 'io', message: 'no' }) });
      }),
    libraryDetails: (_source, ids) =>
      new Promise((resolve) => {
        details.push({ ids, answer: resolve });
      }),
  };
  return { backend, queries, pictures, details };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function setup() {
  const b = backendStandIn();
  const clock = manualTimers();
  const pager = createPager({ backend: b.backend, sourceId: 'videos', thumbHeight: 180, timers: clock.timers });
  return { ...b, clock, pager, ids: () => pager.store.get().items.map((i) => i.id) };
}

describe('searching as the user types', () => {
  it('asks once, 350 ms after the last key press, with the last text', async () => {
    const s = setup();
    s.pager.type('b');
    s.clock.advance(SEARCH_DELAY_MS - 1);
    s.pager.type('be');
    s.clock.advance(SEARCH_DELAY_MS - 1);
    expect(s.queries).toHaveLength(0);
    s.clock.advance(1);
    expect(s.queries.map((q) => q.query)).toEqual([{ search: 'be', limit: PAGE_SIZE }]);
  });

  it('drops the answer to an older search that comes after the newer one', async () => {
    const s = setup();
    s.pager.search('beach');
    s.pager.search('boat');
    s.queries[1]!.answer(page(['/v/boat.mp4']));
    await settle();
    s.queries[0]!.answer(page(['/v/beach.mp4']));
    s.queries[0]!.fail({ message: 'late' });
    await settle();
    expect(s.ids()).toEqual(['/v/boat.mp4']);
    expect(s.pager.store.get()).toMatchObject({ search: 'boat', loading: false, error: null });
  });

  it('a failed search shows its message and no items', async () => {
    const s = setup();
    s.pager.search('');
    s.queries[0]!.fail({ code: 'not_found', message: 'That folder is gone.' });
    await settle();
    expect(s.pager.store.get()).toMatchObject({ items: [], error: 'That folder is gone.', loading: false, hasMore: false });
  });

  it('ignores every answer once disposed', async () => {
    const s = setup();
    s.pager.search('');
    s.pager.type('x');
    s.pager.dispose();
    s.clock.advance(SEARCH_DELAY_MS);
    s.queries[0]!.answer(page(['/v/a.mp4']));
    await settle();
    expect(s.queries).toHaveLength(1);
    expect(s.ids()).toEqual([]);
  });
});

describe('paging', () => {
  it('asks for the next page with the cursor, once at a time, and keeps an item in its first place', async () => {
    const s = setup();
    s.pager.search('a');
    s.queries[0]!.answer(page(['/v/1', '/v/2'], '2'));
    await settle();
    s.pager.more();
    s.pager.more();
    expect(s.queries).toHaveLength(2);
    expect(s.queries[1]!.query).toEqual({ search: 'a', cursor: '2', limit: PAGE_SIZE });
    s.queries[1]!.answer(page(['/v/2', '/v/3']));
    await settle();
    expect(s.ids()).toEqual(['/v/1', '/v/2', '/v/3']);
    s.pager.more();
    expect(s.queries).toHaveLength(2);
    expect(s.pager.store.get().hasMore).toBe(false);
  });

  it('goes on past a page of items already listed, but not when the cursor stands still', async () => {
    const s = setup();
    s.pager.search('');
    s.queries[0]!.answer(page(['/v/1'], '1'));
    await settle();
    s.pager.more();
    s.queries[1]!.answer(page(['/v/1'], '2'));
    await settle();
    expect(s.queries[2]!.query.cursor).toBe('2');
    s.queries[2]!.answer(page(['/v/1'], '2'));
    await settle();
    expect(s.queries).toHaveLength(3);
  });

  it('a page of an older search is dropped when a new search began meanwhile', async () => {
    const s = setup();
    s.pager.search('a');
    s.queries[0]!.answer(page(['/v/1'], '1'));
    await settle();
    s.pager.more();
    s.pager.search('b');
    s.queries[1]!.answer(page(['/v/old']));
    s.queries[2]!.answer(page(['/v/new']));
    await settle();
    expect(s.ids()).toEqual(['/v/new']);
  });

  it('news from the scan asks again once per pause, keeping the items shown and as many as listed', async () => {
    const s = setup();
    s.pager.search('');
    s.queries[0]!.answer(page(Array.from({ length: 300 }, (_, i) => `/v/${i}`)));
    await settle();
    s.pager.changed();
    s.pager.changed();
    s.clock.advance(REFRESH_DELAY_MS);
    expect(s.queries).toHaveLength(2);
    expect(s.queries[1]!.query.limit).toBe(300);
    expect(s.ids()).toHaveLength(300);
    s.queries[1]!.answer(page(Array.from({ length: MAX_PAGE + 1 }, (_, i) => `/v/${i}`)));
    await settle();
    expect(s.ids()).toHaveLength(MAX_PAGE + 1);
    s.pager.changed();
    s.clock.advance(REFRESH_DELAY_MS);
    expect(s.queries[2]!.query.limit).toBe(MAX_PAGE);
  });
});

describe('pictures', () => {
  it('asks only for items without one, once each, newest first, and a failed batch answers none', async () => {
    const s = setup();
    s.pager.search('');
    s.queries[0]!.answer({ ...page([]), items: [item('/v/a'), item('/v/b', { thumbnail: '/cache/b.jpg' }), item('/v/c', { cloudOnly: true }), item('/v/d')] });
    await settle();
    s.pager.wantPictures(['/v/a', '/v/b', '/v/c', '/v/d', '/v/unknown']);
    s.clock.advance(PICTURE_DELAY_MS - 1);
    expect(s.pictures).toHaveLength(0);
    s.clock.advance(1);
    expect(s.pictures.map((p) => p.ids)).toEqual([['/v/d', '/v/a']]);
    s.pictures[0]!.answer(['/cache/d.jpg', null]);
    await settle();
    const state = s.pager.store.get();
    expect(state.items.map((i) => pictureOf(state, i))).toEqual([null, '/cache/b.jpg', null, '/cache/d.jpg']);
    s.pager.wantPictures(['/v/a', '/v/d']);
    s.clock.advance(PICTURE_DELAY_MS);
    expect(s.pictures).toHaveLength(1);

    s.pager.search('x');
    s.queries[1]!.answer(page(['/v/e']));
    await settle();
    s.pager.wantPictures(['/v/e']);
    s.clock.advance(PICTURE_DELAY_MS);
    s.pictures[1]!.fail();
    await settle();
    expect(pictureOf(s.pager.store.get(), item('/v/e'))).toBeNull();
    s.pager.wantPictures(['/v/e']);
    s.clock.advance(PICTURE_DELAY_MS);
    expect(s.pictures.map((p) => p.ids)).toEqual([['/v/d', '/v/a'], ['/v/e']]);
  });

  it('sends at most 24 ids a batch, two batches at once, and the rest when one ends', async () => {
    const s = setup();
    const ids = Array.from({ length: 60 }, (_, i) => `/v/${i}`);
    s.pager.search('');
    s.queries[0]!.answer(page(ids));
    await settle();
    s.pager.wantPictures(ids);
    s.clock.advance(PICTURE_DELAY_MS);
    s.clock.advance(PICTURE_DELAY_MS);
    s.clock.advance(PICTURE_DELAY_MS);
    expect(s.pictures.map((p) => p.ids)).toEqual([ids.slice(36).reverse(), ids.slice(12, 36).reverse()]);
    s.pictures[1]!.answer([]);
    await settle();
    s.clock.advance(PICTURE_DELAY_MS);
    expect(s.pictures.map((p) => p.ids.length)).toEqual([24, 24, 12]);
    expect(s.pictures[2]!.ids).toEqual(ids.slice(0, 12).reverse());
  });
});

describe('pictures of tiles scrolled past', () => {
  it('a tile scrolled out of view before its picture was asked for gets none', async () => {
    const s = setup();
    s.pager.search('');
    s.queries[0]!.answer(page(['/v/1', '/v/2', '/v/3', '/v/4']));
    await settle();
    s.pager.wantPictures(['/v/1', '/v/2']);
    s.clock.advance(PICTURE_DELAY_MS / 2);
    s.pager.wantPictures(['/v/3', '/v/4']);
    s.clock.advance(PICTURE_DELAY_MS);
    expect(s.pictures.map((p) => p.ids)).toEqual([['/v/4', '/v/3']]);
    s.pager.wantPictures(['/v/1']);
    s.pager.dispose();
    s.clock.advance(PICTURE_DELAY_MS);
    expect(s.pictures).toHaveLength(1);
  });
});

describe('lengths and sizes', () => {
  it('measures the shown items that lack both, once each, in batches of 100, and keeps what came back', async () => {
    const s = setup();
    const ids = Array.from({ length: 150 }, (_, i) => `/v/${i}.mp4`);
    s.pager.search('');
    s.queries[0]!.answer({ ...page([]), items: [item('/v/known.mp4', { duration: 3 }), item('/v/cloud.mp4', { cloudOnly: true }), ...ids.map((id) => item(id))] });
    await settle();
    s.pager.wantPictures(['/v/known.mp4', '/v/cloud.mp4', ...ids]);
    s.clock.advance(PICTURE_DELAY_MS);
    expect(s.details.map((d) => d.ids.length)).toEqual([DETAILS_BATCH, 50]);
    expect(s.details[0]!.ids[0]).toBe('/v/0.mp4');
    s.details[0]!.answer([{ id: '/v/0.mp4', duration: 65.5, width: 640, height: 360 }, { id: '/v/1.mp4', duration: 'long' }]);
    await settle();
    const [first, second] = s.pager.store.get().items.slice(2);
    expect([first!.duration, first!.width, first!.height]).toEqual([65.5, 640, 360]);
    expect(second!.duration).toBeUndefined();
    s.pager.wantPictures(ids);
    s.clock.advance(PICTURE_DELAY_MS);
    expect(s.details).toHaveLength(2);
  });
});

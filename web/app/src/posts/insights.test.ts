import { describe, expect, it } from 'vitest';
import type { Post, PostCache, Snapshot, SocialAccount } from '../backend/types';
import {
  bestTimes,
  bestTimeText,
  blockOpacity,
  blockWords,
  changeText,
  comparisonLine,
  dateTicks,
  daySeries,
  formatNumber,
  formatWatch,
  freshnessText,
  periodTotals,
  ratio,
  scaleTop,
  screenMetrics,
  sheetDays,
  sheetMetrics,
  shownPosts,
  trend,
  valueAt,
  viewsByNetwork,
} from './insights';

// Local time is India's (+05:30, no summer time), so a day or hour read in UTC by mistake shows.
process.env.TZ = 'Asia/Kolkata';
const H = 3600;
const D = 24 * H;
/** Unix seconds of a wall-clock time in Kolkata, worked out without the Date's own time zone. */
const local = (month: number, day: number, hour = 0, minute = 0) => Date.UTC(2026, month - 1, day, hour, minute) / 1000 - 5.5 * H;

const post = (key: string, account: string, publishedAt: number, history: Snapshot[], over: Partial<Post> = {}): Post => ({
  key,
  platform: account.startsWith('tiktok') ? 'tiktok' : 'youtube',
  account,
  remoteId: key,
  title: key,
  url: '',
  thumb: null,
  thumbUrl: null,
  publishedAt,
  duration: null,
  vertical: false,
  fromMirvane: false,
  history,
  ...over,
});

const acct = (key: string): SocialAccount => ({
  key,
  platform: key.startsWith('tiktok') ? 'tiktok' : 'youtube',
  remoteId: key,
  name: key,
  handle: '',
  avatar: '',
  kind: '',
  connectedAt: 0,
  needsReconnect: false,
  login: '',
});

// Wednesday 16 December 2026, noon.
const NOW = local(12, 16, 12);
const p1 = post('p1', 'yt:a', local(12, 7, 10), [
  { at: local(12, 8, 10), views: 100, likes: 10 },
  { at: local(12, 10, 10), views: 400, likes: 20 },
]);
const p2 = post('p2', 'yt:a', local(12, 10, 22, 30), [{ at: local(12, 12, 22, 30), views: 200 }]);
const p3 = post('p3', 'tiktok:b', local(12, 13, 22, 30), [
  { at: local(12, 14, 22, 30), views: 50 },
  { at: local(12, 15, 22, 30), views: 150, shares: 5, watchMinutes: 30 },
]);
const p4 = post('p4', 'yt:a', local(11, 20), [
  { at: local(11, 27), views: 1000 },
  { at: local(12, 12), views: 1600 },
]);
const stranger = post('p5', 'x:gone', local(12, 14), [{ at: local(12, 15), views: 9999 }]);
const cache: PostCache = { posts: [p1, p2, p3, p4, stranger], refreshed: {}, notes: {} };
const accounts = [acct('yt:a'), acct('tiktok:b')];
const shown = shownPosts(cache, accounts, 'all');

describe('the numbers of the Posts screen over a fixture cache', () => {
  it('shows only posts of connected accounts that match the filter', () => {
    expect(shown.map((p) => p.key)).toEqual(['p1', 'p2', 'p3', 'p4']);
    expect(shownPosts(cache, accounts, 'tiktok:b').map((p) => p.key)).toEqual(['p3']);
  });

  it('totals the views of the last seven days against the seven before', () => {
    // p1 is at 262.5 a week ago (100 + 300 x 26/48), p4 gains 40 a day between its snapshots.
    const total = (400 - 262.5) + 200 + 150 + (1600 - 1500);
    const previous = 262.5 + (1500 - 1220);
    const totals = periodTotals(shown, 'views', 7, NOW);
    expect(totals.total).toBeCloseTo(total, 9);
    expect(totals.previous).toBeCloseTo(previous, 9);
    expect(totals.change).toBeCloseTo(45 / 542.5, 9);
    expect(changeText(totals, 7)).toEqual({ text: 'Up 8%', fall: false });
  });

  it('splits the views into local days, today ending now', () => {
    const series = daySeries(shown, 'views', 7, NOW);
    expect(series.map((d) => d.start)).toEqual([10, 11, 12, 13, 14, 15, 16].map((day) => local(12, day)));
    // p1 had 100 + 300 x 38/48 views at the start of the 10th.
    expect(series.map((d) => d.value)).toEqual([400 - 337.5 + 6.25 + 40, 100 + 40, 93.75, 3.13, 53.13, 93.75, 0]);
  });

  it('ranks the blocks of the week by how posts did against their account', () => {
    const { grid, best } = bestTimes(shown, NOW);
    expect(grid).toHaveLength(56);
    // The account's usual is the median of 400, 200 and 1000; TikTok's only post is its own usual.
    expect(best.map((b) => [b.day, b.hour, b.score, b.count])).toEqual([
      [4, 0, 2.5, 1],
      [0, 9, 1, 1],
      [6, 21, 1, 1],
    ]);
    expect(grid[55]).toMatchObject({ day: 6, hour: 21, count: 1 });
    expect(grid.find((b) => b.day === 3 && b.hour === 21)).toMatchObject({ score: 0.5, count: 1 });
    expect(best.map(bestTimeText)).toEqual(['Friday, 00:00 to 03:00', 'Monday, 09:00 to 12:00', 'Sunday, 21:00 to 00:00']);
    expect(blockOpacity(best[0]!, grid)).toBeCloseTo(1, 9);
    expect(blockOpacity(best[1]!, grid)).toBeCloseTo(0.18 + 0.82 / 2.5, 9);
  });

  it('keeps a running mean of the scores of posts in one block', () => {
    const a = (key: string, views: number, day: number, hour: number) => post(key, 'yt:a', local(11, day, hour), [{ at: local(11, day, hour) + 7 * D, views }]);
    // Usual: the median of 100, 300, 200 is 200; Monday 30 November holds two posts scoring 1.5 and 1.
    const { best } = bestTimes([a('a', 300, 30, 1), a('b', 200, 30, 2), a('c', 100, 24, 13)], NOW);
    expect(best.map((b) => [b.day, b.hour, b.score, b.count])).toEqual([
      [0, 0, 1.25, 2],
      [1, 12, 0.5, 1],
    ]);
    expect(blockWords(best[0]!)).toEqual({ label: 'Mon 00:00, 2 posts, 1.3 times usual', hover: 'Monday 00:00: 1.3× your usual, 2 posts' });
    expect(blockWords({ day: 2, hour: 15, score: 0, count: 0 })).toEqual({ label: 'Wed 15:00, no posts', hover: 'Wednesday 15:00: no posts yet' });
  });

  it('gives each network its views in the period, highest first', () => {
    expect(viewsByNetwork(shown, 7, NOW)).toEqual([
      { platform: 'youtube', views: 137.5 + 200 + 100, posts: 3 },
      { platform: 'tiktok', views: 150, posts: 1 },
    ]);
  });

  it("draws a post's trend from its views at the end of each day", () => {
    expect(trend(p3, 7, NOW)).toEqual([0, 0, 0, 3.125, 56.25, 150, 150]);
    expect(trend(p4, 90, NOW)).toHaveLength(30);
  });

  it("compares a post with its account's usual at the same age", () => {
    // p2 is 133.5 hours old; p4 had 1000 x 133.5/168 views then and p1 had all its 400.
    const usual = (400 + (1000 * 133.5) / 168) / 2;
    expect(ratio(p2, shown, NOW)).toBeCloseTo(200 / usual, 9);
    expect(comparisonLine(ratio(p2, shown, NOW))).toBe('33% of your usual views at this age');
    // A week old, p1 has only p4 as a peer as old as itself; TikTok's post has none.
    expect(ratio(p1, shown, NOW)).toBeNull();
    expect(ratio(p3, shown, NOW)).toBeNull();
  });

  it('lists watch time only when a shown post reports it, and sheet tiles by the latest snapshot', () => {
    expect(screenMetrics(shown)).toEqual(['views', 'watchMinutes', 'likes', 'comments', 'shares']);
    expect(screenMetrics([p1, p2])).toEqual(['views', 'likes', 'comments', 'shares']);
    expect(sheetMetrics(p3)).toEqual(['views', 'watchMinutes', 'shares']);
    expect(sheetMetrics(post('e', 'yt:a', 0, []))).toEqual([]);
  });

  it("covers the post sheet's chart over the post's age in days, from 1 to 30", () => {
    expect([p3, p4].map((p) => sheetDays(p, NOW))).toEqual([3, 27]);
    expect(sheetDays(post('n', 'yt:a', NOW - 60, []), NOW)).toBe(1);
    expect(sheetDays(post('o', 'yt:a', NOW - 200 * D, []), NOW)).toBe(30);
  });
});

describe('reading a metric between snapshots', () => {
  const young = post('y', 'yt:a', NOW - 2 * D, [{ at: NOW - D, views: 100 }]);
  it.each([
    ['before publishing', NOW - 3 * D, 0],
    ['at half a day', NOW - 1.5 * D, 50],
    ['at one day', NOW - D, 100],
    ['after the last snapshot', NOW, 100],
  ])('a post with one snapshot of 100 views a day in counts the right views %s', (_, t, views) => {
    expect(valueAt(young, 'views', t)).toBeCloseTo(views, 9);
  });

  it('reads each metric from the snapshots that have it', () => {
    const p = post('z', 'yt:a', 1000, [{ at: 1000, likes: 4 }, { at: 2000, views: 10 }, { at: 3000, likes: 8 }]);
    expect(valueAt(p, 'likes', 2000)).toBe(6);
    expect(valueAt(p, 'views', 1500)).toBe(5);
    expect(valueAt(p, 'shares', 5000)).toBe(0);
  });
});

describe('words and numbers', () => {
  it.each([
    [999, '999'],
    [1234, '1.2K'],
    [12_345, '12K'],
    [2000, '2K'],
    [1_500_000, '1.5M'],
    [25_000_000, '25M'],
    [Number.NaN, '0'],
    [Number.POSITIVE_INFINITY, '0'],
  ])('%d reads %s', (n, text) => expect(formatNumber(n)).toBe(text));

  it.each([
    [150, '3 h'],
    [90, '90 min'],
    [120, '2 h'],
    [90_000, '1.5K h'],
  ])('%d minutes of watch time read %s', (minutes, text) => expect(formatWatch(minutes)).toBe(text));

  it.each([
    [{ total: 40, previous: 0, change: null }, 30, { text: 'Last 30 days', fall: false }],
    [{ total: 50, previous: 50, change: 0 }, 7, { text: 'Same as before', fall: false }],
    [{ total: 25, previous: 100, change: -0.75 }, 7, { text: 'Down 75%', fall: true }],
  ])('a change of %o over %d days reads %o', (totals, days, words) => expect(changeText(totals, days)).toEqual(words));

  it.each([
    [1.2, '1.2× your usual views at this age'],
    [1.5, '1.5× your usual views at this age'],
    [1.14, 'About your usual views at this age'],
    [0.85, '85% of your usual views at this age'],
    [null, null],
  ])('a ratio of %s reads %s', (r, text) => expect(comparisonLine(r)).toBe(text));

  it.each([
    [{}, 'Not read yet'],
    [{ 'yt:a': NOW - 30 }, 'Not read yet'],
    [{ 'yt:a': NOW - 30, 'tiktok:b': NOW - 10 }, 'Updated just now'],
    [{ 'yt:a': NOW - 10 * 60 - 20, 'tiktok:b': NOW }, 'Updated 10 min ago'],
    [{ 'yt:a': NOW - 5.6 * H, 'tiktok:b': NOW }, 'Updated 6 h ago'],
    [{ 'yt:a': NOW - 3 * D, 'tiktok:b': NOW }, 'Updated 3 days ago'],
  ])('refresh times %o read %s', (refreshed, text) => expect(freshnessText(accounts, refreshed, NOW)).toBe(text));

  it.each([
    [0, 1],
    [1, 1],
    [7, 10],
    [150, 200],
    [240, 250],
    [587.5, 1000],
    [2600, 5000],
  ])('a largest value of %d gives a scale up to %d', (largest, top) => expect(scaleTop(largest)).toBe(top));

  it.each([
    [7, [0, 2, 4, 6]],
    [30, [0, 5, 10, 15, 20, 25, 29]],
    [1, [0]],
  ])('%d points put dates under %o', (points, ticks) => expect(dateTicks(points)).toEqual(ticks));
});

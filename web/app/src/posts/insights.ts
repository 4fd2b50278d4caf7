// Every number the Posts screen shows, computed from the posts cache. Nothing in this file may read
// the store, the clock or the page: "now" comes in as Unix seconds so one drawing uses one moment.
import type { JobView, Platform, Post, PostCache, Snapshot, SocialAccount } from '../backend/types';
import { LIMITS } from '../social/limits';

export const DAY = 86_400;
const WEEK = 7 * DAY;

export type Metric = 'views' | 'watchMinutes' | 'likes' | 'comments' | 'shares';
export type SheetMetric = Metric | 'reach' | 'saves' | 'subscribers';

export const METRIC_LABELS = {
  views: 'Views',
  watchMinutes: 'Watch time',
  likes: 'Likes',
  comments: 'Comments',
  shares: 'Shares',
  reach: 'Reach',
  saves: 'Saves',
  subscribers: 'Subscribers gained',
} as const satisfies Record<SheetMetric, string>;

const SCREEN_METRICS = ['views', 'watchMinutes', 'likes', 'comments', 'shares'] as const satisfies readonly Metric[];
const SHEET_METRICS = [...SCREEN_METRICS, 'reach', 'saves', 'subscribers'] as const satisfies readonly SheetMetric[];

export const PERIODS = [7, 30, 90] as const;
export type Period = (typeof PERIODS)[number];

const EMPTY: Snapshot = { at: 0 };

/** The last snapshot of the history, or an empty one. */
export function latest(post: Post): Snapshot {
  return post.history.at(-1) ?? EMPTY;
}

const has = (s: Snapshot, metric: SheetMetric): boolean => typeof s[metric] === 'number' && Number.isFinite(s[metric]);

/** The metric of a post at time `t`, read between snapshots on a straight line. */
export function valueAt(post: Post, metric: SheetMetric, t: number): number {
  const points = post.history.filter((s) => has(s, metric));
  const first = points[0];
  if (!first || t <= post.publishedAt) return 0;
  const v = (s: Snapshot) => s[metric] as number;
  if (t <= first.at) return first.at > post.publishedAt ? (v(first) * (t - post.publishedAt)) / (first.at - post.publishedAt) : v(first);
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1]!;
    const b = points[i]!;
    if (t <= b.at) return v(a) + ((v(b) - v(a)) * (t - a.at)) / Math.max(1, b.at - a.at);
  }
  return v(points.at(-1)!);
}

/** What the posts gained between two times; a count that fell (a removed like) gains nothing. */
export function gain(posts: readonly Post[], metric: SheetMetric, from: number, to: number): number {
  let sum = 0;
  for (const post of posts) sum += Math.max(0, valueAt(post, metric, to) - valueAt(post, metric, from));
  return sum;
}

/** Local midnight of the day holding `now`, in Unix seconds. */
export function startOfDay(now: number): number {
  const d = new Date(now * 1000);
  d.setHours(0, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

export type DayPoint = { readonly start: number; readonly value: number };

/** The gain of each of the last `days` days, oldest first; today ends at now. */
export function daySeries(posts: readonly Post[], metric: SheetMetric, days: number, now: number): DayPoint[] {
  const today = startOfDay(now);
  const out: DayPoint[] = [];
  for (let i = days - 1; i >= 0; i--) {
    const start = today - i * DAY;
    const value = gain(posts, metric, start, Math.min(start + DAY, now));
    out.push({ start, value: Math.round(value * 100) / 100 });
  }
  return out;
}

export type Totals = { readonly total: number; readonly previous: number; readonly change: number | null };

export function periodTotals(posts: readonly Post[], metric: Metric, days: number, now: number): Totals {
  const total = gain(posts, metric, now - days * DAY, now);
  const previous = gain(posts, metric, now - 2 * days * DAY, now - days * DAY);
  return { total, previous, change: previous > 0 ? (total - previous) / previous : null };
}

/** A tile's change line; `fall` marks it. */
export function changeText(totals: Totals, days: number): { readonly text: string; readonly fall: boolean } {
  if (totals.change === null) return { text: `Last ${days} days`, fall: false };
  const percent = Math.round(Math.abs(totals.change) * 100);
  if (percent === 0) return { text: 'Same as before', fall: false };
  return totals.change > 0 ? { text: `Up ${percent}%`, fall: false } : { text: `Down ${percent}%`, fall: true };
}

export const viewsAtAge = (post: Post, age: number): number => valueAt(post, 'views', post.publishedAt + age);

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

/** How the post's views compare with the account's other posts at the same age, or null without enough of them. */
export function ratio(post: Post, posts: readonly Post[], now: number): number | null {
  const age = Math.max(DAY, Math.min(now - post.publishedAt, WEEK));
  const peers = posts.filter((p) => p !== post && p.key !== post.key && p.account === post.account && now - p.publishedAt >= age && p.history.length > 0);
  if (peers.length < 2) return null;
  const usual = median(peers.map((p) => viewsAtAge(p, age)));
  return usual > 0 ? viewsAtAge(post, age) / usual : null;
}

export function comparisonLine(r: number | null): string | null {
  if (r === null || !Number.isFinite(r)) return null;
  if (r >= 1.15) return `${r.toFixed(1)}× your usual views at this age`;
  if (r <= 0.85) return `${Math.round(r * 100)}% of your usual views at this age`;
  return 'About your usual views at this age';
}

export const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'] as const;

export type Block = {
  /** 0 is Monday. */
  readonly day: number;
  /** The block's first hour: 0, 3, ... 21. */
  readonly hour: number;
  readonly score: number;
  readonly count: number;
};

const hh = (hour: number) => String(hour % 24).padStart(2, '0');

/** The week grid, Monday's eight blocks first, and the best three blocks that have posts. */
export function bestTimes(posts: readonly Post[], now: number): { readonly grid: readonly Block[]; readonly best: readonly Block[] } {
  const used = posts.filter((p) => p.history.length > 0 && p.publishedAt < now);
  const ageOf = (p: Post) => Math.min(WEEK, now - p.publishedAt);
  const byAccount = new Map<string, number[]>();
  for (const p of used) byAccount.set(p.account, [...(byAccount.get(p.account) ?? []), viewsAtAge(p, ageOf(p))]);
  const usual = new Map([...byAccount].map(([account, views]) => [account, median(views)]));
  const grid = Array.from({ length: 56 }, (_, i): Block => ({ day: Math.floor(i / 8), hour: (i % 8) * 3, score: 0, count: 0 }));
  for (const p of used) {
    const u = usual.get(p.account) ?? 0;
    if (!(u > 0)) continue;
    const d = new Date(p.publishedAt * 1000);
    const at = ((d.getDay() + 6) % 7) * 8 + Math.floor(d.getHours() / 3);
    const block = grid[at]!;
    const score = viewsAtAge(p, ageOf(p)) / u;
    const count = block.count + 1;
    grid[at] = { ...block, score: block.score + (score - block.score) / count, count };
  }
  // The sort is stable, so equal blocks keep the week's order.
  const best = grid.filter((b) => b.count > 0).sort((a, b) => b.score - a.score || b.count - a.count).slice(0, 3);
  return { grid, best };
}

export function bestTimeText(block: Block): string {
  return `${WEEKDAYS[block.day]}, ${hh(block.hour)}:00 to ${hh(block.hour + 3)}:00`;
}

const posts = (n: number) => `${n} post${n === 1 ? '' : 's'}`;

/** The block's name for assistive technology and the text shown on hovering it. */
export function blockWords(block: Block): { readonly label: string; readonly hover: string } {
  const day = WEEKDAYS[block.day]!;
  const short = day.slice(0, 3);
  const hour = `${hh(block.hour)}:00`;
  if (block.count === 0) return { label: `${short} ${hour}, no posts`, hover: `${day} ${hour}: no posts yet` };
  const score = block.score.toFixed(1);
  return {
    label: `${short} ${hour}, ${posts(block.count)}, ${score} times usual`,
    hover: `${day} ${hour}: ${score}× your usual, ${posts(block.count)}`,
  };
}

/** How strongly a block is drawn against the best one. */
export function blockOpacity(block: Block, grid: readonly Block[]): number {
  const highest = Math.max(1, ...grid.map((b) => b.score));
  return 0.18 + (0.82 * block.score) / highest;
}

export type NetworkViews = { readonly platform: Platform; readonly views: number; readonly posts: number };

/** The views each platform gained in the period, highest first. */
export function viewsByNetwork(list: readonly Post[], days: number, now: number): NetworkViews[] {
  const platforms = [...new Set(list.map((p) => p.platform))];
  return platforms
    .map((platform) => {
      const mine = list.filter((p) => p.platform === platform);
      return { platform, views: gain(mine, 'views', now - days * DAY, now), posts: mine.length };
    })
    .sort((a, b) => b.views - a.views);
}

/** A bar's share of its track: at least 2 %, so a small network still shows. */
export function barShare(views: number, highest: number): number {
  return highest > 0 ? Math.max(0.02, views / highest) : 0.02;
}

/** A post's views at the end of each of the last min(days, 30) days, oldest first; today ends at now. */
export function trend(post: Post, days: number, now: number): number[] {
  const today = startOfDay(now);
  const n = Math.min(days, 30);
  const out: number[] = [];
  for (let i = n - 1; i >= 0; i--) out.push(valueAt(post, 'views', Math.min(today - i * DAY + DAY, now)));
  return out;
}

/** The days the post sheet's chart covers: its age in whole days, rounded up, from 1 to 30. */
export function sheetDays(post: Post, now: number): number {
  return Math.max(1, Math.min(30, Math.ceil((now - post.publishedAt) / DAY)));
}

function short(value: number, unit: string, smallBelow: number): string {
  const text = Math.abs(value) < smallBelow ? value.toFixed(1) : String(Math.round(value));
  return text.replace(/\.0$/, '') + unit;
}

export function formatNumber(n: number): string {
  if (!Number.isFinite(n)) return '0';
  const size = Math.abs(n);
  if (size < 1000) return String(Math.round(n));
  if (size < 1_000_000) return short(n / 1000, 'K', 10);
  return short(n / 1_000_000, 'M', 10);
}

export function formatWatch(minutes: number): string {
  return minutes >= 120 ? `${formatNumber(minutes / 60)} h` : `${Math.round(Number.isFinite(minutes) ? minutes : 0)} min`;
}

export function formatMetric(metric: SheetMetric, value: number): string {
  return metric === 'watchMinutes' ? formatWatch(value) : formatNumber(value);
}

/**
 * A chart's grid label. The middle line of a scale such as 1, 5 or 25 falls on a half (0.5, 2.5,
 * 12.5), which rounding would write as the number above it: below a thousand a half keeps its
 * decimal.
 */
export function axisText(metric: SheetMetric, value: number): string {
  const small = Number.isFinite(value) && !Number.isInteger(value) && Math.abs(value) < 1000;
  if (!small || (metric === 'watchMinutes' && value >= 120)) return formatMetric(metric, value);
  const text = value.toFixed(1).replace(/\.0$/, '');
  return metric === 'watchMinutes' ? `${text} min` : text;
}

/** How fresh the numbers are: from the account read longest ago; one never read makes them unread. */
export function freshnessText(accounts: readonly SocialAccount[], refreshed: PostCache['refreshed'], now: number): string {
  const times = accounts.map((a) => refreshed[a.key]);
  if (times.length === 0 || times.some((t) => t === undefined)) return 'Not read yet';
  const age = Math.max(0, now - Math.min(...(times as number[])));
  if (age < 60) return 'Updated just now';
  if (age < 3600) return `Updated ${Math.round(age / 60)} min ago`;
  if (age < DAY) return `Updated ${Math.round(age / 3600)} h ago`;
  return `Updated ${Math.round(age / DAY)} days ago`;
}

/** "all" or an account key. */
export type AccountFilter = string;

/** The cached posts of connected accounts that match the filter. */
export function shownPosts(cache: PostCache, accounts: readonly SocialAccount[], filter: AccountFilter): Post[] {
  const keys = new Set(accounts.filter((a) => filter === 'all' || a.key === filter).map((a) => a.key));
  return cache.posts.filter((p) => keys.has(p.account));
}

/** The tiles' metrics: watch time only when some shown post reports it. */
export function screenMetrics(shown: readonly Post[]): Metric[] {
  const watch = shown.some((p) => has(latest(p), 'watchMinutes'));
  return SCREEN_METRICS.filter((m) => m !== 'watchMinutes' || watch);
}

/** The post sheet's tiles: each metric its latest snapshot has. */
export function sheetMetrics(post: Post): SheetMetric[] {
  const last = latest(post);
  return SHEET_METRICS.filter((m) => has(last, m));
}

/** The account notes to show: those of connected accounts that match the filter. */
export function shownNotes(cache: PostCache, accounts: readonly SocialAccount[], filter: AccountFilter): { account: string; text: string }[] {
  return accounts
    .filter((a) => (filter === 'all' || a.key === filter) && cache.notes[a.key])
    .map((a) => ({ account: a.key, text: cache.notes[a.key]! }));
}

const ACTIVE = new Set<JobView['state']>(['queued', 'waiting', 'uploading', 'processing', 'paused']);

/** The jobs still under way or changed within the last day, at most eight. */
export function recentJobs(jobs: readonly JobView[], now: number): JobView[] {
  return jobs.filter((j) => ACTIVE.has(j.state) || now - j.updated < DAY).slice(0, 8);
}

/** Newest first. */
export function tableRows(shown: readonly Post[]): Post[] {
  return [...shown].sort((a, b) => b.publishedAt - a.publishedAt);
}

export function platformName(platform: Platform): string {
  return LIMITS[platform].name;
}

/** Day and short month, with the year when it is not this year. */
export function postDate(publishedAt: number, now: number, locale?: string): string {
  const d = new Date(publishedAt * 1000);
  const thisYear = d.getFullYear() === new Date(now * 1000).getFullYear();
  return d.toLocaleDateString(locale, thisYear ? { day: 'numeric', month: 'short' } : { day: 'numeric', month: 'short', year: 'numeric' });
}

/** The top of a chart's scale: the first of 1, 2, 2.5, 5 and 10 times a power of ten that reaches the largest value. */
export function scaleTop(largest: number): number {
  const value = Math.max(1, Number.isFinite(largest) ? largest : 1);
  const power = 10 ** Math.floor(Math.log10(value));
  return [1, 2, 2.5, 5, 10].map((m) => m * power).find((top) => top >= value) ?? 10 * power;
}

/** Which points get a date under the chart: every ceil(points / 6)-th, and the last. */
export function dateTicks(points: number): number[] {
  const step = Math.max(1, Math.ceil(points / 6));
  const out: number[] = [];
  for (let i = 0; i < points; i += step) out.push(i);
  if (points > 0 && out.at(-1) !== points - 1) out.push(points - 1);
  return out;
}

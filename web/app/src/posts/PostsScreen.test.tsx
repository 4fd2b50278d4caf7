// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import type { Call } from '../backend/testing';
import type { JobView, Post, PostCache, SocialAccount } from '../backend/types';
import { testApp } from '../root/testing';
import { flush, later, useDomRoot } from '../social/social.test-helper';
import { createSocialStore } from '../social/store';
import { PostsScreen } from './PostsScreen';

const dom = useDomRoot();

const D = 86_400;
const NOW = 1_800_000_000;

const button = (label: string, within: ParentNode = document) =>
  [...within.querySelectorAll('button')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label) ?? null;
const click = (el: Element | null) => act(() => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })));
const section = (name: string) => document.querySelector<HTMLElement>(`section[aria-label="${name}"]`);
const tile = (metric: string) => document.querySelector<HTMLElement>(`.m-posts__body .m-posts-tile[data-metric="${metric}"]`);

const account = (key: string, name: string, platform: SocialAccount['platform']): SocialAccount => ({
  key,
  platform,
  remoteId: key,
  name,
  handle: '',
  avatar: '',
  kind: '',
  connectedAt: 0,
  needsReconnect: false,
  login: '',
});

const post = (key: string, account: string, title: string, publishedAt: number, history: Post['history'], over: Partial<Post> = {}): Post => ({
  key,
  platform: account.startsWith('tt') ? 'tiktok' : 'youtube',
  account,
  remoteId: key,
  title,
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

const ACCOUNTS = [account('yt:a', 'Ann', 'youtube'), account('tt:b', 'Bo', 'tiktok')];
const POSTS = [
  post('a1', 'yt:a', 'Harbour', NOW - 10 * D, [
    { at: NOW - 9 * D, views: 1000, likes: 50 },
    { at: NOW - D, views: 3000, likes: 80, watchMinutes: 150 },
  ], { fromMirvane: true, url: 'https://youtu.be/a1' }),
  post('a2', 'yt:a', '', NOW - 20 * D, [
    { at: NOW - 19 * D, views: 500 },
    { at: NOW - 12 * D, views: 900 },
  ]),
  post('a3', 'yt:a', 'Old', NOW - 40 * D, [{ at: NOW - 33 * D, views: 800 }]),
  post('b1', 'tt:b', 'Dance', NOW - 2 * D, [{ at: NOW - D, views: 200, shares: 4 }], { vertical: true }),
  post('gone', 'x:gone', 'Elsewhere', NOW - 3 * D, [{ at: NOW - D, views: 99_000 }]),
];
const fresh = { 'yt:a': NOW - 60, 'tt:b': NOW - 120 };
const CACHE: PostCache = { posts: POSTS, refreshed: fresh, notes: { 'tt:b': 'TikTok shares only public posts.' } };

const job = (over: Partial<JobView>): JobView => ({
  id: 'j',
  account: 'yt:a',
  platform: 'youtube',
  file: '/v/a.mp4',
  title: 'a',
  size: 100,
  sent: 40,
  state: 'uploading',
  publishAt: null,
  result: {},
  error: null,
  notes: [],
  created: NOW - 100,
  updated: NOW - 10,
  ...over,
});

function mount(answers: Record<string, (call: Call) => unknown> = {}) {
  const t = testApp({
    social_providers: () => [
      { platform: 'youtube', name: 'YouTube', configured: true },
      { platform: 'tiktok', name: 'TikTok', configured: true },
    ],
    social_accounts: () => ACCOUNTS,
    social_uploads: () => [job({ id: 'live' }), job({ id: 'old', state: 'done', updated: NOW - 2 * D })],
    social_posts: () => CACHE,
    social_refresh: () => CACHE,
    ...answers,
  });
  // The screen and the store read one clock, which the test moves by hand.
  const social = createSocialStore(createSocial(t.fake.transport), () => NOW * 1000 + t.clock.timers.now());
  t.app.nav.go('home');
  t.app.nav.go('posts');
  dom.render(
    <PostsScreen app={t.app} social={social} fileSrc={(p) => `http://127.0.0.1:1/f${p}`} now={() => NOW + t.clock.timers.now() / 1000} timers={t.clock.timers} />,
  );
  const count = (command: string) => t.fake.calls.filter((c) => c.command === command).length;
  return { ...t, social, count };
}

describe('the Posts screen', () => {
  it('shows a spinner while loading, then the error with a way to try again', async () => {
    let attempt = 0;
    const failing = later<unknown>();
    const { count } = mount({ social_providers: () => (++attempt === 1 ? failing.promise : []) });
    expect(document.querySelector('[aria-label="Loading posts"]')).not.toBeNull();
    await act(async () => failing.reject({ code: 'io', message: 'The social store could not be read.' }));
    await flush();
    expect(document.querySelector('[role="alert"]')!.textContent).toContain('The social store could not be read.');
    await click(button('Try again'));
    await flush();
    expect(count('social_providers')).toBe(2);
    expect(tile('views')).not.toBeNull();
  });

  it('invites connecting an account when there is none', async () => {
    mount({ social_accounts: () => [] });
    await flush();
    const welcome = section('See how your videos do')!;
    expect(welcome.textContent).toContain('Connect an account to post straight from Mirvane and follow the numbers here.');
    expect(welcome.querySelectorAll('section h3').length).toBe(6);
    expect(button('Update now')).toBeNull();
    expect(tile('views')).toBeNull();
  });

  it('shows totals, networks, best times and the posts of connected accounts, newest first', async () => {
    mount();
    await flush();
    expect(tile('views')!.textContent).toBe('Views4.1KUp 413%');
    expect(tile('watchMinutes')!.textContent).toBe('Watch time3 hLast 30 days');
    expect(tile('likes')!.textContent).toBe('Likes80Last 30 days');
    expect(section('Views each day')!.querySelector('svg')!.getAttribute('aria-label')).toBe('Views each day for the last 30 days');
    expect([...section('Views by network')!.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['YouTube3.9K', 'TikTok200']);
    expect(section('Best times to post')!.querySelectorAll('ol li').length).toBe(3);
    expect(section('Best times to post')!.querySelectorAll('[role="cell"]').length).toBe(56);
    const rows = [...document.querySelectorAll('tbody tr')];
    expect(rows.map((r) => r.getAttribute('data-post'))).toEqual(['b1', 'a1', 'a2', 'a3']);
    expect(rows.map((r) => r.querySelector('.m-social-sign[role="img"]')?.getAttribute('aria-label'))).toEqual(['TikTok', 'YouTube', 'YouTube', 'YouTube']);
    expect(rows[1]!.textContent).toContain('From Mirvane');
    expect(rows[2]!.querySelector('.m-posts-table__title')!.textContent).toBe('Untitled');
    expect([...rows[0]!.querySelectorAll('td')].slice(1, 5).map((td) => td.textContent)).toEqual(['200', '', '', '4']);
    expect(document.querySelector('thead')!.textContent).toContain('Last 30 days');
    expect(document.querySelector('.m-posts-note')!.textContent).toBe('TikTok shares only public posts.');
    expect([...section('Uploads')!.querySelectorAll('li')].map((li) => li.getAttribute('data-job'))).toEqual(['live']);
    expect(document.querySelector('.m-posts__fresh')!.textContent).toBe('Updated 2 min ago');
  });

  it('shows recent uploads as the publishing screens’ job rows, with their actions', async () => {
    const { fake } = mount({ social_upload_control: () => Promise.reject({ code: 'not_found', message: 'That upload is gone.' }) });
    await flush();
    const row = section('Uploads')!.querySelector<HTMLElement>('li[data-job="live"]')!;
    expect(row.textContent).toContain('Ann');
    expect(row.textContent).toContain('Uploading 40%');
    expect(row.querySelector('[role="progressbar"]')!.getAttribute('aria-label')).toBe('Ann upload');
    expect([...row.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Pause', 'Cancel']);
    await click(button('Pause', row));
    await flush();
    expect(fake.calls.filter((c) => c.command === 'social_upload_control').map((c) => c.args)).toEqual([{ id: 'live', action: 'pause' }]);
    expect(row.querySelector('[role="alert"]')!.textContent).toBe('That upload is gone.');
  });

  it('follows the chosen metric, period and account', async () => {
    mount();
    await flush();
    await click(tile('likes'));
    expect(section('Likes each day')).not.toBeNull();
    expect(tile('likes')!.getAttribute('aria-pressed')).toBe('true');
    await click(button('7 days'));
    expect(document.querySelector('thead')!.textContent).toContain('Last 7 days');
    expect(section('Likes each day')!.querySelector('svg')!.getAttribute('aria-label')).toBe('Likes each day for the last 7 days');
    const list = document.querySelector<HTMLSelectElement>('select[aria-label="Account"]')!;
    expect([...list.options].map((o) => o.textContent)).toEqual(['All accounts', 'Ann on YouTube', 'Bo on TikTok']);
    await act(async () => {
      list.value = '2';
      list.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect([...document.querySelectorAll('tbody tr')].map((r) => r.getAttribute('data-post'))).toEqual(['b1']);
    expect(tile('watchMinutes')).toBeNull();
  });

  it.each([
    ['fresh numbers', fresh, 0],
    ['numbers 20 minutes old', { 'yt:a': NOW - 20 * 60, 'tt:b': NOW }, 1],
    ['an account never read', { 'yt:a': NOW }, 1],
  ])('refreshes on entry only when stale: %s', async (_, refreshed, refreshes) => {
    const { count } = mount({ social_posts: () => ({ ...CACHE, refreshed }) });
    await flush();
    expect(count('social_refresh')).toBe(refreshes);
  });

  it('looks every ten minutes and refreshes numbers older than half an hour, until the screen goes', async () => {
    const stale = { ...CACHE, refreshed: { 'yt:a': NOW - 16 * 60, 'tt:b': NOW } };
    const { count, clock } = mount({ social_posts: () => stale, social_refresh: () => stale });
    await flush();
    expect(count('social_refresh')).toBe(1);
    await act(async () => clock.advance(10 * 60 * 1000));
    await flush();
    expect(count('social_refresh')).toBe(1);
    await act(async () => clock.advance(10 * 60 * 1000));
    await flush();
    expect(count('social_refresh')).toBe(2);
    dom.unmount();
    await act(async () => clock.advance(60 * 60 * 1000));
    expect(count('social_refresh')).toBe(2);
  });

  it('refreshes at once with Update now, keeping the numbers when that fails', async () => {
    const answer = later<unknown>();
    const { fake, app } = mount({ social_refresh: () => answer.promise });
    await flush();
    await click(button('Update now'));
    expect(fake.calls.at(-1)).toEqual({ command: 'social_refresh', args: { account: null } });
    expect(button('Update now')!.disabled).toBe(true);
    expect(document.querySelector('.m-posts__fresh')!.textContent).toBe('Updating');
    await act(async () => answer.reject({ code: 'network', message: 'YouTube did not answer.' }));
    await flush();
    expect(button('Update now')!.disabled).toBe(false);
    expect(tile('views')!.textContent).toContain('4.1K');
    expect(app.notices.store.get().map((n) => n.text)).toContain('YouTube did not answer.');
  });

  it("opens a post's sheet with its comparison, and Escape closes the sheet before leaving the screen", async () => {
    const { app, fake } = mount();
    await flush();
    await click(document.querySelector('tbody tr[data-post="a1"]'));
    const sheet = document.querySelector<HTMLElement>('[role="dialog"][aria-label="Harbour"]')!;
    // At a week old: 2500 views against the median of 842.9 and 800.
    expect(sheet.textContent).toContain('3.0× your usual views at this age');
    expect(sheet.textContent).toContain('Ann on YouTube · ');
    // The account's picture without the platform's badge: the line beside it names the platform.
    expect(sheet.querySelector('.m-social-avatar')!.textContent).toBe('A');
    expect(sheet.querySelector('.m-social-avatar__badge')).toBeNull();
    expect([...sheet.querySelectorAll('.m-posts-tile')].map((t) => t.textContent)).toEqual(['Views3K', 'Watch time3 h', 'Likes80']);
    expect(sheet.querySelector('svg[aria-label="Views each day since it was posted"]')).not.toBeNull();
    await click(button('Open on YouTube', sheet));
    expect(fake.calls.at(-1)).toEqual({ command: 'plugin:opener|open_url', args: { url: 'https://youtu.be/a1' } });
    await key('Escape');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(app.nav.get().screen).toBe('posts');
    await key('Escape');
    expect(app.nav.get().screen).toBe('home');
  });

  it('shows no comparison for a post whose account has one other post', async () => {
    mount();
    await flush();
    await click(document.querySelector('tbody tr[data-post="b1"]'));
    const sheet = document.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(sheet.textContent).not.toContain('your usual');
    expect(button('Open on TikTok', sheet)).toBeNull();
    await click(button('Done', sheet));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('opens the Accounts sheet with the accounts list', async () => {
    mount();
    await flush();
    await click(button('Accounts'));
    const sheet = document.querySelector<HTMLElement>('[role="dialog"][aria-label="Accounts"]')!;
    expect(sheet.textContent).toContain("Mirvane keeps each sign-in in this computer's keychain.");
    expect(sheet.querySelectorAll('[data-account]').length).toBe(2);
  });
});

import { describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import { fakeTransport, type Call } from '../backend/testing';
import type { JobView, SocialAccount } from '../backend/types';
import { createSocialStore } from './store';

const account = (over: Partial<SocialAccount> = {}): SocialAccount => ({
  key: 'youtube:1',
  platform: 'youtube',
  remoteId: '1',
  name: 'Ann Lee',
  handle: '@ann',
  avatar: '',
  kind: 'channel',
  connectedAt: 0,
  needsReconnect: false,
  login: '',
  ...over,
});

const job = (over: Partial<JobView> = {}): JobView => ({
  id: 'j1',
  account: 'youtube:1',
  platform: 'youtube',
  file: '/v/Trip.mp4',
  title: 'Trip',
  size: 100,
  sent: 0,
  state: 'queued',
  publishAt: null,
  result: {},
  error: null,
  notes: [],
  created: 0,
  updated: 0,
  ...over,
});

const emptyCache = { posts: [], refreshed: {}, notes: {} };

function setUp(answers: Record<string, (call: Call) => unknown> = {}, now = 1_800_000_000_000) {
  const fake = fakeTransport((call) => {
    const answer = answers[call.command];
    if (answer) return answer(call);
    switch (call.command) {
      case 'social_providers':
        return [{ platform: 'youtube', name: 'YouTube', configured: true }];
      case 'social_accounts':
      case 'social_uploads':
        return [];
      case 'social_posts':
      case 'social_refresh':
        return emptyCache;
      default:
        return null;
    }
  });
  const social = createSocialStore(createSocial(fake.transport), () => now);
  const count = (command: string) => fake.calls.filter((c) => c.command === command).length;
  return { fake, social, count };
}

describe('the social store', () => {
  it('loads everything once, then follows upload events, reloading posts once when a job finishes', async () => {
    const { fake, social, count } = setUp({ social_uploads: () => [job()] });
    await Promise.all([social.load(), social.load()]);
    expect(count('social_providers')).toBe(1);
    expect(social.get()).toMatchObject({ loaded: true, jobs: [job()] });

    fake.emit('social-upload', job({ state: 'uploading', sent: 50 }));
    fake.emit('social-upload', job({ id: 'j2' }));
    expect(social.get().jobs.map((j) => [j.id, j.state])).toEqual([['j2', 'queued'], ['j1', 'uploading']]);
    expect(count('social_posts')).toBe(1);

    fake.emit('social-upload', job({ state: 'done' }));
    fake.emit('social-upload', job({ state: 'done', notes: ['again'] }));
    expect(count('social_posts')).toBe(2);
  });

  it('may load again after a failed load', async () => {
    let fail = true;
    const { social } = setUp({ social_accounts: () => (fail ? Promise.reject({ code: 'io', message: 'No.' }) : []) });
    await expect(social.load()).rejects.toEqual({ code: 'io', message: 'No.' });
    expect(social.get().loaded).toBe(false);
    fail = false;
    await social.load();
    expect(social.get().loaded).toBe(true);
  });

  // failure, error shown
  const connects: [string, unknown, string | null][] = [
    ['a cancelled browser step', { code: 'cancelled', message: 'Cancelled.' }, null],
    ['a platform without a client', { code: 'not_set_up', message: 'TikTok isn’t set up in this build.' }, 'TikTok isn’t set up in this build.'],
    ['the platform’s own refusal', { code: 'remote', message: 'Access denied.' }, 'Access denied.'],
  ];
  it.each(connects)('a connection that fails with %s', async (_name, failure, shown) => {
    const { social } = setUp({ social_connect: () => Promise.reject(failure) });
    await social.connect('tiktok');
    expect(social.get().connecting).toBeNull();
    expect(social.get().connectError).toEqual(shown === null ? null : { platform: 'tiktok', message: shown });
  });

  it('a connection fetches the accounts again, and clears the last error', async () => {
    const { social } = setUp({ social_connect: () => [], social_accounts: () => [account()] });
    const seen: (string | null)[] = [];
    social.store.subscribe(() => seen.push(social.get().connecting));
    await social.connect('youtube');
    expect(seen[0]).toBe('youtube');
    expect(social.get()).toMatchObject({ connecting: null, connectError: null, accounts: [account()] });
  });

  it('a disconnection takes the answered accounts and fetches the posts again', async () => {
    const { social, fake, count } = setUp({ social_disconnect: () => [account({ key: 'x:2', platform: 'x' })] });
    await social.disconnect('youtube:1');
    expect(fake.calls[0]).toEqual({ command: 'social_disconnect', args: { key: 'youtube:1' } });
    expect(social.get().accounts.map((a) => a.key)).toEqual(['x:2']);
    expect(count('social_posts')).toBe(1);
  });

  it('refreshes only with accounts, and not while the cache is fresh', async () => {
    const now = 1_800_000_000_000;
    const { social, count } = setUp({ social_accounts: () => [account()], social_posts: () => ({ ...emptyCache, refreshed: { 'youtube:1': now / 1000 - 60 } }) }, now);
    await social.refresh();
    expect(count('social_refresh')).toBe(0);
    await social.load();
    await social.refresh(5);
    expect(count('social_refresh')).toBe(0);
    await social.refresh(1);
    expect(count('social_refresh')).toBe(1);
    expect(social.get().refreshing).toBe(false);
  });

  it('merges published jobs first in their order, and drops a forgotten job', async () => {
    const { social } = setUp({ social_publish: () => [job({ id: 'a' }), job({ id: 'b' })] });
    await social.publish('/v/Trip.mp4', [{ account: 'youtube:1', request: {} }]);
    expect(social.get().jobs.map((j) => j.id)).toEqual(['a', 'b']);
    await social.control('a', 'pause');
    expect(social.get().jobs).toHaveLength(2);
    await social.control('a', 'forget');
    expect(social.get().jobs.map((j) => j.id)).toEqual(['b']);
  });

  it('a failed publish adds no job', async () => {
    const { social } = setUp({ social_publish: () => Promise.reject({ code: 'invalid', message: 'Choose where to post it.' }) });
    await expect(social.publish('/v/Trip.mp4', [])).rejects.toMatchObject({ message: 'Choose where to post it.' });
    expect(social.get().jobs).toEqual([]);
  });
});

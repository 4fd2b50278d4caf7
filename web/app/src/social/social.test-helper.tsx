// What the publishing screens' DOM tests share: a fresh React root per test, a fake back end that
// answers the social commands with small defaults, and one-line factories for accounts and jobs.
import { act } from 'react';
import { fakeTransport, type Call } from '../backend/testing';
import type { JobView, Platform, SocialAccount } from '../backend/types';

export { flush, useDomRoot } from '../testing/domRoot.test-helper';

export const click = (el: Element | null) => act(async () => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true })));

/** A promise that the test settles by hand. */
export function later<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const account = (over: Partial<SocialAccount> = {}): SocialAccount => ({
  key: 'youtube:1',
  platform: 'youtube',
  remoteId: '1',
  name: 'Ann Lee',
  handle: '',
  avatar: '',
  kind: 'channel',
  connectedAt: 0,
  needsReconnect: false,
  login: '',
  ...over,
});

/** The first account of a platform under the given name. */
export const accountOn = (platform: Platform, name: string, over: Partial<SocialAccount> = {}): SocialAccount =>
  account({ key: `${platform}:1`, platform, name, kind: 'profile', ...over });

export const job = (over: Partial<JobView> = {}): JobView => ({
  id: 'j1',
  account: 'youtube:1',
  platform: 'youtube',
  file: '/v/Trip.mp4',
  title: 'Trip',
  size: 200,
  sent: 0,
  state: 'queued',
  publishAt: null,
  result: {},
  error: null,
  notes: null,
  created: 1,
  updated: 1,
  ...over,
});

export type Answers = Record<string, (call: Call) => unknown>;

export type SocialDefaults = {
  readonly providers?: unknown;
  readonly accounts?: readonly SocialAccount[];
  readonly uploads?: readonly JobView[];
};

/** A fake back end for the social commands: `answers` first, then the defaults, else null. */
export function socialTransport(defaults: SocialDefaults = {}, answers: Answers = {}) {
  return fakeTransport((call) => {
    const answer = answers[call.command];
    if (answer) return answer(call);
    switch (call.command) {
      case 'social_providers':
        return defaults.providers ?? [];
      case 'social_accounts':
        return defaults.accounts ?? [];
      case 'social_uploads':
        return defaults.uploads ?? [];
      case 'social_posts':
        return { posts: [], refreshed: {}, notes: {} };
      default:
        return null;
    }
  });
}

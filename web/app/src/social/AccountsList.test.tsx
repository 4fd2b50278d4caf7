// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import type { Call } from '../backend/testing';
import type { SocialAccount } from '../backend/types';
import { AccountsList } from './AccountsList';
import { account, click, flush, later, socialTransport, useDomRoot } from './social.test-helper';
import { createSocialStore } from './store';

const dom = useDomRoot();

const section = (name: string) => document.querySelector<HTMLElement>(`section[aria-label="${name}"]`)!;
const buttonIn = (el: Element, label: string) => [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) ?? null;

async function mount(accounts: SocialAccount[], answers: Record<string, (call: Call) => unknown> = {}) {
  const providers = ['youtube', 'tiktok', 'x'].map((platform) => ({ platform, name: platform, configured: true }));
  const fake = socialTransport({ providers, accounts }, answers);
  const social = createSocialStore(createSocial(fake.transport));
  await social.load();
  dom.render(<AccountsList social={social} fileSrc={(p) => `http://127.0.0.1:1/f${p}`} />);
  await flush();
  return { fake, social };
}

describe('the accounts list', () => {
  it('shows each platform, what it posts, and whether it can be connected here', async () => {
    await mount([account({ handle: '@ann' }), account({ key: 'x:2', platform: 'x', name: 'Bo', kind: 'profile', needsReconnect: true })]);
    expect([...document.querySelectorAll('section h3')].map((h) => h.textContent)).toEqual(['YouTube', 'TikTok', 'Instagram', 'Facebook', 'X', 'LinkedIn']);
    expect(section('YouTube').textContent).toContain('Videos and Shorts to your channel');
    expect(buttonIn(section('YouTube'), 'Add another')).not.toBeNull();
    expect(buttonIn(section('TikTok'), 'Connect')).not.toBeNull();
    expect(section('TikTok').textContent).toContain('Until TikTok approves Mirvane, posts are visible only to you.');
    expect(section('Instagram').textContent).toContain('Not set up yet');
    expect(buttonIn(section('Instagram'), 'Connect')).toBeNull();
    expect(section('YouTube').querySelector('li')!.textContent).toContain('@ann');
    const x = section('X').querySelector('li')!;
    expect(x.textContent).toContain('Connect again to keep posting');
    expect(buttonIn(x, 'Connect again')).not.toBeNull();
  });

  it.each([
    ['page', 'Page'],
    ['organisation', 'Company page'],
    ['channel', 'Channel'],
    ['person', 'Profile'],
  ])('an account of kind %s without a handle reads "%s"', async (kind, words) => {
    await mount([account({ kind })]);
    expect(section('YouTube').querySelector('.m-social-account__line')!.textContent).toBe(words);
  });

  it('waits for the browser while connecting, with every connect button disabled, then lists the new account', async () => {
    const browser = later<unknown>();
    let accounts: SocialAccount[] = [];
    const { fake } = await mount([], {
      social_connect: () => browser.promise,
      social_accounts: () => accounts,
    });
    await click(buttonIn(section('TikTok'), 'Connect'));
    expect(fake.calls.at(-1)).toEqual({ command: 'social_connect', args: { platform: 'tiktok' } });
    expect(buttonIn(section('TikTok'), 'Waiting for the browser')).not.toBeNull();
    expect([...document.querySelectorAll('section button')].every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    accounts = [account({ key: 'tiktok:9', platform: 'tiktok', name: 'Cy' })];
    await act(async () => browser.resolve([]));
    await flush();
    expect(section('TikTok').querySelector('li')!.textContent).toContain('Cy');
    expect(buttonIn(section('TikTok'), 'Add another')!.disabled).toBe(false);
  });

  it('shows a failed connection under its platform, and nothing for a cancelled one', async () => {
    let failure: unknown = { code: 'cancelled', message: 'Cancelled.' };
    await mount([], { social_connect: () => Promise.reject(failure) });
    await click(buttonIn(section('X'), 'Connect'));
    await flush();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    failure = { code: 'remote', message: 'X refused the sign-in.' };
    await click(buttonIn(section('X'), 'Connect'));
    await flush();
    expect(section('X').querySelector('[role="alert"]')!.textContent).toBe('X refused the sign-in.');
  });

  it('disconnects an account, and shows the message when that fails', async () => {
    const answer = later<unknown>();
    const { fake } = await mount([account(), account({ key: 'x:2', platform: 'x', name: 'Bo' })], { social_disconnect: () => answer.promise });
    await click(buttonIn(section('YouTube'), 'Disconnect'));
    expect(fake.calls.at(-1)).toEqual({ command: 'social_disconnect', args: { key: 'youtube:1' } });
    expect(buttonIn(section('YouTube'), 'Disconnecting')!.disabled).toBe(true);
    await act(async () => answer.reject({ code: 'keyring', message: 'The keyring is locked.' }));
    await flush();
    expect(section('YouTube').querySelector('[role="alert"]')!.textContent).toBe('The keyring is locked.');
    expect(buttonIn(section('YouTube'), 'Disconnect')!.disabled).toBe(false);
  });

  it('shows a file avatar through the media server and a data address as it is', async () => {
    await mount([account({ avatar: '/a/ann.png' }), account({ key: 'x:2', platform: 'x', avatar: 'data:image/png;base64,AA' })]);
    expect(section('YouTube').querySelector('img')!.getAttribute('src')).toBe('http://127.0.0.1:1/f/a/ann.png');
    expect(section('X').querySelector('img')!.getAttribute('src')).toBe('data:image/png;base64,AA');
    expect(section('YouTube').querySelector('.m-social-avatar')!.textContent).toBe('');
  });
});

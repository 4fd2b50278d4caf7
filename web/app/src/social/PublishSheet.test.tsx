// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import { fakeTransport, type Call } from '../backend/testing';
import type { Platform, SocialAccount } from '../backend/types';
import { PublishSheet } from './PublishSheet';
import { createSocialStore } from './store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
const mainButton = () => document.querySelector<HTMLButtonElement>('footer button')!;
const click = (el: Element | null) => act(() => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true })));
function setValue(el: HTMLInputElement | HTMLSelectElement, value: string) {
  act(() => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}
const field = (label: string) => document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
const tab = (name: string) => document.querySelector<HTMLElement>(`section[aria-label="${name}"]`)!;

const account = (platform: Platform, name: string, over: Partial<SocialAccount> = {}): SocialAccount => ({
  key: `${platform}:1`,
  platform,
  remoteId: '1',
  name,
  handle: '',
  avatar: '',
  kind: 'profile',
  connectedAt: 0,
  needsReconnect: false,
  login: '',
  ...over,
});

async function mount(accounts: SocialAccount[], answers: Record<string, (call: Call) => unknown> = {}) {
  const fake = fakeTransport((call) => {
    const answer = answers[call.command];
    if (answer) return answer(call);
    switch (call.command) {
      case 'social_providers':
        return [];
      case 'social_accounts':
        return accounts;
      case 'social_uploads':
        return [];
      case 'social_posts':
        return { posts: [], refreshed: {}, notes: {} };
      default:
        return null;
    }
  });
  const social = createSocialStore(createSocial(fake.transport));
  await social.load();
  const published: string[][] = [];
  const facts = { duration: 20, width: 1080, height: 1920, bytes: 1000, videoCodec: 'h264', container: 'mp4', fps: 30 };
  act(() =>
    root.render(
      <PublishSheet social={social} file="/v/Trip.mp4" facts={facts} platforms={['youtube', 'tiktok']} now={() => 1_800_000_000} onPublished={(ids) => published.push([...ids])} />,
    ),
  );
  await flush();
  return { fake, published };
}

describe('the publish sheet', () => {
  it('holds the button until every platform is ready, then sends exactly the checked requests', async () => {
    const { fake, published } = await mount([account('youtube', 'Ann'), account('tiktok', 'Ann T'), account('x', 'Ann X')], {
      social_publish: () => [{ id: 'u1' }, { id: 'u2' }],
    });
    // X was not chosen in the export dialog, so its account starts unselected.
    expect(mainButton().textContent).toBe('Publish to 2 accounts');
    expect(mainButton().disabled).toBe(true);
    expect(tab('YouTube').textContent).toContain('YouTube needs a title.');
    expect(tab('TikTok').textContent).toContain('Choose who can watch it on TikTok.');

    setValue(field('Title'), ' Porto ');
    setValue(field('Caption'), 'Sunset');
    setValue(field('Hashtags'), '#travel, porto');
    setValue(tab('TikTok').querySelector('select')!, 'SELF_ONLY');
    expect(tab('TikTok').textContent).toContain('Ready for TikTok.');
    expect(mainButton().disabled).toBe(false);

    await click(mainButton());
    await flush();
    const sent = fake.calls.filter((c) => c.command === 'social_publish').map((c) => c.args);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({
      file: '/v/Trip.mp4',
      targets: [
        { account: 'youtube:1', request: { title: 'Porto', caption: 'Sunset', tags: ['travel', 'porto'], privacy: 'public', coverMs: 3000 } },
        { account: 'tiktok:1', request: { title: 'Porto', caption: 'Sunset\n\n#travel #porto', tags: [], privacy: 'SELF_ONLY', coverMs: 3000 } },
      ],
    });
    expect(published).toEqual([['u1', 'u2']]);
  });

  it('names the one account, and cannot choose one that needs reconnecting', async () => {
    await mount([account('x', 'Ann X'), account('youtube', 'Ann', { needsReconnect: true })]);
    expect(mainButton().textContent).toBe('Choose where to post');
    const boxes = [...document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(boxes[1]!.disabled).toBe(true);
    await click(boxes[0]!);
    expect(mainButton().textContent).toBe('Publish to Ann X');
  });

  it('keeps the sheet and shows the message when publishing fails', async () => {
    const { published } = await mount([account('x', 'Ann X')], {
      social_publish: () => Promise.reject({ code: 'not_found', message: 'That file is missing.' }),
    });
    await click(document.querySelector('input[type="checkbox"]'));
    await click(mainButton());
    await flush();
    expect(document.querySelector('footer [role="alert"]')!.textContent).toBe('That file is missing.');
    expect(published).toEqual([]);
    expect(mainButton().disabled).toBe(false);
  });
});

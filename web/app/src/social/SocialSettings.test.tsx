// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import { fakeTransport } from '../backend/testing';
import type { JobView } from '../backend/types';
import { createSocialServices } from './services';
import { SocialSettings } from './SocialSettings';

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
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label) ?? null;
const click = (el: Element | null) => act(async () => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true })));

const paused: JobView = {
  id: 'j1', account: 'x:1', platform: 'x', file: '/v/a.mp4', title: 'A', size: 10, sent: 4, state: 'paused',
  publishAt: null, result: {}, error: null, notes: null, created: 1, updated: 1,
};

describe('social accounts in Settings', () => {
  it('opens the Accounts sheet and keeps the uploads within reach', async () => {
    const fake = fakeTransport((call) => {
      switch (call.command) {
        case 'social_providers':
        case 'social_accounts':
          return [];
        case 'social_uploads':
          return [paused];
        case 'social_posts':
          return { posts: [], refreshed: {}, notes: {} };
        default:
          return null;
      }
    });
    act(() => root.render(<SocialSettings social={createSocialServices(createSocial(fake.transport))} fileSrc={(p) => p} openUrl={async () => null} />));
    await flush();
    expect(document.querySelector('[role="group"][aria-label="Social accounts"]')!.textContent).toContain('Connect YouTube, TikTok');
    expect(document.querySelector('li[data-job="j1"]')!.textContent).toContain('Paused');
    await click(button('Resume'));
    expect(fake.calls.at(-1)).toEqual({ command: 'social_upload_control', args: { id: 'j1', action: 'resume' } });

    await click(button('Accounts'));
    expect(document.querySelector('[role="dialog"][aria-label="Accounts"]')).not.toBeNull();
    await click(document.querySelector('[role="dialog"] .m-sheet__close'));
    expect(document.querySelector('[role="dialog"][aria-label="Accounts"]')).toBeNull();
  });
});

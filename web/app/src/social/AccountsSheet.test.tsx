// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import { fakeTransport } from '../backend/testing';
import { AccountsSheet } from './AccountsSheet';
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

describe('the Accounts sheet', () => {
  it('loads the store when it opens, and tries again on the next opening after a failure', async () => {
    let fail = true;
    const fake = fakeTransport((call) => {
      switch (call.command) {
        case 'social_providers':
          return fail ? Promise.reject({ code: 'io', message: 'No.' }) : [{ platform: 'x', name: 'X', configured: true }];
        case 'social_accounts':
        case 'social_uploads':
          return [];
        case 'social_posts':
          return { posts: [], refreshed: {}, notes: {} };
        default:
          return null;
      }
    });
    const social = createSocialStore(createSocial(fake.transport));
    const open = async () => {
      act(() => root.render(<AccountsSheet social={social} fileSrc={(p) => p} onClose={() => undefined} />));
      await flush();
    };
    await open();
    const sheet = document.querySelector('[role="dialog"][aria-label="Accounts"]')!;
    expect(sheet.querySelector('h2')!.textContent).toBe('Accounts');
    expect(sheet.textContent).toContain("Mirvane keeps each sign-in in this computer's keychain. Disconnecting signs Mirvane out there too.");
    expect(social.get().loaded).toBe(false);

    act(() => root.render(null));
    fail = false;
    await open();
    expect(social.get().loaded).toBe(true);
    expect(document.querySelector('section[aria-label="X"]')!.textContent).toContain('Connect');
    expect(fake.calls.filter((c) => c.command === 'social_providers')).toHaveLength(2);
  });
});

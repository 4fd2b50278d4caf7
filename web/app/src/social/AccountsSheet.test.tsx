// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import { AccountsSheet } from './AccountsSheet';
import { flush, socialTransport, useDomRoot } from './social.test-helper';
import { createSocialStore } from './store';

const dom = useDomRoot();

describe('the Accounts sheet', () => {
  it('loads the store when it opens, and tries again on the next opening after a failure', async () => {
    let fail = true;
    const fake = socialTransport(
      {},
      { social_providers: () => (fail ? Promise.reject({ code: 'io', message: 'No.' }) : [{ platform: 'x', name: 'X', configured: true }]) },
    );
    const social = createSocialStore(createSocial(fake.transport));
    const open = async () => {
      dom.render(<AccountsSheet social={social} fileSrc={(p) => p} onClose={() => undefined} />);
      await flush();
    };
    await open();
    const sheet = document.querySelector('[role="dialog"][aria-label="Accounts"]')!;
    expect(sheet.querySelector('h2')!.textContent).toBe('Accounts');
    expect(sheet.textContent).toContain("Mirvane keeps each sign-in in this computer's keychain. Disconnecting signs Mirvane out there too.");
    expect(social.get().loaded).toBe(false);

    dom.render(null);
    fail = false;
    await open();
    expect(social.get().loaded).toBe(true);
    expect(document.querySelector('section[aria-label="X"]')!.textContent).toContain('Connect');
    expect(fake.calls.filter((c) => c.command === 'social_providers')).toHaveLength(2);
  });
});

// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import { createSocialServices } from './services';
import { click, flush, job, socialTransport, useDomRoot } from './social.test-helper';
import { SocialSettings } from './SocialSettings';

const dom = useDomRoot();

const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label) ?? null;

const paused = job({ account: 'x:1', platform: 'x', file: '/v/a.mp4', title: 'A', size: 10, sent: 4, state: 'paused' });

describe('social accounts in Settings', () => {
  it('opens the Accounts sheet and keeps the uploads within reach', async () => {
    const fake = socialTransport({ uploads: [paused] });
    dom.render(<SocialSettings social={createSocialServices(createSocial(fake.transport))} fileSrc={(p) => p} openUrl={async () => null} />);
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

import { describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import { fakeTransport } from '../backend/testing';
import { createNotices } from '../kit/notices';
import { manualTimers } from '../kit/testing';
import { createSocialServices } from './services';

const SET_ASIDE = "Mirvane couldn't read its list of uploads, so it kept the old file aside and started a new list.";

function setUp() {
  const fake = fakeTransport();
  const notices = createNotices(manualTimers().timers);
  const services = createSocialServices(createSocial(fake.transport), { notify: (message) => void notices.toast(message, { tone: 'error' }) });
  const shown = () => notices.store.get().map((n) => [n.tone, n.text]);
  return { fake, services, shown };
}

describe('the social services', () => {
  it('show the set-aside upload list notice once per telling, from one listener for the run', () => {
    const { fake, services, shown } = setUp();
    expect(fake.listeners('social-upload-notice')).toBe(1);
    fake.emit('social-upload-notice', { message: SET_ASIDE });
    expect(shown()).toEqual([['error', SET_ASIDE]]);
    // Loading the store, as every social screen does, adds no second listener.
    void services.store.load().catch(() => undefined);
    expect(fake.listeners('social-upload-notice')).toBe(1);
    fake.emit('social-upload-notice', { message: SET_ASIDE });
    expect(shown()).toHaveLength(2);
  });

  it.each<[string, unknown]>([
    ['no payload', null],
    ['no message', {}],
    ['a message that is not text', { message: 4 }],
    ['an empty message', { message: ' ' }],
  ])('show nothing for %s', (_name, payload) => {
    const { fake, shown } = setUp();
    fake.emit('social-upload-notice', payload);
    expect(shown()).toEqual([]);
  });

  it('listen for nothing when nobody is there to show it', () => {
    const fake = fakeTransport();
    createSocialServices(createSocial(fake.transport));
    expect(fake.listeners('social-upload-notice')).toBe(0);
  });
});

import { describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import { fakeTransport } from '../backend/testing';
import { createSocialServices } from './services';

const SET_ASIDE = "Mirvane couldn't read its list of uploads, so it kept the old file aside and started a new list.";

function setUp() {
  const fake = fakeTransport();
  // Each telling, as the notice list is told it (which shows the same words once).
  const told: string[] = [];
  const services = createSocialServices(createSocial(fake.transport), { notify: (message) => void told.push(message) });
  const shown = () => told;
  return { fake, services, shown };
}

describe('the social services', () => {
  it('show the set-aside upload list notice once per telling, from one listener for the run', () => {
    const { fake, services, shown } = setUp();
    expect(fake.listeners('social-upload-notice')).toBe(1);
    fake.emit('social-upload-notice', { message: SET_ASIDE });
    expect(shown()).toEqual([SET_ASIDE]);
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

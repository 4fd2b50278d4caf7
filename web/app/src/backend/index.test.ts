// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { fakeTransport } from './testing';

describe('the loaded facade', () => {
  it('binds to the shell’s injected transport and has read the media base before it finishes loading', async () => {
    const fake = fakeTransport((call) => (call.command === 'media_base' ? 'http://127.0.0.1:4100/tok/' : ['youtube']));
    window.__MIRVANE__ = fake.transport;
    const { backend, fileSrc, social } = await import('./index');
    expect(fake.calls[0]).toEqual({ command: 'media_base', args: {} });
    expect(fileSrc('/a')).toBe('http://127.0.0.1:4100/tok/L2E');
    await expect(social.providers()).resolves.toEqual(['youtube']);
    await backend.windowReady();
    expect(fake.calls.map((c) => c.command)).toEqual(['media_base', 'social_providers', 'window_ready']);
  });
});

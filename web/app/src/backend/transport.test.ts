// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { NO_SHELL, shellTransport } from './transport';

afterEach(() => {
  delete window.__MIRVANE__;
});

describe('shell transport', () => {
  it('outside the program every call is refused with a plain text and events never come', async () => {
    const transport = shellTransport();
    await expect(transport.invoke('settings_get', {})).rejects.toBe(NO_SHELL);
    const stop = transport.listen('menu', () => {
      throw new Error('no events here');
    });
    stop();
  });

  it('inside the program it passes calls and listeners to the injected runtime unchanged', async () => {
    const seen: unknown[] = [];
    window.__MIRVANE__ = {
      invoke: (command, args, headers) => {
        seen.push([command, args, headers]);
        return Promise.resolve('ok');
      },
      listen: (event) => {
        seen.push(['listen', event]);
        return () => seen.push(['unlisten', event]);
      },
    };
    const transport = shellTransport();
    const body = new Uint8Array([1]);
    await expect(transport.invoke('save_project_thumb', body, { 'x-project': 'p' })).resolves.toBe('ok');
    transport.listen('menu', () => undefined)();
    expect(seen).toEqual([['save_project_thumb', body, { 'x-project': 'p' }], ['listen', 'menu'], ['unlisten', 'menu']]);
  });
});

import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { manualTimers } from '../kit/testing';
import * as format from './format';
import {
  checkRelease,
  createUpdater,
  FIRST_CHECK_MS,
  isNewer,
  NO_ANSWER,
  readRelease,
  RELEASES_PAGE,
  readUpdate,
  RESTART_POLL_MS,
  RUNNING_VERSION,
  UNREACHABLE,
  type UpdaterDeps,
  watchExports,
  EXPORT_QUIET_MS,
} from './updates';

const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)';
const release = (fields: Record<string, unknown> = {}) => ({ status: 200, body: { tag_name: 'v1.4.1', html_url: 'https://example.org/r/1.4.1', assets: [], ...fields } });

describe('version order', () => {
  it('the running version is the one the interface package carries', () => {
    const pkg = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8')) as { version: string };
    expect(RUNNING_VERSION).toBe(pkg.version);
  });

  it.each([
    ['1.4.1', '1.4.0', true],
    ['1.4.0', '1.4.0', false],
    ['1.5.0-beta.1', '1.4.0', true],
    ['1.4.0-rc1', '1.4.0', false],
    ['1.4.0', '1.4.0-rc1', true],
    ['1.10.0', '1.9.9', true],
    ['latest', '1.4.0', false],
    ['2.0', '1.4.0', false],
  ])('%s newer than %s: %s', (a, b, newer) => {
    expect(isNewer(a, b)).toBe(newer);
  });
});

describe('the manual check', () => {
  it.each([
    ['a "v" tag after the running version', release(), 'available'],
    ['the running version', release({ tag_name: 'v1.4.0' }), 'current'],
    ['a pre-release', release({ tag_name: 'v2.0.0', prerelease: true }), 'current'],
    ['a draft', release({ tag_name: 'v2.0.0', draft: true }), 'current'],
    ['no tag', { status: 200, body: {} }, 'current'],
    ['no release yet (404)', { status: 404, body: null }, 'current'],
    ['a server error', { status: 500, body: { message: 'oops' } }, 'failed'],
    ['a body that is not an object', { status: 200, body: [1, 2] }, 'failed'],
  ])('reads %s as %s', (_name, reply, state) => {
    const result = readRelease(reply, LINUX);
    expect(result.state).toBe(state);
    if (result.state === 'failed') expect(result.message).toBe(NO_ANSWER);
  });

  it('picks the package for this kind of computer, only over https', () => {
    const assets = [
      { name: 'Mirvane-1.4.1.dmg', browser_download_url: 'https://example.org/m.dmg' },
      { name: 'Mirvane-1.4.1-x86_64.AppImage', browser_download_url: 'http://example.org/plain.AppImage' },
      { name: 'mirvane_1.4.1_amd64.DEB', browser_download_url: 'https://example.org/m.deb' },
    ];
    expect(readRelease(release({ assets }), LINUX)).toEqual({ state: 'available', version: '1.4.1', url: 'https://example.org/m.deb' });
    expect(readRelease(release({ assets }), MAC)).toMatchObject({ url: 'https://example.org/m.dmg' });
    expect(readRelease(release({ assets: [] }), LINUX)).toMatchObject({ url: 'https://example.org/r/1.4.1' });
    expect(readRelease(release({ assets: [], html_url: 'javascript:alert(1)' }), LINUX)).toMatchObject({ url: RELEASES_PAGE });
  });

  it('a call that throws reads as unreachable', async () => {
    expect(await checkRelease(() => Promise.reject(new Error('offline')), LINUX)).toEqual({ state: 'failed', message: UNREACHABLE });
  });
});

function updater(overrides: Partial<UpdaterDeps> = {}) {
  const { timers, advance } = manualTimers();
  const notices: { text: string; tone?: string | undefined; action?: string | undefined }[] = [];
  const actions: (() => void)[] = [];
  const log: unknown[][] = [];
  let exporting = false;
  const calls: string[] = [];
  const step = (name: string, value: unknown = null) => () => (calls.push(name), Promise.resolve(value));
  const deps: UpdaterDeps = {
    check: step('check', { version: '1.4.1' }) as UpdaterDeps['check'],
    download: step('download'),
    install: step('install'),
    restart: step('restart'),
    saveFirst: step('save'),
    exporting: () => exporting,
    notify: (text, o) => {
      notices.push({ text, tone: o.tone, action: o.action?.label });
      if (o.action) actions.push(o.action.run);
    },
    warn: (...args) => void log.push(args),
    timers,
    ...overrides,
  };
  return { u: createUpdater(deps), notices, actions, log, calls, advance, setExporting: (on: boolean) => (exporting = on) };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('the background updater', () => {
  it('checks 30 s after start, downloads, offers a restart and installs then restarts', async () => {
    const t = updater();
    const stop = t.u.start();
    t.advance(FIRST_CHECK_MS - 1);
    expect(t.calls).toEqual([]);
    t.advance(1);
    await settle();
    expect(t.calls).toEqual(['check', 'download']);
    expect(t.notices).toEqual([{ text: 'Mirvane 1.4.1 is ready', tone: undefined, action: 'Restart' }]);
    await t.u.check();
    expect(t.calls).toEqual(['check', 'download']);
    t.actions[0]!();
    await settle();
    expect(t.calls).toEqual(['check', 'download', 'save', 'install', 'restart']);
    stop();
  });

  it('the shell without an updater is written to the console and nothing else', async () => {
    const t = updater({ check: () => Promise.reject("The updater isn't available in this build of Mirvane.") });
    await t.u.check();
    expect(t.log).toEqual([['[updates] could not check or download:', "The updater isn't available in this build of Mirvane."]]);
    expect(t.notices).toEqual([]);
    expect(t.u.ready()).toBeNull();
  });

  it('waits for a running export, then offers the restart again', async () => {
    const t = updater();
    await t.u.check();
    t.setExporting(true);
    t.actions[0]!();
    await settle();
    expect(t.notices.at(-1)).toMatchObject({ text: 'Mirvane restarts once the export has finished' });
    t.advance(RESTART_POLL_MS);
    expect(t.notices).toHaveLength(2);
    t.setExporting(false);
    t.advance(RESTART_POLL_MS);
    expect(t.notices.at(-1)).toMatchObject({ text: 'Mirvane 1.4.1 is ready', action: 'Restart' });
    expect(t.calls).not.toContain('install');
  });

  it('a failed install is reported once and the package is fetched again next time', async () => {
    const install = vi.fn(() => Promise.reject(new Error('bad signature')));
    const t = updater({ install });
    await t.u.check();
    t.actions[0]!();
    await settle();
    expect(t.notices.at(-1)).toEqual({ text: 'The update could not be installed. Mirvane will try again later.', tone: 'error', action: undefined });
    expect(t.log[0]![0]).toBe('[updates] could not install:');
    expect(t.u.ready()).toBeNull();
    await t.u.check();
    expect(t.calls.filter((c) => c === 'download')).toHaveLength(2);
  });
});

describe('shown texts', () => {
  it.each([
    [format.sizeText(0), '0 MB'],
    [format.sizeText(99_000_000), '99 MB'],
    [format.sizeText(150_000_000), '0.15 GB'],
    [format.secondsText(0.8), '0.8 s'],
    [format.secondsText(10), '10 s'],
    [format.exportFolderText('Exports', false), 'Videos'],
    [format.exportFolderText('Exports', true), '~/Movies'],
    [format.exportFolderText('/Users/ann/Movies/Out', true), '~/Movies/Out'],
    [format.exportFolderText('C:\\Video', false), 'C:\\Video'],
    [format.exportFolderText('/home/ann/Videos', false), '/home/ann/Videos'],
  ])('%s reads %s', (shown, expected) => {
    expect(shown).toBe(expected);
  });

  it('a segment never runs past the bar', () => {
    expect(format.barShare(5e9, 10)).toBe(50);
    expect(format.barShare(30e9, 10)).toBe(100);
  });
});

describe('reading the shell', () => {
  it('takes an update only with a version', () => {
    expect(readUpdate(null)).toBeNull();
    expect(readUpdate({ version: '1.4.1', notes: '' })).toEqual({ version: '1.4.1' });
    expect(() => readUpdate({ version: 3 })).toThrow();
    expect(() => readUpdate('yes')).toThrow();
  });

  it('an export counts as running from its progress until it finishes or goes quiet', () => {
    let now = 0;
    let report: (p: { fraction: number }) => void = () => undefined;
    const running = watchExports((listen) => (report = listen), () => now);
    expect(running()).toBe(false);
    report({ fraction: 0.2 });
    now = EXPORT_QUIET_MS - 1;
    expect(running()).toBe(true);
    report({ fraction: 1 });
    expect(running()).toBe(false);
    report({ fraction: 0.5 });
    now += EXPORT_QUIET_MS;
    expect(running()).toBe(false);
  });
});

import type { Asset } from '@mirvane/engine';
import { afterEach, describe, expect, it } from 'vitest';
import { mediaAsset, mediaClip, projectWith } from '../testing';
import { SessionProxies, isHeavy, offersCopy } from './proxies';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('heavy files', () => {
  it.each<[string, Partial<Asset>, boolean]>([
    ['1080p at 30 fps is light', { width: 1920, height: 1080 }, false],
    ['1920 x 1088 is light', { width: 1920, height: 1088 }, false],
    ['4K is heavy', { width: 3840, height: 2160 }, true],
    ['60 fps is light', { fps: { num: 60, den: 1 } }, false],
    ['59.94 fps is light', { fps: { num: 60000, den: 1001 } }, false],
    ['120 fps is heavy', { fps: { num: 120, den: 1 } }, true],
    ['ProRes in any case is heavy', { codec: 'ProRes' }, true],
    ['H.264 is light', { codec: 'h264' }, false],
    ['a 4K file with a proxy is light', { width: 3840, height: 2160, proxyPath: '/p.mp4' }, false],
    ['a 4K picture is light', { kind: 'image', width: 3840, height: 2160 }, false],
  ])('%s', (_name, fields, heavy) => {
    expect(isHeavy(mediaAsset({ id: 'a', width: 1280, height: 720, fps: { num: 30, den: 1 }, ...fields }))).toBe(heavy);
  });
});

describe('session proxies', () => {
  afterEach(() => {
    globalThis.__mirvaneNoAutoProxy = undefined;
  });

  function setUp() {
    const big = mediaAsset({ id: 'asset_big', hash: 'hb', width: 3840, height: 2160 });
    const alsoBig = mediaAsset({ id: 'asset_big2', hash: '', width: 3840, height: 2160, codec: 'prores' });
    const small = mediaAsset({ id: 'asset_small', hash: 'hs', width: 640, height: 360 });
    const unused = mediaAsset({ id: 'asset_unused', hash: 'hu', codec: 'dnxhd' });
    let project = projectWith(
      [big, alsoBig, small, unused],
      [mediaClip({ id: 'c1', start: 0, duration: 2, assetId: big.id }), mediaClip({ id: 'c2', start: 2, duration: 2, assetId: alsoBig.id }), mediaClip({ id: 'c3', start: 4, duration: 2, assetId: small.id })],
    );
    const made: string[] = [];
    const answers: ((path: string) => void)[] = [];
    const wakes: (() => void)[] = [];
    const state = { playing: false, waits: 0, changes: 0, progress: [] as [string, number | undefined][], missing: [] as string[] };
    const proxies = new SessionProxies({
      makeProxy: (id) => (made.push(id), new Promise((resolve) => answers.push(resolve))),
      project: () => project,
      missing: () => state.missing,
      playing: () => state.playing,
      progress: (id, f) => state.progress.push([id, f]),
      changed: () => state.changes++,
      wait: () => {
        state.waits++;
        return new Promise<void>((resolve) => wakes.push(resolve));
      },
    });
    return { proxies, made, answers, wakes, state, big, alsoBig, small, setProject: (p: typeof project) => (project = p), project: () => project };
  }

  it('makes one proxy at a time for each heavy asset in use, once, and plays it', async () => {
    const { proxies, made, answers, state, big, alsoBig, project } = setUp();
    proxies.queueFrom(project());
    proxies.queueFrom(project());
    await flush();
    expect(made).toEqual(['asset_big']);
    answers[0]!('/cache/proxies/hb.mp4');
    await flush();
    expect(made).toEqual(['asset_big', 'asset_big2']);
    expect(proxies.playPath(big)).toBe('/cache/proxies/hb.mp4');
    expect(proxies.playPath(alsoBig)).toBe(alsoBig.path);
    expect(state.changes).toBe(1);
    expect(state.progress).toContainEqual(['asset_big', undefined]);
  });

  it('waits while the project plays and skips assets that left the project or went missing', async () => {
    const { proxies, made, wakes, state, project, setProject } = setUp();
    state.playing = true;
    state.missing = ['asset_big2'];
    proxies.queueFrom(project());
    await flush();
    wakes.shift()!();
    await flush();
    expect(state.waits).toBe(2);
    setProject({ ...project(), assets: project().assets.filter((a) => a.id !== 'asset_big') });
    state.playing = false;
    wakes.shift()!();
    await flush();
    expect(made).toEqual([]);
  });

  it('makes nothing when automated checks turn it off', async () => {
    globalThis.__mirvaneNoAutoProxy = true;
    const { proxies, made, project } = setUp();
    proxies.queueFrom(project());
    await flush();
    expect(made).toEqual([]);
  });

  it('reports progress in steps of a twentieth', () => {
    const { proxies, state } = setUp();
    proxies.onProgress('a', 0.33);
    proxies.onProgress('a', 1.7);
    proxies.onProgress('a', Number.NaN);
    expect(state.progress).toEqual([
      ['a', 0.3],
      ['a', 1],
    ]);
  });
});

describe('offering an optimised copy', () => {
  const vid = mediaAsset({ id: 'v', width: 1280, height: 720 });
  it.each<[string, Asset, ReadonlySet<string>, string[], boolean, boolean]>([
    ['a light video played from its own path', vid, new Set(), [], false, true],
    ['one already offered', vid, new Set(['v']), [], false, false],
    ['a missing file', vid, new Set(), ['v'], false, false],
    ['one with a proxy', { ...vid, proxyPath: '/p.mp4' }, new Set(), [], false, false],
    ['one with a session proxy', vid, new Set(), [], true, false],
    ['a heavy one', { ...vid, width: 3840, height: 2160 }, new Set(), [], false, false],
    ['a sound file', { ...vid, kind: 'audio' }, new Set(), [], false, false],
  ])('is offered for %s: %s', (_name, asset, offered, missing, session, offer) => {
    expect(offersCopy(asset, offered, missing, session)).toBe(offer);
  });
});

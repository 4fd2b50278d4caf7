import { type Clip, type Project, type Track, cut, isEditError } from '@mirvane/engine';
import { describe, expect, it, vi } from 'vitest';
import { AHEAD_LIMIT } from './clipReach';
import { HOLD_ROUNDS, PLAYING_HOLD_MS, SEEK_WATCH_MS, SETTLE_MS, SETTLE_ROUNDS } from './frameWatch';
import { MediaPool, PARK_AFTER_MS, SEEK_NUDGE, proxyOrFile } from './media';
import { ELEMENT_LIMIT, type PoolElement } from './poolElement';
import { LOADED_SPARE_LIMIT } from './spareElements';
import { type MediaSources, SceneBuilder, type VideoSource } from './scene';
import { createStats } from './stats';
import { FakeMedia, type FakeHost, fakeHost, mediaAsset, mediaClip, projectWith } from './testing';
import { START_WAIT_MS } from './viewer/clock';
import type { AudioPreview, PlaybackTime, Voice } from './viewer/contracts';

const VID = mediaAsset({ id: 'asset_vid', hasAudio: true });

function setUp(options: { audio?: AudioPreview; clock?: PlaybackTime; host?: FakeHost; decoded?: boolean | (() => boolean) } = {}) {
  const host = options.host ?? fakeHost();
  const redraw = vi.fn();
  const unplayable = vi.fn();
  const pool = new MediaPool({
    redraw,
    unplayable,
    address: (a) => `http://127.0.0.1:9/t/${a.proxyPath ?? a.path}`,
    host,
    stats: createStats(),
    ...(options.audio ? { audio: options.audio } : {}),
    ...(options.clock ? { clock: options.clock } : {}),
    ...(options.decoded !== undefined ? { decoded: typeof options.decoded === 'function' ? options.decoded : () => options.decoded as boolean } : {}),
  });
  return { host, redraw, unplayable, pool };
}

const fake = (el: PoolElement) => el as unknown as FakeMedia;
/** Seek targets without the pool's microscopic nudge. */
const targets = (el: FakeMedia) => el.seeks.map((x) => Math.round(x * 1e4) / 1e4);

describe('poster pictures', () => {
  it('loads each poster once, across the origin rule, redraws when it arrives, and serves it only once loaded', () => {
    const { pool, host, redraw } = setUp();
    const src = 'http://127.0.0.1:9/t/poster.jpg';
    expect(pool.poster(src)).toBeNull();
    expect(pool.poster(src)).toBeNull();
    expect(host.images).toHaveLength(1);
    const img = host.images[0]! as unknown as { crossOrigin: string; src: string; complete: boolean; naturalWidth: number; onload: () => void };
    expect([img.crossOrigin, img.src]).toEqual(['anonymous', src]);
    Object.assign(img, { complete: true, naturalWidth: 320 });
    img.onload();
    expect(redraw).toHaveBeenCalled();
    expect(pool.poster(src)).toBe(img);
    pool.dispose();
    expect(img.src).toBe('');
  });
});

describe('media elements per clip', () => {
  it('keeps one element per clip and address, and retires it when the address changes', () => {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c1', start: 0, duration: 5, assetId: VID.id });
    const first = pool.element(clip, VID, false);
    expect(pool.element(clip, VID, false)).toBe(first);
    expect(fake(first).kind).toBe('video');
    expect([first.crossOrigin, first.preload, first.muted]).toEqual(['anonymous', 'auto', true]);
    expect(pool.stats.media.has(first)).toBe(true);

    const second = pool.element(clip, { ...VID, proxyPath: '/proxies/vid.mp4' }, false);
    expect(second).not.toBe(first);
    expect(pool.stale('c1')).toBe(first);
    fake(second).loaded();
    fake(second).seeking = true;
    expect(pool.stale('c1')).toBe(first);
    fake(second).seeking = false;
    expect(pool.stale('c1')).toBeUndefined();
    expect(fake(first).src).toBe('');
    expect(fake(first).loads).toBe(1);
    expect(pool.stats.media.has(first)).toBe(false);
    expect(pool.stats.media.has(second)).toBe(true);
  });

  it('lets a replaced element go at the next pass once its successor has a picture', () => {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c1', start: 0, duration: 5 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1, false, 1);
    const moved = { ...VID, proxyPath: '/proxies/vid.mp4' };
    pool.sync(projectWith([moved], [clip]), 1, false, 1);
    expect(pool.retiring.size).toBe(1);
    const next = fake(pool.element(clip, moved, false));
    next.loaded();
    pool.sync(projectWith([moved], [clip]), 1, false, 1);
    // Still seeking to the playhead: the old picture stays.
    expect(pool.retiring.size).toBe(1);
    next.finishSeek();
    pool.sync(projectWith([moved], [clip]), 1, false, 1);
    expect(pool.retiring.size).toBe(0);
    expect(pool.stats.media.size).toBe(1);
  });

  it('makes audio elements for sound assets and for the audio-only flag', () => {
    const { pool } = setUp();
    const song = mediaAsset({ id: 'asset_song', kind: 'audio', hasAudio: true });
    expect(fake(pool.element(mediaClip({ id: 'a', start: 0, duration: 1 }), song, false)).kind).toBe('audio');
    expect(fake(pool.element(mediaClip({ id: 'b', start: 0, duration: 1 }), VID, true)).kind).toBe('audio');
  });

  it('drops a clip with its retiring element and disposes of everything', () => {
    const { pool, host } = setUp();
    const clip = mediaClip({ id: 'c1', start: 0, duration: 5 });
    pool.element(clip, VID, false);
    pool.element(clip, { ...VID, id: 'asset_other' }, false);
    pool.drop('c1');
    expect(host.made.every((el) => el.src === '')).toBe(true);
    expect(pool.entries.size + pool.retiring.size).toBe(0);
    pool.element(mediaClip({ id: 'c2', start: 0, duration: 5 }), VID, false);
    pool.dispose();
    expect(pool.stats.media.size).toBe(0);
  });

  it.each([
    ['paused', true, undefined, `2:${1.5 + SEEK_NUDGE}`],
    ['playing with frame callbacks', false, 42, '2:f42:p37'],
    ['playing without frame callbacks', false, undefined, '2:p37'],
  ])('gives a frame key when %s', (_name, paused, presented, key) => {
    const { pool, host } = setUp();
    const el = pool.element(mediaClip({ id: 'c', start: 0, duration: 5 }), VID, false);
    const f = fake(el);
    f.loaded();
    pool.seek(el, 1.5);
    f.finishSeek();
    f.paused = paused;
    if (presented !== undefined) f.present(host.time, { mediaTime: 1.5, presentedFrames: presented });
    // 1.5 s at the asset's 25 fps is frame 37.
    expect(pool.frameKey(el)).toBe(key);
  });

  it('times seeks with a running average weighted towards the latest', () => {
    const { pool, host, redraw } = setUp();
    const el = pool.element(mediaClip({ id: 'c', start: 0, duration: 5 }), VID, false);
    for (const ms of [100, 50]) {
      pool.seek(el, 1);
      host.time += ms;
      fake(el).finishSeek();
    }
    expect(pool.stats.seeks).toBe(2);
    expect(pool.stats.seeked).toBe(2);
    expect(pool.entryOf(el)?.seekAvg).toBeCloseTo(85);
    expect(pool.entryOf(el)?.loads).toBe(2);
    expect(redraw).toHaveBeenCalledTimes(2);
  });
});

describe('unplayable media', () => {
  it.each([
    ['an element error', (f: FakeMedia, _h: FakeHost) => f.dispatchEvent(new Event('error')), true],
    ['a load without a picture and no frame for five seconds of being drawn', (f: FakeMedia, h: FakeHost, p: MediaPool) => {
      f.loaded(4, 0);
      p.frameKey(f as unknown as PoolElement);
      h.advance(5000);
    }, true],
    ['a load without a picture size, waiting ahead of the playhead undrawn', (f: FakeMedia, h: FakeHost) => (f.loaded(4, 0), h.advance(20000)), false],
    ['a load without a picture size, undrawn for twenty seconds, then drawn for five', (f: FakeMedia, h: FakeHost, p: MediaPool) => {
      f.loaded(4, 0);
      h.advance(20000);
      p.frameKey(f as unknown as PoolElement);
      h.advance(5000);
    }, true],
    ['a load without a picture, still without one when a frame arrives', (f: FakeMedia, h: FakeHost) => {
      f.loaded(4, 0);
      f.present(h.time, { mediaTime: 0, presentedFrames: 1 });
      h.advance(10000);
    }, true],
    ['a load whose picture size is known only at its first frame', (f: FakeMedia, h: FakeHost) => {
      f.loaded(4, 0);
      f.videoWidth = 64;
      f.present(h.time, { mediaTime: 0, presentedFrames: 1 });
      h.advance(10000);
    }, false],
    ['a load whose first frame carries its size before the element reports it', (f: FakeMedia, h: FakeHost) => {
      f.loaded(4, 0);
      f.present(h.time, { mediaTime: 0, presentedFrames: 1, width: 1920 });
      h.advance(10000);
    }, false],
    ['a seek that takes the data away for five seconds after loading', (f: FakeMedia, h: FakeHost) => {
      f.loaded();
      f.readyState = 1;
      f.seeking = true;
      h.advance(10000);
    }, false],
    ['a page too busy to run its timers for twenty seconds before the data came', (f: FakeMedia, h: FakeHost) => {
      for (let i = 0; i < 4; i++) h.stall(5000);
      f.loaded();
      h.advance(10000);
    }, false],
    ['five seconds of waiting spread over a busy page', (_f: FakeMedia, h: FakeHost) => {
      for (let i = 0; i < 20; i++) h.stall(5000);
    }, true],
    ['a failed fetch', (f: FakeMedia) => ((f.error = { code: 2 } as MediaError), f.dispatchEvent(new Event('error'))), false],
    ['an unsupported format', (f: FakeMedia) => ((f.error = { code: 4 } as MediaError), f.dispatchEvent(new Event('error'))), true],
    ['no data after five seconds', (_f: FakeMedia, h: FakeHost) => h.advance(5000), true],
    ['metadata without a picture after five seconds', (f: FakeMedia, h: FakeHost) => ((f.readyState = 1), h.advance(5000)), true],
    ['a picture within five seconds', (f: FakeMedia, h: FakeHost) => (f.loaded(), h.advance(5000)), false],
  ])('is reported after %s', (_name, act: (f: FakeMedia, h: FakeHost, p: MediaPool) => unknown, reported) => {
    const { pool, host, unplayable } = setUp();
    const el = pool.element(mediaClip({ id: 'c', start: 0, duration: 5 }), VID, false);
    act(fake(el), host, pool);
    expect(unplayable.mock.calls).toEqual(reported ? [[VID.id]] : []);
  });

  it('arms no timer again and again while an element without a picture size waits undrawn', () => {
    const { pool, host } = setUp();
    const el = fake(pool.element(mediaClip({ id: 'c', start: 0, duration: 5 }), VID, false));
    el.loaded(4, 0);
    host.advance(1000);
    const armed = vi.spyOn(host, 'setTimeout');
    host.advance(60000);
    // The settling rounds' few, not one every step of the check.
    expect(armed.mock.calls.length).toBeLessThan(10);
  });

  it('is not reported for an element that was replaced before the check', () => {
    const { pool, host, unplayable } = setUp();
    const clip = mediaClip({ id: 'c', start: 0, duration: 5 });
    pool.element(clip, VID, false);
    const next = pool.element(clip, { ...VID, proxyPath: '/p.mp4' }, false);
    fake(next).loaded();
    host.advance(5000);
    expect(unplayable).not.toHaveBeenCalled();
  });
});

describe('addresses', () => {
  it('plays the proxy when the asset has one, else the file', () => {
    const address = proxyOrFile((p) => `m:${p}`);
    expect(address(VID)).toBe('m:/media/asset_vid.mp4');
    expect(address({ ...VID, proxyPath: '/cache/proxies/x.mp4' })).toBe('m:/cache/proxies/x.mp4');
  });
});

describe('pictures', () => {
  it('keeps one picture per asset, remade when its address changes, and redraws on load', () => {
    const { pool, redraw, unplayable } = setUp();
    const pic = mediaAsset({ id: 'asset_pic', kind: 'image', path: '/media/p.png' });
    const img = pool.image(pic);
    expect(pool.image(pic)).toBe(img);
    expect([img.crossOrigin, img.decoding, img.src]).toEqual(['anonymous', 'async', 'http://127.0.0.1:9/t//media/p.png']);
    expect(pool.picture(pic)).toBeNull();
    Object.assign(img, { complete: true, naturalWidth: 64 });
    img.onload?.(new Event('load'));
    expect(redraw).toHaveBeenCalledTimes(1);
    expect(pool.picture(pic)).toBe(img);
    const moved = pool.image({ ...pic, path: '/media/q.png' });
    expect(moved).not.toBe(img);
    moved.onerror?.(new Event('error'));
    expect(unplayable).toHaveBeenCalledWith(pic.id);
  });
});

describe('synchronising the elements with the playhead', () => {
  const f25 = 1 / 25;

  it('seeks a paused picture to the frame at the playhead, once per seek', () => {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c', start: 1, duration: 4, in: 2, out: 6 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 2, false, 1);
    const el = fake(pool.element(clip, VID, false));
    // Without metadata a seek would only set the start position: it waits for the load.
    expect(targets(el)).toEqual([]);
    el.loaded(1);
    pool.sync(project, 2, false, 1);
    expect(targets(el)).toEqual([3]);
    pool.sync(project, 2.5, false, 1);
    expect(targets(el)).toEqual([3]);
    el.finishSeek();
    pool.sync(project, 2.5, false, 1);
    expect(targets(el)).toEqual([3, 3.5]);
    el.finishSeek();
    // Less than a third of a frame away: no seek.
    pool.sync(project, 2.5 + f25 / 4, false, 1);
    expect(targets(el)).toEqual([3, 3.5]);
  });

  // A clip played to 1.5 s; playback stops with the playhead on frame 48 (1.6 s) and the element
  // at `at`, stopped by the pool or by the clock.
  function stoppedAt(at: number, byClock: boolean) {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, out: 8 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1, true, 1);
    const el = fake(pool.element(clip, VID, false));
    el.loaded();
    el.finishSeek();
    pool.sync(project, 1.5, true, 1);
    el.currentTime = at;
    el.seeking = false;
    el.seeks.length = 0;
    if (byClock) pool.pauseAll();
    pool.sync(project, 1.6, false, 1);
    return { pool, el, project };
  }

  it.each([
    // Closer than a third of a frame, but still showing frame 47.
    ['5 ms before the wanted frame', 1.595, false],
    // Reporting the frame: a busy web view may still show a frame past it.
    ['on the wanted frame, stopped by the pool', 1.6, false],
    ['on the wanted frame, stopped by the clock', 1.6, true],
  ] as const)('seeks an element that playback stopped %s to that frame, once', (_name, at, byClock) => {
    const { pool, el, project } = stoppedAt(at, byClock);
    expect(targets(el)).toEqual([1.6]);
    el.finishSeek();
    // An element that then reports a time a hair before again is not sought over and over.
    el.currentTime = 1.5999;
    el.seeking = false;
    el.seeks.length = 0;
    pool.sync(project, 1.6, false, 1);
    expect(targets(el)).toEqual([]);
  });

  it.each([24, 25, 30, 50, 60, 120].flatMap((fps) => [
    { fps, reverse: false, at: (10 * fps - 1) / fps },
    { fps, reverse: true, at: 0 },
  ]))('seeks a paused element into the file\'s last frame at $fps fps, reversed $reverse', ({ fps, reverse, at }) => {
    const { pool } = setUp();
    const file = mediaAsset({ id: 'asset_fast', fps: { num: fps, den: 1 } });
    const clip = mediaClip({ id: 'c', start: 0, duration: 10, assetId: file.id, ...(reverse ? { reverse } : {}) });
    const project = projectWith([file], [clip]);
    pool.sync(project, at, false, 1);
    const el = fake(pool.element(clip, file, false));
    el.loaded(1);
    pool.sync(project, at, false, 1);
    expect(el.seeks.map((x) => Math.floor(x * fps + 1e-6))).toEqual([10 * fps - 1]);
    expect(el.seeks[0]).toBeLessThan(10);
  });

  it('while the start waits, lets a rolling element run on unsteered and says where its picture reached', () => {
    const clock = { starting: true, audioTimeFor: () => undefined, positionAt: () => undefined };
    const { pool } = setUp({ clock });
    const clip = mediaClip({ id: 'c', start: 2, duration: 4, in: 1, out: 9, speed: 2 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 3, true, 1);
    const el = fake(pool.element(clip, VID, false));
    el.finishSeek();
    el.readyState = 3;
    expect(pool.reached).toBeUndefined();
    // The playhead waits at 3 s (file 3 s) while the element plays on to 4 s of its file: half a
    // second of the timeline at twice the speed, far past what steering would leave alone.
    el.currentTime = 4;
    el.seeking = false;
    el.seeks.length = 0;
    pool.sync(project, 3, true, 1);
    expect(targets(el)).toEqual([]);
    expect(pool.reached).toBeCloseTo(3.5);
    // Started, the same drift is steered again.
    clock.starting = false;
    pool.sync(project, 3, true, 1);
    expect(pool.reached).toBeUndefined();
    expect(targets(el)).toHaveLength(1);
  });

  it('plays a rolling clip at its speed and counts it rolling once it has data', () => {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, speed: 2, out: 8 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1, true, 1);
    const el = fake(pool.element(clip, VID, false));
    expect([el.paused, el.playbackRate, targets(el)]).toEqual([false, 2, [2]]);
    expect(pool.allRolling).toBe(false);
    el.finishSeek();
    el.readyState = 3;
    el.currentTime = 2.04;
    el.seeking = false;
    pool.sync(project, 1.02, true, 1);
    expect(pool.allRolling).toBe(true);
    pool.sync(project, 1.04, false, 1);
    expect(el.paused).toBe(true);
  });

  it('leaves an element whose picture the decoder draws paused where it is once it has data, playing or at rest', () => {
    const { pool, host, unplayable } = setUp({ decoded: true });
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, out: 8 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1, false, 1);
    const el = fake(pool.element(clip, VID, false));
    // Without data it is sought once, as any element, so that the web view loads its picture.
    el.metadata();
    pool.sync(project, 1, false, 1);
    expect(targets(el)).toEqual([1]);
    el.loaded();
    el.finishSeek();
    host.advance(6000);
    expect(unplayable).not.toHaveBeenCalled();
    el.seeks.length = 0;
    pool.sync(project, 1.5, false, 1);
    pool.sync(project, 1, true, 1);
    pool.sync(project, 1.1, true, 1);
    expect([el.plays, el.seeks, el.paused]).toEqual([0, [], true]);
  });

  it('lets go of an element the decoder draws for once it stood idle at rest, file and all, and makes none until the clip needs one', () => {
    let drawn = true;
    const { pool, host } = setUp({ decoded: () => drawn });
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, out: 8 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1, false, 1);
    const el = fake(pool.pictureElement(clip, VID)!);
    el.metadata();
    pool.sync(project, 1, false, 1);
    el.loaded();
    el.finishSeek();
    pool.sync(project, 1, false, 1);
    const loads = el.loads;
    host.advance(PARK_AFTER_MS - 1);
    expect([el.getAttribute('src'), pool.keeps().parked]).toEqual([el.src, 0]);
    host.advance(1);
    expect([el.getAttribute('src'), el.loads, pool.keeps().elements, pool.keeps().parked]).toEqual([null, loads + 1, 0, 1]);
    // Drawn at rest, moved and played, it takes no element: the decoder draws it, and it has no sound.
    expect(pool.pictureElement(clip, VID)).toBeNull();
    for (const [t, playing] of [[1.5, false], [1.5, true], [2, true], [2.5, false]] as const) pool.sync(project, t, playing, 1);
    expect([host.made.length, pool.keeps().elements]).toEqual([1, 0]);
    // Once the decoder no longer draws the file, the clip loads its file again (in the element let go).
    drawn = false;
    expect(pool.pictureElement(clip, VID)).toBe(el);
    expect([el.src, el.sources, host.made.length, pool.keeps().parked]).toEqual(['http://127.0.0.1:9/t//media/asset_vid.mp4', 2, 1, 0]);
  });

  it('lets go at rest of the element of a clip away from the playhead whose file the decoder draws', () => {
    const OTHER = mediaAsset({ id: 'asset_other' });
    const { pool, host } = setUp({ decoded: true });
    const a = mediaClip({ id: 'a', start: 0, duration: 4 });
    const b = mediaClip({ id: 'b', start: 4, duration: 4, assetId: OTHER.id });
    const project = projectWith([VID, OTHER], [a, b]);
    pool.sync(project, 5, false, 1);
    const away = fake(pool.pictureElement(b, OTHER)!);
    away.metadata();
    away.loaded();
    // The playhead moves to the other clip, whose element has no data yet: only the one away goes.
    pool.sync(project, 1, false, 1);
    const here = fake(pool.pictureElement(a, VID)!);
    host.advance(PARK_AFTER_MS);
    expect([away.getAttribute('src'), here.getAttribute('src'), pool.keeps().elements, pool.keeps().parked]).toEqual([null, here.src, 1, 1]);
  });

  it('parks no element that playback used since it stood idle, nor one without the decoder\'s pictures', () => {
    const { pool, host } = setUp({ decoded: true });
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, out: 8 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1, false, 1);
    const el = fake(pool.pictureElement(clip, VID)!);
    el.metadata();
    el.loaded();
    pool.sync(project, 1, false, 1);
    host.advance(PARK_AFTER_MS - 1000);
    // Playing since: the rest that counts starts again at the next pass at rest.
    pool.sync(project, 1, true, 1);
    host.advance(2000);
    expect(pool.keeps().parked).toBe(0);
    pool.sync(project, 1.5, false, 1);
    host.advance(PARK_AFTER_MS - 1);
    expect(pool.keeps().parked).toBe(0);
    host.advance(1);
    expect(pool.keeps().parked).toBe(1);
    // Without the decoder's pictures an element is never idle, and is kept at rest for good.
    const other = setUp({ decoded: false });
    other.pool.sync(project, 1, false, 1);
    const kept = fake(other.pool.pictureElement(clip, VID)!);
    kept.metadata();
    kept.loaded();
    other.pool.sync(project, 1, false, 1);
    other.host.advance(10 * PARK_AFTER_MS);
    expect([kept.getAttribute('src'), other.pool.keeps().parked]).toEqual([kept.src, 0]);
  });

  it('starts an element that stays paused while its start seek runs with one seek, not one per frame', () => {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, out: 8 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1, true, 1);
    const el = fake(pool.element(clip, VID, false));
    // A busy web view reports the element paused until the seek is done.
    for (let i = 1; i <= 5; i++) {
      el.paused = true;
      pool.sync(project, 1 + i / 30, true, 1);
    }
    expect(targets(el)).toEqual([1]);
  });

  it.each<[string, Partial<Clip>]>([
    ['at speed 20', { speed: 20, in: 1, out: 81 }],
    ['reversed', { reverse: true, in: 1, out: 5 }],
    ['frozen', { freeze: true, in: 1, out: 5 }],
  ])('never rolls a clip %s and seeks it frame by frame', (_name, fields) => {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, ...fields });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 0.1, true, 1);
    const el = fake(pool.element(clip, VID, false));
    el.loaded();
    pool.sync(project, 0.1, true, 1);
    expect(el.plays).toBe(0);
    expect(el.seeks).toHaveLength(1);
    expect(pool.allRolling).toBe(true);
  });

  it('pre-rolls a clip with source before its in point shortly before it starts', () => {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c', start: 2, duration: 2, in: 3, out: 5 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1.8, true, 1);
    const el = fake(pool.element(clip, VID, false));
    expect(el.paused).toBe(false);
    expect(el.seeks[0]).toBeCloseTo(2.8);
  });

  it('keeps at most sixteen elements, dropping the least recently used that were not wanted', () => {
    const { pool } = setUp();
    const clips = Array.from({ length: 20 }, (_, i) => mediaClip({ id: `c${i}`, start: 0, duration: 5 }));
    // Clips up to `moved` sit far from the playhead.
    const layout = (moved: number) =>
      projectWith(
        [VID],
        [],
        clips.map((c, i): Track => ({ id: `t${i}`, kind: 'video', name: '', main: i === 0, muted: false, locked: false, hidden: false, gainDb: 0, clips: [i <= moved ? { ...c, start: 50 } : c] })),
      );
    // Every clip wanted: nothing is dropped, however many there are.
    pool.sync(layout(-1), 1, false, 1);
    expect(pool.entries.size).toBe(20);
    // Clips 0..9 leave the playhead in turn, so the oldest unwanted are 0, 1, 2, 3.
    for (let k = 0; k < 10; k++) pool.sync(layout(k), 1, false, 1);
    expect(pool.entries.size).toBe(ELEMENT_LIMIT);
    expect([...pool.entries.keys()].sort()).toEqual([...clips.slice(4).map((c) => c.id)].sort());
  });

  it('drops the elements of clips that left the project', () => {
    const { pool } = setUp();
    const keep = mediaClip({ id: 'keep', start: 0, duration: 2 });
    const gone = mediaClip({ id: 'gone', start: 0, duration: 2 });
    const tracks = [keep, gone].map((c, i): Track => ({ id: `t${i}`, kind: 'video', name: '', main: i === 0, muted: false, locked: false, hidden: false, gainDb: 0, clips: [c] }));
    pool.sync(projectWith([VID], [], tracks), 1, false, 1);
    const el = fake(pool.element(gone, VID, false));
    pool.sync(projectWith([VID], [], tracks.slice(0, 1)), 1, false, 1);
    expect([...pool.entries.keys()]).toEqual(['keep']);
    expect(el.src).toBe('');
  });

  it('pauses elements whose clips were not wanted in the pass', () => {
    const { pool } = setUp();
    const clip = mediaClip({ id: 'c', start: 0, duration: 2 });
    const project = projectWith([VID], [clip]);
    pool.sync(project, 1, true, 1);
    const el = fake(pool.element(clip, VID, false));
    expect(el.paused).toBe(false);
    pool.sync(project, 3, true, 1);
    expect(el.paused).toBe(true);
  });
});

describe('elements handed between clips of one asset', () => {
  const videoTrack = (id: string, clips: Clip[], main = false): Track => ({ id, kind: 'video', name: '', main, muted: false, locked: false, hidden: false, gainDb: 0, clips });
  const cutAt = (project: Project, time: number): Project => {
    const next = cut(project, { time });
    if (isEditError(next)) throw next;
    return next;
  };
  /** A pool whose one clip's element has loaded and shows the frame at t. */
  const shown = (project: Project, t: number, options: Parameters<typeof setUp>[0] = {}) => {
    const set = setUp(options);
    set.pool.sync(project, t, false, 1);
    const el = fake(set.pool.entries.values().next().value!.el);
    el.loaded();
    set.pool.sync(project, t, false, 1);
    el.finishSeek();
    return { ...set, el };
  };

  it('gives the right part of a cut at the playhead the element that showed it, without a seek', () => {
    const before = projectWith([VID], [mediaClip({ id: 'c', start: 0, duration: 4, out: 4 })]);
    const { pool, host, el } = shown(before, 1.6);
    const after = cutAt(before, 1.6);
    const right = after.tracks[0]!.clips[1]!;
    pool.sync(after, 1.6, false, 1);
    expect(pool.element(right, VID, false)).toBe(el as unknown as PoolElement);
    expect(pool.entryOf(el as unknown as PoolElement)?.clipId).toBe(right.id);
    expect([host.made.length, targets(el)]).toEqual([1, [1.6]]);
    // The left part, paused at its end, is not given a new element either.
    pool.sync(after, 1.6, false, 1);
    expect([...pool.entries.keys()]).toEqual([right.id]);
    expect(host.made.length).toBe(1);
  });

  it('keeps an element on each side of a cut while scrubbing back and forth across it', () => {
    const before = projectWith([VID], [mediaClip({ id: 'c', start: 0, duration: 4, out: 4 })]);
    const { pool, host } = shown(before, 1.6);
    const after = cutAt(before, 1.6);
    const [left, right] = after.tracks[0]!.clips as [Clip, Clip];
    pool.sync(after, 1.6, false, 1);
    const seeks = () => host.made.reduce((n, el) => n + el.seeks.length, 0);
    const start = seeks();
    const wrong: string[] = [];
    // Ten crossings, each pass drawn the way the viewer draws: the pool, then the clip's element.
    for (let i = 0; i < 10; i++) {
      const t = i % 2 === 0 ? 1.2 : 2.2;
      const clip = t < 1.6 ? left : right;
      pool.sync(after, t, false, 1);
      const el = fake(pool.element(clip, VID, false));
      if (el.readyState < 2) el.loaded();
      if (el.seeking) {
        wrong.push(`crossing ${i + 1}: the element of the clip at ${t} is still seeking`);
        el.finishSeek();
      }
    }
    // A seek each for the two elements' first frames, none for the crossings after.
    expect([wrong.slice(2), seeks() - start]).toEqual([[], 2]);
    expect(pool.element(left, VID, false)).not.toBe(pool.element(right, VID, false));
  });

  it('gives the element back when the cut is undone', () => {
    const before = projectWith([VID], [mediaClip({ id: 'c', start: 0, duration: 4, out: 4 })]);
    const { pool, host, el } = shown(before, 1.6);
    pool.sync(cutAt(before, 1.6), 1.6, false, 1);
    pool.sync(before, 1.6, false, 1);
    expect(pool.entries.get('c')?.el).toBe(el as unknown as PoolElement);
    expect([host.made.length, el.src !== '', pool.entries.size]).toEqual([1, true, 1]);
  });

  it.each<[string, (a: Clip, b: Clip) => Track[], number, boolean]>([
    ['on two tracks at once', (a, b) => [videoTrack('t1', [a], true), videoTrack('t2', [{ ...b, start: 0 }])], 1, false],
    ['either side of a transition', (a, b) => [videoTrack('t1', [a, { ...b, transitionIn: { kind: 'fade', duration: 1 } }], true)], 1.8, false],
    ['playing, with the next clip pre-rolling', (a, b) => [videoTrack('t1', [a, b], true)], 1.8, true],
  ])('keeps two elements for two clips of one asset %s', (_name, layout, t, playing) => {
    const { pool, host } = setUp();
    const a = mediaClip({ id: 'a', start: 0, duration: 2, out: 2 });
    const b = mediaClip({ id: 'b', start: 2, duration: 2, in: 2, out: 4 });
    const project = projectWith([VID], [], layout(a, b));
    pool.sync(project, t, playing, 1);
    for (const el of host.made) fake(el as unknown as PoolElement).loaded();
    pool.sync(project, t, playing, 1);
    expect(host.made.length).toBe(2);
    expect(pool.element(a, VID, false)).not.toBe(pool.element(b, VID, false));
    expect(host.made.every((el) => el.src !== '')).toBe(true);
  });

  it('readies only the nearest clips ahead while playing through a run of short clips', () => {
    const { pool, host } = setUp();
    // Twenty quarter-second parts of one file back to back, as many splits leave.
    const parts = Array.from({ length: 20 }, (_, i) => mediaClip({ id: `p${i}`, start: i / 4, duration: 0.25, in: i / 4, out: (i + 1) / 4 }));
    const project = projectWith([VID], [], [videoTrack('t1', parts, true)]);
    pool.sync(project, 0, true, 1);
    // The part at the playhead and the next AHEAD_LIMIT; not the eight that start within 2 s.
    expect([...pool.entries.keys()].sort()).toEqual(['p0', ...parts.slice(1, 1 + AHEAD_LIMIT).map((p) => p.id)].sort());
    let most = 0;
    const readied: boolean[] = [];
    for (let frame = 0; frame <= 90; frame++) {
      const t = frame / 30;
      pool.sync(project, t, true, 1);
      for (const el of host.made) if (el.src !== '' && el.readyState < 2) fake(el as unknown as PoolElement).loaded();
      most = Math.max(most, [...pool.entries.values()].filter((e) => e.used === pool.tick).length);
      // The next part has its element a quarter of a second before it starts.
      const next = parts.find((p) => p.start > t);
      if (next !== undefined && next.start - t <= 0.25) readied.push(pool.entries.has(next.id));
    }
    // At a cut: the parts that ended in the last quarter second (kept that long past their end),
    // the one playing and the next ones; eleven before.
    expect(most).toBeLessThanOrEqual(3 + AHEAD_LIMIT);
    expect(readied.length).toBeGreaterThan(20);
    expect(readied.every(Boolean)).toBe(true);
  });

  it('takes an idle element of the asset rather than one of another asset or address', () => {
    const other = mediaAsset({ id: 'asset_other' });
    const { pool, host } = setUp();
    const far = mediaClip({ id: 'far', start: 10, duration: 2, out: 2 });
    const elsewhere = mediaClip({ id: 'elsewhere', start: 10, duration: 2, out: 2, assetId: other.id });
    pool.sync(projectWith([VID, other], [], [videoTrack('t1', [far], true), videoTrack('t2', [elsewhere])]), 11, false, 1);
    expect(host.made.length).toBe(2);
    const moved = projectWith([VID, other], [], [videoTrack('t1', [far], true), videoTrack('t2', [elsewhere]), videoTrack('t3', [mediaClip({ id: 'near', start: 0, duration: 2, out: 2 })])]);
    pool.sync(moved, 1, false, 1);
    expect(host.made.length).toBe(2);
    expect(pool.entries.get('near')?.el).toBe(host.made[0] as unknown as PoolElement);
    // A proxy is another address: its clip gets an element of its own.
    const proxied = { ...other, proxyPath: '/proxies/other.mp4' };
    pool.sync(projectWith([VID, proxied], [], [videoTrack('t1', [far], true), videoTrack('t4', [{ ...elsewhere, id: 'fresh', start: 0 }])]), 1, false, 1);
    expect(host.made.length).toBe(3);
  });

  it('stops the old clip hearing the element it handed over', () => {
    const song = mediaAsset({ id: 'asset_song', kind: 'audio', hasAudio: true, path: '/media/song.wav' });
    const audio = fakeAudio({ ready: false });
    const { pool } = setUp({ audio, clock: audioClock() });
    const track = (clips: Clip[]): Track => ({ id: 'track_a', kind: 'audio', name: 'A', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips });
    const first = mediaClip({ id: 'first', start: 0, duration: 2, out: 2, assetId: song.id });
    pool.sync(projectWith([song], [], [track([first])]), 1, true, 1);
    const entry = pool.entries.get('first')!;
    expect(audio.voices.get('first')?.fed).toBe(entry);
    // Paused, far from the playhead, the first clip's element is idle and a new clip takes it.
    const later = mediaClip({ id: 'later', start: 6, duration: 2, in: 0, out: 2, assetId: song.id });
    pool.sync(projectWith([song], [], [track([first, later])]), 6.5, false, 1);
    expect(pool.entries.get('later')).toBe(entry);
    expect(audio.voices.get('first')?.fed).toBeUndefined();
  });

  it('still keeps at most sixteen elements when clips take idle ones', () => {
    const { pool, host } = setUp();
    const assets = Array.from({ length: 20 }, (_, i) => mediaAsset({ id: `asset_${i}` }));
    // Twenty assets, one clip each, at the playhead in turn; then a second clip of each.
    for (let i = 0; i < 20; i++) {
      const tracks = assets.map((a, k) => videoTrack(`t${k}`, [mediaClip({ id: `c${k}`, start: k === i ? 0 : 50, duration: 2, out: 2, assetId: a.id })], k === 0));
      pool.sync(projectWith(assets, [], tracks), 1, false, 1);
      expect(pool.entries.size).toBeLessThanOrEqual(ELEMENT_LIMIT);
    }
    expect(pool.entries.size).toBe(ELEMENT_LIMIT);
    const made = host.made.length;
    const again = assets.map((a, k) => videoTrack(`t${k}`, [mediaClip({ id: `d${k}`, start: k === 19 ? 0 : 50, duration: 2, out: 2, assetId: a.id })], k === 0));
    pool.sync(projectWith(assets, [], again), 1, false, 1);
    // The clip at the playhead took its asset's idle element; the others left with their clips.
    expect([host.made.length, [...pool.entries.keys()]]).toEqual([made, ['d19']]);
    expect(host.made.filter((el) => el.src !== '').length).toBe(1);
  });
});

describe('elements made over a long session', () => {
  const OTHER = mediaAsset({ id: 'asset_other' });
  // Each round replaces the clips of the last one with clips of new ids, as a split, an undo or a
  // delete does, so that the elements of the old clips are released.
  // Each row: whether every clip shows the one file, then the round.
  const rounds: [string, boolean, (round: number) => { project: Project; t: number; playing: boolean }][] = [
    ['a clip of another file at the playhead in turn', false, (i) => ({ project: projectWith([VID, OTHER], [mediaClip({ id: `c${i}`, start: 0, duration: 5, assetId: i % 2 ? OTHER.id : VID.id })]), t: 1, playing: false })],
    ['a split and its undo at the playhead', true, (i) => {
      const whole = [mediaClip({ id: 'whole', start: 0, duration: 4 }), mediaClip({ id: 'next', start: 4, duration: 4, in: 4, out: 8 })];
      const split = [mediaClip({ id: `l${i}`, start: 0, duration: 2 }), mediaClip({ id: `r${i}`, start: 2, duration: 2, in: 2, out: 4 }), whole[1]!];
      return { project: projectWith([VID], i % 2 ? split : whole), t: 2 + (i % 5) * 0.4, playing: false };
    }],
    ['playing over clips that come and go', true, (i) => ({ project: projectWith([VID], Array.from({ length: 6 }, (_, k) => mediaClip({ id: `p${i}-${k}`, start: k, duration: 1, in: k, out: k + 1 }))), t: (i % 5) + 0.5, playing: true })],
  ];

  it.each(rounds)('makes no new elements round after round: %s', (_name, oneFile, round) => {
    const { pool, host } = setUp();
    const step = (i: number) => {
      const { project, t, playing } = round(i);
      pool.sync(project, t, playing, 1);
      for (const entry of pool.entries.values()) {
        fake(entry.el).loaded();
        if (entry.el.seeking) fake(entry.el).finishSeek();
      }
      pool.sync(project, t, playing, 1);
    };
    for (let i = 0; i < 4; i++) step(i);
    const made = host.made.length;
    const loads = host.made.reduce((n, el) => n + el.sources, 0);
    for (let i = 4; i < 60; i++) step(i);
    expect(host.made.length).toBe(made);
    // Clips of the one file take elements that still hold it: no file is loaded again.
    if (oneFile) expect(host.made.reduce((n, el) => n + el.sources, 0)).toBe(loads);
    // Whatever is not in use holds no source, no listener and no frame callback.
    const inUse = new Set([...pool.entries.values(), ...pool.retiring.values()].map((e) => e.el as unknown));
    const idle = host.made.filter((el) => !inUse.has(el));
    expect(idle.every((el) => el.frameCallbacks.length === 0 && el.listeners === 0)).toBe(true);
    expect(idle.filter((el) => el.src !== '').length).toBeLessThanOrEqual(LOADED_SPARE_LIMIT);
  });

  it('hears a reused element only for its new clip', () => {
    const { pool, host, unplayable } = setUp();
    const third = mediaAsset({ id: 'asset_third' });
    pool.sync(projectWith([VID], [mediaClip({ id: 'a', start: 0, duration: 5 })]), 1, false, 1);
    const el = host.made[0]!;
    // Clip b takes a new element and lets a's go; clip c takes a's.
    pool.sync(projectWith([OTHER], [mediaClip({ id: 'b', start: 0, duration: 5, assetId: OTHER.id })]), 1, false, 1);
    pool.sync(projectWith([third], [mediaClip({ id: 'c', start: 0, duration: 5, assetId: third.id })]), 1, false, 1);
    expect([host.made.length, pool.entries.get('c')?.el]).toEqual([2, el]);
    expect(el.src).toContain('asset_third');
    el.dispatchEvent(new Event('error'));
    expect(unplayable.mock.calls).toEqual([[third.id]]);
  });
});

describe('a paused picture reaches the screen', () => {
  const clip = mediaClip({ id: 'c', start: 0, duration: 4 });
  const project = projectWith([VID], [clip]);

  // Each scenario ends with a seek the element reports done before its new frame is in its picture.
  const scenarios: [string, (pool: MediaPool, el: () => FakeMedia, redraw: ReturnType<typeof vi.fn>) => void][] = [
    [
      'a clip placed under a still playhead',
      (pool, el, redraw) => {
        pool.sync(project, 1, false, 1);
        // Some web views stop at the metadata until the first seek: knowing the length must be enough.
        el().metadata();
        expect(redraw).toHaveBeenCalled();
        pool.sync(project, 1, false, 1);
        expect(targets(el())).toEqual([1]);
        el().readyState = 4;
        el().videoWidth = 64;
        el().finishSeek();
      },
    ],
    [
      'a seek back after playing',
      (pool, el) => {
        pool.sync(project, 2.5, true, 1);
        el().loaded();
        el().finishSeek();
        el().present(0, { mediaTime: 2.5, presentedFrames: 40 });
        pool.sync(project, 2.6, true, 1);
        pool.pauseAll();
        pool.sync(project, 2.6, false, 1);
        el().finishSeek();
        pool.sync(project, 1, false, 1);
        expect(targets(el()).at(-1)).toBe(1);
        el().finishSeek();
      },
    ],
  ];

  it.each(scenarios.flatMap(([name, run]) => [true, false].map((callbacks) => [name, callbacks, run] as const)))(
    'after %s (frame callbacks: %s), draws again with a new key once the frame arrives',
    (_name, callbacks, run) => {
      const host = fakeHost();
      const make = host.createMedia.bind(host);
      host.createMedia = (kind) => {
        const el = make(kind);
        if (!callbacks) Object.defineProperty(el, 'requestVideoFrameCallback', { value: undefined });
        return el;
      };
      const { pool, redraw } = setUp({ host });
      run(pool, () => fake(pool.element(clip, VID, false)), redraw);
      const el = pool.element(clip, VID, false);
      // What the renderer took at the seek's end: possibly still the old picture.
      const read = pool.frameKey(el);
      redraw.mockClear();
      if (callbacks) fake(el).present(host.time, { mediaTime: 1, presentedFrames: 41 });
      else host.advance(SETTLE_MS);
      expect(redraw).toHaveBeenCalled();
      expect(pool.frameKey(el)).not.toBe(read);
    },
  );

  it('takes a paused picture again at doubling intervals after a seek, a new seek starting over', () => {
    const { pool, host, redraw } = setUp();
    const el = fake(pool.element(clip, VID, false));
    el.loaded();
    el.finishSeek();
    // Times (after the seek) at which the key changes and a frame is asked for.
    const retakes = () => {
      const at: number[] = [];
      const start = host.time;
      let key = pool.frameKey(el as unknown as PoolElement);
      redraw.mockClear();
      for (let ms = 0; ms < SETTLE_MS * 2 ** (SETTLE_ROUNDS + 1); ms += 10) {
        host.advance(10);
        const now = pool.frameKey(el as unknown as PoolElement);
        if (now !== key) at.push(host.time - start);
        key = now;
      }
      expect(redraw).toHaveBeenCalledTimes(at.length);
      return at;
    };
    const expected = Array.from({ length: SETTLE_ROUNDS }, (_, i) => SETTLE_MS * (2 ** (i + 1) - 1));
    expect(retakes()).toEqual(expected);
    el.finishSeek();
    expect(retakes()).toEqual(expected);
    // A playing element is drawn on every frame: the rounds stop.
    el.finishSeek();
    host.advance(SETTLE_MS);
    void el.play();
    expect(retakes()).toEqual([]);
  });

  // Once a frame callback has reported the sought frame, the picture is final: taking it again
  // would upload it and draw the whole scene for nothing while the editor rests.
  it.each([
    ['while it still seeks', 0],
    ['after the first round', 1],
    ['just before the hold ends', HOLD_ROUNDS - 1],
  ])('takes a paused picture again only until a frame callback reports the sought frame %s, and then goes quiet', (_name, rounds) => {
    const { pool, host, redraw } = setUp();
    const el = fake(pool.element(clip, VID, false));
    el.loaded();
    pool.seek(el as unknown as PoolElement, 1);
    const report = () => el.present(host.time, { mediaTime: el.currentTime, presentedFrames: 2, width: 64 });
    if (rounds === 0) report();
    el.finishSeek();
    redraw.mockClear();
    host.advance(SETTLE_MS * (2 ** rounds - 1));
    expect(redraw).toHaveBeenCalledTimes(rounds);
    if (rounds > 0) report();
    const key = pool.frameKey(el as unknown as PoolElement);
    redraw.mockClear();
    host.advance(SETTLE_MS * 2 ** (SETTLE_ROUNDS + 1));
    expect(redraw).not.toHaveBeenCalled();
    expect(pool.frameKey(el as unknown as PoolElement)).toBe(key);
    // Nothing is left to wake the page: no timer, no frame callback.
    expect(host.pending()).toBe(0);
    expect(el.frameCallbacks).toEqual([]);
  });

  it('still takes a paused picture that reaches the element 20 s after its seek ended', () => {
    const host = fakeHost();
    const make = host.createMedia.bind(host);
    host.createMedia = (kind) => {
      const el = make(kind);
      Object.defineProperty(el, 'requestVideoFrameCallback', { value: undefined });
      return el;
    };
    const { pool } = setUp({ host });
    const el = fake(pool.element(clip, VID, false));
    el.loaded();
    el.finishSeek();
    host.advance(20000);
    const then = pool.frameKey(el as unknown as PoolElement);
    host.advance(60000);
    expect(pool.frameKey(el as unknown as PoolElement)).not.toBe(then);
  });

  it('waits for a frame only while a new picture is to come: after loading, after a seek and while playing', () => {
    const { pool, host } = setUp();
    const el = fake(pool.element(clip, VID, false));
    const waiting = () => el.frameCallbacks.length;
    const present = () => el.present(host.time, { mediaTime: el.currentTime, presentedFrames: 1 });
    el.loaded();
    expect(waiting()).toBe(1);
    present();
    // Paused with its picture shown: nothing waits, so the web view need not paint again.
    expect(waiting()).toBe(0);
    pool.seek(el as unknown as PoolElement, 1);
    pool.seek(el as unknown as PoolElement, 2);
    expect(waiting()).toBe(1);
    // A frame of the first seek while the second is still under way: keep waiting for it.
    present();
    expect(waiting()).toBe(1);
    el.finishSeek();
    present();
    expect(waiting()).toBe(0);
    pool.sync(project, 2, true, 1);
    expect(el.paused).toBe(false);
    expect(waiting()).toBe(1);
    el.finishSeek();
    for (let i = 0; i < 3; i++) present();
    expect(waiting()).toBe(1);
    pool.pauseAll();
    present();
    expect(waiting()).toBe(0);
    pool.drop(clip.id);
    expect(waiting()).toBe(0);
  });

  it('looks once more when the playhead rests over a video, and not over pictures without one', () => {
    const { pool, host, redraw } = setUp();
    const video = projectWith([VID], [mediaClip({ id: 'v', start: 0, duration: 5, assetId: VID.id })]);
    const none = projectWith([VID], [mediaClip({ id: 'v', start: 10, duration: 5, assetId: VID.id })]);
    const lookAfterMove = (project: Project, t: number) => {
      pool.sync(project, t, false, 1);
      redraw.mockClear();
      host.advance(200);
      return redraw.mock.calls.length;
    };
    expect(lookAfterMove(video, 1)).toBe(1);
    // Drawing the same place again is no move: no second look.
    expect(lookAfterMove(video, 1)).toBe(0);
    pool.drop('v');
    expect(lookAfterMove(none, 2)).toBe(0);
  });

  it('lets a released element settle without drawing', () => {
    const { pool, host, redraw } = setUp();
    const el = fake(pool.element(clip, VID, false));
    el.loaded();
    pool.drop(clip.id);
    redraw.mockClear();
    host.advance(SETTLE_MS);
    expect(redraw).not.toHaveBeenCalled();
  });
});

/** An audio graph that records what the pool asked of it. */
function fakeAudio(pcm: { ready: boolean; failed?: boolean }) {
  type FakeVoice = Voice & { fed?: unknown; gains: number[] };
  const voices = new Map<string, FakeVoice>();
  const audio: AudioPreview<FakeVoice> & { voices: typeof voices; scheduled: number; session: number; rests: number } = {
    voices,
    scheduled: 0,
    session: 0,
    rests: 0,
    ensureAudio: () => ({ currentTime: 0 }) as BaseAudioContext,
    rest: () => void audio.rests++,
    newSession: () => void audio.session++,
    voice(clipId) {
      let v = voices.get(clipId);
      if (!v) voices.set(clipId, (v = { mode: undefined, session: -1, gains: [] }));
      return v;
    },
    effects: () => undefined,
    feed: (voice, entry) => {
      voice.fed = entry;
    },
    stopSource: () => undefined,
    schedule: () => {
      audio.scheduled++;
      return true;
    },
    pcmReady: () => pcm.ready,
    pcmFailed: () => pcm.failed === true,
    clipGain: () => 0.5,
    moveGain: (voice, value) => void voice.gains.push(value),
    setPan: () => undefined,
    endPass: () => undefined,
    dispose: () => undefined,
  };
  return audio;
}

const audioClock = (starting = false): PlaybackTime => ({ starting, audioTimeFor: (t) => t, positionAt: () => undefined });

describe('where sound comes from', () => {
  const song = mediaAsset({ id: 'asset_song', kind: 'audio', hasAudio: true, path: '/media/song.wav' });
  const audioTrack = (clips: Clip[]): Track => ({ id: 'track_a', kind: 'audio', name: 'A', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips });

  it.each<[string, Partial<Clip>, { ready: boolean; failed?: boolean }, 'buffer' | 'element']>([
    ['decoded sound at 1x plays from memory', {}, { ready: true }, 'buffer'],
    ['keep-pitch at 1.5x plays through its element', { speed: 1.5, keepPitch: true, out: 6 }, { ready: true }, 'element'],
    ['a failed span plays through its element', {}, { ready: true, failed: true }, 'element'],
    ['undecoded sound inside the clip plays through its element', {}, { ready: false }, 'element'],
  ])('%s', (_name, fields, pcm, mode) => {
    const audio = fakeAudio(pcm);
    const { pool } = setUp({ audio, clock: audioClock() });
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, assetId: song.id, ...fields });
    pool.sync(projectWith([song], [], [audioTrack([clip])]), 1, true, 1);
    const voice = audio.voices.get('c')!;
    expect(voice.mode).toBe(mode);
    expect(pool.stats[mode === 'buffer' ? 'soundFromMemory' : 'soundFromElement']).toBe(1);
    if (mode === 'element') {
      expect(voice.fed).toBe(pool.entries.get('c'));
      expect(pool.entries.get('c')?.el.muted).toBe(false);
    } else {
      expect(audio.scheduled).toBe(1);
      expect(pool.entries.has('c')).toBe(false);
    }
  });

  it('decides each voice again in every playback session, and silences it while paused', () => {
    const audio = fakeAudio({ ready: true });
    const { pool } = setUp({ audio, clock: audioClock() });
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, assetId: song.id });
    const project = projectWith([song], [], [audioTrack([clip])]);
    pool.sync(project, 1, true, 1);
    pool.sync(project, 1.1, true, 1);
    pool.sync(project, 1.2, false, 1);
    expect(audio.voices.get('c')!.gains.at(-1)).toBe(0);
    pool.sync(project, 1.2, true, 2);
    expect(pool.stats.soundFromMemory).toBe(2);
    expect(audio.session).toBe(3);
  });

  it('waits while starting for decoded sound, and counts it rolling once in memory', () => {
    const pcm = { ready: false };
    const audio = fakeAudio(pcm);
    const { pool } = setUp({ audio, clock: audioClock(true) });
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, assetId: song.id });
    const project = projectWith([song], [], [audioTrack([clip])]);
    pool.sync(project, 0, true, 1);
    expect(audio.voices.get('c')?.mode).toBeUndefined();
    expect(pool.rollingWanted).toBeGreaterThan(pool.rolling);
    pcm.ready = true;
    pool.sync(project, 0, true, 1);
    expect(audio.voices.get('c')?.mode).toBeUndefined();
  });

  it('lets the sound graph rest whenever nothing plays, and starts once its context runs again', () => {
    const audio = fakeAudio({ ready: true });
    const ctx = { currentTime: 0, state: 'suspended' as AudioContextState, resume: () => Promise.resolve() };
    audio.ensureAudio = () => ctx as unknown as BaseAudioContext;
    const clock = { ...audioClock(true) };
    const { pool } = setUp({ audio, clock });
    const clip = mediaClip({ id: 'c', start: 0, duration: 4, assetId: song.id });
    const project = projectWith([song], [], [audioTrack([clip])]);
    // Open with nothing playing: the context rests, pass after pass.
    pool.sync(project, 1, false, 1);
    pool.sync(project, 1, false, 1);
    expect(audio.rests).toBe(2);
    pool.sync(project, 1, true, 1);
    expect(audio.rests).toBe(2);
    // Its element is ready and rolling, but the context is not running yet.
    const el = fake(pool.entries.get('c')!.el);
    el.loaded();
    el.finishSeek();
    pool.sync(project, 1, true, 1);
    expect(pool.allRolling).toBe(false);
    ctx.state = 'running';
    pool.sync(project, 1, true, 1);
    expect(pool.allRolling).toBe(true);
    clock.starting = false;
    pool.sync(project, 1.1, true, 1);
    pool.pauseAll();
    pool.sync(project, 1.1, false, 1);
    expect(audio.rests).toBe(3);
  });

  it('silences a muted track and every track but a soloed one', () => {
    const audio = fakeAudio({ ready: true });
    const { pool } = setUp({ audio, clock: audioClock() });
    const a = mediaClip({ id: 'a', start: 0, duration: 4, assetId: song.id });
    const b = mediaClip({ id: 'b', start: 0, duration: 4, assetId: song.id });
    const c = mediaClip({ id: 'c', start: 0, duration: 4, assetId: song.id });
    const tracks = [
      { ...audioTrack([a]), id: 'ta' },
      { ...audioTrack([b]), id: 'tb', solo: true as const },
      { ...audioTrack([c]), id: 'tc', solo: true as const, muted: true },
    ];
    pool.sync(projectWith([song], [], tracks), 1, true, 1);
    expect([...audio.voices.keys()]).toEqual(['b']);
  });
});

describe('parking, and the elements a clip\'s sound is heard from', () => {
  const OTHER = mediaAsset({ id: 'asset_other', hasAudio: true });
  /** A pool whose files the decoder draws, whose elements load by themselves in `loadMs`, with a sound graph. */
  const setUpHeard = (clips: readonly Clip[], pcm: { ready: boolean; failed?: boolean } = { ready: true }, loadMs: number | undefined = 50, drawn: () => boolean = () => true) => {
    const audio = fakeAudio(pcm);
    const clock = { ...audioClock(false) };
    const host = fakeHost();
    host.loadMs = loadMs;
    const { pool } = setUp({ audio, clock, host, decoded: drawn });
    return { pool, host, audio, clock, project: projectWith([VID, OTHER], clips) };
  };
  type Heard = ReturnType<typeof setUpHeard>;
  /** One drawn frame: the web view ends the seeks under way, a frame's time passes, and the pool syncs. */
  const frame = (s: Heard, t: number, playing: boolean) => {
    for (const el of s.host.made) if (el.seeking) el.finishSeek();
    s.host.advance(40);
    s.pool.sync(s.project, t, playing, 1);
  };
  /** Rests at t until the elements have loaded and settled. */
  const settle = (s: Heard, t: number) => {
    for (let i = 0; i < 6; i++) frame(s, t, false);
  };
  /** Files given to the pool's elements so far, each a load. */
  const loads = (s: Heard) => s.host.made.reduce((n, el) => n + el.sources, 0);
  /**
   * A play from t as the clock runs one (its start waits for what rolls, at most as long as the
   * clock does), a few frames, and a pause; what the clip's element was as its sound was decided.
   */
  const play = (s: Heard, t: number, clipId = 'c') => {
    s.clock.starting = true;
    let waited = 0;
    do {
      frame(s, t, true);
      waited++;
    } while (!s.pool.allRolling && waited * 40 < START_WAIT_MS);
    const waitedFor = s.pool.entries.get(clipId);
    const before = waitedFor === undefined ? 0 : fake(waitedFor.el).plays;
    s.clock.starting = false;
    frame(s, t, true);
    const el = fake(s.pool.entries.get(clipId)!.el);
    const decided = { ready: el.readyState >= 3, rolling: !el.paused, heard: !el.muted, startedThen: el.plays > before };
    for (let i = 0; i < 5; i++) frame(s, t, true);
    s.pool.pauseAll();
    frame(s, t, false);
    return { waited, decided };
  };

  it('keeps the element of a keep-pitch clip loaded across rests: five plays after 5.1 s each load its file once, and its sound starts with the start', () => {
    const s = setUpHeard([mediaClip({ id: 'c', start: 0, duration: 4, out: 6, speed: 1.5, keepPitch: true })]);
    settle(s, 1);
    const rounds = [];
    for (let round = 0; round < 5; round++) {
      s.host.advance(5100);
      const { decided } = play(s, 1);
      rounds.push({ loads: loads(s), parked: s.pool.keeps().parked, ...decided });
    }
    // Already rolling (and waited for) when its sound was decided: unmuted, it is heard at once.
    expect(rounds).toEqual(Array(5).fill({ loads: 1, parked: 0, ready: true, rolling: true, heard: true, startedThen: false }));
    expect(s.audio.voices.get('c')?.mode).toBe('element');
  });

  it('makes a start wait for an element its clip\'s sound must come from, and rolls it meanwhile unheard, not waiting for sound in memory it will not play', () => {
    const s = setUpHeard([mediaClip({ id: 'c', start: 0, duration: 4, out: 6, speed: 1.5, keepPitch: true })], { ready: false });
    settle(s, 1);
    const el = fake(s.pool.entries.get('c')!.el);
    s.clock.starting = true;
    s.pool.sync(s.project, 1.2, true, 1);
    // Sought to where the start is: not rolling until the seek ends.
    expect([el.seeking, el.paused, el.muted, s.pool.allRolling]).toEqual([true, false, true, false]);
    frame(s, 1.2, true);
    expect(s.pool.allRolling).toBe(true);
  });

  it.each<[string, Partial<Clip>, { ready: boolean; failed?: boolean }, number]>([
    ['keeps the element of a keep-pitch clip at 1.5x', { speed: 1.5, keepPitch: true, out: 6 }, { ready: true }, 0],
    ['keeps the element of a clip whose sound failed to decode', {}, { ready: true, failed: true }, 0],
    ['keeps the element of a clip whose sound is not decoded yet', {}, { ready: false }, 0],
    ['lets go of the element of a clip whose decoded sound plays at its own speed', {}, { ready: true }, 1],
    ['lets go of the element of a keep-pitch clip at 1x', { keepPitch: true }, { ready: true }, 1],
  ])('at rest %s', (_name, fields, pcm, parked) => {
    const s = setUpHeard([mediaClip({ id: 'c', start: 0, duration: 4, ...fields })], pcm);
    settle(s, 1);
    const el = s.host.made[0]!;
    s.host.advance(2 * PARK_AFTER_MS);
    expect([s.pool.keeps().parked, el.getAttribute('src') !== null, loads(s)]).toEqual([parked, parked === 0, 1]);
    // One kept is fed into its clip's voice already, silent (muted, at no gain) until its sound is
    // decided: WebKitGTK is slow to hand over the sound of an element that is already playing.
    const voice = s.audio.voices.get('c')!;
    expect([voice.fed !== undefined && voice.fed === s.pool.entries.get('c'), el.muted, voice.gains.at(-1)]).toEqual([parked === 0, true, 0]);
  });

  it('gives a parked clip its element back at rest once its sound may be heard from one, loaded before the play', () => {
    const plain = mediaClip({ id: 'c', start: 0, duration: 4 });
    const s = setUpHeard([plain]);
    settle(s, 1);
    s.host.advance(PARK_AFTER_MS);
    expect(s.pool.keeps().parked).toBe(1);
    // Made 1.5x keeping its pitch: its sound can come only from its element.
    s.project = projectWith([VID, OTHER], [{ ...plain, speed: 1.5, keepPitch: true, out: 6 }]);
    settle(s, 1);
    expect([s.pool.keeps().parked, s.pool.keeps().elements, loads(s)]).toEqual([0, 1, 2]);
    expect(play(s, 1).decided).toEqual({ ready: true, rolling: true, heard: true, startedThen: false });
  });

  it('lets go of an element once its clip\'s sound is decoded and it has stood idle since', () => {
    const pcm = { ready: false };
    const s = setUpHeard([mediaClip({ id: 'c', start: 0, duration: 4 })], pcm);
    settle(s, 1);
    s.host.advance(PARK_AFTER_MS);
    expect(s.audio.voices.get('c')?.fed).toBe(s.pool.entries.get('c'));
    pcm.ready = true;
    s.pool.sync(s.project, 1, false, 1);
    // In memory now, its sound no longer comes from the element in any way.
    expect(s.audio.voices.get('c')?.fed).toBeUndefined();
    s.host.advance(PARK_AFTER_MS - 1);
    expect(s.pool.keeps().parked).toBe(0);
    s.host.advance(1);
    expect(s.pool.keeps().parked).toBe(1);
  });

  it('keeps the element of a clip away from the playhead whose sound can be heard from it alone', () => {
    const s = setUpHeard([mediaClip({ id: 'a', start: 0, duration: 20 }), mediaClip({ id: 'b', start: 20, duration: 4, out: 6, assetId: OTHER.id, speed: 1.5, keepPitch: true })]);
    settle(s, 21);
    const away = fake(s.pool.entries.get('b')!.el);
    settle(s, 1);
    s.host.advance(2 * PARK_AFTER_MS);
    expect([s.pool.keeps().parked, away.getAttribute('src') !== null, loads(s)]).toEqual([1, true, 2]);
    expect(s.pool.entries.get('b')?.el).toBe(away);
  });

  it('lets go of the element of a clip away from the playhead whose sound was only not decoded yet', () => {
    const s = setUpHeard([mediaClip({ id: 'a', start: 0, duration: 20 }), mediaClip({ id: 'b', start: 20, duration: 4, assetId: OTHER.id })], { ready: false });
    settle(s, 21);
    const away = fake(s.pool.entries.get('b')!.el);
    settle(s, 1);
    s.host.advance(PARK_AFTER_MS);
    // The clip at the playhead keeps its own, its sound still not decoded.
    expect([s.pool.keeps().parked, away.getAttribute('src'), s.pool.entries.has('a')]).toEqual([1, null, true]);
  });

  it('counts the rest of an element away from the playhead from the pause, not from before a play', () => {
    const s = setUpHeard([mediaClip({ id: 'a', start: 0, duration: 20 }), mediaClip({ id: 'b', start: 20, duration: 4, assetId: OTHER.id })]);
    settle(s, 21);
    const away = s.pool.entries.get('b')!;
    // At rest on the other clip a while, then a play of 8 s on it, then a rest again.
    settle(s, 1);
    s.clock.starting = false;
    for (let i = 0; i < 200; i++) frame(s, 1 + i * 0.04, true);
    s.pool.pauseAll();
    frame(s, 9, false);
    expect(s.pool.entries.get('b')).toBe(away);
    s.host.advance(PARK_AFTER_MS - 100);
    expect([s.pool.keeps().parked, s.pool.entries.get('b')]).toEqual([0, away]);
    s.host.advance(100);
    expect(s.pool.keeps().parked).toBe(2);
  });

  it('arms its timer again after a park, for an element that became idle later, without another pass', () => {
    const track = (id: string, main: boolean, clip: Clip): Track => ({ id, kind: 'video', name: id, main, muted: false, locked: false, hidden: false, gainDb: 0, clips: [clip] });
    const s = setUpHeard([], { ready: true }, undefined);
    s.project = projectWith([VID, OTHER], [], [track('track_main', true, mediaClip({ id: 'a', start: 0, duration: 8 })), track('track_over', false, mediaClip({ id: 'b', start: 0, duration: 8, assetId: OTHER.id }))]);
    s.pool.sync(s.project, 1, false, 1);
    const [a, b] = s.host.made;
    // One file is there at once and the other 2 s later, a pass at each; then no pass at all.
    a!.metadata();
    a!.loaded();
    s.pool.sync(s.project, 1, false, 1);
    const aIdle = s.host.time;
    s.host.advance(2000);
    b!.metadata();
    b!.loaded();
    s.pool.sync(s.project, 1, false, 1);
    const bIdle = s.host.time;
    s.host.advance(aIdle + PARK_AFTER_MS - s.host.time);
    expect(s.pool.keeps().parked).toBe(1);
    s.host.advance(bIdle + PARK_AFTER_MS - s.host.time - 1);
    expect(s.pool.keeps().parked).toBe(1);
    s.host.advance(1);
    expect([s.pool.keeps().parked, s.pool.keeps().elements]).toEqual([2, 0]);
  });

  it('forgets a parked clip once it is taken off the timeline', () => {
    const s = setUpHeard([mediaClip({ id: 'c', start: 0, duration: 4 })]);
    settle(s, 1);
    s.host.advance(PARK_AFTER_MS);
    expect(s.pool.keeps().parked).toBe(1);
    s.project = projectWith([VID], []);
    s.pool.sync(s.project, 1, false, 1);
    expect(s.pool.keeps().parked).toBe(0);
  });

  it('waits at the start for the file a parked clip loads again once the decoder no longer draws it', () => {
    let drawn = true;
    const s = setUpHeard([mediaClip({ id: 'c', start: 0, duration: 4 })], { ready: true }, 200, () => drawn);
    settle(s, 1);
    s.host.advance(PARK_AFTER_MS);
    expect(s.pool.keeps().parked).toBe(1);
    drawn = false;
    const { waited } = play(s, 1);
    // Loaded from nothing: its first picture comes only after the load, and the start waits for it.
    expect(loads(s)).toBe(2);
    expect(waited).toBeGreaterThan(200 / 40);
  });
});

describe("a new element's first picture", () => {
  // WebKitGTK reports a new element's data long before a busy web view has painted its picture, and
  // a picture read from it then is black: a thumbnail taken of it kept the project black on Home.
  const clip = mediaClip({ id: 'c', start: 0, duration: 8, out: 8 });
  const project = projectWith([VID], [clip]);

  /** How many of the scene's pictures at 1 s, at rest, stand in rather than being exact. */
  const inexact = (pool: MediaPool) => {
    const media: MediaSources = {
      element: (x, a) => pool.element(x, a, false) as unknown as VideoSource,
      retiring: () => null,
      picture: () => null,
      poster: () => null,
      address: (a) => pool.address(a),
      frameKey: (el) => pool.frameKey(el as unknown as PoolElement),
      holding: (el) => pool.holding(el as unknown as PoolElement),
      painted: (el) => pool.painted(el as unknown as PoolElement),
    };
    const builder = new SceneBuilder({ media, painters: {} as never });
    builder.build(project, 1, 64, 36, false, true);
    return builder.inexact;
  };
  /** A pool whose one element has loaded the clip and stands at 1 s, its picture not yet reported. */
  const loaded = (made?: FakeHost) => {
    const { pool, host, redraw } = setUp({ host: made });
    pool.sync(project, 1, false, 1);
    const el = host.made[0]!;
    el.metadata();
    pool.sync(project, 1, false, 1);
    el.loaded();
    el.finishSeek();
    return { pool, host, el, redraw };
  };

  it.each([
    ['a second frame is presented', (el: FakeMedia, host: FakeHost) => el.present(host.time, { mediaTime: 1, presentedFrames: 2 })],
    ['the hold after its load is over without word of it', (_el: FakeMedia, host: FakeHost) => host.advance(SETTLE_MS * 2 ** HOLD_ROUNDS)],
  ])('is drawn but not exact until %s', (_name, step) => {
    const { pool, host, el } = loaded();
    expect(el.readyState).toBe(4);
    expect(inexact(pool)).toBe(1);
    step(el, host);
    expect(inexact(pool)).toBe(0);
  });

  // A busy WebKitGTK calls back for a paused element's first frame before that picture can be read:
  // taken then, it is black, and nothing more comes from a paused element to replace it.
  it('stands in after a callback for its first frame alone, and is taken again, then exact, as the hold ends', () => {
    const { pool, host, el, redraw } = loaded();
    el.present(host.time, { mediaTime: 1, presentedFrames: 1 });
    const first = pool.frameKey(el as unknown as PoolElement);
    expect(inexact(pool)).toBe(1);
    redraw.mockClear();
    host.advance(SETTLE_MS * 2 ** HOLD_ROUNDS);
    expect(redraw).toHaveBeenCalled();
    expect(pool.frameKey(el as unknown as PoolElement)).not.toBe(first);
    expect(inexact(pool)).toBe(0);
    // Then quiet: no more retakes, nothing left to wake the page.
    const key = pool.frameKey(el as unknown as PoolElement);
    redraw.mockClear();
    host.advance(SETTLE_MS * 2 ** (SETTLE_ROUNDS + 1));
    expect(redraw).not.toHaveBeenCalled();
    expect(pool.frameKey(el as unknown as PoolElement)).toBe(key);
  });

  it('is exact at once where the web view gives no frame callbacks', () => {
    const host = fakeHost();
    host.createMedia = (kind) => {
      const el = new FakeMedia(kind);
      Object.defineProperty(el, 'requestVideoFrameCallback', { value: undefined });
      host.made.push(el);
      return el as unknown as PoolElement;
    };
    const { pool } = loaded(host);
    expect(inexact(pool)).toBe(0);
  });
});

describe('the drawn picture across a seek', () => {
  // The web view empties an element's picture when a seek starts (its ready state drops to the
  // metadata) and shows the new frame a while after the seek ends: in between, the viewer must go
  // on drawing the picture it took last, never nothing, and take the new one once it is shown.
  const clip = mediaClip({ id: 'c', start: 0, duration: 8, out: 8 });
  const project = projectWith([VID], [clip]);

  /** The layer the scene draws for the clip at t, through the pool as the viewer reads it. */
  const drawn = (pool: MediaPool, c: Clip, t: number) => {
    const sources: MediaSources = {
      element: (x, a) => pool.element(x, a, false) as unknown as VideoSource,
      retiring: (id) => (pool.stale(id) as unknown as VideoSource | undefined) ?? null,
      picture: () => null,
      poster: () => null,
      address: (a) => pool.address(a),
      frameKey: (el) => pool.frameKey(el as unknown as PoolElement),
      holding: (el) => pool.holding(el as unknown as PoolElement),
    };
    const scene = new SceneBuilder({ media: sources, painters: {} as never }).build(projectWith([VID], [c]), t, 64, 36, false, false);
    const item = scene.items[0];
    return item !== undefined && 'layer' in item ? item.layer.frameKey : null;
  };
  /** Seeks a seen element start as in the web view: its picture goes until the seek is done. */
  const seeking = (el: FakeMedia) => {
    if (el.seeking) el.readyState = 1;
  };

  /** A pool whose one element has loaded the clip and shown its frame at 1 s, and that picture. */
  const showingFirstFrame = () => {
    const { pool, host } = setUp();
    pool.sync(project, 1, false, 1);
    const el = host.made[0]!;
    el.metadata();
    pool.sync(project, 1, false, 1);
    el.loaded();
    el.finishSeek();
    el.present(host.time, { mediaTime: 1, presentedFrames: 10 });
    return { pool, host, el, first: drawn(pool, clip, 1) };
  };

  const steps: [string, (pool: MediaPool, el: FakeMedia) => number][] = [
    ['playback starting away from the shown frame', (pool) => (pool.sync(project, 3, true, 1), 3)],
    ['a seek at rest', (pool) => (pool.sync(project, 5, false, 1), 5)],
    ['a jump while playing', (pool, el) => {
      pool.sync(project, 2, true, 1);
      el.finishSeek();
      el.present(0, { mediaTime: 2, presentedFrames: 50 });
      // Drift far beyond the limit: the pool seeks the playing element ahead.
      pool.sync(project, 6, true, 1);
      return 6;
    }],
  ];

  it.each(steps)('after %s, the last picture stands in until the new frame is shown', (_name, step) => {
    const { pool, host, el, first } = showingFirstFrame();
    expect(first).not.toBeNull();

    const t = step(pool, el);
    seeking(el);
    expect(el.seeking).toBe(true);
    expect(drawn(pool, clip, t)).toBe(first);
    // The seek is done, but its frame is not in the element's picture yet.
    el.readyState = 4;
    el.finishSeek();
    expect(drawn(pool, clip, t)).toBe(first);
    el.present(host.time, { mediaTime: el.currentTime, presentedFrames: 99 });
    const next = drawn(pool, clip, t);
    expect(next).not.toBeNull();
    expect(next).not.toBe(first);
  });

  it('lets a clip of a new id (a split, an undo) draw the picture its element showed until its seek is shown', () => {
    const { pool, host, el, first } = showingFirstFrame();
    // The clip comes back under a new id, a little later in the file: the element is handed over.
    const again = mediaClip({ id: 'c2', start: 0, duration: 8, in: 0.5, out: 8.5 });
    const moved = projectWith([VID], [again]);
    pool.sync(moved, 1, false, 1);
    seeking(el);
    expect(host.made.length).toBe(1);
    expect(drawn(pool, again, 1)).toBe(first);
    el.readyState = 4;
    el.finishSeek();
    el.present(host.time, { mediaTime: el.currentTime, presentedFrames: 11 });
    expect(drawn(pool, again, 1)).not.toBe(first);
  });

  it('while playing, holds the last picture only briefly after a resync when no frame is reported', () => {
    const { pool, host, el, first } = showingFirstFrame();
    steps[2]![1](pool, el);
    seeking(el);
    el.readyState = 4;
    el.finishSeek();
    expect(drawn(pool, clip, 6)).toBe(first);
    // A busy web view calls back late or never; the playing element's picture moves on meanwhile.
    host.advance(PLAYING_HOLD_MS);
    const after = drawn(pool, clip, 6);
    expect(after).not.toBe(first);
    // And as the element's clock moves on without a frame callback, each frame is taken anew.
    el.currentTime += 0.1;
    el.seeking = false;
    expect(drawn(pool, clip, 6.1)).not.toBe(after);
  });

  it('takes the picture as it is once the hold is over, should no frame be reported', () => {
    const { pool, host, el, first } = showingFirstFrame();
    pool.sync(project, 4, false, 1);
    el.finishSeek();
    expect(drawn(pool, clip, 4)).toBe(first);
    // The hold ends at its last round, 120 + 240 + 480 + 960 ms after the seek ended.
    const end = SETTLE_MS * (2 ** HOLD_ROUNDS - 1);
    host.advance(end - 1);
    expect(drawn(pool, clip, 4)).toBe(first);
    host.advance(1);
    expect(drawn(pool, clip, 4)).not.toBe(first);
    // And no frame callback is left waiting: WebKit would paint at the display's rate meanwhile.
    expect(el.frameCallbacks).toEqual([]);
  });
});

describe('a paused element whose seek never ends', () => {
  it('gives up its frame callback a while after the seek, and a late frame does not take it up again', () => {
    const clip = mediaClip({ id: 'c', start: 0, duration: 2 });
    const { pool, host } = setUp();
    const el = fake(pool.element(clip, VID, false));
    el.duration = 2;
    el.loaded();
    pool.seek(el as unknown as PoolElement, 1.97);
    el.seeking = true;
    expect(el.frameCallbacks).toHaveLength(1);
    host.advance(SEEK_WATCH_MS - 1);
    // A frame presented while it still seeks keeps the watch going within the time.
    el.present(host.time, { mediaTime: 1.9, presentedFrames: 3 });
    expect(el.frameCallbacks).toHaveLength(1);
    host.advance(1);
    expect(el.frameCallbacks).toEqual([]);
    host.advance(60000);
    expect(el.frameCallbacks).toEqual([]);
  });
});

describe('a paused element the web view leaves loading', () => {
  const clip = mediaClip({ id: 'c', start: 0, duration: 2 });
  it.each([
    ['holding its whole file', 2, [0, 2], 1, {}],
    ['holding its whole file, at the last time the pool seeks to', 2, [0, 2], 1, { at: 1.98 }],
    ['still fetching its file', 2, [0, 1.2], 0, {}],
    ['done loading', 1, [0, 2], 0, {}],
    // Sought at its very end, WebKitGTK may leave an ended element seeking for good.
    ['ended', 2, [0, 2], 0, { at: 2, ended: true }],
    ['paused at its clip\'s end while the preview plays on', 2, [0, 2], 0, { playing: true }],
  ] as const)('is sought where it stands once the rounds are over when %s', (_name, networkState, span, seeks, how: { at?: number; ended?: boolean; playing?: boolean }) => {
    const { pool, host } = setUp();
    if (how.playing) pool.sync(projectWith([VID], [mediaClip({ id: 'other', start: 0, duration: 9, assetId: 'other' })]), 3, true, 1);
    const el = fake(pool.element(clip, VID, false));
    el.duration = 2;
    el.loaded();
    if (how.at !== undefined) {
      el.currentTime = how.at;
      el.finishSeek();
    }
    el.ended = how.ended ?? false;
    el.networkState = networkState;
    el.buffered = { length: 1, start: () => span[0], end: () => span[1] };
    const before = el.seeks.length;
    const at = el.currentTime;
    host.advance(SETTLE_MS * (2 ** HOLD_ROUNDS - 1));
    expect(el.seeks.length - before).toBe(seeks);
    if (seeks === 0) return;
    // Not to the very time it stands at, which WebKit takes for no seek at all, but inside its
    // frame, and never further into the file's last 20 ms.
    expect(Math.abs(el.seeks.at(-1)! - at)).toBeGreaterThan(0.0005);
    expect(Math.abs(el.seeks.at(-1)! - at)).toBeLessThan(0.002);
    expect(el.seeks.at(-1)!).toBeLessThanOrEqual(1.98);
    // Once only, even should the state stay.
    el.finishSeek();
    host.advance(SETTLE_MS * 2 ** (SETTLE_ROUNDS + 1));
    expect(el.seeks.length - before).toBe(1);
    expect(el.frameCallbacks).toEqual([]);
  });
});

describe('a paused element the web view leaves loading, whose picture was reported', () => {
  it('is still sought out of that state once the hold is over', () => {
    const clip = mediaClip({ id: 'c', start: 0, duration: 2 });
    const { pool, host } = setUp();
    const el = fake(pool.element(clip, VID, false));
    el.duration = 2;
    el.loaded();
    el.present(host.time, { mediaTime: 0, presentedFrames: 1, width: 64 });
    el.networkState = 2;
    el.buffered = { length: 1, start: () => 0, end: () => 2 };
    const before = el.seeks.length;
    host.advance(SETTLE_MS * (2 ** HOLD_ROUNDS - 1));
    expect(el.seeks.length - before).toBe(1);
  });
});

describe('a paused element the web view leaves loading again after playing', () => {
  it('is sought out of it once more at the next rest', () => {
    const clip = mediaClip({ id: 'c', start: 0, duration: 2 });
    const { pool, host } = setUp();
    const project = projectWith([VID], [clip]);
    pool.sync(project, 0.5, false, 1);
    const el = fake(pool.element(clip, VID, false));
    el.duration = 2;
    el.loaded();
    el.finishSeek();
    el.networkState = 2;
    el.buffered = { length: 1, start: () => 0, end: () => 2 };
    host.advance(SETTLE_MS * 2 ** (SETTLE_ROUNDS + 1));
    el.finishSeek();
    const rested = el.seeks.length;
    pool.sync(project, 0.5, true, 1);
    el.finishSeek();
    el.currentTime = 1;
    el.seeking = false;
    pool.sync(project, 1, false, 1);
    el.finishSeek();
    const paused = el.seeks.length;
    expect(paused).toBeGreaterThan(rested);
    host.advance(SETTLE_MS * (2 ** HOLD_ROUNDS - 1));
    expect(el.seeks.length).toBe(paused + 1);
  });
});

describe('a dissolve between two parts of one file', () => {
  // A clip split at 2 s with a transition on the cut: the export reads each side's file on past the
  // cut (its handles), so a split clip dissolves into itself and the picture never jumps. The
  // preview's two elements must show those same frames, not the second part's first frame.
  const a = mediaClip({ id: 'a', start: 0, duration: 2, in: 0, out: 2 });
  const b = mediaClip({ id: 'b', start: 2, duration: 2, in: 2, out: 4, transitionIn: { kind: 'cross-dissolve', duration: 1.6 } });
  const project = projectWith([VID], [a, b]);

  /** The transition item the scene draws at t, through the pool as the viewer reads it. */
  const draw = (pool: MediaPool, t: number, still: boolean) => {
    const sources: MediaSources = {
      element: (x, asset) => pool.element(x, asset, false) as unknown as VideoSource,
      retiring: (id) => (pool.stale(id) as unknown as VideoSource | undefined) ?? null,
      picture: () => null,
      poster: () => null,
      address: (asset) => pool.address(asset),
      frameKey: (el) => pool.frameKey(el as unknown as PoolElement),
      holding: (el) => pool.holding(el as unknown as PoolElement),
    };
    const builder = new SceneBuilder({ media: sources, painters: {} as never });
    const item = builder.build(project, t, 64, 36, false, still).items[0];
    return { builder, item: item !== undefined && 'transition' in item ? item : undefined };
  };

  it.each([
    // Paused in the first half, where the second part shows the file before its own start.
    [1.4, false],
    [1.9, false],
    // Paused in the second half, where the first part shows the file past its own end.
    [2.5, false],
    // Playing in the first half: the second part's element already rolls from the file before its start.
    [1.4, true],
  ])('at %d s (playing: %s) both sides show the file at that time, as the export does', (t, playing) => {
    const { pool, host } = setUp();
    pool.sync(project, t, playing, 1);
    for (let round = 0; round < 3; round++) {
      for (const el of host.made) {
        if (el.readyState < 1) el.metadata();
        if (el.readyState < 2) el.loaded();
        if (el.seeking) el.finishSeek();
        el.present(host.time, { mediaTime: el.currentTime, presentedFrames: round + 1 });
      }
      pool.sync(project, t, playing, 1);
    }
    const [ea, eb] = [pool.entries.get('a')!.el, pool.entries.get('b')!.el].map(fake);
    expect(ea).not.toBe(eb);
    expect([ea!.currentTime, eb!.currentTime].map((x) => Math.round(x * 1000) / 1000)).toEqual([t, t]);
    expect([ea!.paused, eb!.paused]).toEqual([!playing, !playing]);
    const { builder, item } = draw(pool, t, !playing);
    expect(item?.a?.source).toBe(ea);
    expect(item?.b?.source).toBe(eb);
    expect([builder.waiting, builder.inexact]).toEqual([0, 0]);
  });
});

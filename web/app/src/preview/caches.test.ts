import { describe, expect, it, vi } from 'vitest';
import { type CacheBackend, JobQueue, MediaCaches, filmstripCount, jobLimit } from './caches';
import { mediaAsset } from './testing';

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function setUp(prefs = { thumbDetail: 'normal', parallelJobs: 2 }) {
  const calls = { poster: [] as ReturnType<typeof deferred<string | null>>[], strip: [] as ReturnType<typeof deferred<string[]>>[], peaks: [] as ReturnType<typeof deferred<number[]>>[] };
  const backend: CacheBackend = {
    posterFrame: vi.fn(() => {
      const d = deferred<string | null>();
      calls.poster.push(d);
      return d.promise;
    }),
    filmstrip: vi.fn(() => {
      const d = deferred<string[]>();
      calls.strip.push(d);
      return d.promise;
    }),
    waveform: vi.fn(() => {
      const d = deferred<number[]>();
      calls.peaks.push(d);
      return d.promise;
    }),
    fileSrc: (p) => `http://127.0.0.1:9/t${p}`,
  };
  const images = new Map<string, ReturnType<typeof deferred<void>>>();
  const caches = new MediaCaches({
    backend,
    prefs: () => prefs,
    loadImage: (address) => {
      const d = deferred<void>();
      images.set(address, d);
      return d.promise;
    },
  });
  return { caches, backend, calls, images, prefs };
}

describe('the job queue', () => {
  it.each([
    [9, 6],
    [0, 1],
    [2, 2],
    [Number.NaN, 2],
  ])('with parallelJobs at %d runs %d jobs at once, first in first out', async (parallel, width) => {
    const queue = new JobQueue(() => jobLimit(parallel));
    const jobs = Array.from({ length: 8 }, () => deferred<void>());
    const started: number[] = [];
    jobs.forEach((d, i) => queue.add(() => (started.push(i), d.promise)));
    expect(started).toEqual(Array.from({ length: width }, (_, i) => i));
    jobs[0]!.reject(new Error('failed'));
    await flush();
    expect(started).toHaveLength(Math.min(8, width + 1));
    expect(queue.running).toBe(Math.min(width, 7));
  });
});

describe('posters', () => {
  const vid = mediaAsset({ id: 'asset_v', hash: 'h1', width: 1920, height: 1080 });

  it('asks once per hash at height 180 with the pixel count, and gives the address once loaded', async () => {
    const { caches, backend, calls, images } = setUp();
    caches.requestPoster(vid);
    caches.requestPoster({ ...vid, id: 'asset_same_file' });
    expect(backend.posterFrame).toHaveBeenCalledTimes(1);
    expect(backend.posterFrame).toHaveBeenCalledWith('/media/asset_v.mp4', 'video', 180, 2073600);
    expect(caches.store.get().posters.h1).toBe('loading');
    calls.poster[0]!.resolve('/cache/posters/h1-180.jpg');
    await flush();
    const address = 'http://127.0.0.1:9/t/cache/posters/h1-180.jpg';
    expect(caches.store.get().posters.h1).toBe(address);
    expect(caches.posterAddress(vid)).toBeUndefined();
    images.get(address)!.resolve();
    await flush();
    expect(caches.posterAddress(vid)).toBe(address);
  });

  it.each([
    ['a sound file', mediaAsset({ id: 'a', kind: 'audio', hash: 'h' })],
    ['a missing file', mediaAsset({ id: 'm', hash: '' })],
  ])('asks nothing for %s', (_name, asset) => {
    const { caches, backend } = setUp();
    caches.requestPoster(asset);
    expect(backend.posterFrame).not.toHaveBeenCalled();
  });

  it.each([
    ['an empty answer', (d: ReturnType<typeof deferred<string | null>>) => d.resolve('')],
    ['a failure', (d: ReturnType<typeof deferred<string | null>>) => d.reject(new Error('ffmpeg'))],
  ])('stores none after %s, but never over a poster set by the import', async (_name, settle) => {
    const { caches, calls } = setUp();
    caches.requestPoster(vid);
    caches.requestPoster({ ...vid, hash: 'h2' });
    caches.setPoster('h1', 'http://127.0.0.1:9/t/import.jpg');
    settle(calls.poster[0]!);
    settle(calls.poster[1]!);
    await flush();
    expect(caches.store.get().posters).toEqual({ h1: 'http://127.0.0.1:9/t/import.jpg', h2: 'none' });
  });

  it('runs at most four poster requests at once', async () => {
    const { caches, calls } = setUp();
    for (let i = 0; i < 6; i++) caches.requestPoster({ ...vid, hash: `h${i}` });
    expect(calls.poster).toHaveLength(4);
    calls.poster[0]!.resolve(null);
    await flush();
    expect(calls.poster).toHaveLength(5);
  });
});

describe('filmstrips and peaks', () => {
  it.each([
    ['a picture', mediaAsset({ id: 'p', kind: 'image', duration: 0 }), 'normal', 1],
    ['a short video', mediaAsset({ id: 'v', duration: 3 }), 'normal', 4],
    ['a 21 s video', mediaAsset({ id: 'v', duration: 21 }), 'normal', 11],
    ['a 21 s video at low detail', mediaAsset({ id: 'v', duration: 21 }), 'low', 6],
    ['a long video', mediaAsset({ id: 'v', duration: 3600 }), 'normal', 60],
  ])('a filmstrip of %s has the right count', (_name, asset, detail, count) => {
    expect(filmstripCount(asset, detail)).toBe(count);
  });

  it('asks once per asset, stores a failure and asks again only after forgetting', async () => {
    const { caches, backend, calls } = setUp();
    const vid = mediaAsset({ id: 'asset_v', hash: 'h', duration: 21 });
    caches.requestFilmstrip(vid);
    caches.requestFilmstrip(vid);
    expect(backend.filmstrip).toHaveBeenCalledWith('/media/asset_v.mp4', 11, 108);
    calls.strip[0]!.reject(new Error('ffmpeg'));
    await flush();
    expect(caches.store.get().thumbs.asset_v).toBe('failed');
    caches.requestFilmstrip(vid);
    expect(backend.filmstrip).toHaveBeenCalledTimes(1);
    caches.forget('asset_v');
    caches.requestFilmstrip(vid);
    calls.strip[1]!.resolve(['/f/000.jpg', '/f/001.jpg']);
    await flush();
    expect(caches.store.get().thumbs.asset_v).toEqual(['http://127.0.0.1:9/t/f/000.jpg', 'http://127.0.0.1:9/t/f/001.jpg']);
  });

  it('asks peaks at 50 per second for assets with sound only', async () => {
    const { caches, backend, calls } = setUp();
    caches.requestPeaks(mediaAsset({ id: 'quiet', hash: 'q', hasAudio: false }));
    caches.requestPeaks(mediaAsset({ id: 'gone', hash: '', hasAudio: true }));
    caches.requestPeaks(mediaAsset({ id: 'song', hash: 's', hasAudio: true, kind: 'audio' }));
    expect(backend.waveform).toHaveBeenCalledTimes(1);
    expect(backend.waveform).toHaveBeenCalledWith('/media/song.mp4', 50);
    calls.peaks[0]!.resolve([0.1, 0.5]);
    await flush();
    expect(caches.store.get().peaks).toEqual({ song: [0.1, 0.5] });
  });

  it('keeps only the given assets and answers how many entries it dropped', () => {
    const { caches } = setUp({ thumbDetail: 'normal', parallelJobs: 6 });
    for (const id of ['a', 'b', 'c']) {
      const asset = mediaAsset({ id, hash: id, hasAudio: true });
      caches.requestFilmstrip(asset);
      caches.requestPeaks(asset);
    }
    expect(caches.keepOnly(new Set(['b']))).toBe(4);
    expect(Object.keys(caches.store.get().thumbs)).toEqual(['b']);
    expect(caches.keepOnly(new Set(['b']))).toBe(0);
  });
});

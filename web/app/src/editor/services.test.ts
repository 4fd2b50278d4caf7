import { describe, expect, it } from 'vitest';
import type { Asset } from '@mirvane/engine';
import { MediaCaches, type CacheBackend } from '../preview/caches';
import { asset } from './fixtures.test-helper';
import { cachedPictures } from './services';

const flush = () => new Promise((r) => setTimeout(r, 0));

/** Caches over a back end that answers at once, recording what it was asked for. */
function setUp() {
  const asked: string[] = [];
  const backend: CacheBackend = {
    posterFrame: async (path) => (asked.push(`poster ${path}`), `/cache${path}.jpg`),
    filmstrip: async (path, count) => (asked.push(`strip ${path}`), Array.from({ length: count }, (_, i) => `/cache${path}-${i}.jpg`)),
    waveform: async (path) => (asked.push(`peaks ${path}`), [0.1, 0.5, 0.2]),
    fileSrc: (p) => `http://127.0.0.1:9/m${p}`,
  };
  const caches = new MediaCaches({ backend, prefs: () => ({ thumbDetail: 'standard', parallelJobs: 2 }), loadImage: () => Promise.resolve() });
  return { asked, caches, pictures: cachedPictures(caches) };
}

describe('the caches as the clips’ picture source', () => {
  it.each<[string, Asset, string[], boolean, boolean]>([
    ['a video with sound', asset({ id: 'v', hash: 'hv' }), ['poster /media/v.mp4', 'strip /media/v.mp4', 'peaks /media/v.mp4'], true, true],
    ['a silent video', asset({ id: 'm', hash: 'hm', hasAudio: false }), ['poster /media/m.mp4', 'strip /media/m.mp4'], true, false],
    ['a sound', asset({ id: 's', hash: 'hs', kind: 'audio', path: '/media/s.wav' }), ['peaks /media/s.wav'], false, true],
    ['a file not read yet', asset({ id: 'p' }), [], false, false],
  ])('%s: asks once for what it can have and answers it once it arrived', async (_name, a, asks, pictured, sounded) => {
    const { asked, pictures } = setUp();
    let heard = 0;
    const stop = pictures.subscribe!(() => heard++);
    expect([pictures.filmstrip(a), pictures.poster(a), pictures.peaks(a)]).toEqual([null, null, null]);
    pictures.request!(a);
    pictures.request!(a);
    await flush();
    await flush();
    expect(asked.sort()).toEqual([...asks].sort());
    expect(pictures.filmstrip(a)?.[0] ?? null).toBe(pictured ? `http://127.0.0.1:9/m/cache${a.path}-0.jpg` : null);
    expect(pictures.poster(a)).toBe(pictured ? `http://127.0.0.1:9/m/cache${a.path}.jpg` : null);
    expect(pictures.peaks(a)).toEqual(sounded ? [0.1, 0.5, 0.2] : null);
    expect(heard > 0).toBe(asks.length > 0);
    stop();
  });

  it('a poster the import hands over reaches the source without asking the back end', async () => {
    const { asked, caches, pictures } = setUp();
    const a = asset({ id: 'v', hash: 'hv' });
    caches.setPoster('hv', 'http://127.0.0.1:9/m/import.jpg');
    await flush();
    pictures.request!(a);
    await flush();
    expect(pictures.poster(a)).toBe('http://127.0.0.1:9/m/import.jpg');
    expect(asked.filter((x) => x.startsWith('poster'))).toEqual([]);
  });
});

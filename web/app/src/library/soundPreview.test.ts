import { describe, expect, it } from 'vitest';
import { createSoundPreview, PREVIEW_VOLUME, type PreviewElement } from './soundPreview';

/** A media element stand-in whose play() waits for the test, and that can fire its events. */
function element() {
  const listeners = new Map<string, Set<() => void>>();
  let finish: { resolve: () => void; reject: (e: unknown) => void } | null = null;
  const log: string[] = [];
  const el: PreviewElement = {
    src: '',
    volume: 1,
    preload: 'none',
    play: () =>
      new Promise<void>((resolve, reject) => {
        log.push(`play ${el.src}`);
        finish = { resolve, reject };
      }),
    pause: () => void log.push('pause'),
    addEventListener: (type, l) => void (listeners.get(type) ?? listeners.set(type, new Set()).get(type)!).add(l),
    removeEventListener: (type, l) => void listeners.get(type)?.delete(l),
  };
  return {
    el,
    log,
    fire: (type: string) => [...(listeners.get(type) ?? [])].forEach((l) => l()),
    started: () => finish!.resolve(),
    refused: (e: unknown) => finish!.reject(e),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function setup() {
  const media = element();
  const preview = createSoundPreview(() => media.el);
  return { media, preview, state: () => preview.store.get() };
}

describe('the sound preview', () => {
  it('plays at 0.8 with automatic preloading, marks playing and waiting, and stops at the end', async () => {
    const s = setup();
    const done = s.preview.play('a', async () => 'http://m/a');
    expect(s.state()).toEqual({ id: 'a', state: 'loading' });
    await settle();
    expect([s.media.el.src, s.media.el.volume, s.media.el.preload]).toEqual(['http://m/a', PREVIEW_VOLUME, 'auto']);
    s.media.started();
    expect(await done).toEqual({ kind: 'ok' });
    s.media.fire('playing');
    expect(s.state()).toEqual({ id: 'a', state: 'playing' });
    s.media.fire('waiting');
    expect(s.state()).toEqual({ id: 'a', state: 'loading' });
    s.media.fire('ended');
    expect(s.state()).toEqual({ id: null, state: 'idle' });
  });

  it('pressing play on the playing track stops it', async () => {
    const s = setup();
    void s.preview.play('a', async () => 'http://m/a');
    await settle();
    s.media.started();
    s.media.fire('playing');
    expect(await s.preview.play('a', async () => 'http://m/a')).toEqual({ kind: 'ok' });
    expect(s.state()).toEqual({ id: null, state: 'idle' });
    expect(s.media.log.at(-1)).toBe('pause');
  });

  it('a newer track wins over one whose address is still coming, and events of the old one change nothing', async () => {
    const s = setup();
    let give: (url: string) => void = () => undefined;
    const first = s.preview.play('a', () => new Promise((r) => (give = r)));
    const second = s.preview.play('b', async () => 'http://m/b');
    give('http://m/a');
    expect(await first).toEqual({ kind: 'ok' });
    await settle();
    s.media.started();
    await second;
    expect(s.media.log.filter((l) => l.startsWith('play'))).toEqual(['play http://m/b']);
    expect(s.state()).toEqual({ id: 'b', state: 'loading' });
  });

  it('reports a track without a preview, and a failed fetch is tried again on the next press', async () => {
    const s = setup();
    expect(await s.preview.play('none', async () => null)).toEqual({ kind: 'none' });
    expect(s.state().state).toBe('idle');
    let asks = 0;
    const fetch = async () => {
      asks += 1;
      if (asks === 1) throw { message: 'Offline.' };
      return 'http://m/c';
    };
    expect(await s.preview.play('c', fetch)).toEqual({ kind: 'failed', message: 'Offline.' });
    void s.preview.play('c', fetch);
    await settle();
    expect(asks).toBe(2);
    expect(s.media.el.src).toBe('http://m/c');
  });

  it('fetches an address once per track, early when pointed at', async () => {
    const s = setup();
    let asks = 0;
    const fetch = async () => {
      asks += 1;
      return 'http://m/d';
    };
    s.preview.prefetch('d', fetch);
    void s.preview.play('d', fetch);
    await settle();
    expect(asks).toBe(1);
  });

  it('a refused start stops and gives the message', async () => {
    const s = setup();
    const done = s.preview.play('e', async () => 'http://m/e');
    await settle();
    s.media.refused({ message: 'The file could not be played.' });
    expect(await done).toEqual({ kind: 'failed', message: 'The file could not be played.' });
    expect(s.state()).toEqual({ id: null, state: 'idle' });
  });
});

import { describe, expect, it } from 'vitest';
import { asset, clip } from '../fixtures.test-helper';
import { filmstripTiles, waveformBars } from './clipPictures';

const video = asset({ id: 'v', duration: 10, width: 1600, height: 900 });

describe('filmstrip tiles', () => {
  it.each([
    ['forward', clip({ id: 'c', start: 0, duration: 4, assetId: 'v', in: 2, out: 6 }), [2, 3, 4, 5]],
    ['backwards', clip({ id: 'c', start: 0, duration: 4, assetId: 'v', in: 2, out: 6, reverse: true }), [5, 4, 3, 2]],
    ['at double speed', clip({ id: 'c', start: 0, duration: 2, assetId: 'v', in: 0, out: 4, speed: 2 }), [1, 3]],
    ['a freeze frame', clip({ id: 'c', start: 0, duration: 4, assetId: 'v', in: 7, out: 7, freeze: true }), [7, 7, 7, 7]],
  ])('%s: one picture per tile from the media time under its middle', (_, c, indices) => {
    // 45 px tall tiles of a 16:9 picture are 80 px wide; at 80 px a second each is one second.
    const tiles = filmstripTiles(c, video, 80, 45, 10, 0, 10_000);
    expect(tiles.map((t) => t.index)).toEqual(indices);
    expect(tiles.every((t) => t.width === 80)).toBe(true);
  });

  it('only tiles crossing the visible stretch are made; pictures always show the first', () => {
    const long = clip({ id: 'c', start: 0, duration: 100, assetId: 'v', in: 0, out: 10, speed: 0.1 });
    expect(filmstripTiles(long, video, 80, 45, 10, 800, 1000).map((t) => t.x)).toEqual([800, 880, 960]);
    const still = clip({ id: 'p', start: 0, duration: 2, assetId: 'p' });
    expect(filmstripTiles(still, asset({ id: 'p', kind: 'image', duration: 0, width: 10, height: 100 }), 80, 45, 5, 0, 1000).map((t) => [t.width, t.index])).toEqual([
      [24, 0],
      [24, 0],
      [24, 0],
      [24, 0],
      [24, 0],
      [24, 0],
      [24, 0],
    ]);
  });
});

describe('waveform bars', () => {
  const peaks = Array.from({ length: 500 }, () => 0.25);
  it('a bar every 2 px, scaled by volume up to 1.6 and by the fades', () => {
    const c = clip({ id: 'c', start: 0, duration: 1, assetId: 's', in: 0, out: 1, volume: 2, fadeIn: 0.5 });
    const bars = waveformBars(c, peaks, 40, 100, 0, 100);
    expect(bars).toHaveLength(50);
    expect(bars[0]!.x).toBe(1);
    expect(bars.at(-1)!.half).toBeCloseTo(0.5 * 20 * 0.95 * 1.6, 9);
    expect(bars[10]!.half).toBeCloseTo(0.5 * 20 * 0.95 * 1.6 * (0.21 / 0.5), 9);
  });

  it('silence still draws half a pixel, and only the visible stretch is drawn', () => {
    const c = clip({ id: 'c', start: 0, duration: 10, assetId: 's', in: 0, out: 10 });
    const bars = waveformBars(c, [], 40, 100, 300, 310);
    expect(bars.map((b) => b.x)).toEqual([301, 303, 305, 307, 309]);
    expect(bars.every((b) => b.half === 0.5)).toBe(true);
  });
});

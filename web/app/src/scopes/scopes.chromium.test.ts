/// <reference types="node" />
// The scopes read the picture the viewer's compositor drew, in headless Chromium's WebGL2: colour
// bars give their waveform rows and figures, and the primaries land at their vectorscope angles.
import { fileURLToPath } from 'node:url';
import { type Page } from 'playwright-core';
import { openTestPage, type TestPage } from '../testing/chromium.test-helper';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const root = fileURLToPath(new URL('./testing/', import.meta.url));
let opened: TestPage | undefined;
let page: Page;

beforeAll(async () => {
  opened = await openTestPage({ name: 'scopes', build: { root, build: { target: 'es2022', minify: false } }, ready: 'scopesTest' });
  page = opened.page;
}, 180_000);

afterAll(async () => {
  await opened?.close();
});

describe('scopes over the compositor', () => {
  it('read colour bars from the drawn frame: one waveform row per bar, an eighth crushed and an eighth clipped', async () => {
    const r = await page.evaluate(() => window.scopesTest.bars(640, 360));
    expect(r.before).toBe(true);
    expect(r.data).toBe(true);
    expect(r.size).toEqual([240, 135]);
    // White, yellow, cyan, green, magenta, red, blue, black at 255 minus their Rec. 709 luma.
    expect(r.rows).toEqual([[0], [18], [54], [72], [182], [200], [236], [255]]);
    expect(r.clipping).toEqual({ low: 0.125, high: 0.125 });
    expect(r.rendersDuringRead).toBe(0);
    // On a real canvas the white bar's column is lit at the top and the plot's black just below.
    expect(r.drawnTop).toEqual([150, 235, 190, 255]);
    expect(r.drawnBelow).toEqual([0, 0, 0, 255]);
    expect(r.afterDispose).toBe(true);
  }, 60_000);

  it('put each primary the compositor drew at its Rec. 709 angle on the vectorscope', async () => {
    const points = await page.evaluate(() =>
      window.scopesTest.primaries([
        [255, 0, 0],
        [0, 255, 0],
        [0, 0, 255],
      ]),
    );
    const expected = [
      [102.9, 0.513],
      [229.7, 0.596],
      [354.8, 0.502],
    ];
    expect(points.map((p) => p.length)).toEqual([1, 1, 1]);
    points.forEach((p, i) => {
      expect(p[0]!.angle).toBeCloseTo(expected[i]![0]!, 0);
      expect(p[0]!.radius).toBeCloseTo(expected[i]![1]!, 2);
    });
  }, 60_000);
});

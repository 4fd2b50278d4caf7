/// <reference types="node" />
import { createServer } from 'node:http';
// The preview pictures drawn by the real compositor in headless Chromium's WebGL2: each effect,
// look and transition gives a small picture of its own, unlike the plain sample and unlike the others.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { looks, transitions } from '@mirvane/engine';
import type { PreviewJob } from './previewPictures';
import { lookGrade } from './previewRenderer';
import { openLibraryPage, type TestPage } from './testing/harness.test-helper';

let t: TestPage;

beforeAll(async () => {
  t = await openLibraryPage();
}, 180_000);

afterAll(async () => {
  await t?.close();
});

const effect = (effectId: string, frame: string | null = null): PreviewJob => ({ kind: 'effect', effectId, frame });
const look = (lut: looks.GradeLut, frame: string | null = null): PreviewJob => ({ kind: 'look', gradeKey: looks.gradeKey(lookGrade(lut)), frame });
const transition = (id: string): PreviewJob => ({ kind: 'transition', transition: id, progress: 0.5 });

/** Mean difference per channel (0..255) below which two small JPEG pictures count as the same. */
const SAME = 2;

describe('preview pictures', () => {
  it('each effect, look and transition draws a 160 x 90 JPEG unlike the plain sample and unlike the others', async () => {
    const jobs = [
      effect('invert'),
      effect('vignette'),
      effect('swirl'),
      effect('pixelate'),
      effect('sepia'),
      look({ kind: 'look', id: 'noir', strength: 1 }),
      look({ kind: 'file', path: '/luts/swap.cube', name: 'swap', strength: 1 }),
      transition('wipe-left'),
      transition('cross-dissolve'),
      // One drawn by a shader program of its own rather than the xfade family.
      transition(transitions.TRANSITIONS.find((d) => 'frames' in d.export)!.id),
    ];
    const results = await t.page.evaluate((list) => window.libraryPreviewTest.renderAll(list), jobs);
    const problems = results.flatMap((r) => {
      if (r.error) return [`${r.key}: ${r.error}`];
      if (r.mime !== 'data:image/jpeg') return [`${r.key}: ${r.mime}`];
      if (r.size[0] !== 160 || r.size[1] !== 90) return [`${r.key}: ${r.size.join(' x ')}`];
      // The transitions go from the first sample to the second, so they too differ from the first.
      if (r.fromSample < SAME) return [`${r.key}: looks like the plain sample (${r.fromSample.toFixed(2)})`];
      if (r.nearest < SAME) return [`${r.key}: looks like another picture (${r.nearest.toFixed(2)})`];
      return [];
    });
    expect(problems).toEqual([]);
  }, 120_000);

  it('draws effects on the frame it is given, and on the first sample when that frame cannot be loaded', async () => {
    const frame = await t.page.evaluate(() => window.libraryPreviewTest.footage());
    const results = await t.page.evaluate((list) => window.libraryPreviewTest.renderAll(list), [effect('invert', frame), effect('invert'), effect('invert', '/no-such-frame.png')]);
    expect(results.map((r) => r.error)).toEqual([undefined, undefined, undefined]);
    const [onFrame, onSample, fallback] = results;
    expect(onFrame!.nearest).toBeGreaterThan(SAME);
    // The fallback matches the sample's render exactly, so the nearest picture to it is that one.
    expect(fallback!.nearest).toBeLessThan(SAME);
    expect(onSample!.nearest).toBeLessThan(SAME);
  }, 120_000);

  it('draws on a frame from another origin that allows it, as the media server serves them', async () => {
    const frame = await t.page.evaluate(() => window.libraryPreviewTest.footage());
    const png = Buffer.from(frame.slice(frame.indexOf(',') + 1), 'base64');
    const server = createServer((_req, res) => void res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' }).end(png));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const port = (server.address() as { port: number }).port;
      // The same picture from the page itself draws the same tile.
      const [served] = await t.page.evaluate((list) => window.libraryPreviewTest.renderAll(list), [effect('invert', `http://127.0.0.1:${port}/frame.png`), effect('invert', frame)]);
      expect(served!.error).toBeUndefined();
      expect(served!.nearest).toBeLessThan(SAME);
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  }, 60_000);

  it('an effect the catalogue lacks and a LUT file that cannot be read give no picture', async () => {
    const results = await t.page.evaluate((list) => window.libraryPreviewTest.renderAll(list), [effect('no-such-effect'), look({ kind: 'file', path: '/luts/missing.cube', name: 'x', strength: 1 })]);
    expect(results.map((r) => r.error !== undefined)).toEqual([true, true]);
  }, 60_000);

  it('after a slow render the queue shows an effect\'s bare frame and the plain sample for the rest', async () => {
    const frame = await t.page.evaluate(() => window.libraryPreviewTest.footage());
    const [first, bare, plain] = await t.page.evaluate((list) => window.libraryPreviewTest.throughQueue(list), [transition('wipe-left'), effect('invert', frame), effect('invert')]);
    const sample = await t.page.evaluate(() => window.libraryPreviewTest.sample());
    expect(first).toMatch(/^data:image\/jpeg/);
    expect([bare, plain]).toEqual([frame, sample]);
  }, 60_000);
});

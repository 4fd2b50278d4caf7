/// <reference types="node" />
// Every shader transition and every picture effect compiles, links and draws a picture of its own
// in headless Chromium's WebGL2.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type PreviewPage, openPreviewPage } from './testing/harness.test-helper';

let preview: PreviewPage;

beforeAll(async () => {
  preview = await openPreviewPage();
}, 180_000);

afterAll(async () => {
  await preview?.close();
});

// At the half-way point these two show only opaque black.
const BLACK_AT_HALF = new Set(['circle-crop', 'rect-crop']);

/** Why a picture is not a mix of its own: nothing when it is. */
function flat(r: { readonly colours: number; readonly likeA: number; readonly likeB: number }): string | undefined {
  if (r.colours < 8) return `${r.colours} colours`;
  if (r.likeA > 0.999 || r.likeB > 0.999) return 'one picture only';
  return undefined;
}

describe('shader transitions', () => {
  it('every transition of the catalogue draws an opaque picture at the half, and a mixed one near it', async () => {
    const ids = await preview.page.evaluate(() => window.previewTest.transitionIds());
    expect(ids.length).toBeGreaterThan(170);
    const half = await preview.page.evaluate((list) => window.previewTest.transitionsAt(list, 0.5), ids);
    const near = await preview.page.evaluate((list) => window.previewTest.transitionsAt(list, 0.4), ids);
    const nearer = await preview.page.evaluate((list) => window.previewTest.transitionsAt(list, 0.25), ids);
    const problems = half.flatMap((r, i) => {
      if (r.error) return [`${r.id}: ${r.error}`];
      if (r.opaque < 0.99) return [`${r.id}: only ${r.opaque} opaque`];
      if (BLACK_AT_HALF.has(r.id) && r.black < 0.99) return [`${r.id}: not black at the half`];
      // Some pass through one flat colour or one picture exactly at the half (a zoom's centre,
      // a flip seen edge-on); a little before it every one shows something of its own.
      const why = flat(r) && flat(near[i]!) && flat(nearer[i]!);
      return why ? [`${r.id}: ${why}`] : [];
    });
    expect(problems).toEqual([]);
  }, 300_000);
  it.each([
    [0, 'the outgoing picture'],
    [1, 'the incoming picture'],
  ] as const)('fade and dissolve at progress %d show %s', async (p, _what) => {
    const results = await preview.page.evaluate((at) => window.previewTest.transitionsAt(['cross-dissolve', 'dissolve'], at), p);
    for (const r of results) expect(p === 0 ? r.likeA : r.likeB).toBe(1);
  }, 60_000);

  it('an id the catalogue lacks draws a cross-fade', async () => {
    const [unknown, fade] = await preview.page.evaluate(() => window.previewTest.transitionsAt(['no-such-transition', 'cross-dissolve'], 0.3));
    expect(unknown!.error).toBeUndefined();
    expect({ ...unknown, id: '' }).toEqual({ ...fade, id: '' });
  }, 60_000);
});

describe('picture effects', () => {
  it('every offered effect compiles and changes the picture at some time', async () => {
    const runs: Awaited<ReturnType<typeof window.previewTest.effectsOnPicture>>[] = [];
    for (const t of [0.1, 0.5, 1.3]) runs.push(await preview.page.evaluate((at) => window.previewTest.effectsOnPicture(at), t));
    expect(runs[0]!.length).toBeGreaterThan(40);
    const problems = runs[0]!.flatMap((r, i) => {
      const errors = runs.map((run) => run[i]!.error).filter((e) => e !== undefined);
      if (errors.length) return [`${r.id}: ${errors[0]}`];
      return runs.every((run) => run[i]!.likeA > 0.999) ? [`${r.id}: unchanged`] : [];
    });
    expect(problems).toEqual([]);
  }, 300_000);
});

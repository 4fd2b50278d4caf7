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

  it('wipes left at the pixel the export wipes at, and keeps column 0 outgoing at the end', async () => {
    const [half, end] = await preview.page.evaluate(() => [window.previewTest.outgoingColumns('wipe-left', 0.5, 1920), window.previewTest.outgoingColumns('wipe-left', 1, 1920)]);
    expect([half!.length, half![0], half![half!.length - 1]]).toEqual([961, 0, 960]);
    expect(end).toEqual([0]);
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

describe('placing layers', () => {
  const RED = [255, 0, 0, 255];
  const BLUE = [0, 0, 255, 255];
  const TOP = [48, 5] as const;
  const BOTTOM = [48, 48] as const;
  const probe = (extra: Record<string, unknown>, points: readonly (readonly [number, number])[], options: { adjustOpacity?: number; small?: [number, number] } = {}) =>
    preview.page.evaluate(({ extra, points, options }) => window.previewTest.probe(extra, points, options), { extra, points, options });

  it.each([
    ['an upright picture stays upright', {}, [RED, BLUE]],
    ['a vertical flip turns it over', { flipV: true }, [BLUE, RED]],
    ['a stored picture turned half round is set upright', { rotation: 180 }, [BLUE, RED]],
  ] as const)('%s', async (_name, extra, expected) => {
    const r = await probe(extra, [TOP, BOTTOM]);
    expect(r.at).toEqual(expected);
    expect(r.box).toEqual([0, 0, 95, 53]);
  }, 60_000);

  it('turns a placed picture clockwise on screen', async () => {
    const r = await probe({ rotationDeg: 90 }, [[68, 27], [28, 27]]);
    expect(r.at).toEqual([RED, BLUE]);
  }, 60_000);

  it.each([
    ['moves by its offset', { x: 10, y: -4 }, [10, 0, 95, 49]],
    ['scales about the centre', { scale: 0.5 }, [24, 14, 71, 40]],
  ] as const)('%s', async (_name, extra, box) => {
    const r = await probe(extra, []);
    r.box.forEach((v, i) => expect(Math.abs(v - box[i]!)).toBeLessThanOrEqual(1));
  }, 60_000);

  it('keeps a positive size when the crop takes the whole width', async () => {
    const r = await probe({ crop: { top: 0, right: 1, bottom: 0, left: 1 } }, []);
    expect(r.box[2]! - r.box[0]!).toBeLessThanOrEqual(1);
  }, 60_000);

  it('reads a small copy of the frame upright', async () => {
    const r = await probe({}, [[4, 0], [4, 3]], { small: [8, 4] });
    expect(r.at).toEqual([RED, BLUE]);
  }, 60_000);

  it('leaves the frame unchanged under an adjustment at opacity 0 and inverts it at 1', async () => {
    expect((await probe({}, [TOP, BOTTOM], { adjustOpacity: 0 })).at).toEqual([RED, BLUE]);
    expect((await probe({}, [TOP, BOTTOM], { adjustOpacity: 1 })).at).toEqual([[0, 255, 255, 255], [255, 255, 0, 255]]);
  }, 60_000);
});

/// <reference types="node" />
// Builds the page as it ships, serves it on 127.0.0.1 and edits in it in headless Chromium, with a
// scripted stand-in for the native shell: a new project from Home, an import through the media
// drawer, the picked clip added with its key, playback, a split with Ctrl+B and its undo. The
// pictures land in web/app/test-output/.
import { join } from 'node:path';
import { type Page } from 'playwright-core';
import { openNewProject, shippedPageForFile, testOutput as output } from '../testing/shippedPage.test-helper';
import { describe, expect, it } from 'vitest';

const shipped = shippedPageForFile('editor');

const info = { path: '/m/beach.mp4', name: 'beach.mp4', kind: 'video', hash: 'hbeach', size: 100, duration: 12, width: 1920, height: 1080, hasAudio: true };
/** What the native shell answers besides the calls every start makes. */
const ANSWERS = {
  pick_media: { paths: ['/m/beach.mp4'], refused: [] },
  import_media: [{ ok: info }],
  filmstrip: [],
  waveform: [],
  make_proxy: '/m/beach-proxy.mp4',
};

interface Seen {
  readonly screen: string;
  readonly assets: readonly string[];
  readonly clips: readonly (readonly [number, number])[];
  readonly playhead: number;
  readonly undoLabel: string;
}

/** What the page's editor holds, through the handle the page gives a browser under automation. */
function seen(page: Page): Promise<Seen> {
  return page.evaluate(() => {
    const handle = (window as unknown as { __mirvaneTest: { app: { editor: { get(): { project: { assets: { name: string }[]; tracks: { clips: { start: number; duration: number }[] }[] } | null; playhead: number; undoLabel: string } }; nav: { store: { get(): { screen: string } } } } } }).__mirvaneTest.app;
    const s = handle.editor.get();
    return {
      screen: handle.nav.store.get().screen,
      assets: s.project?.assets.map((a) => a.name) ?? [],
      clips: s.project?.tracks.flatMap((t) => t.clips.map((c) => [c.start, c.duration] as const)) ?? [],
      playhead: s.playhead,
      undoLabel: s.undoLabel,
    };
  });
}

describe('the editor in the built page', () => {
  it('makes a project, imports, places, plays, splits with Ctrl+B and undoes', async () => {
    const { page, errors } = await openNewProject(shipped.current(), ANSWERS);
    await page.waitForSelector('.m-editor__viewer .m-viewer-canvas');
    await page.screenshot({ path: join(output, 'editor-1-new.png') });
    expect((await seen(page)).screen).toBe('editor');

    await page.click('.m-editor__drawer .m-bin__import');
    await page.waitForSelector('.m-editor__drawer [data-asset]');
    expect((await seen(page)).assets).toEqual(['beach.mp4']);
    await page.screenshot({ path: join(output, 'editor-2-imported.png') });

    // Picked in the drawer, then added to the end with its key.
    await page.click('.m-editor__drawer [data-asset]');
    await page.keyboard.press('e');
    expect((await seen(page)).clips).toEqual([[0, 12]]);

    await page.keyboard.press('Space');
    await page.waitForFunction(() => (window as unknown as { __mirvaneTest: { app: { editor: { get(): { playhead: number } } } } }).__mirvaneTest.app.editor.get().playhead > 0.1);
    await page.keyboard.press('Space');
    const at = (await seen(page)).playhead;

    await page.keyboard.press('Control+b');
    const split = await seen(page);
    expect(split.undoLabel).toBe('Split');
    expect(split.clips.map(([start, duration]) => [start, start + duration].map((x) => Math.round(x * 1000) / 1000))).toEqual([
      [0, Math.round(at * 1000) / 1000],
      [Math.round(at * 1000) / 1000, 12],
    ]);
    await page.screenshot({ path: join(output, 'editor-3-split.png') });

    await page.keyboard.press('Control+z');
    expect((await seen(page)).clips).toEqual([[0, 12]]);
    expect(errors).toEqual([]);
    await page.close();
  }, 60_000);
});

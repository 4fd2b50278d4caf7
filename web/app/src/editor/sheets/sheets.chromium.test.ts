/// <reference types="node" />
// Builds the page as it ships, serves it on 127.0.0.1 and opens each project sheet and browser in
// headless Chromium with a scripted stand-in for the native shell: a template placed from the
// Templates sheet, a sticker from the page's own sticker files and a shape from the palette, each
// one undo step. The pictures land in web/app/test-output/.
import { join } from 'node:path';
import { type Page } from 'playwright-core';
import { openNewProject, shippedPageForFile, testOutput as output } from '../../testing/shippedPage.test-helper';
import { describe, expect, it } from 'vitest';

const shipped = shippedPageForFile('sheets');

/** What the native shell answers besides the calls every start makes. */
const ANSWERS = { filmstrip: [], waveform: [] };

interface Seen {
  readonly undoLabel: string;
  readonly clips: number;
  readonly size: readonly [number, number];
}

type Handle = {
  app: {
    commands: { run(id: string): boolean };
    editor: { get(): { project: { settings: { width: number; height: number }; tracks: { clips: unknown[] }[] } | null; undoLabel: string }; undo(): void };
  };
};

function seen(page: Page): Promise<Seen> {
  return page.evaluate(() => {
    const s = (window as unknown as { __mirvaneTest: Handle }).__mirvaneTest.app.editor.get();
    return {
      undoLabel: s.undoLabel,
      clips: s.project?.tracks.reduce((n, t) => n + t.clips.length, 0) ?? 0,
      size: [s.project?.settings.width ?? 0, s.project?.settings.height ?? 0] as const,
    };
  });
}

/** Pictures are taken once the sheets' and cards' entrances have played. */
const settled = (page: Page) => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));

const run = (page: Page, id: string) => page.evaluate((command) => (window as unknown as { __mirvaneTest: Handle }).__mirvaneTest.app.commands.run(command), id);

describe('the project sheets and browsers in the built page', () => {
  it('opens every sheet, and places a template, a sticker and a shape as one step each', async () => {
    const { page, errors } = await openNewProject(shipped.current(), ANSWERS);

    expect(await run(page, 'seq.settings')).toBe(true);
    await page.waitForSelector('[role="dialog"][aria-label="Sequence settings"]');
    await page.fill('input[aria-label="Width"]', '1081');
    expect(await page.textContent('[role="dialog"] [role="alert"]')).toBe('Use even numbers, so every video format can encode it.');
    await settled(page);
    await page.screenshot({ path: join(output, 'sheets-1-sequence.png') });
    await page.locator('[role="dialog"]').getByRole('button', { name: 'Cancel' }).click();

    const [width, height] = (await seen(page)).size;
    const tall = height > width;
    await run(page, 'seq.reframe');
    await page.waitForSelector('[role="dialog"][aria-label="Auto reframe"]');
    await settled(page);
    await page.screenshot({ path: join(output, 'sheets-2-reframe.png') });
    await page.locator('[role="dialog"]').getByRole('button', { name: 'Reframe', exact: true }).click();
    // The first choice is the vertical shape, or the wide one for a project that is vertical already.
    expect(await seen(page)).toMatchObject(tall ? { undoLabel: 'Reframe to 16:9', size: [1920, 1080] } : { undoLabel: 'Reframe to 9:16', size: [1080, 1920] });
    await page.evaluate(() => (window as unknown as { __mirvaneTest: Handle }).__mirvaneTest.app.editor.undo());

    await run(page, 'file.share');
    await page.waitForSelector('[role="dialog"][aria-label="Share"]');
    await settled(page);
    await page.screenshot({ path: join(output, 'sheets-3-share.png') });
    await page.locator('[role="dialog"]').getByRole('button', { name: 'Cancel' }).click();

    await run(page, 'gfx.templates');
    await page.waitForSelector('[role="dialog"][aria-label="Templates"]');
    await settled(page);
    await page.screenshot({ path: join(output, 'sheets-4-templates.png') });
    await page.click('[data-template="lower-third"]');
    expect(await seen(page)).toMatchObject({ undoLabel: 'Template: Lower third', clips: 3 });

    await run(page, 'add.text');
    await page.waitForSelector('.m-editor__drawer [data-title-style="Golden"]');
    await settled(page);
    await page.screenshot({ path: join(output, 'sheets-5-text-drawer.png') });
    await page.click('.m-editor__drawer [data-title-style="Golden"]');
    expect(await seen(page)).toMatchObject({ undoLabel: 'Add text', clips: 4 });

    await run(page, 'add.stickers');
    await page.waitForSelector('.m-editor__drawer [data-sticker="1f600"] img');
    // The picture is the page's own file, loaded as an image.
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('.m-editor__drawer [data-sticker="1f600"] img');
      return img !== null && img.complete && img.naturalWidth > 0;
    });
    await page.fill('.m-editor__drawer input[role="searchbox"]', 'grin face');
    await settled(page);
    await page.screenshot({ path: join(output, 'sheets-6-stickers.png') });
    await page.click('.m-editor__drawer [data-sticker="1f600"]');
    expect(await seen(page)).toMatchObject({ undoLabel: 'Add grinning face', clips: 5 });

    await page.click('.m-editor__drawer [role="radio"]:has-text("Shapes")');
    await page.waitForSelector('.m-editor__drawer [data-kind="star"]');
    await page.click('.m-editor__drawer [data-kind="star"]');
    expect(await seen(page)).toMatchObject({ undoLabel: 'Add star', clips: 6 });

    expect(errors).toEqual([]);
    await page.close();
  }, 90_000);
});

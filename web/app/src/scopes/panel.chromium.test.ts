/// <reference types="node" />
// The Scopes panel in the page as it ships, in headless Chromium: a black clip drawn by the real
// viewer reads as fully crushed, a white one as fully clipped, and the master meters stand beside
// the timeline. A picture of the full workspace lands in web/app/test-output/.
import { join } from 'node:path';
import { type Page } from 'playwright-core';
import { openNewProject, shippedPageForFile, testOutput as output } from '../testing/shippedPage.test-helper';
import { describe, expect, it } from 'vitest';
import { createClip } from '@mirvane/engine';

const shipped = shippedPageForFile('scopes', 180_000);

type Handle = {
  app: {
    editor: { setWorkspace(w: string): void; apply(edit: (p: { tracks: { clips: unknown[] }[] }) => unknown, label: string): boolean };
    layout: { choosePreset(id: string): void };
  };
};

/** Puts one ten-second clip of a colour on the main track, replacing what was there. */
function placeColour(page: Page, colour: string): Promise<boolean> {
  const clip = createClip({ start: 0, duration: 10, colour });
  return page.evaluate((c) => {
    const { app } = (window as unknown as { __mirvaneTest: Handle }).__mirvaneTest;
    return app.editor.apply((p) => ({ ...p, tracks: p.tracks.map((t, i) => (i === 0 ? { ...t, clips: [c] } : t)) }), 'Add colour');
  }, clip);
}

const figures = (page: Page) => page.$$eval('.m-scopes__figure', (els) => els.map((e) => e.textContent));

describe('the Scopes panel in the built page', () => {
  it('reads what the viewer drew', async () => {
    const { page, errors } = await openNewProject(shipped.current());
    await page.evaluate(() => {
      const { app } = (window as unknown as { __mirvaneTest: Handle }).__mirvaneTest;
      app.editor.setWorkspace('zaviduv');
      app.layout.choosePreset('colour');
    });
    await page.waitForSelector('.m-scopes');
    expect(await page.$('.m-editor__timeline .m-timeline-meters [title="Audio levels"]')).not.toBeNull();

    expect(await placeColour(page, '#000000')).toBe(true);
    await page.waitForFunction(() => document.querySelector('.m-scopes__figure')?.textContent === 'Crushed 100%', undefined, { timeout: 60_000 });
    expect(await figures(page)).toEqual(['Crushed 100%', 'Clipped 0%']);
    expect(await page.$('.m-scopes__empty')).toBeNull();

    await page.getByRole('radio', { name: 'Vector' }).click();
    expect(await placeColour(page, '#ffffff')).toBe(true);
    await page.waitForFunction(() => document.querySelectorAll('.m-scopes__figure')[1]?.textContent === 'Clipped 100%', undefined, { timeout: 60_000 });
    expect(await figures(page)).toEqual(['Crushed 0%', 'Clipped 100%']);
    await page.screenshot({ path: join(output, 'scopes.png') });
    expect(errors).toEqual([]);
    await page.close();
  }, 90_000);
});

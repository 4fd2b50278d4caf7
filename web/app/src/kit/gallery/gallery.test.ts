/// <reference types="node" />
// Builds the kit's gallery page, serves it on 127.0.0.1 and photographs it in headless Chromium in
// the light and the dark theme. The pictures land in web/app/test-output/.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bundle, type Bundle, fileUnder, launchChromium, serve, type Served } from '../../testing/chromium.test-helper';
import { ICON_NAMES } from '../icons';

const here = fileURLToPath(new URL('.', import.meta.url));
const output = fileURLToPath(new URL('../../../test-output/', import.meta.url));
let built: Bundle | undefined;
let served: Served | undefined;
let base = '';
let browser: Browser | undefined;

beforeAll(async () => {
  built = await bundle('gallery', { root: here, plugins: [react()], build: { target: 'es2022', assetsInlineLimit: 0 } });
  const dir = built.dir;
  served = await serve((path) => fileUnder(dir, path === '/' ? 'index.html' : path));
  base = served.base;
  // The photographs are of the software rasteriser's drawing, as the earlier ones were.
  browser = await launchChromium({ webgl: false });
  await mkdir(output, { recursive: true });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await served?.close();
  await built?.remove();
});

describe('kit gallery in a browser', () => {
  it.each([
    ['light', 'rgb(244, 245, 248)', 'rgb(17, 20, 27)'],
    ['dark', 'rgb(11, 13, 18)', 'rgb(241, 243, 247)'],
  ])(
    'draws every control in the %s theme and is photographed',
    async (theme, background, ink) => {
      const page = await browser!.newPage({ viewport: { width: 1120, height: 1100 }, deviceScaleFactor: 1 });
      const errors: string[] = [];
      page.on('pageerror', (error) => errors.push(error.message));
      page.on('console', (message) => {
        if (message.type() === 'error') errors.push(message.text());
      });
      await page.goto(`${base}?theme=${theme}`);
      await page.waitForSelector('.m-notice');
      await page.evaluate(() => document.fonts.ready);

      const look = await page.evaluate(() => {
        const body = getComputedStyle(document.body);
        return {
          background: body.backgroundColor,
          ink: body.color,
          inter: document.fonts.check('13px Inter'),
          sora: document.fonts.check('32px Sora'),
          mono: document.fonts.check('12px "JetBrains Mono"'),
          drawnIcons: [...document.querySelectorAll('.g-icons [data-icon]')].filter((svg) => {
            const box = (svg as SVGGraphicsElement).querySelector('path')!.getBBox();
            return box.width > 0 || box.height > 0;
          }).length,
          buttons: document.querySelectorAll('.m-btn').length,
          menuItems: document.querySelectorAll('.m-menu [role^="menuitem"]').length,
          menuOnScreen: (() => {
            const box = document.querySelector('.m-menu')!.getBoundingClientRect();
            return box.left >= 8 && box.top >= 8 && box.right <= window.innerWidth - 8;
          })(),
        };
      });
      expect(errors).toEqual([]);
      expect(look.background).toBe(background);
      expect(look.ink).toBe(ink);
      expect([look.inter, look.sora, look.mono]).toEqual([true, true, true]);
      expect(look.drawnIcons).toBe(ICON_NAMES.length + 1);
      expect(look.buttons).toBeGreaterThan(15);
      expect(look.menuItems).toBe(5);
      expect(look.menuOnScreen).toBe(true);

      // A tooltip with its key cap, shown below the button that sits near nothing above it.
      await page.hover('button[aria-label="Split"]');
      const tip = await page.waitForSelector('.m-tooltip', { state: 'visible' });
      expect(await tip.innerText()).toMatch(/^Split\s*S$/);

      await page.screenshot({ path: join(output, `kit-${theme}.png`), fullPage: true });
      await page.close();
    },
    60_000,
  );
});

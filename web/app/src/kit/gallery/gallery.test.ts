/// <reference types="node" />
// Builds the kit's gallery page, serves it on 127.0.0.1 and photographs it in headless Chromium in
// the light and the dark theme. The pictures land in web/app/test-output/.

import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ICON_NAMES } from '../icons';

const here = fileURLToPath(new URL('.', import.meta.url));
const output = fileURLToPath(new URL('../../../test-output/', import.meta.url));
const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
};

let dist = '';
let server: Server;
let base = '';
let browser: Browser;

beforeAll(async () => {
  dist = await mkdtemp(join(tmpdir(), 'mirvane-gallery-'));
  await build({
    root: here,
    configFile: false,
    logLevel: 'silent',
    plugins: [react()],
    build: { outDir: dist, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  server = createServer(async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  base = `http://127.0.0.1:${address.port}/`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  await mkdir(output, { recursive: true });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  if (dist) await rm(dist, { recursive: true, force: true });
});

describe('kit gallery in a browser', () => {
  it.each([
    ['light', 'rgb(244, 245, 248)', 'rgb(17, 20, 27)'],
    ['dark', 'rgb(11, 13, 18)', 'rgb(241, 243, 247)'],
  ])(
    'draws every control in the %s theme and is photographed',
    async (theme, background, ink) => {
      const page = await browser.newPage({ viewport: { width: 1120, height: 1100 }, deviceScaleFactor: 1 });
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

/// <reference types="node" />
// The scopes read the picture the viewer's compositor drew, in headless Chromium's WebGL2: colour
// bars give their waveform rows and figures, and the primaries land at their vectorscope angles.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const root = fileURLToPath(new URL('./testing/', import.meta.url));
const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript' };

let dist = '';
let server: Server | undefined;
let browser: Browser | undefined;
let page: Page;

beforeAll(async () => {
  dist = await mkdtemp(join(tmpdir(), 'mirvane-scopes-page-'));
  await build({ root, configFile: false, logLevel: 'silent', build: { outDir: dist, emptyOutDir: true, target: 'es2022', minify: false } });
  server = createServer(async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  });
  page = await browser.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`http://127.0.0.1:${address.port}/`);
  await page.waitForFunction(() => 'scopesTest' in window, undefined, { timeout: 30_000 });
  if (errors.length) throw new Error(errors.join('\n'));
}, 180_000);

afterAll(async () => {
  await browser?.close();
  if (server) await new Promise((resolve) => server!.close(resolve));
  if (dist) await rm(dist, { recursive: true, force: true });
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

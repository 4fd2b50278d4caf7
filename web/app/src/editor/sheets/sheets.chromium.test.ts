/// <reference types="node" />
// Builds the page as it ships, serves it on 127.0.0.1 and opens each project sheet and browser in
// headless Chromium with a scripted stand-in for the native shell: a template placed from the
// Templates sheet, a sticker from the page's own sticker files and a shape from the palette, each
// one undo step. The pictures land in web/app/test-output/.
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const app = fileURLToPath(new URL('../../../', import.meta.url));
const output = fileURLToPath(new URL('../../../test-output/', import.meta.url));
const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.json': 'application/json', '.svg': 'image/svg+xml' };

let dist = '';
let profile = '';
let server: Server;
let base = '';
let context: BrowserContext;

beforeAll(async () => {
  dist = await mkdtemp(join(tmpdir(), 'mirvane-sheets-page-'));
  profile = await mkdtemp(join(tmpdir(), 'mirvane-sheets-profile-'));
  await build({ root: app, configFile: join(app, 'vite.config.ts'), logLevel: 'silent', build: { outDir: dist, emptyOutDir: true } });
  server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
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
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1400, height: 900 },
    args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--autoplay-policy=no-user-gesture-required'],
  });
  await mkdir(output, { recursive: true });
}, 120_000);

afterAll(async () => {
  await context?.close();
  await new Promise((resolve) => server?.close(resolve));
  if (dist) await rm(dist, { recursive: true, force: true });
  if (profile) await rm(profile, { recursive: true, force: true });
});

/** The native shell as the page sees it: every call answered from a script, events heard and dropped. */
function scriptedShell(): void {
  const answers: Record<string, unknown> = { recent_projects: [], take_pending_open: [], filmstrip: [], waveform: [] };
  window.__MIRVANE__ = {
    invoke: (command) => Promise.resolve(answers[command] ?? null),
    listen: () => () => undefined,
  };
}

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
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.addInitScript(scriptedShell);
    await page.goto(base);
    await page.getByRole('button', { name: 'New project' }).click();
    await page.waitForSelector('.m-editor .m-tl-lanes');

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
    await page.waitForSelector('.m-editor__drawer [data-kind="star"]');
    await settled(page);
    await page.screenshot({ path: join(output, 'sheets-5-text-drawer.png') });
    await page.click('.m-editor__drawer [data-kind="star"]');
    expect(await seen(page)).toMatchObject({ undoLabel: 'Add star', clips: 4 });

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

    expect(errors).toEqual([]);
    await page.close();
  }, 90_000);
});

/// <reference types="node" />
// Builds the page as it ships, serves it on 127.0.0.1 and edits in it in headless Chromium, with a
// scripted stand-in for the native shell: a new project from Home, an import through the media
// drawer, the picked clip added with its key, playback, a split with Ctrl+B and its undo. The
// pictures land in web/app/test-output/.
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const app = fileURLToPath(new URL('../../', import.meta.url));
const output = fileURLToPath(new URL('../../test-output/', import.meta.url));
const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.json': 'application/json', '.svg': 'image/svg+xml' };

let dist = '';
let profile = '';
let server: Server;
let base = '';
let context: BrowserContext;

beforeAll(async () => {
  dist = await mkdtemp(join(tmpdir(), 'mirvane-editor-page-'));
  profile = await mkdtemp(join(tmpdir(), 'mirvane-editor-profile-'));
  await build({ root: app, configFile: join(app, 'vite.config.ts'), logLevel: 'silent', build: { outDir: dist, emptyOutDir: true } });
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
  const info = { path: '/m/beach.mp4', name: 'beach.mp4', kind: 'video', hash: 'hbeach', size: 100, duration: 12, width: 1920, height: 1080, hasAudio: true };
  const answers: Record<string, unknown> = {
    recent_projects: [],
    take_pending_open: [],
    pick_media: ['/m/beach.mp4'],
    import_media: [{ ok: info }],
    filmstrip: [],
    waveform: [],
    make_proxy: '/m/beach-proxy.mp4',
  };
  window.__MIRVANE__ = {
    invoke: (command) => Promise.resolve(answers[command] ?? null),
    listen: () => () => undefined,
  };
}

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
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.addInitScript(scriptedShell);
    await page.goto(base);
    await page.getByRole('button', { name: 'New project' }).click();
    await page.waitForSelector('.m-editor .m-tl-lanes');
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

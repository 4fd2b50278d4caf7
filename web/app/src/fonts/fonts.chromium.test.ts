/// <reference types="node" />
// The font manager in a real browser: the module is bundled, the shipped fonts are served from
// their packages on 127.0.0.1, and text is measured before and after a face is loaded.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { type Page } from 'playwright-core';
import { contentType, openTestPage, type Route, TEST_PAGE_BUILD, type TestPage } from '../testing/chromium.test-helper';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { shippedFiles } from './shipped';

const src = fileURLToPath(new URL('../', import.meta.url));
const require = createRequire(import.meta.url);
const files = new Map(shippedFiles().map((f) => [`/${f.path}`, require.resolve(`${f.pkg}/${f.file}`)]));

// The page builds a manager over a back end that knows one imported face whose file is not a font.
const PAGE = `<!doctype html><title>fonts</title><script type="module">
import { createFontManager, documentSink } from './manager.js';
const backend = {
  fontsImported: async () => [{ id: 'bad', family: 'Broken Import', file: '/x/bad.ttf', format: 'ttf', weight: 400, italic: false, originalName: 'bad.ttf' }],
  fontsSystem: async () => [],
  kvRead: async () => null,
  kvWrite: async () => null,
  httpGetJson: async () => { throw new Error('offline'); },
  readFile: async () => new TextEncoder().encode('this is not a font'),
};
window.manager = createFontManager({ backend, sink: documentSink() });
window.width = (font, text) => {
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = font;
  return ctx.measureText(text).width;
};
window.ready = true;
</script>`;

let opened: TestPage | undefined;
let page: Page;

beforeAll(async () => {
  // Only the fonts the packages ship are served by path; the rest is the built module.
  const font: Route = async (path) => {
    const file = files.get(path);
    return file === undefined ? undefined : { type: contentType(file, 'text/plain'), body: await readFile(file) };
  };
  opened = await openTestPage({
    name: 'fonts',
    build: { root: src, build: { ...TEST_PAGE_BUILD, lib: { entry: { manager: join(src, 'fonts/manager.ts') }, formats: ['es'] } } },
    html: PAGE,
    ready: 'ready',
    routes: [font],
  });
  page = opened.page;
}, 120_000);

afterAll(async () => {
  await opened?.close();
});

type PageWindow = {
  manager: { init(): Promise<void>; load(family: string, weight?: number, italic?: boolean, text?: string): Promise<boolean>; ensureForProject(project: unknown): Promise<string[]> };
  width(font: string, text: string): number;
};

describe('fonts in the browser', () => {
  it('draws a title in a shipped font once it is loaded, and not in the fallback', async () => {
    const result = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const text = 'Lobster draws this title';
      const before = w.width('48px "Lobster", monospace', text);
      const fallback = w.width('48px monospace', text);
      const project = { tracks: [{ clips: [{ text: { text, style: { font: 'Lobster', weight: 400, italic: false } } }] }], captions: [] };
      const failed = await w.manager.ensureForProject(project);
      return { before, fallback, after: w.width('48px "Lobster", monospace', text), failed, ready: document.fonts.check('48px "Lobster"') };
    });
    expect(result.failed).toEqual([]);
    expect(result.ready).toBe(true);
    expect(result.before).toBe(result.fallback);
    expect(Math.abs(result.after - result.fallback)).toBeGreaterThan(10);
  }, 30_000);

  it('loads a variable shipped font at any weight in its range', async () => {
    const widths = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const ok = await w.manager.load('Montserrat', 900);
      return { ok, thin: w.width('100 40px "Montserrat", monospace', 'Weight'), black: w.width('900 40px "Montserrat", monospace', 'Weight') };
    });
    expect(widths.ok).toBe(true);
    expect(widths.black).toBeGreaterThan(widths.thin);
  }, 30_000);

  it('answers not ready for an imported file that is no font, and names its family for the project', async () => {
    const result = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      await w.manager.init();
      const project = { tracks: [{ clips: [{ text: { text: 'x', style: { font: 'Broken Import', weight: 400, italic: false } } }] }], captions: [] };
      return { load: await w.manager.load('Broken Import'), failed: await w.manager.ensureForProject(project) };
    });
    expect(result).toEqual({ load: false, failed: ['Broken Import'] });
  }, 30_000);
});

/// <reference types="node" />
// Builds the preview's test page, serves it (with the shipped sticker files and any extra files)
// on 127.0.0.1 and opens it in headless Chromium with WebGL2 on SwiftShader.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { stickerFiles } from '../../../stickers/files';

const here = fileURLToPath(new URL('.', import.meta.url));
const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json' };

export interface PreviewPage {
  readonly page: Page;
  readonly base: string;
  close(): Promise<void>;
}

/** The built page, served with the sticker sets under /stickers/ as the shipped page serves them,
 *  and the files of `extra` (a folder) under /files/. */
export async function openPreviewPage(extra?: string): Promise<PreviewPage> {
  // Read on the first sticker asked for: most pages never draw one.
  let stickers: Map<string, string> | undefined;
  const dist = await mkdtemp(join(tmpdir(), 'mirvane-preview-page-'));
  let server: Server | undefined;
  let browser: Browser | undefined;
  const close = async () => {
    await browser?.close();
    if (server) await new Promise((resolve) => server!.close(resolve));
    await rm(dist, { recursive: true, force: true });
  };
  try {
    await build({
      root: here,
      configFile: false,
      logLevel: 'silent',
      build: { outDir: dist, emptyOutDir: true, target: 'es2022', minify: false, assetsInlineLimit: 0 },
    });
    server = createServer(async (request, response) => {
      const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
      const sticker = path.startsWith('/stickers/') ? (stickers ??= stickerFiles()).get(path.slice(1)) : undefined;
      if (sticker !== undefined) {
        response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'text/plain; charset=utf-8' }).end(sticker);
        return;
      }
      const root = extra && path.startsWith('/files/') ? extra : dist;
      const rel = root === dist ? (path === '/' ? 'index.html' : path) : path.slice('/files/'.length);
      const file = normalize(join(root, rel));
      if (!file.startsWith(normalize(root))) {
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
    const base = `http://127.0.0.1:${address.port}/`;
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [
        '--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
      ],
    });
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(base);
    await page.waitForFunction(() => 'previewTest' in window, undefined, { timeout: 30_000 });
    if (errors.length) throw new Error(errors.join('\n'));
    return { page, base, close };
  } catch (e) {
    await close();
    throw e;
  }
}

/// <reference types="node" />
// Builds the library's preview test page, serves it on 127.0.0.1 and opens it in headless
// Chromium with WebGL2 on SwiftShader.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript' };

export interface TestPage {
  readonly page: Page;
  close(): Promise<void>;
}

export async function openLibraryPage(): Promise<TestPage> {
  const dist = await mkdtemp(join(tmpdir(), 'mirvane-library-page-'));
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
      const file = normalize(join(dist, path === '/' ? 'index.html' : path));
      if (!file.startsWith(normalize(dist))) {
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
      args: [
        '--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
      ],
    });
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`http://127.0.0.1:${address.port}/`);
    await page.waitForFunction(() => 'libraryPreviewTest' in window, undefined, { timeout: 30_000 });
    if (errors.length) throw new Error(errors.join('\n'));
    return { page, close };
  } catch (e) {
    await close();
    throw e;
  }
}

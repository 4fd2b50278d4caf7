/// <reference types="node" />
// The page as it ships, for tests in headless Chromium: built with the app's own Vite config into a
// temporary folder, served on 127.0.0.1, and opened in a fresh profile with WebGL2 on SwiftShader.
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext } from 'playwright-core';
import { build } from 'vite';

const app = fileURLToPath(new URL('../../', import.meta.url));
/** Where the tests' pictures land: web/app/test-output/. */
export const testOutput = fileURLToPath(new URL('../../test-output/', import.meta.url));
const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.json': 'application/json', '.svg': 'image/svg+xml' };

export interface ShippedPage {
  readonly base: string;
  readonly context: BrowserContext;
  close(): Promise<void>;
}

/** Builds, serves and opens the shipped page; `name` tells the temporary folders apart. */
export async function openShippedPage(name: string): Promise<ShippedPage> {
  const dist = await mkdtemp(join(tmpdir(), `mirvane-${name}-page-`));
  const profile = await mkdtemp(join(tmpdir(), `mirvane-${name}-profile-`));
  let server: Server | undefined;
  let context: BrowserContext | undefined;
  const close = async () => {
    await context?.close();
    if (server) await new Promise((resolve) => server!.close(resolve));
    await rm(dist, { recursive: true, force: true });
    await rm(profile, { recursive: true, force: true });
  };
  try {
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
        response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', resolve));
    const address = server.address();
    if (address === null || typeof address === 'string') throw new Error('no port');
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1400, height: 900 },
      args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--autoplay-policy=no-user-gesture-required'],
    });
    await mkdir(testOutput, { recursive: true });
    return { base: `http://127.0.0.1:${address.port}/`, context, close };
  } catch (error) {
    await close();
    throw error;
  }
}

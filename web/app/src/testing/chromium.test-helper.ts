/// <reference types="node" />
// Headless Chromium for tests: what is under test is bundled with Vite into a temporary folder,
// served on 127.0.0.1 (never file://, where workers, modules and fetch behave otherwise) and
// opened in Debian's chromium with WebGL2 on SwiftShader, then everything is taken down again.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { build, type InlineConfig } from 'vite';

/** The flags every test browser starts with: quiet, offline but for 127.0.0.1, media that plays unasked. */
const QUIET_ARGS: readonly string[] = [
  '--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--autoplay-policy=no-user-gesture-required',
];
/** WebGL2 on SwiftShader, as there is no GPU here. */
const GL_ARGS: readonly string[] = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];

export interface LaunchOptions {
  /** False keeps GL off, so 2-D canvases are drawn by the software rasteriser whose pixels tests
   *  compare; GL rasterises a canvas blur slightly differently. */
  readonly webgl?: boolean;
}

const argsFor = ({ webgl = true }: LaunchOptions): string[] => (webgl ? [...QUIET_ARGS, ...GL_ARGS] : [...QUIET_ARGS]);

/** Build options for a test page: readable output, and every asset a file of its own. */
export const TEST_PAGE_BUILD: NonNullable<InlineConfig['build']> = { target: 'es2022', minify: false, assetsInlineLimit: 0 };

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.txt': 'text/plain',
};

/** The content type a test server gives a file of this name. */
export const contentType = (path: string, otherwise = 'application/octet-stream'): string => TYPES[extname(path)] ?? otherwise;

/** What a test server answers for a path; undefined lets the next answerer try. */
export interface Reply {
  readonly type: string;
  readonly body: string | Uint8Array;
}
export type Route = (path: string) => Reply | undefined | Promise<Reply | undefined>;

/** The file at `rel` under `root`, or undefined when it is missing or lies outside `root`. */
export async function fileUnder(root: string, rel: string): Promise<Reply | undefined> {
  const top = normalize(root).replace(/[\\/]+$/, '');
  const file = normalize(join(top, rel));
  if (!file.startsWith(top + sep)) return undefined;
  try {
    return { type: contentType(file), body: await readFile(file) };
  } catch {
    return undefined;
  }
}

/** Answers paths under `prefix` (such as '/files/') from the folder `root`. */
export const folderRoute = (prefix: string, root: string): Route => (path) =>
  path.startsWith(prefix) ? fileUnder(root, path.slice(prefix.length)) : undefined;

/** Things to take down in the reverse of the order they came up, each once, even after a failure. */
class Teardown {
  private readonly steps: (() => Promise<unknown>)[] = [];
  add(step: () => Promise<unknown>): void {
    this.steps.push(step);
  }
  async run(): Promise<void> {
    for (let step = this.steps.pop(); step; step = this.steps.pop()) await step().catch(() => undefined);
  }
}

export interface Bundle {
  readonly dir: string;
  remove(): Promise<void>;
}

/** Builds `config` with Vite into a fresh temporary folder; `name` tells the folders apart. A config
 *  file is read only when the caller names one. */
export async function bundle(name: string, config: InlineConfig): Promise<Bundle> {
  const dir = await mkdtemp(join(tmpdir(), `mirvane-${name}-page-`));
  const remove = () => rm(dir, { recursive: true, force: true });
  try {
    await build({ configFile: false, logLevel: 'silent', ...config, build: { ...config.build, outDir: dir, emptyOutDir: true } });
  } catch (error) {
    await remove();
    throw error;
  }
  return { dir, remove };
}

export interface Served {
  /** Ends in a slash: `${base}index.html`. */
  readonly base: string;
  close(): Promise<void>;
}

/** Serves GET requests on 127.0.0.1 from the routes, the first that answers winning; 404 otherwise. */
export async function serve(...routes: readonly Route[]): Promise<Served> {
  const server: Server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
      for (const route of routes) {
        const reply = await route(path);
        if (reply) return void response.writeHead(200, { 'content-type': reply.type }).end(reply.body);
      }
      response.writeHead(404).end();
    } catch {
      // A malformed escape in the path, or a route that failed.
      response.writeHead(400).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') {
    server.close();
    throw new Error('no port');
  }
  return { base: `http://127.0.0.1:${address.port}/`, close: () => new Promise((resolve) => server.close(() => resolve())) };
}

/** A browser with a throw-away profile. */
export function launchChromium(options: LaunchOptions = {}): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: argsFor(options) });
}

/** A browser on a profile folder of the caller's, for pages that keep state across loads. */
export function launchChromiumProfile(profile: string, viewport: { width: number; height: number }): Promise<BrowserContext> {
  return chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true, viewport, args: argsFor({}) });
}

export interface TestPage {
  readonly page: Page;
  readonly base: string;
  readonly browser: Browser;
  close(): Promise<void>;
}

export interface TestPageOptions extends LaunchOptions {
  /** Tells the temporary folders apart. */
  readonly name: string;
  /** What Vite builds; its output folder is chosen here. */
  readonly build: InlineConfig;
  /** The window property the page sets once it is ready to be driven. */
  readonly ready: string;
  /** The page's HTML when the build makes modules rather than a page. */
  readonly html?: string;
  /** Answered before the built files. */
  readonly routes?: readonly Route[];
}

/** Bundles, serves and opens a test page and waits until it is ready; a script error while it
 *  loads fails the opening. `close` takes everything down. */
export async function openTestPage(options: TestPageOptions): Promise<TestPage> {
  const teardown = new Teardown();
  const close = () => teardown.run();
  try {
    const built = await bundle(options.name, options.build);
    teardown.add(built.remove);
    const html = options.html;
    const index: Route = (path) => (path !== '/' ? undefined : html !== undefined ? { type: 'text/html', body: html } : fileUnder(built.dir, 'index.html'));
    const served = await serve(...(options.routes ?? []), index, (path) => fileUnder(built.dir, path));
    teardown.add(served.close);
    const browser = await launchChromium(options);
    teardown.add(() => browser.close());
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(served.base);
    await page.waitForFunction((ready) => ready in window, options.ready, { timeout: 30_000 });
    if (errors.length) throw new Error(errors.join('\n'));
    return { page, base: served.base, browser, close };
  } catch (error) {
    await close();
    throw error;
  }
}

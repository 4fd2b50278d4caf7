/// <reference types="node" />
// The page as it ships, for tests in headless Chromium: built with the app's own Vite config into a
// temporary folder, served on 127.0.0.1, and opened in a fresh profile with WebGL2 on SwiftShader.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { bundle, fileUnder, launchChromiumProfile, serve, type Served } from './chromium.test-helper';

const app = fileURLToPath(new URL('../../', import.meta.url));
/** Where the tests' pictures land: web/app/test-output/. */
export const testOutput = fileURLToPath(new URL('../../test-output/', import.meta.url));

export interface ShippedPage {
  readonly base: string;
  readonly context: BrowserContext;
  close(): Promise<void>;
}

/** Builds, serves and opens the shipped page; `name` tells the temporary folders apart. */
export async function openShippedPage(name: string): Promise<ShippedPage> {
  const built = await bundle(name, { root: app, configFile: join(app, 'vite.config.ts') });
  let profile: string | undefined;
  let served: Served | undefined;
  let context: BrowserContext | undefined;
  const close = async () => {
    await context?.close();
    await served?.close();
    await built.remove();
    if (profile) await rm(profile, { recursive: true, force: true });
  };
  try {
    profile = await mkdtemp(join(tmpdir(), `mirvane-${name}-profile-`));
    served = await serve((path) => fileUnder(built.dir, path === '/' ? 'index.html' : path));
    context = await launchChromiumProfile(profile, { width: 1400, height: 900 });
    await mkdir(testOutput, { recursive: true });
    return { base: served.base, context, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** The shipped page for every test of a file: opened before the first, closed after the last. */
export function shippedPageForFile(name: string, timeout = 120_000): { readonly current: () => ShippedPage } {
  let shipped: ShippedPage | undefined;
  beforeAll(async () => {
    shipped = await openShippedPage(name);
  }, timeout);
  afterAll(async () => {
    await shipped?.close();
  });
  return {
    current: () => {
      if (!shipped) throw new Error('the shipped page is not open');
      return shipped;
    },
  };
}

/** Runs in the page before its own scripts: the native shell as the page sees it, every call answered
 *  from `answers` (null for the rest) and events heard and dropped. */
function installShell(answers: Record<string, unknown>): void {
  window.__MIRVANE__ = { invoke: (command) => Promise.resolve(answers[command] ?? null), listen: () => () => undefined };
}

export interface EditorTab {
  readonly page: Page;
  /** Script errors the page raised, for a test to check at its end. */
  readonly errors: string[];
}

/** A new tab of the shipped page, signed in, past Home into a new project's editor, with the shell's
 *  answers of `answers` besides the few every start makes. */
export async function openNewProject(shipped: ShippedPage, answers: Record<string, unknown> = {}): Promise<EditorTab> {
  const page = await shipped.context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(installShell, {
    // Signed in, so the sign-in gate lets the page through to Home.
    restore_session: { sub: 'user-1', accountId: 'acct-1', email: 'ann.lee@x.org', name: 'Ann Lee', picture: '' },
    recent_projects: [],
    take_pending_open: [],
    ...answers,
  });
  await page.goto(shipped.base);
  await page.getByRole('button', { name: 'New project' }).click();
  await page.waitForSelector('.m-editor .m-tl-lanes');
  return { page, errors };
}

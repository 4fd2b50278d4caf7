/// <reference types="node" />
// The page as it ships, for tests in headless Chromium: built with the app's own Vite config into a
// temporary folder, served on 127.0.0.1, and opened in a fresh profile with WebGL2 on SwiftShader.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { type BrowserContext } from 'playwright-core';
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

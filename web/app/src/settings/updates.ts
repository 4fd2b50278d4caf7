// Newer releases: the version order, the manual check of the public release feed that the About
// page runs, and the background updater that downloads a signed package through the shell and
// offers a restart. Both take their calls as arguments, so nothing here touches the page.
import type { HttpJsonReply } from '../backend/types';
import type { Timers } from '../kit/timers';

export const RUNNING_VERSION = '1.4.0';
/** The feed's latest release; the back end reads JSON from this address and no other of its kind. */
export const RELEASE_FEED_URL = 'https://api.github.com/repos/quordevelopers/mirvane/releases/latest';
export const RELEASES_PAGE = 'https://github.com/quordevelopers/mirvane/releases/latest';

export const NO_ANSWER = 'GitHub didn’t answer. Try again later.';
export const UNREACHABLE = 'Mirvane couldn’t reach GitHub. Check your connection.';

type Version = readonly [major: number, minor: number, patch: number, release: number];

/** The version at the end of a text; none when it has none. */
export function parseVersion(text: string): Version | null {
  const m = /(\d+)\.(\d+)\.(\d+)(-[0-9A-Za-z.-]+)?$/.exec(text);
  if (!m) return null;
  return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : 0];
}

export function isNewer(a: string, b: string): boolean {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return false;
  for (let i = 0; i < 4; i++) if (x[i] !== y[i]) return x[i]! > y[i]!;
  return false;
}

export type CheckResult =
  | { readonly state: 'idle' | 'checking' | 'current' }
  | { readonly state: 'available'; readonly version: string; readonly url: string }
  | { readonly state: 'failed'; readonly message: string };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const secure = (url: unknown): url is string => typeof url === 'string' && url.startsWith('https://');

function packageEnding(userAgent: string): RegExp {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return /\.dmg$/i;
  if (ua.includes('win')) return /\.(msi|exe)$/i;
  return /\.(appimage|deb)$/i;
}

/** Where to download a release for this kind of computer; only secure addresses are handed out. */
export function downloadAddress(release: Record<string, unknown>, userAgent: string): string {
  const ending = packageEnding(userAgent);
  const assets = Array.isArray(release.assets) ? release.assets : [];
  for (const asset of assets) {
    if (!isRecord(asset) || typeof asset.name !== 'string') continue;
    if (ending.test(asset.name) && secure(asset.browser_download_url)) return asset.browser_download_url;
  }
  return secure(release.html_url) ? release.html_url : RELEASES_PAGE;
}

/** Reads the feed's answer into the result the About page shows. */
export function readRelease(reply: HttpJsonReply, userAgent: string, running = RUNNING_VERSION): CheckResult {
  if (reply.status === 404) return { state: 'current' };
  if (reply.status >= 400 || !isRecord(reply.body)) return { state: 'failed', message: NO_ANSWER };
  const release = reply.body;
  if (typeof release.tag_name !== 'string' || release.draft === true || release.prerelease === true) return { state: 'current' };
  const version = release.tag_name.replace(/^\D*/, '');
  if (!isNewer(version, running)) return { state: 'current' };
  return { state: 'available', version, url: downloadAddress(release, userAgent) };
}

export async function checkRelease(getJson: (url: string) => Promise<HttpJsonReply>, userAgent: string): Promise<CheckResult> {
  try {
    return readRelease(await getJson(RELEASE_FEED_URL), userAgent);
  } catch {
    return { state: 'failed', message: UNREACHABLE };
  }
}

export const FIRST_CHECK_MS = 30_000;
export const CHECK_EVERY_MS = 14_400_000;
export const READY_NOTICE_MS = 86_400_000;
export const RESTART_POLL_MS = 5_000;
export const WAITING_NOTICE_MS = 4_000;

export interface Update {
  readonly version: string;
}

/** The shell's answer to a check: nothing, or an update with its version. */
export function readUpdate(answer: unknown): Update | null {
  if (answer === null || answer === undefined) return null;
  const version = (answer as { version?: unknown }).version;
  if (typeof version !== 'string' || version === '') throw new Error('The updater answered without a version.');
  return { version };
}

/** How long after its last progress report an export still counts as running. */
export const EXPORT_QUIET_MS = 10_000;

/**
 * Whether an export runs, judged from the back end's progress reports: the export run itself lives
 * with the editor screen, which is gone while Settings or Home shows.
 * FIXME: ask the export run directly once it outlives the editor screen.
 */
export function watchExports(onProgress: (listen: (p: { readonly fraction: number }) => void) => unknown, now: () => number): () => boolean {
  let last = -Infinity;
  onProgress((p) => {
    last = p.fraction < 1 ? now() : -Infinity;
  });
  return () => now() - last < EXPORT_QUIET_MS;
}

export interface UpdaterDeps {
  /** The shell's updater: an update or nothing. */
  readonly check: () => Promise<Update | null>;
  readonly download: () => Promise<unknown>;
  readonly install: () => Promise<unknown>;
  readonly restart: () => Promise<unknown>;
  readonly exporting: () => boolean;
  /** Saves the open project when it has a file and unsaved changes; rejects when that fails. */
  readonly saveFirst: () => Promise<unknown>;
  readonly notify: (text: string, options: { tone?: 'info' | 'error'; ms?: number; action?: { label: string; run: () => void } }) => void;
  readonly warn: (...args: unknown[]) => void;
  readonly timers: Timers;
}

/**
 * The background updater. A check is skipped while another runs or while a package waits for a
 * restart; a failed install forgets the package, so the next periodic check fetches it again.
 */
export function createUpdater(deps: UpdaterDeps) {
  let running = false;
  let ready: Update | null = null;

  function offer(update: Update): void {
    deps.notify(`Mirvane ${update.version} is ready`, { ms: READY_NOTICE_MS, action: { label: 'Restart', run: () => void restart() } });
  }

  async function check(): Promise<void> {
    if (running || ready) return;
    running = true;
    try {
      const update = await deps.check();
      if (!update) return;
      await deps.download();
      ready = update;
      offer(update);
    } catch (error) {
      deps.warn('[updates] could not check or download:', error);
    } finally {
      running = false;
    }
  }

  async function restart(): Promise<void> {
    const update = ready;
    if (!update) return;
    if (deps.exporting()) {
      deps.notify('Mirvane restarts once the export has finished', { ms: WAITING_NOTICE_MS });
      const poll = () =>
        deps.timers.setTimeout(() => {
          if (deps.exporting()) poll();
          else offer(update);
        }, RESTART_POLL_MS);
      poll();
      return;
    }
    try {
      await deps.saveFirst();
      await deps.install();
      await deps.restart();
    } catch (error) {
      deps.warn('[updates] could not install:', error);
      deps.notify('The update could not be installed. Mirvane will try again later.', { tone: 'error' });
      ready = null;
    }
  }

  /** Checks after 30 s and every 4 h after that; answers the stop. */
  function start(): () => void {
    let handle = deps.timers.setTimeout(function tick() {
      void check();
      handle = deps.timers.setTimeout(tick, CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => deps.timers.clearTimeout(handle);
  }

  return { check, restart, start, ready: () => ready };
}

export type Updater = ReturnType<typeof createUpdater>;

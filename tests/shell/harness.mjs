// What the WebDriver scripts share: running under a virtual display and a private D-Bus session,
// private XDG folders, a WebKitWebDriver process and the few WebDriver calls the checks use.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function which(cmd) {
  return spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
}

// Outside the display, re-runs the calling script (`self`) inside xvfb-run and dbus-run-session so
// that the driver, the program and a second start of it share one display and one session bus,
// then exits with its status: 77 (skipped) when WebKitWebDriver is not installed. Inside, returns.
export function runInsideDisplay({ self, args, tools = [], timeoutMs }) {
  if (process.argv.includes('--inside')) return;
  if (!which('WebKitWebDriver')) {
    console.log('SKIPPED: WebKitWebDriver is not installed (Debian package webkit2gtk-driver).');
    process.exit(77);
  }
  for (const tool of ['xvfb-run', 'dbus-run-session', ...tools]) {
    if (!which(tool)) {
      console.error(`${tool} is missing: install xvfb, dbus and x11-utils.`);
      process.exit(1);
    }
  }
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1200x24', 'dbus-run-session', '--',
    process.execPath, self, ...args, '--inside'], { stdio: 'inherit', timeout: timeoutMs });
  process.exit(r.status ?? 1);
}

// A fresh HOME and XDG folders under a temporary root.
export function isolatedEnv(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
  };
  for (const d of [env.HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_CONFIG_HOME]) mkdirSync(d, { recursive: true });
  return { root, env };
}

// Prints one line per check and counts the failures.
export function checker() {
  const state = { failures: 0 };
  state.check = (what, ok, detail) => {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok ? '' : ` -- ${detail === undefined ? '' : JSON.stringify(detail)}`}`);
    if (!ok) state.failures++;
  };
  return state;
}

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// Starts WebKitWebDriver and answers the calls the scripts make of it. `session` is set by the
// caller once it has one.
export async function startDriver(env) {
  const port = await freePort();
  const process_ = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  const base = `http://127.0.0.1:${port}`;
  const d = { process: process_, session: undefined };

  d.wd = async (method, path, body, timeoutMs = 30000) => {
    const res = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
    return json.value;
  };

  // Runs a function's source in the page; answers { ok: value } or { err: reason }.
  d.page = (fnSource, ...args) => {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fnSource})(...Array.from(arguments).slice(0, -1)))
        .then((v) => done({ ok: v }), (e) => done({ err: e instanceof Error ? String(e) : e }));`;
    return d.wd('POST', `/session/${d.session}/execute/async`, { script, args });
  };

  d.screenshot = async (path) => {
    const shot = await d.wd('GET', `/session/${d.session}/screenshot`);
    const bytes = Buffer.from(shot, 'base64');
    writeFileSync(path, bytes);
    return bytes;
  };

  // Waits until the driver answers its status.
  d.ready = async () => {
    for (let i = 0; i < 100; i++) {
      try {
        await d.wd('GET', '/status', undefined, 1000);
        return;
      } catch {
        await sleep(100);
      }
    }
  };
  return d;
}

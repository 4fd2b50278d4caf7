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
      console.error(`${tool} is missing: install xvfb, dbus, x11-utils and xdotool.`);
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
    // A screen that has just appeared may still be fading in: let finite animations end (a spinner
    // never does, hence the limit) and two frames be painted first.
    await d.page(`() => Promise.race([
        Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))),
        new Promise((r) => setTimeout(r, 2000)),
      ]).then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))).then(() => true)`).catch(() => undefined);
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

// Asks `probe` again and again until it answers something other than undefined, null, false or
// an empty array, or the time is up; answers the last value either way. The machine may be busy,
// so callers give generous limits; nothing here is a timing check.
export async function poll(probe, { timeoutMs = 30000, everyMs = 150 } = {}) {
  const end = Date.now() + timeoutMs;
  let value;
  for (;;) {
    value = await probe();
    if (value !== undefined && value !== null && value !== false && !(Array.isArray(value) && value.length === 0)) return value;
    if (Date.now() >= end) return value;
    await sleep(everyMs);
  }
}

// The WebDriver calls that act as a user: clicking an element named by an XPath and pressing keys.
// Key names follow WebDriver ('\uE009' is Control, '\uE007' Enter, '\uE017' Delete).
export function userActions(d) {
  const KEY = 'element-6066-11e4-a52e-4f735466cecf';
  const u = {};
  u.find = async (xpath) => {
    const found = await d.wd('POST', `/session/${d.session}/elements`, { using: 'xpath', value: xpath });
    return found.length ? found[0][KEY] : null;
  };
  // Waits for the element and clicks it; answers whether there was one to click.
  u.click = async (xpath, timeoutMs = 30000) => {
    const id = await poll(() => u.find(xpath), { timeoutMs });
    if (!id) return false;
    await d.wd('POST', `/session/${d.session}/element/${id}/click`, {});
    return true;
  };
  // Presses the keys in order with the modifiers held, then lets them all go.
  u.press = async (modifiers, ...keys) => {
    const actions = [];
    for (const m of modifiers) actions.push({ type: 'keyDown', value: m });
    for (const k of keys) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
    for (const m of [...modifiers].reverse()) actions.push({ type: 'keyUp', value: m });
    await d.wd('POST', `/session/${d.session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await d.wd('DELETE', `/session/${d.session}/actions`);
  };
  // Sends keys to an element as typing does (WebDriver focuses it first): the keyboard's way to
  // press a button is to give it Enter.
  u.keysTo = async (xpath, text, timeoutMs = 30000) => {
    const id = await poll(() => u.find(xpath), { timeoutMs });
    if (!id) return false;
    await d.wd('POST', `/session/${d.session}/element/${id}/value`, { text });
    return true;
  };
  // Presses the mouse on one element, moves it in a few steps onto another and lets go there.
  u.drag = async (fromXpath, toXpath, { dx = 0, dy = 0 } = {}) => {
    const from = await poll(() => u.find(fromXpath));
    const to = await poll(() => u.find(toXpath));
    if (!from || !to) return false;
    const at = (id, x = 0, y = 0, duration = 0) => ({ type: 'pointerMove', duration, origin: { [KEY]: id }, x, y });
    const actions = [at(from), { type: 'pointerDown', button: 0 }, at(from, 8, 8, 50), at(from, 30, 20, 100),
      at(to, dx - 40, dy, 200), at(to, dx, dy, 200), { type: 'pointerUp', button: 0 }];
    await d.wd('POST', `/session/${d.session}/actions`, {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
    await d.wd('DELETE', `/session/${d.session}/actions`);
    return true;
  };
  return u;
}

export const CONTROL = '\uE009';

// A photograph of the whole virtual display (the web view's own screenshot leaves out native
// dialogs), through ffmpeg's X11 grabber.
export function displayShot(env, path) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'x11grab', '-video_size', '1600x1200', '-i', env.DISPLAY ?? process.env.DISPLAY,
    '-frames:v', '1', '-y', path], { env, timeout: 30000 });
  return r.status === 0;
}

// Answers the program's native file dialog as a user would at the keyboard: waits for the GTK
// file chooser with that title, gives it the keyboard, opens its location field (Ctrl+L), types
// the path and presses Enter. `beforeAnswer` runs once the dialog is up (to photograph it).
// Answers whether the dialog appeared and went away again.
export async function answerFileDialog(env, title, path, { timeoutMs = 60000, beforeAnswer } = {}) {
  const xdo = (...args) => spawnSync('xdotool', args, { env, encoding: 'utf8', timeout: 15000 });
  const find = () => {
    const r = xdo('search', '--onlyvisible', '--name', `^${title}$`);
    return r.status === 0 ? r.stdout.trim().split('\n')[0] : null;
  };
  const id = await poll(find, { timeoutMs });
  if (!id) return false;
  if (beforeAnswer) await beforeAnswer();
  xdo('windowfocus', '--sync', id);
  xdo('key', '--clearmodifiers', 'ctrl+l');
  // The location field can take a moment to open; typing into the file list would start its
  // search instead, which also accepts a path but not always on the first key. Whatever the field
  // holds (a save dialog's proposed name) is replaced.
  await sleep(300);
  xdo('key', '--clearmodifiers', 'ctrl+a');
  xdo('type', '--delay', '15', path);
  await sleep(300);
  xdo('key', 'Return');
  const gone = await poll(() => !find(), { timeoutMs: 15000 });
  return gone === true;
}

// Starts the program in a new WebDriver session (the driver runs it with --automation) and waits
// until its page has drawn and its window is shown at a usable size.
export async function openProgram(d, binary) {
  const value = await d.wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
  }, 90000);
  d.session = value.sessionId;
  await d.wd('POST', `/session/${d.session}/timeouts`, { script: 30000 });
  const drawn = await poll(async () => (await d.page('() => !!window.__mirvaneTest && !!document.querySelector(".m-app")')).ok, { timeoutMs: 60000 });
  if (drawn !== true) throw new Error('the page never drew');
  await d.page('() => window.__mirvaneTest.backend.windowReady()');
  await poll(async () => (await d.page('() => innerWidth >= 1024 && innerHeight >= 600')).ok, { timeoutMs: 20000 });
}

// What the editor holds now, read through the handle the page gives automation sessions: the
// project's media and video clips, its length, the playhead, playing or not, the selection and file.
export async function editorFacts(d) {
  const r = await d.page(`() => {
    const s = window.__mirvaneTest.app.editor.get();
    const p = s.project;
    if (!p) return { open: false };
    const video = p.tracks.filter((t) => t.kind === 'video').reduce((n, t) => n + t.clips.length, 0);
    const length = p.tracks.reduce((m, t) => t.clips.reduce((e, c) => Math.max(e, c.start + c.duration), m), 0);
    return { open: true, assets: p.assets.length, video, length, playhead: s.playhead, playing: s.playing,
      selection: s.selection, path: s.path, name: p.name };
  }`);
  return r.ok ?? { open: false };
}

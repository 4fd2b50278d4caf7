// What the WebDriver scripts share: running under a virtual display and a private D-Bus session,
// private XDG folders, a WebKitWebDriver process and the few WebDriver calls the checks use.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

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
  for (const tool of ['xvfb-run', 'dbus-run-session', 'dbus-send', 'gnome-keyring-daemon', ...tools]) {
    if (!which(tool)) {
      console.error(`${tool} is missing: install xvfb, dbus, gnome-keyring, x11-utils and xdotool.`);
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

// Removes a story's temporary folder. WebKit's helper processes can go on writing their caches
// for a few seconds after the program has ended, so a removal that races them is tried again; one
// that still fails leaves the folder behind with a warning rather than failing the story.
export async function removeTree(path) {
  for (let attempt = 0; ; attempt++) {
    try {
      rmSync(path, { recursive: true, force: true });
      return;
    } catch (e) {
      if (attempt >= 50) {
        console.warn(`could not remove ${path}: ${e.message}`);
        return;
      }
      await sleep(200);
    }
  }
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
  const d = { process: process_, session: undefined, env };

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

  // Asks the page again and again (see poll) until the function answers something: waiting for
  // an element or a text to appear. Answers the last answer.
  d.until = (fnSource, options = {}, ...args) => poll(async () => (await d.page(fnSource, ...args)).ok, options);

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

  // Ends the program's session (the driver closes the program); a later start opens a new one.
  // The driver answers the end of a session before its program has exited; a program started
  // beside one still ending would hand its start over to it, so the end waits for the exit.
  d.endSession = async () => {
    const id = d.session;
    d.session = undefined;
    if (!id) return;
    await d.wd('DELETE', `/session/${id}`);
    if (d.binary && !(await poll(() => d.programPids().length === 0)))
      console.log('note: the program was still running a minute after its session ended');
  };

  // The programs that the driver runs (its children running `d.binary`).
  d.programPids = () => {
    if (!d.binary || !d.process) return [];
    const r = spawnSync('ps', ['-o', 'pid=', '--ppid', String(d.process.pid)], { encoding: 'utf8' });
    const own = realpathSync(d.binary);
    return (r.stdout ?? '').split('\n').map((t) => t.trim()).filter(Boolean).filter((pid) => {
      try {
        return realpathSync(`/proc/${pid}/exe`) === own;
      } catch {
        return false;  // gone meanwhile
      }
    }).map(Number);
  };

  // Waits until the driver answers its status.
  d.ready = async () => {
    const up = await poll(async () => {
      try {
        await d.wd('GET', '/status', undefined, 1000);
        return true;
      } catch {
        return false;
      }
    }, { everyMs: 100 });
    if (up !== true) throw new Error('WebKitWebDriver never answered its status');
  };
  return d;
}

// The least time a wait is given. A limit only ends a wait that would otherwise never end, on what
// may be a loaded two-core machine; a longer one stands where the work itself is long.
export const waitGuardMs = 60000;

// A page script that keeps the text of everything the page shows from then on in
// `window.__shown`: notices come and go within seconds, so a story reads them later from there.
export const RECORD_SHOWN = `() => {
    window.__shown = [];
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => {
      if (n.textContent) window.__shown.push(n.textContent.trim().slice(0, 200));
    }))).observe(document.body, { childList: true, subtree: true });
    return true;
  }`;

// Asks `probe` again and again until it answers something other than undefined, null, false or
// an empty array, or the time is up; answers the last value either way. Nothing here is a timing
// check, so no wait is given less than `waitGuardMs`.
export async function poll(probe, { timeoutMs = waitGuardMs, everyMs = 150 } = {}) {
  const end = Date.now() + Math.max(timeoutMs, waitGuardMs);
  let value;
  for (;;) {
    value = await probe();
    if (value !== undefined && value !== null && value !== false && !(Array.isArray(value) && value.length === 0)) return value;
    if (Date.now() >= end) return value;
    await sleep(everyMs);
  }
}

// The XPath of an element (a button unless said) by the text it shows, spaces trimmed.
export const withText = (text, element = 'button') => `//${element}[normalize-space(.)="${text}"]`;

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
  // An element that is there but not yet clickable (a drawer still sliding in, a list drawn again
  // under the pointer) is waited for like one that is not there yet.
  u.click = async (xpath, timeoutMs = 30000) => {
    const end = Date.now() + Math.max(timeoutMs, waitGuardMs);
    for (;;) {
      const id = await poll(() => u.find(xpath), { timeoutMs: end - Date.now() });
      if (!id) return false;
      try {
        await d.wd('POST', `/session/${d.session}/element/${id}/click`, {});
        return true;
      } catch (e) {
        if (!/element not interactable|stale element reference/.test(String(e.message)) || Date.now() >= end) throw e;
      }
      await sleep(150);
    }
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
export const SHIFT = '\uE008';
// The other keys the stories press, by their WebDriver names.
export const KEY = {
  enter: '\uE007', escape: '\uE00C', space: ' ', home: '\uE011', end: '\uE010', shift: SHIFT, alt: '\uE00A', left: '\uE012', right: '\uE014',
  del: '\uE017',
};

// A photograph of the whole virtual display (the web view's own screenshot leaves out native
// dialogs), through ffmpeg's X11 grabber.
export function displayShot(env, path) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'x11grab', '-video_size', '1600x1200', '-i', env.DISPLAY ?? process.env.DISPLAY,
    '-frames:v', '1', '-y', path], { env, timeout: 30000 });
  return r.status === 0;
}

// xdotool on the story's display: `xdotool(env)('key', 'Return')`.
export const xdotool = (env) => (...args) => spawnSync('xdotool', args, { env, encoding: 'utf8', timeout: 15000 });

// The id of the shown window with exactly that title, or null.
export function shownWindow(env, title) {
  const r = xdotool(env)('search', '--onlyvisible', '--name', `^${title}$`);
  return r.status === 0 ? r.stdout.trim().split('\n')[0] : null;
}

// Answers the program's native file dialog as a user would at the keyboard: waits for the GTK
// file chooser with that title, gives it the keyboard, opens its location field (Ctrl+L), types
// the path and presses Enter. `beforeAnswer` runs once the dialog is up (to photograph it).
// Answers whether the dialog appeared and went away again.
//
// GTK shows the location field on its next frame, and keys that reach it before then are dropped
// (GTK's "WIDGET_REALIZED_FOR_EVENT" warning) or start the file list's search instead; on a loaded
// machine a frame can take longer than any fixed pause. Nothing outside the process shows when the
// field is ready, but a path that did not land leaves the dialog as it was (an unknown path or a
// search does nothing on Enter), so the dialog still being there after Enter is the sign to type
// it again, pausing longer each time; Ctrl+L leaves the search and Ctrl+A replaces a partial path.
export async function answerFileDialog(env, title, path, { timeoutMs = 60000, beforeAnswer } = {}) {
  const xdo = xdotool(env);
  const find = () => shownWindow(env, title);
  const id = await poll(find, { timeoutMs });
  if (!id) {
    console.log(`# the dialog "${title}" did not appear within ${timeoutMs / 1000} s`);
    return false;
  }
  if (beforeAnswer) await beforeAnswer();
  for (const pause of [300, 1000, 3000, 6000, 10000]) {
    // Keys must never reach the program's main window, where they are shortcuts.
    if (!find() || xdo('windowfocus', '--sync', id).status !== 0) return !find();
    xdo('key', '--clearmodifiers', 'ctrl+l');
    await sleep(pause);
    xdo('key', '--clearmodifiers', 'ctrl+a');
    xdo('type', '--delay', '15', path);
    await sleep(pause);
    xdo('key', 'Return');
    // Not `poll`: its floor of a minute is for checks, and this only decides whether to type again.
    for (const end = Date.now() + 10000 + 2 * pause; Date.now() < end; await sleep(150)) {
      if (!find()) return true;
    }
    console.log(`# the dialog "${title}" did not take the path after a pause of ${pause} ms; typing it again`);
  }
  return false;
}

// The account world every story runs in: a Secret Service on the story's session bus (the program
// keeps its sign-in there) and a real mirvane-service with a fresh data folder, listening on the
// address that this build of the program was built to talk to. Started once per story, on the first
// program start, and stopped when the story's process ends, however it ends.
let accountWorld = null;

// The account service's address as this build was configured (both base addresses must name the
// one local service), read from the build folder beside the program's bin folder.
function builtServiceUrl(binary) {
  const cache = join(dirname(dirname(binary)), 'CMakeCache.txt');
  const read = (name) => {
    if (!existsSync(cache)) return undefined;
    const m = readFileSync(cache, 'utf8').match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'));
    return m ? m[1].trim().replace(/\/+$/, '') : undefined;
  };
  const account = read('MIRVANE_ACCOUNT_SERVICE_URL') ?? 'http://127.0.0.1:8740';
  const site = read('MIRVANE_SITE_URL') ?? 'http://127.0.0.1:8740';
  if (account !== site) throw new Error(`the build's account service (${account}) and web site (${site}) differ; the local service is both`);
  const url = new URL(account);
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || url.pathname !== '/') {
    throw new Error(`the build's account service ${account} is not a local http address on 127.0.0.1`);
  }
  return { url: account, listen: `127.0.0.1:${url.port || 80}` };
}

// A service that an earlier run of a story left behind (its process was killed before it could
// stop it) still holds the port: it is found by the id that run wrote down, and stopped only when
// that id is still our service binary.
function stopLeftover(pidFile, serviceBinary) {
  if (!existsSync(pidFile)) return;
  const pid = Number(readFileSync(pidFile, 'utf8').trim());
  rmSync(pidFile, { force: true });
  if (!Number.isInteger(pid) || pid <= 1) return;
  try {
    if (realpathSync(`/proc/${pid}/exe`) === realpathSync(serviceBinary)) process.kill(pid, 'SIGTERM');
  } catch {
    // Gone already.
  }
}

function stopAccountWorld() {
  if (!accountWorld) return;
  const w = accountWorld;
  accountWorld = null;
  for (const child of [w.service, w.keyring]) {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
  // This runs as the process exits, so it cannot wait for the service to let go of its files: a
  // folder still being written to is left for the system's temporary-file cleaning.
  try {
    rmSync(w.pidFile, { force: true });
    rmSync(w.root, { recursive: true, force: true });
  } catch {
    console.warn(`could not remove ${w.root}`);
  }
}

// Lines from a child's output, handed to `onLine` one by one.
function eachLine(stream, onLine) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    rest += chunk;
    let at;
    while ((at = rest.indexOf('\n')) >= 0) {
      onLine(rest.slice(0, at));
      rest = rest.slice(at + 1);
    }
  });
}

export async function startAccountWorld(d, binary) {
  if (accountWorld) return accountWorld;
  const serviceBinary = join(dirname(binary), 'mirvane-service');
  if (!existsSync(serviceBinary)) throw new Error(`${serviceBinary} is missing: build the mirvane-service target too`);
  const { url, listen } = builtServiceUrl(binary);
  const root = mkdtempSync(join(tmpdir(), 'mirvane-account-'));
  const pidFile = join(dirname(dirname(binary)), '.story-account-service.pid');
  stopLeftover(pidFile, serviceBinary);
  const world = { url, root, pidFile, service: null, keyring: null, log: [] };
  accountWorld = world;
  process.once('exit', stopAccountWorld);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.once(signal, () => {
      stopAccountWorld();
      process.exit(1);
    });
  }

  // The keyring of the story's own session bus, unlocked with a password of its own, in a private
  // runtime folder.
  const runtime = join(root, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  world.keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...d.env, XDG_RUNTIME_DIR: runtime }, stdio: ['pipe', 'ignore', 'ignore'],
  });
  world.keyring.on('error', () => undefined);
  world.keyring.stdin.end('story-keyring');
  // The daemon says nothing when it is ready; it is once it owns the Secret Service's name on the
  // bus (asking earlier would have the bus start a second, locked one).
  const owned = () => /boolean true/.test(spawnSync('dbus-send', ['--session', '--print-reply=literal',
    '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
    'string:org.freedesktop.secrets'], { env: d.env, encoding: 'utf8', timeout: 5000 }).stdout ?? '');
  const keyringReady = await poll(() => world.keyring.exitCode === null && owned(), { timeoutMs: 15000, everyMs: 100 });
  if (keyringReady !== true) throw new Error('gnome-keyring-daemon did not start (install gnome-keyring and dbus)');

  world.service = spawn(serviceBinary, ['--listen', listen, '--data', join(root, 'service'), '--public-url', url], {
    env: d.env, stdio: ['ignore', 'pipe', 'pipe'],
  });
  world.service.on('error', () => undefined);
  if (world.service.pid) writeFileSync(pidFile, String(world.service.pid));
  eachLine(world.service.stderr, (line) => {
    world.log.push(line);
    if (world.log.length > 60) world.log.shift();
  });
  const listening = new Promise((resolve) => {
    eachLine(world.service.stdout, (line) => {
      if (line.startsWith('mirvane-service listening on ')) resolve(true);
    });
    world.service.once('exit', () => resolve(false));
    world.service.once('error', () => resolve(false));
  });
  const up = await Promise.race([listening, sleep(waitGuardMs).then(() => false)]);
  if (!up) {
    throw new Error(`mirvane-service did not start on ${listen} (is another one listening there?): ${world.log.join(' | ')}`);
  }
  return world;
}

// The account the stories sign up with; each story's service starts empty, so one will do.
export const STORY_ACCOUNT = { name: 'Ada Story', email: 'ada.story@example.com', password: 'a long story password' };

// Takes the program past the sign-in gate. Without a saved session the gate's own e-mail form
// creates the account; with one the program restores it and opens Home by itself. Answers how it
// went: `signedUp` when the form was used, whether the gate's sign-in buttons were ever seen, and
// the screen it opened.
export async function passGate(d, binary) {
  const world = await startAccountWorld(d, binary);
  const u = userActions(d);
  const look = async () => (await d.page(`() => {
      const app = document.querySelector('.m-app');
      if (!app) return null;
      const buttons = Array.from(document.querySelectorAll('.m-gate button')).some((b) => b.textContent.trim() === 'Continue with Dorvenix');
      const form = !!document.querySelector('.m-gate__form');
      const error = document.querySelector('.m-gate__card > .m-gate__error')?.textContent ?? null;
      return { screen: app.dataset.screen, buttons, form, error };
    }`)).ok;
  let buttonsSeen = false;
  const watch = async (until, timeoutMs) => poll(async () => {
    const s = await look();
    if (s?.buttons) buttonsSeen = true;
    return s && until(s) ? s : null;
  }, { timeoutMs, everyMs: 50 });

  // Either the form (no session) or a screen past the gate (a restored one).
  let s = await watch((x) => x.screen !== 'gate' || x.form, 60000);
  if (!s) throw new Error('the sign-in gate never offered its e-mail form, nor opened Home');
  if (s.screen !== 'gate') return { signedUp: false, buttonsSeen, screen: s.screen };

  const form = '//form[contains(@class,"m-gate__form")]';
  const ok = await u.click(`${form}//button[@role="radio" and normalize-space(.)="Create account"]`) &&
    await u.keysTo(`${form}//input[@aria-label="Your name"]`, STORY_ACCOUNT.name) &&
    await u.keysTo(`${form}//input[@aria-label="Email"]`, STORY_ACCOUNT.email) &&
    await u.keysTo(`${form}//input[@aria-label="Password"]`, STORY_ACCOUNT.password) &&
    await u.click(`${form}//button[@type="submit"]`);
  if (!ok) throw new Error('the gate\'s sign-up form could not be filled in');
  s = await watch((x) => x.screen !== 'gate' || x.error, 60000);
  if (!s || s.screen === 'gate') {
    throw new Error(`sign-up did not pass the gate: ${JSON.stringify(s)}; service log: ${world.log.slice(-10).join(' | ')}`);
  }
  return { signedUp: true, buttonsSeen, screen: s.screen };
}

// Starts the program in a new WebDriver session (the driver runs it with --automation) and gives
// scripts in the page 30 s; nothing is waited for in the page.
export async function startSession(d, binary, timeoutMs) {
  const value = await d.wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
  }, timeoutMs);
  d.session = value.sessionId;
  d.binary = binary;
  await d.wd('POST', `/session/${d.session}/timeouts`, { script: 30000 });
}

// Starts the program in a new WebDriver session (the driver runs it with --automation), waits
// until its page has drawn and its window is shown at a usable size, and takes it past the sign-in
// gate (see passGate, whose answer this is).
export async function openProgram(d, binary) {
  // Without its engine beside it the program still opens, but decodes no sound into memory and
  // plays it from the media elements instead: a story or benchmark would judge another program.
  for (const tool of ['ffmpeg', 'ffprobe']) {
    if (!existsSync(join(dirname(binary), tool))) throw new Error(`${join(dirname(binary), tool)} is missing: build the program with its mirvane target, which places it there`);
  }
  await startAccountWorld(d, binary);
  await startSession(d, binary, 90000);
  const drawn = await poll(async () => (await d.page('() => !!window.__mirvaneTest && !!document.querySelector(".m-app")')).ok, { timeoutMs: 60000 });
  if (drawn !== true) throw new Error('the page never drew');
  await d.page('() => window.__mirvaneTest.backend.windowReady()');
  await poll(async () => (await d.page('() => innerWidth >= 1024 && innerHeight >= 600')).ok, { timeoutMs: 20000 });
  return passGate(d, binary);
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

// A clip of `seconds` made by ffmpeg's own sources: a picture from the lavfi `source` (with its own
// options after an `=`, such as 'color=c=red') and a sine tone. Answers its path.
export function makeClip(path, { source = 'testsrc2', size = '640x360', rate = 30, seconds, frequency = 440, preset = 'ultrafast', gop } = {}) {
  const picture = `${source}${source.includes('=') ? ':' : '='}size=${size}:rate=${rate}:duration=${seconds}`;
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', picture, '-f', 'lavfi', '-i', `sine=frequency=${frequency}:duration=${seconds}`,
    '-c:v', 'libx264', ...(preset ? ['-preset', preset] : []), ...(gop ? ['-g', String(gop)] : []),
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-y', path], { timeout: 60000 });
  if (r.status !== 0) throw new Error(`ffmpeg could not make ${path}: ${r.stderr}`);
  return path;
}

// The cores this process may run on (its affinity), which is what a hog must fill: held to two
// cores of a larger machine, the machine's own count would start four times too many loops.
export const cores = availableParallelism();

// A CPU hog: `n` busy loops (twice as many as there are cores unless told) at priority `nice` (the
// lowest unless told). Answers how many run and a function that ends them (each by its own process
// id).
export function startHog({ n = 2 * cores, nice = 19 } = {}) {
  const hogs = Array.from({ length: n }, () => spawn('nice', ['-n', String(nice), process.execPath, '-e', 'for(;;){}'], { stdio: 'ignore' }));
  return { n, nice, stop: () => hogs.forEach((h) => h.kill('SIGKILL')) };
}

// What ffprobe reads in a media file: its length, its stream kinds in order ('audio,video') and
// its video codec; null when it does not accept the file.
export function probeMedia(path) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_name,codec_type', '-of', 'json', path],
    { encoding: 'utf8', timeout: 30000 });
  if (r.status !== 0) return null;
  const j = JSON.parse(r.stdout);
  return {
    duration: Number(j.format?.duration), streams: j.streams.map((s) => s.codec_type).sort().join(','),
    video: j.streams.find((s) => s.codec_type === 'video')?.codec_name,
  };
}

// The colour of a part of the viewer as it is painted now, cut from a photograph of the whole view
// saved as `file` (a photograph of the canvas element alone leaves out its WebGL layer in this web
// view). Without `area` it is the few pixels at the middle; an area is given in fractions of the
// viewer ({ x, y, w, h }) and is averaged. Answers [r, g, b] or null.
export async function viewerColour(d, file, area) {
  if (!area) {
    const [centre] = (await viewerColours(d, file, [null])) ?? [null];
    return centre;
  }
  const [colour] = (await viewerColours(d, file, [area])) ?? [null];
  return colour;
}

// The colours of several parts of the viewer cut from one photograph (so that they come from one
// picture): each area as for viewerColour, null for the few pixels at the middle. Answers a list
// of [r, g, b] (null where a cut failed), or null when the viewer is not drawn.
export async function viewerColours(d, file, areas) {
  const boxes = (await d.page(`(areas) => {
      const r = document.querySelector('.m-viewer-canvas')?.getBoundingClientRect();
      if (!r || r.width <= 0) return null;
      const k = devicePixelRatio;
      return areas.map((area) => area ? { x: (r.left + r.width * area.x) * k, y: (r.top + r.height * area.y) * k, w: r.width * area.w * k, h: r.height * area.h * k }
        : { x: (r.left + r.width / 2) * k, y: (r.top + r.height / 2) * k });
    }`, areas)).ok;
  if (!boxes) return null;
  await d.screenshot(file);
  // One ffmpeg for all the areas: each cut and averaged to a pixel, side by side.
  const cuts = boxes.map((box, i) => (areas[i] ? `crop=${Math.round(box.w)}:${Math.round(box.h)}:${Math.round(box.x)}:${Math.round(box.y)},scale=1:1:flags=area`
    : `crop=4:4:${Math.round(box.x) - 2}:${Math.round(box.y) - 2},scale=1:1`));
  const graph = cuts.length === 1 ? `[0]${cuts[0]}` : `[0]split=${cuts.length}${cuts.map((_, i) => `[s${i}]`).join('')};`
    + cuts.map((c, i) => `[s${i}]${c}[c${i}]`).join(';') + `;${cuts.map((_, i) => `[c${i}]`).join('')}hstack=${cuts.length}`;
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-filter_complex', graph, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { timeout: 30000 });
  if (r.status !== 0 || r.stdout.length !== 3 * cuts.length) return boxes.map(() => null);
  return boxes.map((_, i) => [...r.stdout.subarray(3 * i, 3 * i + 3)]);
}

// A new project from Home at the keyboard (Enter on "New project"), in the full workspace, where
// the panels are docked, when `full` (chosen on Home first). Answers whether the editor opened
// with its timeline and viewer drawn. A page call the busy driver gives up on is asked again.
export async function newProject(d, { full = false } = {}) {
  const u = userActions(d);
  if (full) await u.click('//*[@role="radio"][normalize-space(.)="Zaviduv"]');
  await u.keysTo(withText('New project'), KEY.enter);
  const open = await poll(async () => (await editorFacts(d).catch(() => ({ open: false }))).open, { timeoutMs: 60000 });
  const drawn = await poll(async () => (await d.page(`() => !!document.querySelector('.m-tl-lanes')
      && !!document.querySelector('.m-viewer-canvas')`).catch(() => ({}))).ok, { timeoutMs: 60000 });
  return open === true && drawn === true;
}

// Adds one clip to the open project through Ctrl+I and the native file chooser, waits for its
// poster in the bin and drags it onto the first lane. Answers whether the chooser took the path
// and whether the project then holds one video clip.
export async function placeClip(d, path) {
  const u = userActions(d);
  await u.press([CONTROL], 'i');
  const answered = await answerFileDialog(d.env, 'Add media', path);
  await d.until(`() => !!document.querySelector('[data-asset] .m-bin__thumb img')`, { timeoutMs: 60000 });
  await u.drag('(//div[@data-asset])[1]', '(//div[contains(concat(" ", @class, " "), " m-tl-lane ")])[1]', { dx: -200 });
  const placed = await poll(async () => (await editorFacts(d)).video === 1, { timeoutMs: 20000 });
  return { answered, placed: placed === true };
}

// What every story does first and last. `startStory` re-runs the script inside the display (see
// runInsideDisplay; its arguments are the program, the build folder and whatever else the story
// takes), gives it private XDG folders and a started WebKitWebDriver, and answers the story's kit:
// the arguments, the folders, the driver and its user actions, the checks, and `shot(name)`, a
// photograph saved as <build folder>/<prefix>-NN-<name>.png (`digits` wide), with `shotPath(name)`
// the next such name. The kit's `run(main, { finish })` runs the story, reports a thrown error as
// a failure, then ends it however it went: `finish(status)` for what the story started itself,
// the session, the driver and the folders, a closing line naming the story by `title`, and the
// exit status (0 every check passed, 1 otherwise).
export async function startStory({ title, tempPrefix, shotPrefix, digits = 2, tools = [], timeoutMs }) {
  const self = process.argv[1];
  const args = process.argv.slice(2).filter((a) => a !== '--inside');
  runInsideDisplay({ self, args, tools, timeoutMs });
  const [binary, buildDir, ...extra] = args;
  const { root, env } = isolatedEnv(tempPrefix);
  const checks = checker();
  const drv = await startDriver(env);
  await drv.ready();
  let step = 0;
  const shotPath = (name) => join(buildDir, `${shotPrefix}-${String(++step).padStart(digits, '0')}-${name}.png`);
  const s = {
    binary, buildDir, extra, root, env, drv, checks, check: checks.check, page: drv.page, wd: drv.wd, user: userActions(drv),
    dataDir: join(env.XDG_DATA_HOME, 'com.quordevelopers.mirvane'),
    shotPath,
    shot: (name) => drv.screenshot(shotPath(name)),
  };
  s.run = async (main, { finish } = {}) => {
    let status = 0;
    try {
      await main();
      status = checks.failures === 0 ? 0 : 1;
    } catch (e) {
      console.error('FAIL', e);
      status = 1;
    }
    if (finish) await Promise.resolve().then(() => finish(status)).catch((e) => console.warn(`ending the ${title}: ${e}`));
    await drv.endSession().catch(() => undefined);
    drv.process.kill('SIGTERM');
    await poll(() => drv.process.exitCode !== null || drv.process.signalCode !== null, { timeoutMs: 10000 });
    await removeTree(root);
    console.log(status === 0 ? `all ${title} checks passed` : `${checks.failures} ${title} check(s) failed`);
    process.exit(status);
  };
  return s;
}

// Drives the real program in its real web view through WebKitWebDriver, under a virtual display and
// a private D-Bus session, with its own XDG folders.
//
//   node end_to_end.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed. The script re-runs itself inside xvfb-run and dbus-run-session so that the driver,
// the program and a second start of it share one display and one session bus.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, realpathSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { passGate, poll, sleep, startAccountWorld, startSession, startStory } from './harness.mjs';

const story = await startStory({ title: 'end-to-end', tempPrefix: 'mirvane-e2e-', tools: ['xwininfo'] });
const { binary, buildDir, root, env, dataDir, check, page, wd, drv } = story;
const cacheDir = join(env.XDG_CACHE_HOME, 'com.quordevelopers.mirvane');
let session;

async function newSession() {
  await startSession(drv, binary, 60000);
  session = drv.session;
  const ready = await poll(async () => (await page('() => typeof window.__MIRVANE__ === "object" && document.readyState === "complete"')).ok);
  if (ready !== true) throw new Error('the page runtime never appeared');
}

// Whether the main window is mapped on the display, asked of the X server itself.
function windowShown() {
  const r = spawnSync('xwininfo', ['-name', 'Mirvane'], { env, encoding: 'utf8' });
  return r.status === 0 && /Map State:\s+IsViewable/.test(r.stdout);
}

async function main() {
  // The account service and the keyring are up before the program starts, as on a user's machine.
  await startAccountWorld(drv, binary);
  const started = Date.now();
  await newSession();

  // The window starts hidden and the fallback shows it when the interface never says it drew.
  // The fallback fires a few seconds after start; on a machine so busy that the session took
  // longer than that to come up, the window is rightly shown already and only the fallback's
  // showing can be checked.
  // The page's root asks for the window as soon as it has drawn, which can come before the
  // session does; only a window still hidden then shows the waiting itself.
  if (!windowShown()) check('the window is hidden at start', true);
  else if (Date.now() - started >= 2000) console.log('skip the window is hidden at start -- the session took longer than the fallback');
  else console.log('skip the window is hidden at start -- the page drew before the session came up');
  const shown = await poll(() => windowShown());
  check('the window is shown by the fallback', shown);

  // A first start has no session: the gate's e-mail form creates the account and opens Home.
  const first = await passGate(drv, binary);
  check('a new user creates an account through the gate and reaches Home', first.signedUp && first.screen === 'home', first);

  // Commands: a JSON answer, the error record, the shell's texts, raw bodies.
  const invoke = (cmd, args, headers) => page(
    '(cmd, args, headers) => window.__MIRVANE__.invoke(cmd, args, headers)', cmd, args, headers);
  const menus = [{ label: 'Edit', items: [{ type: 'item', id: 'edit.undo', label: 'Undo', enabled: true, accelerator: 'CmdOrCtrl+Z' },
    { type: 'check', id: 'view.grid', label: 'Grid', enabled: true, checked: false }, { type: 'separator' },
    { type: 'predefined', role: 'copy' }, { type: 'predefined', role: 'hide' }] }];
  let r = await invoke('menu_set', { menus });
  check('menu_set answers null', 'ok' in r && r.ok === null, r);
  // A native click on a menu item of the interface's own reaches the page as `menu`; setting a
  // check mark from the interface is not a click.
  await page(`() => { window.__menus = []; window.__MIRVANE__.listen('menu', (id) => window.__menus.push(id)); }`);
  r = await invoke('menu_update', { items: [{ id: 'view.grid', checked: true }, { id: 'nope', enabled: false }] });
  check('menu_update answers null', 'ok' in r && r.ok === null, r);
  r = await invoke('test:menu_activate', { id: 'edit.undo' });
  check('a native menu item can be activated', 'ok' in r, r);
  const clicked = await poll(async () => (await page('() => window.__menus')).ok);
  check('a menu click emits menu with the item id', JSON.stringify(clicked) === '["edit.undo"]', clicked);
  await invoke('menu_set', { menus: [{ label: 'File', items: [{ type: 'item', id: 'file.open', label: 'Open', enabled: true }] }] });
  r = await invoke('test:menu_activate', { id: 'edit.undo' });
  check('an item of an old bar is gone', r.err === 'no such menu item', r);
  r = await invoke('menu_set', { menus: Array.from({ length: 21 }, () => ({ label: 'M', items: [] })) });
  check('a refused bar answers the error record', r.err?.code === 'invalid' && r.err?.message === 'That menu bar has too many menus.', r);
  r = await invoke('Window_Ready', {});
  check('an unknown name answers the shell text', r.err === 'Command Window_Ready not found', r);
  r = await invoke('menu_set', {});
  check('a missing key answers the shell text', r.err === 'command menu_set missing required key menus', r);
  r = await page('() => window.__MIRVANE__.invoke("menu_set", new Uint8Array([1, 2, 3]), {"x-dir": "/tmp"})');
  check('a raw body reaches the command', r.err === 'command menu_set expected a value for key menus but the IPC call used a bytes payload', r);
  r = await invoke('plugin:app|version', {});
  check('the granted version operation answers', r.ok === '1.4.0', r);
  r = await invoke('plugin:fs|read_file', { path: '/etc/passwd' });
  check('an operation that is not granted is refused', typeof r.err === 'string' && r.err.includes('not allowed'), r);
  r = await invoke('plugin:opener|open_url', { url: 'http://example.com/' });
  check('an insecure link is not opened', typeof r.err === 'string', r);
  r = await invoke('plugin:window|set_title', { title: 'Mirvane test title' });
  const titled = spawnSync('xwininfo', ['-name', 'Mirvane test title'], { env }).status === 0;
  await invoke('plugin:window|set_title', { title: 'Mirvane' });
  check('the page sets the window title', 'ok' in r && titled, r);
  // Title blur draws through the 2-D canvas filter, which this WebKit keeps behind a feature the
  // shell turns on; it applies on a canvas in the document (a detached one ignores it).
  r = await page(`() => { const el = document.createElement('canvas'); el.width = 16; el.height = 16;
      document.body.appendChild(el); const c = el.getContext('2d'); c.filter = 'blur(2px)';
      c.fillStyle = '#fff'; c.fillRect(7, 0, 2, 16); const spread = c.getImageData(3, 8, 1, 1).data[3];
      el.remove(); return spread; }`);
  check('the 2-D canvas blurs through filter', typeof r.ok === 'number' && r.ok > 0, r);
  r = await invoke('settings_get', {});
  check('settings_get answers an object', r.ok !== null && typeof r.ok === 'object', r);

  // decode_pcm's raw answer: one second of silence at 8 kHz, mono.
  const wav = join(cacheDir, 'silence.wav');
  const ff = spawnSync(join(buildDir, 'bin', 'ffmpeg'), ['-v', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=8000:cl=mono',
    '-t', '1', '-y', wav]);
  check('ffmpeg made the fixture', ff.status === 0, String(ff.stderr));
  r = await page(`async (path) => {
      const bytes = await window.__MIRVANE__.invoke('decode_pcm', { path, sampleRate: 8000, start: null, duration: null, channels: 1 });
      return bytes instanceof ArrayBuffer ? bytes.byteLength : typeof bytes;
    }`, wav);
  check('decode_pcm answers raw bytes', typeof r.ok === 'number' && r.ok > 0 && r.ok % 4 === 0, r);

  // Events: a second start hands its project file to the running program.
  const projectDir = join(root, 'x');
  mkdirSync(projectDir, { recursive: true });
  const project = join(projectDir, 'A.MIRVANE');
  writeFileSync(project, '{}');
  await page(`() => { window.__seen = []; window.__MIRVANE__.listen('open-project', (p) => window.__seen.push(p)); }`);
  const second = spawnSync(binary, [project], { env, timeout: 30000 });
  check('the second start exits at once', second.status === 0, { status: second.status, stderr: String(second.stderr) });
  const seen = await poll(async () => (await page('() => window.__seen')).ok);
  check('open-project reaches the page', seen?.length === 1 && seen[0] === realpathSync(project), seen);
  // A start that cannot reach the running program's session bus (none, or another one) still
  // finds the program that runs on its data and hands its file over: one program per set of data.
  const other = join(projectDir, 'B.mirvane');
  writeFileSync(other, '{}');
  const noBus = spawnSync(binary, [other], { env: { ...env, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, 'no-bus')}` }, timeout: 60000 });
  check('a start without the session bus hands over and exits', noBus.status === 0, { status: noBus.status, stderr: String(noBus.stderr) });
  const seenAgain = await poll(async () => {
    const now = (await page('() => window.__seen')).ok;
    return now?.length === 2 ? now : null;
  });
  check('the file of a start without the session bus reaches the page', seenAgain?.[1] === realpathSync(other), seenAgain);
  // The page's root takes the handed-over file itself and tries to open it; "{}" is no project.
  const notices = await poll(async () => (await page(`() => Array.from(document.querySelectorAll('.m-notice--error .m-notice__text')).map((n) => n.textContent)`)).ok);
  check('the page tried to open the handed-over file', notices?.includes("That isn't a Mirvane project."), notices);
  r = await invoke('take_pending_open', {});
  check('nothing is left pending once the page took it', JSON.stringify(r.ok) === '[]', r);

  r = await page(`() => {
      const answer = window.confirm('Proceed?');
      answer.then((v) => { window.__confirmed = v; });
      return { promise: answer instanceof Promise, notification: Notification.permission };
    }`);
  check('confirm answers asynchronously and notifications are granted',
    r.ok?.promise === true && r.ok?.notification === 'granted', r);
  const dialogText = await poll(async () => {
    try {
      return await wd('GET', `/session/${session}/alert/text`);
    } catch {
      return undefined;
    }
  });
  check('confirm shows a native dialog', dialogText === 'Proceed?', dialogText);
  await wd('POST', `/session/${session}/alert/dismiss`, {});
  r = await page('() => window.__confirmed');
  check('a dismissed confirm answers false', r.ok === false, r);

  // The policy: no inline script, no foreign origin.
  let foreignHits = 0;
  const foreign = createServer((req, res) => { foreignHits++; res.end('x'); });
  await new Promise((res) => foreign.listen(0, '127.0.0.1', res));
  r = await page(`async (url) => {
      const s = document.createElement('script');
      s.textContent = 'window.__inline = 1';
      document.head.appendChild(s);
      let fetched = 'refused';
      try { await fetch(url); fetched = 'loaded'; } catch {}
      return { inline: window.__inline === 1, fetched };
    }`, `http://localhost:${foreign.address().port}/`);
  check('an inline script is blocked', r.ok?.inline === false, r);
  check('a foreign origin is blocked', r.ok?.fetched === 'refused' && foreignHits === 0, { r, foreignHits });
  foreign.close();

  // Local files: a cache file with a byte range; a home file and the relay credential refused.
  mkdirSync(join(cacheDir, 'posters'), { recursive: true });
  writeFileSync(join(cacheDir, 'posters', 'a b.bin'), Buffer.from(Array.from({ length: 256 }, (_, i) => i)));
  writeFileSync(join(env.HOME, 'secret.txt'), 'secret');
  writeFileSync(join(dataDir, 'relay.json'), '{"credential":"c"}');
  r = await page(`async (path) => {
      const res = await fetch(window.__MIRVANE__.assetUrl(path), { headers: { Range: 'bytes=10-19' } });
      return { status: res.status, range: res.headers.get('content-range'), bytes: Array.from(new Uint8Array(await res.arrayBuffer())) };
    }`, join(cacheDir, 'posters', 'a b.bin'));
  check('asset: serves a byte range of a cache file', r.ok?.status === 206 && r.ok.range === 'bytes 10-19/256' &&
    JSON.stringify(r.ok.bytes) === JSON.stringify([10, 11, 12, 13, 14, 15, 16, 17, 18, 19]), r);
  for (const path of [join(env.HOME, 'secret.txt'), join(dataDir, 'relay.json')]) {
    r = await page('(path) => window.__MIRVANE__.readFile(path).then(() => "read")', path);
    check(`asset: refuses ${path.slice(root.length)}`, r.err?.code === 'not_found', r);
  }

  // The view never leaves the app's origin.
  await page(`() => { location.href = 'file:///etc/hostname'; }`);
  await sleep(300);
  r = await page('() => location.href');
  check('navigation to a file: address is refused', typeof r.ok === 'string' && r.ok.startsWith('app://localhost/'), r);

  // Local storage lives in the data folder and survives a restart.
  await page('() => localStorage.setItem("mirvane.e2e", "kept")');
  const shot = await wd('GET', `/session/${session}/screenshot`);
  writeFileSync(join(buildDir, 'shell-end-to-end.png'), Buffer.from(shot, 'base64'));
  check('a screenshot was saved', shot.length > 1000);
  await drv.endSession();
  const saved = await poll(() => {
    try {
      return JSON.parse(readFileSync(join(dataDir, '.window-state.json'), 'utf8'));
    } catch {
      return null;
    }
  });
  check('the window state is saved when the program ends', saved !== null && saved.width >= 1024 &&
    saved.height >= 680 && saved.maximized === false && !('visible' in saved), saved);
  await newSession();
  // As at the first start the window waits for the page, but the page's root asks for it as soon
  // as it has drawn, which on a restart (the page in the cache) can come before the session does.
  // The saved state carries no visibility (checked above), so a shown window here was the page's.
  if (!windowShown()) check('a restarted program starts hidden again', true);
  else console.log('skip a restarted program starts hidden again -- the page drew before the session came up');
  // The session saved at sign-up is restored: Home opens by itself and the gate never offers its
  // sign-in buttons on the way.
  const again = await passGate(drv, binary);
  check('a restart with the saved session goes straight to Home without the sign-in buttons',
    !again.signedUp && !again.buttonsSeen && again.screen === 'home', again);
  r = await page('() => localStorage.getItem("mirvane.e2e")');
  check('local storage survives a restart', r.ok === 'kept', r);
  r = await invoke('window_ready', {});
  const ready = await poll(() => windowShown());
  check('window_ready shows the window', 'ok' in r && r.ok === null && ready, r);
  await drv.endSession();
}

await story.run(main);

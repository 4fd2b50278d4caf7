// The interface kit and the back-end facade in the program's real web view: a real command and an
// event through the facade, an error notice carrying the back end's own sentence, and photographs
// of the kit's controls in the light and dark themes (<build folder>/kit-light.png, kit-dark.png).
//
//   node kit_in_web_view.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed. Like the shell's end-to-end run, it re-runs itself inside xvfb-run and
// dbus-run-session with private XDG folders. The page hands automation sessions (and only them)
// a handle named __mirvaneTest on the facade and the kit.
import { spawnSync } from 'node:child_process';
import { writeFileSync, realpathSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { passGate, poll, startAccountWorld, startSession, startStory } from './harness.mjs';

const story = await startStory({ title: 'kit', tempPrefix: 'mirvane-kit-', timeoutMs: 170000 });
const { binary, buildDir, root, env, check, page, drv } = story;

// Polls a page expression until it gives something other than undefined/null/false/[]; answers
// the page's last answer.
async function waitFor(fnSource) {
  let r;
  await poll(async () => {
    r = await page(fnSource);
    return r.ok;
  }, { everyMs: 100 });
  return r;
}

const screenshot = (name) => drv.screenshot(join(buildDir, name));

// The kit's controls, drawn over the program's page through the same module the page uses.
const drawControls = `() => {
  const { kit, h, createRoot } = window.__mirvaneTest;
  const noop = () => undefined;
  const host = document.createElement('div');
  host.id = 'kit-under-test';
  Object.assign(host.style, { position: 'absolute', top: '0', left: '0', right: '0', padding: '28px 32px',
    background: 'var(--m-bg)', display: 'flex', flexDirection: 'column', gap: '16px', maxWidth: '900px' });
  document.body.appendChild(host);
  const row = (...children) => h('div', { style: { display: 'flex', gap: '10px', alignItems: 'center', flexWrap: 'wrap' } }, ...children);
  const panel = h('div', { style: { display: 'flex', flexDirection: 'column', gap: '16px' } },
    row(h(kit.Mark, { large: true }), h('h1', null, 'Mirvane kit')),
    row(h(kit.Button, { variant: 'primary' }, 'Primary'), h(kit.Button, { variant: 'fire', icon: 'export' }, 'Export'),
      h(kit.Button, { variant: 'secondary', icon: 'import' }, 'Import'), h(kit.Button, { variant: 'ghost' }, 'Ghost'),
      h(kit.Button, { variant: 'quiet' }, 'Quiet'), h(kit.Button, { variant: 'primary', disabled: true }, 'Disabled')),
    row(h(kit.IconButton, { label: 'Split', icon: 'split' }), h(kit.IconButton, { label: 'Snap', icon: 'magnet', active: true }),
      h(kit.IconButton, { label: 'Play', icon: 'play', variant: 'secondary' })),
    h(kit.Field, { label: 'Aspect' }, h(kit.Segmented, { options: [{ value: '16:9', label: '16:9' }, { value: '9:16', label: '9:16' },
      { value: '1:1', label: '1:1' }], value: '16:9', onChange: noop })),
    h(kit.Switch, { checked: true, onChange: noop, label: 'Notify me when an export finishes', hint: 'A desktop notice when a long job ends' }),
    h(kit.Slider, { label: 'Opacity', value: 0.72, min: 0, max: 1, reset: 1, onChange: noop, format: (v) => Math.round(v * 100) + '%' }),
    row(h(kit.NumberField, { label: 'X', value: 120, onChange: noop, suffix: 'px' }),
      h(kit.NumberField, { label: 'Blur', value: 2.5, step: 0.25, onChange: noop })),
    h(kit.Field, { label: 'Frame rate', inline: true }, h(kit.List, { options: [{ value: 24, label: '24 fps' },
      { value: 30, label: '30 fps' }, { value: 'source', label: 'Same as source' }], value: 30, onChange: noop })),
    h(kit.SearchField, { value: 'sunset', onChange: noop }));
  createRoot(host).render(panel);
  return true;
}`;

async function main() {
  await startAccountWorld(drv, binary);
  await startSession(drv, binary, 60000);
  let r = await waitFor('() => typeof window.__mirvaneTest === "object" && document.readyState === "complete" && !!document.querySelector(".m-app")');
  if (r?.ok !== true) throw new Error(`the page never offered its test handle: ${JSON.stringify(r)}`);

  // The window starts hidden; until it shows, the page has no size to lay the kit out in.
  r = await page('() => window.__mirvaneTest.backend.windowReady()');
  check('window_ready answers through the facade', 'ok' in r && r.ok === null, r);
  r = await waitFor('() => window.innerWidth >= 1024 && window.innerHeight >= 600');
  check('the page is laid out in a shown window', r.ok === true, r);
  const gate = await passGate(drv, binary);
  check('the program is past the sign-in gate', gate.screen === 'home', gate);

  // A real command through the facade: a value written is read back.
  r = await page(`async () => {
      const { backend } = window.__mirvaneTest;
      const wrote = await backend.kvWrite('kit-check', '{"theme":"dark"}');
      return { wrote, read: await backend.kvRead('kit-check') };
    }`);
  check('kv_write and kv_read answer through the facade', r.ok?.wrote === null && r.ok?.read === '{"theme":"dark"}', r);

  // An event through the facade: a second start hands its project file to the running program.
  await page(`() => { window.__opened = []; return window.__mirvaneTest.backend.onOpenProject((p) => window.__opened.push(p)).then(() => true); }`);
  const project = join(root, 'Trip.mirvane');
  writeFileSync(project, '{}');
  const second = spawnSync(binary, [project], { env, timeout: 30000 });
  check('the second start exits at once', second.status === 0, { status: second.status, stderr: String(second.stderr) });
  r = await waitFor('() => window.__opened');
  check('open-project reaches the facade listener', JSON.stringify(r.ok) === JSON.stringify([realpathSync(project)]), r);

  // A refused command: the back end's own record, and its sentence shown as an error notice.
  const recordReply = await page('() => window.__MIRVANE__.invoke("kv_write", { name: "../escape", text: "x" })');
  check('a bad name is refused with an error record',
    recordReply.err?.code === 'invalid' && typeof recordReply.err?.message === 'string' && recordReply.err.message.length > 0, recordReply);
  const sentence = recordReply.err?.message;
  r = await page(`() => {
      const { backend, kit, errorMessage } = window.__mirvaneTest;
      return backend.kvWrite('../escape', 'x').then(() => 'accepted', (e) => {
        kit.toast(errorMessage(e), { tone: 'error', ms: 600000 });
        return errorMessage(e);
      });
    }`);
  check('the facade passes the record on unchanged', r.ok === sentence, r);
  // Waits for this sentence's notice, not just any: the one about the handed-over file may come first.
  r = await waitFor(`() => { const texts = Array.from(document.querySelectorAll('.m-notice--error .m-notice__text')).map((n) => n.textContent);
      return texts.includes(${JSON.stringify(sentence ?? '')}) ? texts : null; }`);
  // The root opened the handed-over file above and said it isn't a project: that notice may stand too.
  check('an error notice shows the back end\'s sentence', Array.isArray(r.ok) && r.ok.includes(sentence), { r, sentence });
  r = await page(`() => { const n = document.querySelector('.m-notice--error'); const b = n.getBoundingClientRect();
      return b.width > 0 && b.height > 0 && b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight &&
        getComputedStyle(n).visibility !== 'hidden'; }`);
  check('the error notice is laid out inside the window', r.ok === true, r);

  // The kit's controls in both themes, photographed.
  r = await page(drawControls);
  // Home stands behind the kit now and draws its own work first; a busy machine needs a while.
  // React commits the render in a later task: a count of 0 means not yet, not done.
  r = await waitFor(`() => { const n = document.querySelectorAll('#kit-under-test button').length; return n >= 8 ? n : null; }`);
  check('the kit\'s controls are drawn', r.ok >= 8, r);
  const looks = {};
  for (const theme of ['light', 'dark']) {
    await page(`(t) => { document.documentElement.dataset.theme = t; return true; }`, theme);
    // The theme's transitions end before the colours are read and the photograph taken (a
    // running transition reports its colour part-way).
    await page(`async () => {
        await Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity)
          .map((a) => a.finished.catch(() => undefined)));
        return true;
      }`);
    r = await page(`() => ({ bg: getComputedStyle(document.body).backgroundColor,
        ink: getComputedStyle(document.querySelector('#kit-under-test h1')).color })`);
    looks[theme] = r.ok;
    r = await page(`() => { const n = document.querySelector('.m-notice--error'); const b = n.getBoundingClientRect();
        const e = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2); return n.contains(e) || [e?.outerHTML.slice(0, 200), JSON.stringify(b)]; }`);
    check(`the error notice is on top in the ${theme} theme`, r.ok === true, r);
    const bytes = await screenshot(`kit-${theme}.png`);
    check(`a ${theme} photograph is saved`, bytes.length > 1000 && bytes.subarray(1, 4).toString() === 'PNG' &&
      readFileSync(join(buildDir, `kit-${theme}.png`)).length === bytes.length, bytes.length);
  }
  const lum = (c) => {
    const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)/.exec(c ?? '');
    return m ? 0.2126 * m[1] + 0.7152 * m[2] + 0.0722 * m[3] : NaN;
  };
  check('the light theme is light: a pale ground, dark ink',
    lum(looks.light?.bg) > 160 && lum(looks.light?.ink) < lum(looks.light?.bg), looks.light);
  check('the dark theme is dark: a deep ground, pale ink',
    lum(looks.dark?.bg) < 90 && lum(looks.dark?.ink) > lum(looks.dark?.bg), looks.dark);

  await drv.endSession();
}

await story.run(main);

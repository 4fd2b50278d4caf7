// axe-core in the program's real web view: every screen and dialog a user can reach (the sign-in
// gate, Home, each Settings section, Posts, Convert, the editor in both workspaces with a clip on
// the timeline and its drawers, and the editor's sheets, menus and popovers), each checked in the
// light and the dark theme. Any critical or serious violation fails the story and is printed with
// the elements it was found on. Each state is photographed as <build folder>/axe-NN-<state>.png.
//
//   node axe_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  CONTROL, KEY, makeClip, newProject, passGate, placeClip, poll, startAccountWorld, startSession, startStory,
} from './harness.mjs';

const story = await startStory({ title: 'axe story', tempPrefix: 'mirvane-axe-', shotPrefix: 'axe',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 590000 });
const { binary, root, check, page, user, shot, drv, wd } = story;
const media = join(root, 'media');
mkdirSync(media);

const require = createRequire(join(fileURLToPath(new URL('../..', import.meta.url)), 'web', 'package.json'));
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Puts axe into the page once (the page is never reloaded between screens).
async function ensureAxe() {
  const there = (await page('() => typeof window.axe === "object"')).ok;
  if (there) return;
  await wd('POST', `/session/${drv.session}/execute/sync`, { script: `${axeSource}\n;return typeof window.axe;`, args: [] }, 60000);
}

// The serious and critical violations axe finds in the page as it is, one line per element.
async function violations() {
  await ensureAxe();
  const r = await page(`async () => {
      // Let a screen that has just appeared finish fading in: a half-drawn screen reports the
      // contrast of its fade, not of its colours.
      await Promise.race([
        Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))),
        new Promise((r) => setTimeout(r, 2000)),
      ]);
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      return result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
        .flatMap((v) => v.nodes.map((n) => v.impact + ' ' + v.id + ': ' + n.target.join(' ') + ' -- ' + (n.failureSummary ?? '').replace(/\\s+/g, ' ').slice(0, 240)));
    }`);
  if (r.err !== undefined) return [`axe did not run: ${r.err}`];
  return r.ok;
}

const setTheme = (theme) => page(`(t) => { window.__mirvaneTest.app.theme.set(t); return document.documentElement.dataset.theme; }`, theme);

// Checks the page as it is now in both themes and photographs it in each.
async function scan(name) {
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    await page('() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
    const found = await violations();
    for (const line of found) console.log(`  ${name} (${theme}): ${line}`);
    check(`${name} in the ${theme} theme has no critical or serious violation`, found.length === 0, `${found.length} found`);
    await shot(`${name}-${theme}`);
  }
}

const screen = () => page('() => document.querySelector(".m-app")?.dataset.screen').then((r) => r.ok);
const go = (to, section) => page(`(to, section) => { window.__mirvaneTest.app.nav.go(to, section ?? undefined); return true; }`, to, section ?? null);
const run = (id) => page(`(id) => window.__mirvaneTest.app.commands.run(id)`, id);
const escape = async () => {
  await user.press([], KEY.escape);
  await poll(async () => (await page('() => !document.querySelector(".m-scrim, .m-float")')).ok);
};
// Waits for something to show, by a CSS selector.
const shows = (selector) => drv.until(`(s) => !!document.querySelector(s)`, {}, selector);

async function main() {
  const clip = makeClip(join(media, 'bars.mp4'), { seconds: 3 });

  // The gate, before any account exists.
  await startAccountWorld(drv, binary);
  await startSession(drv, binary, 90000);
  await poll(async () => (await page('() => !!window.__mirvaneTest && !!document.querySelector(".m-gate__form, .m-gate")')).ok, { timeoutMs: 60000 });
  await page('() => window.__mirvaneTest.backend.windowReady()');
  await scan('gate');

  const gate = await passGate(drv, binary);
  check('the story account is signed up', gate.screen === 'home', gate);
  await shows('.m-home, [data-screen="home"]');
  await scan('home');
  await user.click('//button[contains(@class,"m-avatar")]');
  await shows('[role="menu"]');
  await scan('menu-account');
  await escape();

  // The editor, with a clip on its timeline, in the full workspace and then the simpler one with
  // each of its drawers.
  check('a new project opens the editor', await newProject(drv, { full: true }));
  const placing = await placeClip(drv, clip);
  check('the clip is on the timeline', placing.placed, placing);
  await page(`() => { const s = window.__mirvaneTest.app.editor; s.select([s.get().project.tracks.flatMap((t) => t.clips)[0].id]); return true; }`);
  await shows('.m-dock__group');
  await scan('editor-full');

  await run('view.rorivev');
  await poll(async () => (await page('() => window.__mirvaneTest.app.editor.get().workspace')).ok === 'rorivev');
  await scan('editor');
  for (const drawer of ['media', 'text', 'stickers', 'effects', 'transitions', 'music', 'filters', 'adjust']) {
    await run(`add.${drawer}`);
    await shows('.m-editor__drawer');
    if (drawer === 'music') {
      // A chosen row of the list of the account service's own music, as the arrows leave it.
      check('the music drawer lists free music', !!(await shows('[role="option"] .m-lib-row__title')));
      await user.keysTo('//*[@role="listbox" and @aria-label="Music"]', '\uE015');
      await shows('[role="listbox"][aria-activedescendant]');
    }
    await scan(`editor-${drawer}`);
  }

  // The editor's sheets.
  const sheets = [['palette', () => user.press([CONTROL], 'k')], ['export', () => user.press([CONTROL], 'e')],
    ['templates', () => run('gfx.templates')], ['sequence', () => run('seq.settings')], ['share', () => run('file.share')],
    ['reframe', () => run('seq.reframe')], ['media-management', () => run('file.media')]];
  for (const [name, open] of sheets) {
    await open();
    await shows('[role="dialog"], .m-palette');
    await scan(`dialog-${name}`);
    await escape();
  }

  // A menu and the context menu of a clip.
  const clipId = (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips)[0]?.id`)).ok;
  const box = (await page(`(id) => { const r = document.querySelector('[data-clip="' + id + '"]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; }`, clipId)).ok;
  await page(`(p) => { document.elementFromPoint(p.x, p.y).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: p.x, clientY: p.y })); return true; }`, box);
  await shows('[role="menu"]');
  await scan('menu-clip');
  await escape();

  await go('settings');
  await shows('.m-settings__tab');
  const ids = (await page(`() => [...document.querySelectorAll('.m-settings__tab')].map((b) => b.textContent.trim())`)).ok ?? [];
  check('Settings lists its sections', ids.length > 5, ids);
  for (const label of ids) {
    await user.click(`//*[contains(@class,"m-settings__tab")][normalize-space(.)="${label}"]`);
    await poll(async () => (await page(`(l) => document.querySelector('.m-settings__body')?.getAttribute('aria-label') === l`, label)).ok);
    await scan(`settings-${label.toLowerCase().replace(/\s+/g, '-')}`);
  }

  await go('posts');
  await poll(async () => (await screen()) === 'posts');
  await scan('posts');
  await go('convert');
  await poll(async () => (await screen()) === 'convert');
  await scan('convert');

  await drv.endSession();
}

await story.run(main);

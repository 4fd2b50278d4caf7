// The editor's panels in the program's real web view: a red clip on the timeline, selected; its
// opacity changed in the inspector darkens the viewer's picture; the History panel lists that step,
// and a click on the step before it brings the full red back. Then every panel is opened in turn
// (inspector, colour, scopes, captions, markers, mixer, sound, history, the templates sheet and the
// stickers drawer) and photographed as <build folder>/panels-NN-<panel>.png, with a check that
// each shows something and nothing spills out of the window.
//
//   node panels_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  answerFileDialog, checker, CONTROL, editorFacts, isolatedEnv, openProgram, poll, runInsideDisplay, startDriver, userActions,
} from './harness.mjs';

const [binary, buildDir] = process.argv.slice(2);
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary, buildDir],
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 470000 });

// ---------------------------------------------------------------------------------------------
const { root, env } = isolatedEnv('mirvane-panels-');
const media = join(root, 'media');
mkdirSync(media);
const checks = checker();
const check = checks.check;
const drv = await startDriver(env);
const { page } = drv;
const user = userActions(drv);
const state = () => editorFacts(drv);
const KEY = { enter: '\uE007', escape: '\uE00C', alt: '\uE00A' };
let step = 0;
const shot = (name) => drv.screenshot(join(buildDir, `panels-${String(++step).padStart(2, '0')}-${name}.png`));

// The colour at the middle of the viewer as it is painted now, cut from a photograph of the whole
// view (a photograph of the canvas element alone leaves out its WebGL layer in this web view).
async function viewerCentre(name) {
  const box = (await page(`() => {
      const r = document.querySelector('.m-viewer-canvas')?.getBoundingClientRect();
      return r && r.width > 0 ? { x: (r.left + r.width / 2) * devicePixelRatio, y: (r.top + r.height / 2) * devicePixelRatio } : null;
    }`)).ok;
  if (!box) return null;
  const file = join(buildDir, `panels-viewer-${name}.png`);
  await drv.screenshot(file);
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', `crop=4:4:${Math.round(box.x) - 2}:${Math.round(box.y) - 2},scale=1:1`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { timeout: 30000 });
  return r.status === 0 && r.stdout.length === 3 ? [...r.stdout] : null;
}
const fullRed = (c) => c !== null && c[0] > 200 && c[1] < 60 && c[2] < 60;
// Half the opacity over the black background: a red well below full, still clearly red.
const halfRed = (c) => c !== null && c[0] > 70 && c[0] < 190 && c[1] < 50 && c[2] < 50;
const readsAs = (name, test, timeoutMs = 20000) =>
  poll(() => viewerCentre(name).then((v) => (test(v) ? v : false)), { timeoutMs, everyMs: 500 });

// What a panel shows: its text, how many controls it has, and what in it reaches past its sides.
// `where` is a CSS selector, or {tab} for the body of the docked group whose chosen tab has that
// title. Reaching past the sides, outside anything that scrolls sideways, is cut off or drawn over
// a neighbour; a list taller than its panel scrolls and is fine.
const panelFacts = (where) => page(`(where) => {
    const el = typeof where === 'string' ? document.querySelector(where)
      : [...document.querySelectorAll('.m-dock__group')].find((g) => g.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() === where.tab)
        ?.querySelector('.m-dock__body');
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const scrolls = (c) => {
      for (let p = c.parentElement; p && p !== el; p = p.parentElement) {
        const o = getComputedStyle(p).overflowX;
        if (o === 'auto' || o === 'scroll') return true;
      }
      return false;
    };
    const spills = [...el.querySelectorAll('*')].filter((c) => {
      const b = c.getBoundingClientRect();
      return b.width > 0 && b.height > 0 && (b.right > Math.min(r.right, innerWidth) + 1 || b.left < r.left - 1) && !scrolls(c);
    }).map((c) => String(c.getAttribute('class') || c.tagName).slice(0, 40)).slice(0, 6);
    return { text: el.textContent.replace(/\\s+/g, ' ').trim().slice(0, 160), controls: el.querySelectorAll('button, input, [role="slider"], select, canvas').length,
      width: r.width, height: r.height, spills };
  }`, where).then((r) => r.ok ?? null);

// Brings a docked panel to the front: a click on its tab where it has one, else the Window menu's
// command (which would close a panel that is already in front, hence the tab first).
async function showPanel(id, title) {
  const tab = `//*[@role="tab"][normalize-space(.)="${title}"]`;
  if (await user.find(tab)) await user.click(tab);
  else await page(`(id) => window.__mirvaneTest.app.commands.run('window.' + id)`, id);
}

async function main() {
  await drv.ready();
  const clip = join(media, 'red.mp4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=640x360:r=30:d=3',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:v', 'libx264', '-g', '15', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-shortest', '-y', clip], { timeout: 60000 });
  if (made.status !== 0) throw new Error(`ffmpeg could not make the clip: ${made.stderr}`);

  await openProgram(drv, binary);
  // The full workspace, where the panels are docked.
  await user.click('//*[@role="radio"][normalize-space(.)="Zaviduv"]');
  await user.keysTo('//button[normalize-space(.)="New project"]', KEY.enter);
  await poll(async () => (await state()).open, { timeoutMs: 60000 });
  await poll(async () => (await page(`() => !!document.querySelector('.m-tl-lanes') && !!document.querySelector('.m-viewer-canvas')`)).ok, { timeoutMs: 60000 });
  await user.press([CONTROL], 'i');
  check('the native file chooser took the clip', await answerFileDialog(env, 'Add media', clip));
  await poll(async () => (await page(`() => !!document.querySelector('[data-asset] .m-bin__thumb img')`)).ok, { timeoutMs: 60000 });
  await user.drag('(//div[@data-asset])[1]', '(//div[contains(concat(" ", @class, " "), " m-tl-lane ")])[1]', { dx: -200 });
  let r = await poll(async () => (await state()).video === 1, { timeoutMs: 20000 });
  check('the clip is on the timeline', r === true, await state());
  r = await readsAs('1-placed', fullRed, 30000);
  check('the viewer shows the clip in full red', Array.isArray(r), r);

  // Select it and halve its opacity with one click in the middle of the inspector's slider.
  const clipId = (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips)[0]?.id`)).ok;
  await user.click(`//*[@data-clip="${clipId}"]`);
  r = await poll(async () => JSON.stringify((await state()).selection) === JSON.stringify([clipId]), { timeoutMs: 10000 });
  check('a click selects the clip', r === true, await state());
  await showPanel('inspector', 'Inspector');
  const opacity = '//*[@role="slider"][@aria-label="Opacity"]';
  check('the inspector shows the opacity slider', (await poll(() => user.find(opacity), { timeoutMs: 20000 })) !== null);
  await user.click(opacity);
  const opacityNow = () => page(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips)[0]?.transform.opacity`).then((v) => v.ok);
  r = await poll(async () => {
    const o = await opacityNow();
    return o > 0.3 && o < 0.7;
  }, { timeoutMs: 10000 });
  check('the slider set the opacity near a half', r === true, await opacityNow());
  r = await readsAs('2-half-opacity', halfRed);
  check('the viewer\'s picture darkens with the opacity', Array.isArray(r), r);
  await shot('opacity');

  // The History panel lists the step; the step before it puts the old picture back.
  await showPanel('history', 'History');
  const labels = () => page(`() => [...document.querySelectorAll('.m-panel__step .m-panel__label')].map((l) => l.textContent)`).then((v) => v.ok ?? []);
  r = await poll(async () => (await labels()).at(-1) === 'Opacity', { timeoutMs: 10000 });
  check('the History panel lists the opacity change as the last step', r === true, await labels());
  await shot('history');
  const steps = await labels();
  await user.click(`(//li[contains(@class,"m-panel__step")])[${steps.length - 1}]/button`);
  r = await poll(async () => (await opacityNow()) === 1, { timeoutMs: 10000 });
  check('a click on the step before it undoes the opacity change', r === true, await opacityNow());
  r = await readsAs('3-history-back', fullRed);
  check('the viewer shows the full red again', Array.isArray(r), r);
  r = (await page(`() => document.querySelector('.m-panel__step[aria-current="step"] .m-panel__label')?.textContent`)).ok;
  check('the History panel marks the earlier step as current', r === steps.at(-2), r);
  await shot('history-back');

  // Every panel in turn, each photographed. The clip stays selected so the clip panels have it.
  await page(`(id) => window.__mirvaneTest.app.editor.select([id])`, clipId);
  const panels = [['inspector', 'Inspector'], ['colour', 'Colour'], ['scopes', 'Scopes'], ['captions', 'Captions'], ['markers', 'Markers'],
    ['mixer', 'Mixer'], ['sound', 'Sound'], ['history', 'History']];
  for (const [panel, tab] of panels) {
    await showPanel(panel, tab);
    const facts = await poll(async () => {
      const f = await panelFacts({ tab });
      return f && f.height > 40 && f.text !== '' ? f : false;
    }, { timeoutMs: 15000 });
    check(`the ${panel} panel shows something`, facts !== false && facts !== null, facts);
    check(`nothing in the ${panel} panel spills out of the window`, facts && facts.spills.length === 0, facts);
    await shot(panel);
  }

  await user.press([CONTROL, KEY.alt], 't');
  let facts = await poll(async () => {
    const f = await panelFacts('[role="dialog"]');
    return f && f.controls > 3 ? f : false;
  }, { timeoutMs: 15000 });
  check('the templates sheet shows its cards', facts !== false && facts !== null, facts);
  check('nothing in the templates sheet spills out of the window', facts && facts.spills.length === 0, facts);
  await shot('templates');
  await user.press([], KEY.escape);
  await poll(async () => (await page(`() => document.querySelector('[role="dialog"]') === null`)).ok, { timeoutMs: 10000 });

  await page(`() => window.__mirvaneTest.app.commands.run('add.stickers')`);
  facts = await poll(async () => {
    const f = await panelFacts('.m-editor__drawer');
    return f && f.controls > 3 ? f : false;
  }, { timeoutMs: 15000 });
  check('the stickers drawer shows stickers', facts !== false && facts !== null, facts);
  check('nothing in the stickers drawer spills out of the window', facts && facts.spills.length === 0, facts);
  await shot('stickers');

  await drv.wd('DELETE', `/session/${drv.session}`);
  drv.session = undefined;
}

let status = 0;
try {
  await main();
  status = checks.failures === 0 ? 0 : 1;
} catch (e) {
  console.error('FAIL', e);
  status = 1;
}
if (drv.session) await drv.wd('DELETE', `/session/${drv.session}`).catch(() => undefined);
drv.process.kill('SIGTERM');
await poll(() => drv.process.exitCode !== null || drv.process.signalCode !== null, { timeoutMs: 10000 });
rmSync(root, { recursive: true, force: true });
console.log(status === 0 ? 'all panels story checks passed' : `${checks.failures} panels story check(s) failed`);
process.exit(status);

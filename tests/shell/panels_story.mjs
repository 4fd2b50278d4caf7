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
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  CONTROL, editorFacts, KEY, makeClip, newProject, openProgram, placeClip, poll, startStory, viewerColour,
} from './harness.mjs';

const story = await startStory({ title: 'panels story', tempPrefix: 'mirvane-panels-', shotPrefix: 'panels',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 470000 });
const { binary, buildDir, root, check, page, user, shot, drv } = story;
const media = join(root, 'media');
mkdirSync(media);
const state = () => editorFacts(drv);

const viewerCentre = (name) => viewerColour(drv, join(buildDir, `panels-viewer-${name}.png`));
const fullRed = (c) => c !== null && c[0] > 200 && c[1] < 60 && c[2] < 60;
// Half the opacity over the black background: a red well below full, still clearly red.
const halfRed = (c) => c !== null && c[0] > 70 && c[0] < 190 && c[1] < 50 && c[2] < 50;
const readsAs = (name, test) =>
  poll(() => viewerCentre(name).then((v) => (test(v) ? v : false)), { everyMs: 500 });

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
  const clip = makeClip(join(media, 'red.mp4'), { source: 'color=c=red', seconds: 3, preset: null, gop: 15 });

  await openProgram(drv, binary);
  await newProject(drv, { full: true });
  const placing = await placeClip(drv, clip);
  check('the native file chooser took the clip', placing.answered);
  check('the clip is on the timeline', placing.placed, await state());
  let r;
  r = await readsAs('1-placed', fullRed);
  check('the viewer shows the clip in full red', Array.isArray(r), r);

  // Select it and halve its opacity with one click in the middle of the inspector's slider.
  const clipId = (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips)[0]?.id`)).ok;
  await user.click(`//*[@data-clip="${clipId}"]`);
  r = await poll(async () => JSON.stringify((await state()).selection) === JSON.stringify([clipId]));
  check('a click selects the clip', r === true, await state());
  await showPanel('inspector', 'Inspector');
  const opacity = '//*[@role="slider"][@aria-label="Opacity"]';
  check('the inspector shows the opacity slider', (await poll(() => user.find(opacity))) !== null);
  await user.click(opacity);
  const opacityNow = () => page(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips)[0]?.transform.opacity`).then((v) => v.ok);
  r = await poll(async () => {
    const o = await opacityNow();
    return o > 0.3 && o < 0.7;
  });
  check('the slider set the opacity near a half', r === true, await opacityNow());
  r = await readsAs('2-half-opacity', halfRed);
  check('the viewer\'s picture darkens with the opacity', Array.isArray(r), r);
  await shot('opacity');

  // The History panel lists the step; the step before it puts the old picture back.
  await showPanel('history', 'History');
  const labels = () => page(`() => [...document.querySelectorAll('.m-panel__step .m-panel__label')].map((l) => l.textContent)`).then((v) => v.ok ?? []);
  r = await poll(async () => (await labels()).at(-1) === 'Opacity');
  check('the History panel lists the opacity change as the last step', r === true, await labels());
  await shot('history');
  const steps = await labels();
  await user.click(`(//li[contains(@class,"m-panel__step")])[${steps.length - 1}]/button`);
  r = await poll(async () => (await opacityNow()) === 1);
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
    });
    check(`the ${panel} panel shows something`, facts !== false && facts !== null, facts);
    check(`nothing in the ${panel} panel spills out of the window`, facts && facts.spills.length === 0, facts);
    await shot(panel);
  }

  await user.press([CONTROL, KEY.alt], 't');
  let facts = await poll(async () => {
    const f = await panelFacts('[role="dialog"]');
    return f && f.controls > 3 ? f : false;
  });
  check('the templates sheet shows its cards', facts !== false && facts !== null, facts);
  check('nothing in the templates sheet spills out of the window', facts && facts.spills.length === 0, facts);
  await shot('templates');
  await user.press([], KEY.escape);
  await drv.until(`() => document.querySelector('[role="dialog"]') === null`);

  await page(`() => window.__mirvaneTest.app.commands.run('add.stickers')`);
  facts = await poll(async () => {
    const f = await panelFacts('.m-editor__drawer');
    return f && f.controls > 3 ? f : false;
  });
  check('the stickers drawer shows stickers', facts !== false && facts !== null, facts);
  check('nothing in the stickers drawer spills out of the window', facts && facts.spills.length === 0, facts);
  await shot('stickers');

  await drv.endSession();
}

await story.run(main);

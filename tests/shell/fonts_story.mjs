// A free Fontsource font picked for a title in the program's real web view: a new project gets a
// title, drawn in the default face; the Media panel's font list is searched for the stand-in's
// "Story Script", its Get button downloads it (the stand-in sees the catalogue and the file asked
// for), and the inspector's font list, which offers it from then on, sets it as the title's font.
// The viewer's picture, read back from a photograph of the view, changes where the title is, and
// the project keeps the family.
// Photographs go to <build folder>/fonts-NN-<step>.png.
//
// The build must send the Fontsource hosts to one stand-in port (MIRVANE_TEST_LOOPBACK_HOSTS, as
// scripts/test.sh configures it); the story starts the stand-in there.
//
//   node fonts_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed or the build names no stand-in for the Fontsource hosts.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { STORY_FONT, startFontsourceStandIn } from './fontsource_stand_in.mjs';
import { editorFacts, KEY, newProject, openProgram, poll, startStory } from './harness.mjs';

const [binary] = process.argv.slice(2);

// The stand-in's port: the one the build sends both Fontsource hosts to, read from its cache.
function standInPort() {
  const cache = join(dirname(dirname(binary)), 'CMakeCache.txt');
  const line = existsSync(cache) ? /^MIRVANE_TEST_LOOPBACK_HOSTS:[A-Z]+=(.*)$/m.exec(readFileSync(cache, 'utf8')) : null;
  const ports = new Map((line?.[1] ?? '').split(/[;,]/).filter((e) => e.includes('=')).map((e) => e.trim().split('=')));
  const api = ports.get('api.fontsource.org');
  const files = ports.get('cdn.jsdelivr.net');
  return api !== undefined && api === files ? Number(api) : null;
}
const port = standInPort();
if (port === null) {
  console.log('SKIPPED: this build does not send api.fontsource.org and cdn.jsdelivr.net to one stand-in port '
    + '(configure -DMIRVANE_TEST_LOOPBACK_HOSTS="api.fontsource.org=<port>;cdn.jsdelivr.net=<port>").');
  process.exit(77);
}
const story = await startStory({ title: 'fonts story', tempPrefix: 'mirvane-fonts-', shotPrefix: 'fonts',
  tools: ['ffmpeg'], timeoutMs: 290000 });
const { root, check, user, shotPath, drv } = story;
// A question to the page: its answer, or null when it failed or the driver gave up waiting (on a
// busy machine one call may, and the polls below simply ask again).
const ask = (fnSource, ...args) => drv.page(fnSource, ...args).then((v) => v.ok ?? null, () => null);
const state = () => editorFacts(drv).catch(() => ({ open: false }));

// The viewer's picture as painted now, cut from a photograph of the whole view (a photograph of
// the canvas element alone leaves out its WebGL layer in this web view), as raw RGB.
async function viewerPicture(file) {
  const box = await ask(`() => {
      const r = document.querySelector('.m-viewer-canvas')?.getBoundingClientRect();
      if (!r || r.width < 8 || r.height < 8) return null;
      const k = devicePixelRatio;
      return { x: Math.ceil(r.left * k), y: Math.ceil(r.top * k), w: Math.floor(r.width * k) & ~1, h: Math.floor(r.height * k) & ~1 };
    }`);
  if (!box) return null;
  await drv.screenshot(file);
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', `crop=${box.w}:${box.h}:${box.x}:${box.y}`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { timeout: 30000, maxBuffer: 64 * 1024 * 1024 });
  return r.status === 0 && r.stdout.length === box.w * box.h * 3 ? { ...box, file, rgb: r.stdout } : null;
}

// The light pixels of a picture (the white title on the black frame) and their bounding box.
function lightArea(p) {
  let count = 0;
  const box = { left: p.w, top: p.h, right: -1, bottom: -1 };
  for (let y = 0; y < p.h; y++) {
    for (let x = 0; x < p.w; x++) {
      const i = (y * p.w + x) * 3;
      if (p.rgb[i] > 160 && p.rgb[i + 1] > 160 && p.rgb[i + 2] > 160) {
        count++;
        box.left = Math.min(box.left, x);
        box.right = Math.max(box.right, x);
        box.top = Math.min(box.top, y);
        box.bottom = Math.max(box.bottom, y);
      }
    }
  }
  return { count, box };
}

// How many pixels of two pictures of the same size differ clearly, inside a box.
function differing(a, b, box) {
  let n = 0;
  for (let y = box.top; y <= box.bottom; y++) {
    for (let x = box.left; x <= box.right; x++) {
      const i = (y * a.w + x) * 3;
      if (Math.abs(a.rgb[i] - b.rgb[i]) + Math.abs(a.rgb[i + 1] - b.rgb[i + 1]) + Math.abs(a.rgb[i + 2] - b.rgb[i + 2]) > 120) n++;
    }
  }
  return n;
}

// The viewer once it shows the title (enough light pixels) and two photographs in a row agree,
// so that a face still loading is not taken for the finished picture; the last photograph is kept.
async function settledTitle(name) {
  let last = null;
  const scratch = join(root, 'viewer.png');
  const settled = await poll(async () => {
    const p = await viewerPicture(scratch);
    if (!p) return false;
    const light = lightArea(p);
    const same = last !== null && last.w === p.w && last.h === p.h && last.rgb.equals(p.rgb);
    last = p;
    return light.count > 200 && same ? { picture: p, light } : false;
  }, { timeoutMs: 60000, everyMs: 700 });
  if (last) copyFileSync(scratch, shotPath(name));
  return settled || null;
}

const titleFacts = () => ask(`() => {
    const c = window.__mirvaneTest.app.editor.get().project?.tracks.flatMap((t) => t.clips).find((x) => x.text);
    return c ? { id: c.id, font: c.text.style.font, weight: c.text.style.weight } : null;
  }`);
const selectNothing = () => ask('() => window.__mirvaneTest.app.editor.select([])');

async function main(standIn) {
  await openProgram(drv, binary);
  // The full workspace, where the Media panel with its font list is docked.
  await newProject(drv, { full: true });

  await drv.page(`() => window.__mirvaneTest.app.commands.run('add.title')`);
  const title = await poll(titleFacts);
  check('a title is on the timeline in the default font', title !== null && title.font !== STORY_FONT.family, title);
  if (!title) return;

  // One second in, where the title has faded in fully, and unselected, so that no handles are
  // drawn over it.
  for (let i = 0; i < 3; i++) await user.press([KEY.shift], KEY.right);
  let r = await poll(async () => Math.abs((await state()).playhead - 1) < 0.02);
  check('the playhead is one second in', r === true, await state());
  await selectNothing();
  const before = await settledTitle('before');
  check('the viewer draws the title in the default font', before !== null, before?.light);

  // The Media panel's font list: the catalogue comes from the stand-in; the free font is searched
  // for and fetched with its Get button.
  await user.click(`//*[@data-clip="${title.id}"]`);
  r = await poll(async () => JSON.stringify((await state()).selection) === JSON.stringify([title.id]));
  check('a click selects the title', r === true, await state());
  const fontField = '//select[@aria-label="Font"]';
  const fontOptions = () => ask(`() => {
      const list = document.querySelector('select[aria-label="Font"]');
      return list ? { chosen: list.selectedOptions[0]?.textContent ?? null, options: [...list.options].map((o) => o.textContent) } : null;
    }`);
  r = await poll(fontOptions);
  check('the inspector shows the title\'s font in its font list', r?.chosen === title.font, r);
  check(`the inspector's font list has no ${STORY_FONT.family} before it is downloaded`, r !== null && !r.options.includes(STORY_FONT.family), r);
  // The Media panel's tabs are wider than the docked panel, so its Fonts tab is reached with the
  // arrow keys, as the keyboard moves between the tabs.
  const tabs = '//*[@role="radiogroup"][@aria-label="Media"]';
  const chosenTab = () => ask(`() => document.querySelector('[role="radiogroup"][aria-label="Media"] [aria-checked="true"]')?.textContent.trim()`);
  for (let i = 0; i < 6 && (await chosenTab()) !== 'Fonts'; i++) {
    const before = await chosenTab();
    await user.keysTo(`${tabs}//*[@role="radio"][@aria-checked="true"]`, KEY.right);
    await poll(async () => (await chosenTab()) !== before);
  }
  check('the Media panel opens its font list', (await chosenTab()) === 'Fonts', await chosenTab());
  const search = '//div[contains(concat(" ", @class, " "), " m-fonts ")]//input[@role="searchbox"]';
  check('the font list has its search field', await user.keysTo(search, 'story scr'));
  const row = `//div[@data-font="${STORY_FONT.family}"]`;
  r = await poll(() => user.find(`${row}//button[normalize-space(.)="Get"]`));
  check(`the search finds the free font ${STORY_FONT.family}, not yet downloaded`, r !== null,
    standIn.requests.map((q) => q.path));
  r = await poll(() => ask(`() => [...document.querySelectorAll('.m-fonts [data-font]')].map((e) => e.dataset.font)`));
  check('the search leaves only that font in the list', JSON.stringify(r) === JSON.stringify([STORY_FONT.family]), r);
  const catalogueRead = standIn.requests.some((q) => q.path === '/v1/fonts' && q.host === `api.fontsource.org:${port}`);
  check('the catalogue was read from the stand-in of the Fontsource API', catalogueRead, standIn.requests);
  await drv.screenshot(shotPath('search'));

  await user.click(`${row}//button[normalize-space(.)="Get"]`);
  const file = `/fontsource/fonts/${STORY_FONT.id}@latest/latin-400-normal.woff2`;
  r = await poll(() => user.find(`${row}//button[contains(concat(" ", @class, " "), " m-fonts__use ")]`), { timeoutMs: 60000 });
  check('after Get the font is ready to use', r !== null, standIn.requests);
  r = standIn.requests.filter((q) => q.path === file);
  check('the program downloaded the font file from the stand-in of the file server',
    r.length === 1 && r[0].host === `cdn.jsdelivr.net:${port}`, standIn.requests);
  await drv.screenshot(shotPath('got'));

  // The inspector reads its list when it shows a clip: the title is selected again, and the
  // fetched font is picked there.
  await selectNothing();
  await user.click(`//*[@data-clip="${title.id}"]`);
  r = await poll(async () => ((await fontOptions())?.options.includes(STORY_FONT.family) ? true : false));
  check(`the inspector's font list offers ${STORY_FONT.family} once it is downloaded`, r === true, await fontOptions());
  check('the font is picked in the inspector', await user.click(`${fontField}/option[normalize-space(.)="${STORY_FONT.family}"]`));
  r = await poll(async () => ((await titleFacts())?.font === STORY_FONT.family ? true : false));
  check(`the title's font in the project is ${STORY_FONT.family}`, r === true, await titleFacts());
  r = await ask(`(family) => document.fonts.check('800 40px "' + family + '"')`, STORY_FONT.family);
  check('the web view holds the downloaded face', r === true, r);
  r = standIn.requests.filter((q) => q.path === file).length;
  check('the font file was downloaded once', r === 1, standIn.requests);
  r = await fontOptions();
  check(`the inspector shows ${STORY_FONT.family} as the title's font`, r?.chosen === STORY_FONT.family, r);
  await drv.screenshot(shotPath('picked'));

  await selectNothing();
  const after = await settledTitle('after');
  check('the viewer draws the title after the change', after !== null, after?.light);
  if (before && after) {
    const same = before.picture.w === after.picture.w && before.picture.h === after.picture.h;
    check('both photographs show the viewer at one size', same, [before.picture.w, before.picture.h, after.picture.w, after.picture.h]);
    if (same) {
      // The title's area: where either picture has light pixels.
      const b = before.light.box;
      const a = after.light.box;
      const area = { left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom) };
      const changed = differing(before.picture, after.picture, area);
      const size = (area.right - area.left + 1) * (area.bottom - area.top + 1);
      console.log(`figure: ${changed} of ${size} pixels in the title's area changed (${((100 * changed) / size).toFixed(1)}%)`);
      check('the title is drawn differently in the new font', changed > 0.05 * size, { changed, size, before: b, after: a });
      const centre = (box, w) => (box.left + box.right) / 2 / w;
      check('the title stays in the middle of the frame', Math.abs(centre(a, after.picture.w) - 0.5) < 0.1, a);
    }
  }

  await drv.endSession();
}

let standIn = null;
await story.run(async () => {
  standIn = await startFontsourceStandIn(port);
  await main(standIn);
}, { finish: () => standIn?.close() });

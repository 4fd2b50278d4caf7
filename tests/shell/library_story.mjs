// The library as a user meets it in the program's real web view: a new project, the Media panel's
// Files tab, a folder added through the real GTK folder chooser (answered with xdotool), its items
// showing while the scan runs, a search narrowing them, one dragged onto the timeline; then the
// Fonts and Stickers tabs, and the simpler workspace's tool dock with its Text and Beat sync
// drawers. A photograph of each step is saved as <build folder>/library-NN-<step>.png.
//
//   node library_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerFileDialog, displayShot, editorFacts, KEY, openProgram, poll, RECORD_SHOWN, shownWindow, sleep, startStory, withText, xdotool,
} from './harness.mjs';

const story = await startStory({ title: 'library story', tempPrefix: 'mirvane-library-', shotPrefix: 'library',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 470000 });
const { binary, root, env, check, page, wd, user, shot, shotPath: shotName, drv } = story;
const folder = join(root, 'shoot');
mkdirSync(folder);

// Tiny media made where it is used: three short videos, a picture and a sound.
function make(name, args) {
  const r = spawnSync('ffmpeg', ['-v', 'error', ...args, '-y', join(folder, name)], { timeout: 60000, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ffmpeg could not make ${name}: ${r.stderr}`);
}
function makeMedia() {
  const video = (name, source) =>
    make(name, ['-f', 'lavfi', '-i', `${source}=size=320x180:rate=25:duration=2`, '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']);
  video('beach.mp4', 'testsrc2');
  video('city.mp4', 'smptebars');
  video('forest.mp4', 'rgbtestsrc');
  make('sunset.png', ['-f', 'lavfi', '-i', 'gradients=size=320x180:duration=1', '-frames:v', '1']);
  make('waves.wav', ['-f', 'lavfi', '-i', 'sine=frequency=220:duration=2']);
  return ['beach.mp4', 'city.mp4', 'forest.mp4', 'sunset.png', 'waves.wav'];
}

// A folder chooser may open the typed folder rather than take it; Enter there takes the folder shown.
async function chooseShownFolder() {
  const xdo = xdotool(env);
  const find = () => shownWindow(env, 'Add folder');
  const id = find();
  if (!id) return false;
  // Into the folder by its path, then Enter with the location empty takes the folder shown.
  xdo('windowfocus', '--sync', id);
  // Out of the Recent view first (a folder chooser there takes no typed folder): Alt+Home goes to
  // the home folder.
  xdo('key', '--clearmodifiers', 'alt+Home');
  await sleep(500);
  xdo('key', '--clearmodifiers', 'ctrl+l');
  await sleep(300);
  xdo('key', '--clearmodifiers', 'ctrl+a');
  xdo('type', '--delay', '15', `${folder}/`);
  await sleep(300);
  displayShot(env, shotName('folder-chooser-typed'));
  xdo('key', 'Return');
  await sleep(1000);
  displayShot(env, shotName('folder-chooser-entered'));
  xdo('key', 'Return');
  if ((await poll(() => !find())) === true) return true;
  // Last, the chooser's Open button, clicked where the dialog draws it (its lower right corner).
  const geometry = xdo('getwindowgeometry', '--shell', id).stdout ?? '';
  const value = (key) => Number((geometry.match(new RegExp(`${key}=(\\d+)`)) ?? [])[1]);
  if (Number.isFinite(value('WIDTH'))) {
    xdo('mousemove', '--sync', String(value('X') + value('WIDTH') - 45), String(value('Y') + value('HEIGHT') - 24));
    xdo('click', '1');
  }
  return (await poll(() => !find())) === true;
}

const editorState = () => editorFacts(drv);
// A tab of the Media panel: its row scrolls when the panel is narrow, as a user scrolls it.
async function mediaTab(label) {
  await page(`(label) => [...document.querySelectorAll('.m-editor__left .m-lib-media__tabs [role=radio]')]
    .find((e) => e.textContent.trim() === label)?.scrollIntoView({ block: 'nearest', inline: 'nearest' })`, label);
  return user.click(`//div[contains(@class,"m-editor__left")]//*[@role="radio" and normalize-space(.)="${label}"]`);
}
const inPage = async (source) => (await page(source)).ok;
const tileNames = () => inPage(`() => Array.from(document.querySelectorAll('.m-editor__left .m-lib-tile__name')).map((e) => e.textContent)`);

async function main() {
  const files = makeMedia();
  await openProgram(drv, binary);

  await user.keysTo(withText('New project'), KEY.enter);
  let r = await poll(async () => ((await editorState()).open ? true : false), { timeoutMs: 60000 });
  check('a new project opens in the editor', r === true);
  // The full workspace holds the Media panel; its tab is a click away in the title bar.
  if ((await inPage(`() => window.__mirvaneTest.app.editor.get().workspace`)) !== 'zaviduv') await user.click('//button[@role="tab" and normalize-space(.)="Zaviduv"]');
  r = await poll(() => inPage(`() => !!document.querySelector('.m-editor__left .m-lib-media') && !!document.querySelector('.m-tl-lanes')`));
  check('the full workspace shows the Media panel', r === true);

  // The Files tab, and a folder through the native chooser.
  await mediaTab('Files');
  // Notices come and go within seconds: what the page shows from now on is kept to be read later.
  await page(RECORD_SHOWN);
  r = await user.click(withText('Add folder'));
  check('the Files tab offers Add folder', r === true);
  let answered = await answerFileDialog(env, 'Add folder', folder, { beforeAnswer: () => displayShot(env, shotName('folder-chooser')) });
  if (!answered) answered = await chooseShownFolder();
  // Under load the chooser can close just after the wait for it ended: then what counts is whether
  // the folder arrived, which the Files tab tells: its chip in the Folders row when there are
  // several folders, its "Stop watching" button when it is the only one.
  if (!answered) {
    const arrived = '//div[@aria-label="Folders"]//button[starts-with(normalize-space(.), "shoot")] | //button[normalize-space(.)="Stop watching shoot"]';
    answered = (await poll(() => user.find(arrived))) ? true : false;
  }
  check('the native folder chooser took the folder', answered);

  // The items show as the scan finds them; the counts seen on the way are kept to tell.
  const seen = [];
  r = await poll(async () => {
    // With other folders watched too, the new one is chosen by its chip (its name, then perhaps a count).
    const chip = await user.find('//div[@aria-label="Folders"]//button[starts-with(normalize-space(.), "shoot") and @aria-selected="false"]');
    if (chip) await wd('POST', `/session/${drv.session}/element/${chip}/click`, {});
    const names = (await tileNames()) ?? [];
    if (seen[seen.length - 1] !== names.length) seen.push(names.length);
    return names.length === files.length;
  }, { timeoutMs: 60000, everyMs: 100 });
  check('every file of the folder shows in the Files tab', r === true, { seen, names: await tileNames() });
  console.log(`     item counts seen while scanning: ${seen.join(' -> ')}`);
  const toastSeen = await poll(() => inPage(`() => window.__shown.some((t) => t.includes('Mirvane is watching that folder.'))`));
  check('the program says it is watching the folder', toastSeen === true);
  await poll(() => inPage(`() => Array.from(document.querySelectorAll('.m-editor__left .m-lib-tile img')).filter((i) => i.complete && i.naturalWidth > 0).length >= 4`));
  await shot('folder-scanned');

  // The search narrows the items once typing stops.
  await user.keysTo('//input[@placeholder="Search files"]', 'beach');
  r = await poll(async () => JSON.stringify(await tileNames()) === JSON.stringify(['beach.mp4']));
  check('searching "beach" leaves beach.mp4 alone', r === true, await tileNames());
  await shot('search-beach');

  // Onto the timeline with the mouse.
  await user.drag('(//div[contains(@class,"m-editor__left")]//div[contains(concat(" ", @class, " "), " m-lib-tile ")])[1]',
    '(//div[contains(concat(" ", @class, " "), " m-tl-lane ")])[1]', { dx: -200 });
  r = await poll(async () => {
    const s = await editorState();
    return s.assets === 1 && s.video === 1;
  }, { timeoutMs: 60000 });
  check('the dragged item lands on the timeline as one clip of one asset', r === true, await editorState());
  await shot('dragged-to-timeline');

  // The Fonts tab: the shipped fonts listed, each row written in its own face.
  await mediaTab('Fonts');
  // The list is windowed: only the rows near the view are built.
  r = await poll(() => inPage(`() => Array.from(document.querySelectorAll('.m-editor__left [data-font]')).map((e) => e.getAttribute('data-font'))`));
  check('the Fonts tab lists the fonts, the built-in ones first', Array.isArray(r) && r.length >= 4 && r[0] === 'Inter', r);
  const placeholder = await inPage(`() => document.querySelector('.m-editor__left .m-fonts input')?.placeholder`);
  check('its search field counts them', /^Search \d+ fonts$/.test(placeholder ?? ''), placeholder);
  await shot('fonts-tab');

  // The Stickers tab: a sticker clicked goes in at the playhead.
  await mediaTab('Stickers');
  // The poll waits through a count of 0, which it would take as an answer.
  r = await poll(async () => {
    const n = await inPage(`() => document.querySelectorAll('.m-editor__left [data-sticker]').length`);
    return n >= 5 ? n : false;
  });
  check('the Stickers tab shows the stickers', typeof r === 'number' && r >= 5, r);
  await shot('stickers-tab');
  const stickersBefore = await inPage(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips).filter((c) => c.sticker).length`);
  await user.click('(//div[contains(@class,"m-editor__left")]//button[@data-sticker])[1]');
  r = await poll(async () => (await inPage(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips).filter((c) => c.sticker).length`)) === stickersBefore + 1);
  check('a clicked sticker is added to the project', r === true);

  // The simpler workspace: the tool dock under the timeline and its drawers.
  await user.click('//button[@role="tab" and normalize-space(.)="Rorivev"]');
  // A count of 0 is "not drawn yet", which the poll must not take for an answer.
  r = await poll(() => inPage(`() => document.querySelectorAll('.m-editor__tools [data-tool]').length || null`));
  check('the tool dock shows its ten tools', r === 10, r);
  await user.click('//div[contains(@class,"m-editor__tools")]//button[@data-tool="text"]');
  r = await poll(() => inPage(`() => document.querySelectorAll('[data-drawer="text"] [data-title-style]').length || null`));
  check('the Text drawer shows the nine title styles', r === 9, r);
  await user.click('//button[@data-title-style="Golden"]');
  r = await poll(async () => (await inPage(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips).some((c) => c.text && c.text.text === 'Golden')`)) === true);
  check('the Golden style adds its title', r === true);
  await shot('text-drawer');
  await user.click('//div[contains(@class,"m-editor__tools")]//button[@data-tool="beat"]');
  r = await poll(() => inPage(`() => document.querySelector('[data-drawer="beat"] .m-beat')?.textContent ?? ''`));
  check('the Beat sync drawer opens', typeof r === 'string' && r.length > 0, r);
  await shot('beat-drawer');
  await user.click('//div[contains(@class,"m-editor__tools")]//button[@data-tool="beat"]');
  r = await poll(() => inPage(`() => document.querySelector('.m-editor__drawer [data-drawer]') === null`));
  check('pressing the open tool closes its drawer', r === true);

  await drv.endSession();
}

await story.run(main);

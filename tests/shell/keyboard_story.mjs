// The editor by keyboard alone, in the program's real web view: sign up at the gate, a new project,
// two files imported (the native file chooser answered at its own keyboard), both placed on the
// timeline, the first split and its second part deleted, a dissolve on the cut, a title added
// through the command palette and its words changed in the Text drawer, an export, and the tasks popover that holds focus while it is open. Every
// step is WebDriver key presses on whatever has focus: Tab and Shift+Tab to move, the arrows,
// Enter, Space and the program's own keys; nothing is clicked and nothing is focused by a script.
// Each step is photographed as <build folder>/keyboard-NN-<step>.png with the focus ring in view,
// and the story prints how many Tab presses each control took to reach.
//
//   node keyboard_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerFileDialog, CONTROL, editorFacts, KEY, makeClip, poll, probeMedia, SHIFT, startAccountWorld, startSession, startStory, STORY_ACCOUNT,
} from './harness.mjs';

const story = await startStory({ title: 'keyboard story', tempPrefix: 'mirvane-keyboard-', shotPrefix: 'keyboard',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 590000 });
const { binary, root, env, check, page, user, shot, drv } = story;
const media = join(root, 'media');
const saved = join(root, 'out');
mkdirSync(media);
mkdirSync(saved);

const TAB = '\uE004';

// What has focus: enough to say what it is in a line, and whether it sits in a dialog or popover.
const focus = async () => (await page(`() => {
    const a = document.activeElement;
    if (!a || a === document.body) return { tag: 'BODY' };
    return { tag: a.tagName, role: a.getAttribute('role'), name: (a.getAttribute('aria-label') ?? a.textContent ?? '').trim().slice(0, 40),
      clip: a.dataset.clip ?? null, asset: a.dataset.asset ?? null, inDialog: !!a.closest('[role="dialog"]'), inPopover: !!a.closest('.m-popover') };
  }`)).ok;
const facts = () => editorFacts(drv);
const clips = async () => (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) =>
    t.clips.map((c) => ({ id: c.id, track: t.name, main: !!t.main, start: c.start, duration: c.duration, text: c.text?.text ?? null,
      transition: c.transitionIn?.kind ?? null })))`)).ok ?? [];

// Presses Tab (Shift+Tab with `back`) until the focused element answers true to `test`, a function's
// source run in the page on document.activeElement. Answers the presses it took, or null when the
// control was not reached in `max` presses: a control the keyboard cannot reach is a fault.
async function tabTo(what, test, { back = false, max = 200 } = {}) {
  for (let n = 1; n <= max; n++) {
    await user.press(back ? [SHIFT] : [], TAB);
    const hit = (await page(`() => { const a = document.activeElement; return !!a && a !== document.body && (${test})(a); }`)).ok;
    if (hit) {
      console.log(`     ${what}: ${n} ${back ? 'Shift+Tab' : 'Tab'} press(es)`);
      return n;
    }
  }
  console.log(`     ${what}: not reached in ${max} presses`);
  return null;
}

const named = (name) => `(a) => (a.getAttribute('aria-label') ?? a.textContent ?? '').trim() === ${JSON.stringify(name)}`;
const typeKeys = (text) => user.press([], ...text);

async function main() {
  const clipA = makeClip(join(media, 'bars.mp4'), { seconds: 4 });
  const clipB = makeClip(join(media, 'blue.mp4'), { source: 'color=c=blue', seconds: 3, frequency: 660 });

  // The gate, with no account yet: Create account, the three fields and Enter.
  await startAccountWorld(drv, binary);
  await startSession(drv, binary, 90000);
  await poll(async () => (await page('() => !!window.__mirvaneTest && !!document.querySelector(".m-gate__form")')).ok, { timeoutMs: 60000 });
  await page('() => window.__mirvaneTest.backend.windowReady()');
  await poll(async () => (await page('() => innerWidth >= 1024 && innerHeight >= 600')).ok);
  check('Tab reaches the gate\'s Log in or Create account choice',
    await tabTo('the account choice', `(a) => a.getAttribute('role') === 'radio' && !!a.closest('.m-gate__form')`) !== null);
  await user.press([], KEY.right);
  let r = await poll(async () => (await focus())?.name === 'Create account' ? focus() : null);
  check('the arrow chooses Create account, with focus on it', r?.name === 'Create account', await focus());
  await shot('gate-create-account');
  check('Tab reaches the name field', await tabTo('the name field', named('Your name')) !== null);
  await typeKeys(STORY_ACCOUNT.name);
  check('Tab reaches the e-mail field', await tabTo('the e-mail field', named('Email')) !== null);
  await typeKeys(STORY_ACCOUNT.email);
  check('Tab reaches the password field', await tabTo('the password field', named('Password')) !== null);
  await typeKeys(STORY_ACCOUNT.password);
  await shot('gate-filled');
  await user.press([], KEY.enter);
  r = await drv.until(`() => document.querySelector('.m-app')?.dataset.screen === 'home'`, { timeoutMs: 60000 });
  check('Enter in the form creates the account and opens Home', r === true);
  r = await poll(async () => ((await focus())?.tag === 'H1' ? true : null));
  check('focus starts at Home\'s heading', r === true, await focus());
  await shot('home');

  // A new project.
  check('Tab reaches New project', await tabTo('New project', named('New project')) !== null);
  await shot('new-project-focused');
  await user.press([], KEY.enter);
  r = await poll(async () => (await facts()).open, { timeoutMs: 60000 });
  check('Enter on New project opens the editor', r === true);
  await drv.until(`() => !!document.querySelector('.m-tl-lanes') && !!document.querySelector('.m-viewer-canvas')`, { timeoutMs: 60000 });
  r = await poll(async () => ((await focus())?.tag !== 'BODY' ? focus() : null));
  check('in the editor, focus is somewhere', r && r.tag !== 'BODY', r);
  await shot('editor');

  // Two files through Ctrl+I and the native chooser, each placed at the end of the timeline from
  // its bin tile: Tab to the tile picks it, E adds it to the end.
  for (const [i, path] of [clipA, clipB].entries()) {
    await user.press([CONTROL], 'i');
    check(`the native file chooser takes file ${i + 1}`, await answerFileDialog(env, 'Add media', path));
    r = await poll(async () => ((await facts()).assets === i + 1 ? true : null));
    check(`the bin holds ${i + 1} file(s)`, r === true, await facts());
  }
  await drv.until(`() => document.querySelectorAll('[data-asset] .m-bin__thumb img').length === 2`, { timeoutMs: 60000 });
  const assets = (await page(`() => window.__mirvaneTest.app.editor.get().project.assets.map((a) => a.id)`)).ok ?? [];
  for (const [i, id] of assets.entries()) {
    check(`Tab reaches bin tile ${i + 1}`, await tabTo(`bin tile ${i + 1}`, `(a) => a.dataset.asset === ${JSON.stringify(id)}`) !== null);
    await shot(`bin-tile-${i + 1}`);
    await user.press([], 'e');
    r = await poll(async () => ((await facts()).video === i + 1 ? true : null));
    check(`E adds file ${i + 1} to the end of the timeline`, r === true, await facts());
  }
  let list = (await clips()).filter((c) => c.main).sort((a, b) => a.start - b.start);
  check('the two clips sit one after the other', list.length === 2 && Math.abs(list[1].start - list[0].duration) < 0.05, list);
  await shot('two-clips');

  // Split the first clip one second in: Home, three steps of ten frames, Ctrl+B (focus is still on
  // the bin tile, which leaves these keys to the editor).
  await user.press([], KEY.home);
  for (let i = 0; i < 3; i++) await user.press([SHIFT], KEY.right);
  r = await poll(async () => (Math.abs((await facts()).playhead - 1) < 0.02 ? true : null));
  check('the keys move the playhead to 1 s', r === true, await facts());
  await user.press([CONTROL], 'b');
  r = await poll(async () => ((await facts()).video === 3 ? true : null));
  check('Ctrl+B splits the first clip', r === true, await facts());
  await shot('split');

  // Delete the part after the cut: Tab reaches the clips, the arrows move from clip to clip, Enter
  // picks, Delete deletes.
  list = (await clips()).filter((c) => c.main).sort((a, b) => a.start - b.start);
  const [part1, part2, second] = list;
  check('Tab reaches the clips', await tabTo('the clips', `(a) => !!a.dataset.clip`) !== null);
  for (let i = 0; i < 4; i++) {
    const on = (await focus())?.clip;
    if (on === part2?.id) break;
    await user.press([], on === part1?.id ? KEY.right : KEY.left);
  }
  r = await poll(async () => ((await focus())?.clip === part2?.id ? true : null));
  check('the arrows reach the part after the cut', r === true, await focus());
  await user.press([], KEY.enter);
  await shot('second-part');
  await user.press([], KEY.del);
  r = await poll(async () => (!(await clips()).some((c) => c.id === part2?.id) ? true : null));
  check('Delete removes the part', r === true, await clips());
  const f = await poll(async () => ((await focus())?.clip ? focus() : null));
  check('focus goes to a clip beside it', !!f?.clip, f);
  await shot('part-deleted');
  list = (await clips()).filter((c) => c.main).sort((a, b) => a.start - b.start);
  check('the second file now follows the first part', list.length === 2 && list[0].id === part1?.id && list[1].id === second?.id
    && Math.abs(list[1].start - list[0].duration) < 0.05, list);

  // A dissolve on the cut between them: focus and pick the clip after the cut, Ctrl+T.
  if ((await focus())?.clip !== second?.id) await user.press([], KEY.right);
  r = await poll(async () => ((await focus())?.clip === second?.id ? true : null));
  check('the arrow goes to the second file, after the cut', r === true, await focus());
  await user.press([], KEY.enter);
  await user.press([CONTROL], 't');
  r = await poll(async () => ((await clips()).some((c) => c.transition === 'cross-dissolve') ? true : null));
  check('Ctrl+T puts a dissolve on the cut', r === true, await clips());
  await shot('dissolve');

  // A title through the command palette, then its words changed in the inspector's text box.
  await user.press([CONTROL], 'k');
  r = await poll(async () => ((await focus())?.tag === 'INPUT' ? true : null));
  check('Ctrl+K opens the palette with focus in its field', r === true, await focus());
  await typeKeys('Add a title');
  await shot('palette');
  await user.press([], KEY.enter);
  const title = await poll(async () => (await clips()).find((c) => c.text !== null) ?? null);
  check('the palette adds a title', !!title, await clips());
  // In the simpler workspace the title's words are in the Text drawer: its tool, then Enter.
  check('Tab reaches the Text tool', await tabTo('the Text tool', `(a) => a.dataset.tool === 'text'`) !== null);
  await user.press([], KEY.enter);
  await drv.until(`() => !!document.querySelector('.m-text-drawer textarea[aria-label="Text"]')`);
  check('Tab reaches the title\'s text box', await tabTo('the title text box', `(a) => a.tagName === 'TEXTAREA' && a.getAttribute('aria-label') === 'Text'`) !== null);
  await user.press([CONTROL], 'a');
  await typeKeys('Made by keyboard');
  r = await poll(async () => ((await clips()).find((c) => c.id === title?.id)?.text === 'Made by keyboard' ? true : null));
  check('the title holds the typed words', r === true, (await clips()).find((c) => c.id === title?.id));
  await shot('title-words');

  // Export: Ctrl+E, Tab to Export, Enter, the native save chooser, then Done.
  // A text box keeps the keys for the words: Shift+Tab leaves it for a control, then Ctrl+E.
  check('Shift+Tab leaves the text box', await tabTo('a control outside the text box',
    `(a) => !['INPUT', 'TEXTAREA', 'SELECT'].includes(a.tagName)`, { back: true }) !== null);
  await user.press([CONTROL], 'e');
  await drv.until(`() => !!document.querySelector('[role="dialog"] .m-export, .m-export')`);
  check('Tab reaches the dialog\'s Export button', await tabTo('Export', named('Export')) !== null);
  await shot('export-dialog');
  const exported = join(saved, 'Keyboard.mp4');
  await user.press([], KEY.enter);
  check('the save chooser takes the path', await answerFileDialog(env, 'Export', exported));
  r = await poll(async () => (await page(`() => Array.from(document.querySelectorAll('[role="dialog"] button')).some((b) => b.textContent.trim() === 'Done')`)).ok,
    { timeoutMs: 300000, everyMs: 500 });
  check('the export finishes', r === true, (await page(`() => document.querySelector('.m-export')?.textContent`)).ok);
  const probed = probeMedia(exported);
  check('ffprobe reads the export with picture and sound', probed?.streams === 'audio,video', probed);
  check('Tab reaches Done', await tabTo('Done', named('Done')) !== null);
  await shot('exported');
  await user.press([], KEY.enter);
  r = await poll(async () => (await page('() => !document.querySelector(".m-scrim")')).ok);
  check('Enter on Done closes the dialog', r === true);

  // The tasks popover: Enter on its trigger moves focus inside, Tab stays there, Escape gives it back.
  check('Tab reaches the tasks button', await tabTo('the tasks button', `(a) => a.classList.contains('m-tasks-button')`) !== null);
  await user.press([], KEY.enter);
  r = await poll(async () => ((await focus())?.inPopover ? focus() : null));
  check('Enter opens the tasks popover with focus inside it', r?.inPopover === true, await focus());
  let inside = true;
  for (let i = 0; i < 6; i++) {
    await user.press([], TAB);
    if (!(await focus())?.inPopover) inside = false;
  }
  check('six Tabs stay inside the popover', inside, await focus());
  await shot('tasks-popover');
  await user.press([], KEY.escape);
  r = await poll(async () => {
    const now = await page(`() => document.activeElement?.classList.contains('m-tasks-button') && !document.querySelector('.m-popover')`);
    return now.ok === true ? true : null;
  });
  check('Escape closes it and gives focus back to the tasks button', r === true, await focus());
  await shot('tasks-closed');

  await drv.endSession();
}

await story.run(main);

// Where the keyboard focus goes in the program's real web view, as a keyboard user meets it:
// after a screen change it starts at the new screen's heading or main region; Tab moves focus in
// the editor (it does not switch the workspace); the arrows move between clips; Alt with the
// arrows moves the selected clip by a frame and by a second, and undo puts it back; Shift+F10
// opens the clip's own menu, whose items take real focus and which gives focus back on Escape or
// Tab; a deleted clip hands focus to its neighbour; a dialog keeps Tab inside and gives focus
// back when it closes; Space on a focused button presses it instead of playing. Each step is
// photographed as <build folder>/focus-NN-<step>.png, with the focus ring in view.
//
//   node focus_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CONTROL, editorFacts, KEY, makeClip, newProject, openProgram, placeClip, poll, SHIFT, startStory } from './harness.mjs';

const story = await startStory({ title: 'focus story', tempPrefix: 'mirvane-focus-', shotPrefix: 'focus',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 470000 });
const { binary, root, check, page, user, shot, drv } = story;
const media = join(root, 'media');
mkdirSync(media);

const F10 = '\uE03A';
const TAB = '\uE004';
// What has focus: its tag, role, name and clip id, and whether it sits inside a dialog or menu.
const focus = async () => (await page(`() => {
    const a = document.activeElement;
    if (!a || a === document.body) return { tag: 'BODY' };
    return { tag: a.tagName, role: a.getAttribute('role'), name: a.getAttribute('aria-label') ?? a.textContent.trim().slice(0, 40),
      clip: a.dataset.clip ?? null, inDialog: !!a.closest('[role="dialog"]'), inMenu: !!a.closest('[role="menu"]') };
  }`)).ok;
const clips = async () => (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips.map((c) => ({ id: c.id, track: t.name, start: c.start })))`)).ok ?? [];
const facts = () => editorFacts(drv);

async function main() {
  const clip = makeClip(join(media, 'bars.mp4'), { seconds: 4 });
  await openProgram(drv, binary);
  await poll(async () => (await focus())?.tag === 'H1');
  let f = await focus();
  check('after the sign-in gate, focus starts at Home\'s heading', f?.tag === 'H1', f);
  await shot('home-heading');

  check('a new project opens the editor', await newProject(drv, { full: true }));
  // Its main region, unless the editor has put focus somewhere of its own first; never nowhere.
  f = await poll(async () => ((await focus())?.tag === 'MAIN' ? focus() : null)) ?? await focus();
  check('in the editor, focus is not lost: it starts at the main region or inside the editor', f && f.tag !== 'BODY', f);
  const placing = await placeClip(drv, clip);
  check('the clip is on the timeline', placing.placed, placing);

  // Tab moves focus; it no longer switches the workspace.
  const before = (await facts()).path;
  await user.press([], TAB);
  await user.press([], TAB);
  f = await focus();
  check('Tab moves focus to a control', f && f.tag !== 'BODY' && f.tag !== 'MAIN', f);
  check('Tab leaves the workspace as it was', (await page('() => window.__mirvaneTest.app.editor.get().workspace')).ok === 'zaviduv', before);
  await shot('tab');

  // Two clips from one: split at the middle, then the arrows go from one to the other.
  await page('() => { window.__mirvaneTest.app.editor.seek(2, 0); return true; }');
  await user.press([CONTROL], 'b');
  const parts = await poll(async () => ((await clips()).length === 2 ? clips() : null));
  check('the split makes two clips', parts?.length === 2, parts);
  const [first, second] = [...(parts ?? [])].sort((a, b) => a.start - b.start);
  await user.keysTo(`//*[@data-clip="${first?.id}"]`, KEY.right);
  f = await poll(async () => ((await focus())?.clip === second?.id ? focus() : null));
  check('Right on the first clip moves focus to the second, which is an option', f?.clip === second?.id && f?.role === 'option', f);
  check('the clip the arrows reach is selected', JSON.stringify((await facts()).selection) === JSON.stringify([second?.id]), await facts());
  await shot('arrows-second-clip');

  // A title, moved by the keyboard a frame and a second later, then undone.
  await page(`() => window.__mirvaneTest.app.commands.run('add.title')`);
  const title = await poll(async () => (await clips()).find((c) => c.track !== 'Main' && !c.track.startsWith('Audio')) ?? null);
  await page(`(id) => { document.querySelector('[data-clip="' + id + '"]').focus(); window.__mirvaneTest.app.editor.select([id]); return true; }`, title?.id);
  const startOf = async (id) => (await clips()).find((c) => c.id === id)?.start;
  const at = await startOf(title?.id);
  await user.press([KEY.alt], KEY.right);
  let now = await poll(async () => ((await startOf(title?.id)) !== at ? startOf(title?.id) : null));
  check('Alt+Right moves the selected clip one frame later', Math.abs(now - at - 1 / 30) < 1e-6, { at, now });
  await user.press([KEY.alt, SHIFT], KEY.right);
  now = await poll(async () => ((await startOf(title?.id)) > at + 0.5 ? startOf(title?.id) : null));
  check('Alt+Shift+Right moves it one second later', Math.abs(now - at - 1 - 1 / 30) < 1e-6, { at, now });
  await shot('title-moved');
  await user.press([CONTROL], 'z');
  await user.press([CONTROL], 'z');
  now = await poll(async () => ((await startOf(title?.id)) === at ? at : null));
  check('two undos put it back', now === at, await startOf(title?.id));

  // The clip's own menu from the keyboard, with real focus on its items, and focus back on Escape.
  await page(`(id) => { document.querySelector('[data-clip="' + id + '"]').focus(); return true; }`, second?.id);
  await user.press([SHIFT], F10);
  f = await poll(async () => ((await focus())?.inMenu ? focus() : null));
  check('Shift+F10 opens the clip\'s menu with its first item focused', f?.inMenu === true && /menuitem/.test(f?.role ?? ''), f);
  await user.press([], '\uE015');
  const next = await focus();
  check('Down moves the focus to another item', next?.inMenu === true && next?.name !== f?.name, next);
  await shot('context-menu');
  await user.press([], KEY.escape);
  f = await poll(async () => ((await focus())?.clip === second?.id ? focus() : null));
  check('Escape closes the menu and gives focus back to the clip', f?.clip === second?.id, f);
  // (WebDriver has no Menu key; the unit tests press it.)
  await user.press([SHIFT], F10);
  f = await poll(async () => ((await focus())?.inMenu ? focus() : null));
  check('Shift+F10 opens it again', f?.inMenu === true, f);
  await user.press([], TAB);
  f = await poll(async () => ((await focus())?.clip === second?.id ? focus() : null));
  check('Tab closes it and gives focus back to the clip', f?.clip === second?.id && !(await page('() => !!document.querySelector(\'[role="menu"]\')')).ok, f);

  // A dialog keeps Tab inside and gives focus back to the clip on Escape.
  await user.press([CONTROL], 'e');
  await drv.until(`() => !!document.querySelector('[role="dialog"]')`);
  let inside = true;
  for (let i = 0; i < 25; i++) {
    await user.press([], TAB);
    const g = await focus();
    if (!g?.inDialog) inside = false;
  }
  check('twenty-five Tabs stay inside the export dialog', inside, await focus());
  await shot('dialog-tab');
  await user.press([], KEY.escape);
  f = await poll(async () => ((await focus())?.clip === second?.id ? focus() : null));
  check('Escape closes the dialog and gives focus back to the clip', f?.clip === second?.id, f);

  // Deleting the focused clip (Enter selects it) hands focus to its neighbour.
  await user.press([], KEY.enter);
  await user.press([], KEY.del);
  f = await poll(async () => ((await focus())?.clip === first?.id ? focus() : null));
  check('after deleting the focused clip, focus is on the clip beside it', f?.clip === first?.id, { f, clips: await clips() });
  await shot('after-delete');

  // Space on a focused button presses the button; it does not play.
  await user.keysTo('//button[@aria-label="Zoom to fit"]', KEY.space);
  check('Space on a focused button does not start playing', (await facts()).playing === false, await facts());

  await drv.endSession();
}

await story.run(main);

// A shader transition in the program's real web view: a red clip and a blue clip imported with
// Ctrl+I through the file chooser and added one after the other from the bin, the collection's "Fade" put on their cut from the
// Transitions drawer, then the viewer read at the cut (paused, from a photograph of the view) and
// while playing across it (every frame the compositor draws, read back in the page): inside the
// transition the picture is a blend of both clips, after it the blue clip alone. Then the
// collection's "Wind" takes its place with its shader text broken on the way to the graphics driver,
// as a driver that refuses a program would: playing into it stops playback and says so, instead of
// leaving the editor playing with a frozen picture. Then the mouse and the keys where only the
// screen shows what happens: a transition dragged from the drawer to just inside the first clip's
// end is refused, with nothing highlighted, and one dragged just past the cut goes on the clip that
// was highlighted; the longer blue clip dragged to the start is drawn at 0:00 and lands there; and
// the nudge keys on a main-track clip that cannot move say why. Photographs go to
// <build folder>/transition-NN-<step>.png.
//
//   node transition_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerFileDialog, CONTROL, editorFacts, KEY, makeClip, newProject, openProgram, poll, RECORD_SHOWN, startStory, viewerColour,
} from './harness.mjs';

const story = await startStory({ title: 'transition story', tempPrefix: 'mirvane-transition-', shotPrefix: 'transition',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 290000 });
const { binary, root, check, page, user, shot, shotPath, drv } = story;
const media = join(root, 'media');
mkdirSync(media);
const state = () => editorFacts(drv);
const FPS = 30;

const isRed = (c) => Array.isArray(c) && c[0] > 180 && c[1] < 70 && c[2] < 70;
const isBlue = (c) => Array.isArray(c) && c[2] > 180 && c[0] < 70 && c[1] < 70;
// Red going to blue: both show (near either end of the fade one of them only a little), and
// nothing else does.
const isBlend = (c) => Array.isArray(c) && c[0] > 20 && c[2] > 20 && c[1] < 70;

const mainClips = async () => (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.find((t) => t.main).clips
    .map((c) => ({ id: c.id, assetId: c.assetId, start: c.start, duration: c.duration, transitionIn: c.transitionIn ?? null }))`)).ok ?? [];

// The keys go to the editor, not to the drawer's tile that was clicked last (Space would press it).
const keysToEditor = () => page('() => document.activeElement?.blur()');

async function seekFrames(frames) {
  await keysToEditor();
  await user.press([], KEY.home);
  for (let i = 0; i < frames / 10; i++) await user.press([KEY.shift], KEY.right);
  return poll(async () => Math.abs((await state()).playhead - frames / FPS) < 0.02);
}

// Until playback ends, every frame the viewer draws is read back (the middle of a 16 x 9 copy of
// the composed picture) with the playhead it was drawn for.
const startSampling = () => page(`() => {
    const app = window.__mirvaneTest.app;
    window.__samples = [];
    const sample = () => {
      const s = app.editor.get();
      const pixels = app.viewer.current?.readSmall(16, 9);
      if (s.playing && pixels) {
        const at = (4 * 16 + 8) * 4;
        window.__samples.push({ t: s.playhead, c: [pixels[at], pixels[at + 1], pixels[at + 2]] });
      }
      if (s.playing || window.__samples.length === 0) requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
    return true;
  }`);

// Notices come and go within seconds: what the page shows from now on is kept to be read later.
const watchNotices = () => page(RECORD_SHOWN);

// Adds a file through Ctrl+I and the native file chooser (answered at the keyboard, see
// answerFileDialog). Answers the asset's id once its poster is in the bin.
async function importClip(path, name) {
  await keysToEditor();
  await user.press([CONTROL], 'i');
  const answered = await answerFileDialog(drv.env, 'Add media', path);
  const id = await poll(async () => (await page(`(name) => {
      const a = window.__mirvaneTest.app.editor.get().project.assets.find((x) => x.name.startsWith(name));
      return a && document.querySelector('[data-asset="' + a.id + '"] .m-bin__thumb img') ? a.id : null;
    }`, name)).ok, { timeoutMs: 60000 });
  if (!id) console.log(`importing ${name}: chooser answered ${answered}; notices ${JSON.stringify((await page('() => window.__shown')).ok)}`);
  return id;
}

// The mouse by WebDriver actions at points of the view (CSS pixels). A gesture is held after
// `hold` (the button down, the pointer at the last point) so that the page can be read mid-drag,
// and ended by `release`.
const mouse = (actions) => drv.wd('POST', `/session/${drv.session}/actions`,
  { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
const pointTo = ({ x, y }, duration = 0) => ({ type: 'pointerMove', duration, origin: 'viewport', x: Math.round(x), y: Math.round(y) });
async function hold(from, ...path) {
  await mouse([pointTo(from), { type: 'pointerDown', button: 0 }, pointTo({ x: from.x + 8, y: from.y + 6 }, 50),
    ...path.map((p) => pointTo(p, 150))]);
}
async function release() {
  await mouse([{ type: 'pointerUp', button: 0 }]);
  await drv.wd('DELETE', `/session/${drv.session}/actions`);
}

// Where the main track and its clips are on the screen, with the timeline's pixels per second.
const mainGeometry = async () => (await page(`() => {
    const s = window.__mirvaneTest.app.editor.get();
    const main = s.project.tracks.find((t) => t.main);
    const box = (e) => { const r = e?.getBoundingClientRect(); return r ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null; };
    return { zoom: s.zoom, lane: box(document.querySelector('[data-track="' + main.id + '"]')),
      clips: main.clips.map((c) => ({ id: c.id, start: c.start, box: box(document.querySelector('[data-clip="' + c.id + '"]')) })) };
  }`)).ok;
const middleY = (box) => (box.top + box.bottom) / 2;

// What the screen shows while something is dragged over the timeline: the hint in the drag ghost
// and the clips highlighted as taking the drop, once the ghost has followed the pointer to `at`
// and the timeline has marked where the drop goes (a highlighted clip or the insert line).
const dropShown = (at) => poll(async () => (await page(`(x, y) => {
    const ghost = document.querySelector('.m-ghost');
    const r = ghost?.getBoundingClientRect();
    if (!r || Math.abs(r.left - (x + 14)) > 1.5 || Math.abs(r.top - (y + 12)) > 1.5) return false;
    if (!document.querySelector('.m-tl-clip--target, .m-tl-insert')) return false;
    return { hint: document.querySelector('.m-ghost__hint')?.textContent ?? '',
      highlighted: Array.from(document.querySelectorAll('.m-tl-clip--target')).map((e) => e.dataset.clip) };
  }`, Math.round(at.x), Math.round(at.y))).ok);

async function main() {
  const red = makeClip(join(media, 'red.mp4'), { source: 'color=c=red', seconds: 3, gop: 15 });
  // Longer than the red clip, so that dragged to the start it must go before a shorter first clip.
  const blue = makeClip(join(media, 'blue.mp4'), { source: 'color=c=blue', seconds: 5, gop: 15, frequency: 660 });

  await openProgram(drv, binary);
  check('a new project opens', await newProject(drv), await state());
  await watchNotices();
  const redAsset = await importClip(red, 'red');
  check('the red clip is in the bin', typeof redAsset === 'string', await state());
  if (typeof redAsset !== 'string') return;
  await user.keysTo(`//div[@data-asset="${redAsset}"]`, 'e');
  let r = await poll(async () => (await mainClips()).length === 1);
  check('E puts the red clip on the timeline', r === true, await mainClips());
  const blueAsset = await importClip(blue, 'blue');
  check('the blue clip is in the bin', typeof blueAsset === 'string', await state());
  if (typeof blueAsset !== 'string') return;
  await user.keysTo(`//div[@data-asset="${blueAsset}"]`, 'e');
  let clips = await poll(async () => {
    const c = await mainClips();
    return c.length === 2 && c[1].assetId === blueAsset ? c : false;
  });
  await shot('two-clips');
  check('E adds the blue clip after the red one', Array.isArray(clips) && Math.abs(clips[0].start) < 0.01
    && Math.abs(clips[1].start - 3) < 0.02, clips);
  if (!Array.isArray(clips)) return;
  const cut = clips[1].start;

  // The collection's "Fade" on the cut, from the Transitions drawer with the blue clip picked.
  await user.click(`//*[@data-clip="${clips[1].id}"]`);
  await user.click('//*[@data-tool="transitions"]');
  check('the Transitions drawer offers the collection\'s Fade', await user.click('//button[@data-preview="tr|gl-fade|0.5"]'));
  clips = await poll(async () => {
    const c = await mainClips();
    return c[1]?.transitionIn?.kind === 'gl-fade' ? c : false;
  });
  check('the blue clip comes in with the shader fade', Array.isArray(clips), await mainClips());
  if (!Array.isArray(clips)) return;
  const half = clips[1].transitionIn.duration / 2;
  await shot('fade-on-the-cut');

  // Paused on the cut, the picture on the screen is half of each.
  check('the playhead is on the cut', await seekFrames(Math.round(cut * FPS)) === true, await state());
  const onCut = shotPath('paused-on-the-cut');
  r = await poll(() => viewerColour(drv, onCut).then((c) => (isBlend(c) ? c : false)), { everyMs: 500 });
  check('paused on the cut, the viewer shows a blend of red and blue', isBlend(r), r);

  // Played across the transition: every frame inside it is a blend, the frames after it blue.
  check('the playhead is a second before the cut', await seekFrames(Math.round((cut - 1) * FPS)) === true, await state());
  const before = shotPath('before-the-transition');
  r = await poll(() => viewerColour(drv, before).then((c) => (isRed(c) ? c : false)), { everyMs: 500 });
  check('before the transition the viewer shows the red clip', isRed(r), r);
  await startSampling();
  await user.press([], KEY.space);
  r = await poll(async () => (await state()).playhead > cut + half + 0.4);
  check('playing carries the playhead past the transition', r === true, await state());
  await user.press([], KEY.space);
  await poll(async () => (await state()).playing === false);
  const samples = (await page('() => window.__samples')).ok ?? [];
  // Kept a tenth of a second clear of the transition's edges, where a frame's picture and the
  // playhead read beside it may fall on different sides.
  const inside = samples.filter((s) => s.t > cut - half + 0.1 && s.t < cut + half - 0.1);
  const after = samples.filter((s) => s.t > cut + half + 0.1);
  console.log(`figure: ${samples.length} frames read back while playing, ${inside.length} inside the transition, ${after.length} after it`);
  check('frames were drawn inside the transition while playing', inside.length > 0, samples.map((s) => s.t.toFixed(3)));
  check('every frame inside the transition is a blend of red and blue', inside.every((s) => isBlend(s.c)), inside.filter((s) => !isBlend(s.c)));
  check('after the transition every frame is the blue clip', after.length > 0 && after.every((s) => isBlue(s.c)), after.filter((s) => !isBlue(s.c)));
  await shot('played-past-the-transition');

  // A transition whose shader the graphics driver refuses: the collection's "Wind" with its text
  // broken on its way to the driver (only its program has that line).
  await page(`() => {
      const source = WebGL2RenderingContext.prototype.shaderSource;
      WebGL2RenderingContext.prototype.shaderSource = function (shader, text) {
        return source.call(this, shader, text.includes('rand(vec2(0, uv.y))') ? text + '\\nthis is not GLSL\\n' : text);
      };
      window.__shown = [];
      return true;
    }`);
  await user.click(`//*[@data-clip="${clips[1].id}"]`);
  const wind = '//button[@data-preview="tr|gl-wind|0.5"]';
  if (!(await user.find(wind))) await user.click('//*[@data-tool="transitions"]');
  await user.click(wind);
  r = await poll(async () => (await mainClips())[1]?.transitionIn?.kind === 'gl-wind');
  check('the blue clip now comes in with the wind', r === true, await mainClips());
  check('the playhead is a second before the cut again', await seekFrames(Math.round((cut - 1) * FPS)) === true, await state());
  await user.press([], KEY.space);
  const message = "Playback stopped: the preview can't draw this frame.";
  r = await poll(async () => {
    const s = await state();
    const said = (await page(`(m) => window.__shown.some((t) => t.includes(m))`, message)).ok;
    return !s.playing && said ? s : false;
  });
  check('playing into the refused shader stops playback and says why', r !== false, { state: await state(), shown: (await page('() => window.__shown')).ok });
  check('playback stopped at the transition, not at the end', r !== false && r.playhead >= cut - half - 0.1 && r.playhead <= cut + half + 0.1, r);
  await shot('refused-shader-stopped');

  // A transition dragged from the Transitions drawer and let go a few pixels inside the red clip's
  // end, close enough to the cut to snap to it: the pointer is over the first clip, which has no
  // cut before it, so no clip is highlighted as taking it, the hint says to drop it on a cut, and
  // the drop changes nothing. The playhead is sent home first, away from the cut it would snap to.
  await keysToEditor();
  await user.press([], KEY.home);
  await poll(async () => (await state()).playhead === 0);
  const fade = '//button[@data-preview="tr|gl-fade|0.5"]';
  if (!(await user.find(fade))) await user.click('//*[@data-tool="transitions"]');
  await poll(() => user.find(fade));
  const tile = (await page(`() => { const r = document.querySelector('button[data-preview="tr|gl-fade|0.5"]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; }`)).ok;
  let g = await mainGeometry();
  const unrefused = await mainClips();
  const inRed = { x: g.clips[0].box.right - 5, y: middleY(g.clips[0].box) };
  await hold(tile, { x: inRed.x - 60, y: inRed.y }, inRed);
  let shown = await dropShown(inRed);
  await shot('transition-over-the-first-clip-end');
  check('over the first clip\'s end the hint says to drop the transition on a cut', shown?.hint === 'Drop on a cut in the main track', shown);
  check('over the first clip\'s end no clip is highlighted as taking the transition', Array.isArray(shown?.highlighted) && shown.highlighted.length === 0, shown);
  await page('() => { window.__shown = []; return true; }');
  await release();
  const refusal = 'Drop a transition on a cut in the main track.';
  r = await poll(async () => (await page(`(m) => window.__shown.some((t) => t.includes(m))`, refusal)).ok);
  check('the drop over the first clip says to drop it on a cut', r === true, (await page('() => window.__shown')).ok);
  check('the drop over the first clip changes no transition', JSON.stringify(await mainClips()) === JSON.stringify(unrefused), { before: unrefused, after: await mainClips() });

  // A few pixels into the blue clip, past the cut: the blue clip is highlighted, the hint names it,
  // and the drop puts the fade on the clip that was highlighted.
  g = await mainGeometry();
  const inBlue = { x: g.clips[1].box.left + 5, y: middleY(g.clips[1].box) };
  await hold(tile, { x: inBlue.x - 60, y: inBlue.y }, inBlue);
  shown = await dropShown(inBlue);
  await shot('transition-over-the-second-clip-start');
  check('past the cut the second clip is highlighted and the hint names it',
    shown?.highlighted?.length === 1 && shown.highlighted[0] === clips[1].id && shown.hint.startsWith('Into blue'), shown);
  await release();
  r = await poll(async () => {
    const c = await mainClips();
    return c[1]?.transitionIn?.kind === 'gl-fade' ? c : false;
  });
  check('the drop past the cut puts the fade on the highlighted clip, and only there',
    Array.isArray(r) && shown?.highlighted?.[0] === r[1].id && r[0].transitionIn === null, await mainClips());

  // The blue clip (5 s) dragged by the mouse to the very start, before the shorter red one (3 s):
  // while it is held it is drawn at 0:00, and it lands there.
  g = await mainGeometry();
  const zoom = g.zoom;
  // Held near its start (clear of the edge handle, and on the screen however long the clip is
  // drawn) and moved left by its start and 20 px more: past 0:00, where the move stops.
  const grab = { x: g.clips[1].box.left + 60, y: middleY(g.clips[1].box) };
  const leftOfStart = { x: grab.x - cut * zoom - 20, y: grab.y };
  await hold(grab, { x: grab.x - (cut / 2) * zoom, y: grab.y }, leftOfStart);
  r = await poll(async () => (await page(`(lane) => {
      const e = document.querySelector('.m-tl-clip--lifted');
      if (!e) return false;
      const at = e.getBoundingClientRect().left - lane;
      return Math.abs(at) < 1 ? { id: e.dataset.clip, at } : false;
    }`, g.lane.left)).ok);
  await shot('longer-clip-held-at-the-start');
  check('the blue clip dragged to the start is drawn at 0:00', r?.id === clips[1].id, { drawn: r, lane: g.lane });
  await release();
  r = await poll(async () => {
    const c = await mainClips();
    return c[0]?.id === clips[1].id ? c : false;
  });
  check('the blue clip lands at 0:00, where it was drawn, and the red clip follows it',
    Array.isArray(r) && r[0].start === 0 && Math.abs(r[1].start - 5) < 0.02 && r[1].id === clips[0].id, await mainClips());
  await shot('longer-clip-landed-first');

  // Nudged by the keys, a main-track clip either moves or says why it cannot. The red clip after
  // the 5 s blue one cannot move a frame or a second either way without leaving the two end to end
  // or passing its neighbour, so each key says so and the track stays as it was.
  await user.click(`//*[@data-clip="${clips[0].id}"]`);
  await poll(async () => JSON.stringify((await state()).selection) === JSON.stringify([clips[0].id]));
  const stuck = 'Clips on the main track stay end to end: drag one past its neighbour to change their order.';
  const settled = await mainClips();
  for (const [name, keys] of [['Alt+Right', [KEY.alt]], ['Alt+Left', [KEY.alt]], ['Alt+Shift+Right', [KEY.alt, KEY.shift]], ['Alt+Shift+Left', [KEY.alt, KEY.shift]]]) {
    await keysToEditor();
    await page('() => { window.__shown = []; return true; }');
    await user.press(keys, name.endsWith('Right') ? KEY.right : KEY.left);
    r = await poll(async () => {
      const said = (await page('() => window.__shown')).ok ?? [];
      const moved = JSON.stringify(await mainClips()) !== JSON.stringify(settled);
      return said.some((t) => t.includes(stuck)) || moved ? { said, moved } : false;
    });
    const ok = r && !r.moved && r.said.some((t) => t.includes(stuck));
    check(`${name} on the red clip says why it cannot move and leaves the track as it was`, ok, { r, clips: await mainClips() });
    if (!ok) break;
  }
  await shot('nudges-refused');

  await drv.endSession();
}

await story.run(main);

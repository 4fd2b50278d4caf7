// A shader transition in the program's real web view: a red clip and a blue clip imported with
// Ctrl+I through the file chooser and added one after the other from the bin, the collection's "Fade" put on their cut from the
// Transitions drawer, then the viewer read at the cut (paused, from a photograph of the view) and
// while playing across it (every frame the compositor draws, read back in the page): inside the
// transition the picture is a blend of both clips, after it the blue clip alone. Then the
// collection's "Wind" takes its place with its shader text broken on the way to the graphics driver,
// as a driver that refuses a program would: playing into it stops playback and says so, instead of
// leaving the editor playing with a frozen picture. Photographs go to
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

async function main() {
  const red = makeClip(join(media, 'red.mp4'), { source: 'color=c=red', seconds: 3, gop: 15 });
  const blue = makeClip(join(media, 'blue.mp4'), { source: 'color=c=blue', seconds: 3, gop: 15, frequency: 660 });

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

  await drv.endSession();
}

await story.run(main);

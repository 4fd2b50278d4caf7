// The viewer playing a project in the program's real web view: one H.264 clip, red for two
// seconds, blue for two, then green for four, placed on the timeline; playing advances the clock and changes the picture;
// pausing stops it; frames reached by the keyboard are read back from the viewer's pixels (a
// photograph of the view, cut and decoded by ffmpeg). Photographs go to <build folder>/preview-N-<step>.png.
// After each of a play, a seek at rest, a drag along the ruler, a split, its undo and a new title
// the viewer comes to the colour of the frame at the playhead (never staying black or on the
// picture before); with the clip split where red turns blue and a cross dissolve on the cut, the
// viewer shows inside the dissolve what ffmpeg reads from the file at that time, as the export
// does (the two parts dissolve into the same frames).
// With a CPU hog of twice as many busy loops as cores, playing moves the picture on and the
// paused picture is the playhead's frame; no optimised copy is offered for the clip.
// Played again from the start, the preview's audio context runs and the clip's tone reaches the
// master meters; paused, the context is suspended. Under Xvfb there is no sound device: GStreamer's automatic sink, finding none,
// plays into a stand-in that keeps time, so the context still runs and its clock advances.
// The playback rates against the wall clock are printed as figures, not checked: the machine may
// be busy. For the same reason a photograph (0.25 s on a quiet machine, 2 s on a busy two-core one)
// judges only what it shows: the picture moving on counts when the preview played both before and
// after the photograph was taken, and a playback that ended before such a photograph came is
// started again from the same frame, a few times at most.
//
//   node preview_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  CONTROL, editorFacts, KEY, newProject, openProgram, placeClip, poll, startHog, startStory, viewerColour,
} from './harness.mjs';

const story = await startStory({ title: 'preview story', tempPrefix: 'mirvane-preview-', shotPrefix: 'preview',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 290000 });
const { binary, buildDir, root, check, page, user, drv } = story;
const media = join(root, 'media');
mkdirSync(media);
const state = () => editorFacts(drv);

const viewerCentre = (name) => viewerColour(drv, join(buildDir, `preview-${name}.png`));
const isRed = (c) => c !== null && c[0] > 180 && c[1] < 70 && c[2] < 70;
const isBlue = (c) => c !== null && c[2] > 180 && c[0] < 70 && c[1] < 70;
const isGreen = (c) => c !== null && c[1] > 100 && c[0] < 70 && c[2] < 70;
const isBlack = (c) => c !== null && Math.max(...c) < 40;

// Home, then the keys to `frames` (ten frames a Shift+Right, one a Right); answers whether the
// playhead came there.
async function seekKeys(frames) {
  await page('() => document.activeElement?.blur()');
  await user.press([], KEY.home);
  for (let i = 0; i < Math.floor(frames / 10); i++) await user.press([KEY.shift], KEY.right);
  for (let i = 0; i < frames % 10; i++) await user.press([], KEY.right);
  return poll(async () => Math.abs((await state()).playhead - frames / 30) < 0.02);
}

// Plays from `frames` until a photograph taken while the preview plays (playing before the
// photograph and still playing after it) passes `test`; a playback that ends first is started again
// from there, five rounds at most. Answers { colour, rounds, from } with the preview still playing,
// or { colour: null, rounds } when no such photograph came.
async function playUntilSeen(name, frames, test) {
  let last = null;
  for (let round = 1; round <= 5; round++) {
    if (await seekKeys(frames) !== true) continue;
    const from = { wall: Date.now(), at: (await state()).playhead };
    await user.press([], KEY.space);
    if (await poll(async () => (await state()).playing) !== true) continue;
    for (;;) {
      const before = (await state()).playing;
      last = await viewerCentre(name);
      const after = (await state()).playing;
      if (before && after && test(last)) return { colour: last, rounds: round, from };
      if (!after) break;
    }
  }
  return { colour: null, rounds: 5, last };
}

async function main() {
  const clip = join(media, 'red then blue.mp4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=640x360:r=30:d=2',
    '-f', 'lavfi', '-i', 'color=c=blue:s=640x360:r=30:d=2', '-f', 'lavfi', '-i', 'color=c=green:s=640x360:r=30:d=4',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=8',
    '-filter_complex', '[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]', '-map', '[v]', '-map', '3:a', '-c:v', 'libx264', '-g', '15',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-y', clip], { timeout: 60000 });
  if (made.status !== 0) throw new Error(`ffmpeg could not make the clip: ${made.stderr}`);

  await openProgram(drv, binary);
  await newProject(drv);
  const placing = await placeClip(drv, clip);
  check('the native file chooser took the clip', placing.answered);
  check('the clip is on the timeline', placing.placed, await state());
  let r;

  // The viewer's picture at the playhead, read until it passes `test`: a paused viewer shows the
  // frame at the playhead without the playhead being moved again.
  const reads = (name, test) => poll(() => viewerCentre(name).then((v) => (test(v) ? v : false)), { everyMs: 500 });
  const seekFrames = async (frames) => {
    await user.press([], KEY.home);
    for (let i = 0; i < frames / 10; i++) await user.press([KEY.shift], KEY.right);
    return poll(async () => Math.abs((await state()).playhead - frames / 30) < 0.02);
  };

  r = await reads('1-first-frame', isRed);
  check('the viewer shows the first frame (red)', Array.isArray(r), r);

  // Scrub by the keyboard to frames on each side of the cut and read their pixels back.
  for (const [frames, name, test] of [[30, 'one-second', isRed], [90, 'three-seconds', isBlue]]) {
    r = await seekFrames(frames);
    check(`the playhead is at frame ${frames}`, r === true, await state());
    r = await reads(`3-${name}`, test);
    check(`frame ${frames} reads back ${test === isRed ? 'red' : 'blue'}`, Array.isArray(r), r);
  }

  // Play from 1.67 s: the clock advances and the picture turns blue at 2 s (green from 4 s).
  const played = await playUntilSeen('2-playing', 50, (c) => isBlue(c) || isGreen(c));
  check('the picture changes while it plays (red to blue)', played.colour !== null, played);
  const t0 = played.from ?? { wall: Date.now(), at: (await state()).playhead };
  check('playing advances the clock', (await state()).playhead > t0.at + 0.1, await state());
  const t1 = { wall: Date.now(), at: (await state()).playhead };
  if ((await state()).playing) await user.press([], KEY.space);
  r = await poll(async () => (await state()).playing === false);
  check('space pauses', r === true, await state());
  console.log(`figure: the clock ran at ${((t1.at - t0.at) / ((t1.wall - t0.wall) / 1000)).toFixed(3)}x of the wall clock`);
  const stopped = (await state()).playhead;
  await poll(async () => false);
  check('paused, the clock stands still', (await state()).playhead === stopped, { stopped, now: (await state()).playhead });

  // Back to 1 s after playing: the paused viewer shows the red frame there, not the blue one it
  // played last.
  r = await seekFrames(30);
  check('the playhead is back at frame 30', r === true, await state());
  r = await reads('4-back-after-playing', isRed);
  check('after playing, a seek back to 1 s shows red again', Array.isArray(r), r);

  await underLoad();

  await afterEachStep(clip);

  await playingSound();

  await drv.endSession();
}

// Playing with every core kept busy by a hog (at the lowest priority, ended after the step): the
// preview drops frames rather than freezing, so its picture moves on while it plays, and paused it
// shows the frame at the playhead. The ordinary H.264 clip is never taken for one the web view
// cannot play: no optimised copy is offered for it.
async function underLoad() {
  await page(`() => {
    const app = window.__mirvaneTest.app;
    window.__copies = [];
    app.notices.store.subscribe(() => {
      for (const n of app.notices.store.get()) if (/optimised copy/.test(n.text)) window.__copies.push(n.text);
    });
    return true;
  }`);
  const reads = (name, test) => poll(() => viewerCentre(name).then((v) => (test(v) ? v : false)), { everyMs: 500 });
  const hog = startHog();
  try {
    // The picture must leave the red part while the preview still plays.
    let r;
    const moved = await playUntilSeen('6-under-load-playing', 30, (c) => isBlue(c) || isGreen(c));
    check('under load, the picture moves on while it plays', moved.colour !== null, { moved, state: await state() });
    console.log(`figure: under load, a photograph showed the picture moved on while playing in play ${moved.rounds}`);
    await poll(async () => (await state()).playhead > 3 || !(await state()).playing);
    if ((await state()).playing) await user.press([], KEY.space);
    r = await poll(async () => (await state()).playing === false);
    check('under load, space pauses', r === true, await state());
    const at = (await state()).playhead;
    const want = at < 2 ? isRed : at < 4 ? isBlue : isGreen;
    r = await reads('6-under-load-paused', want);
    check(`under load, paused at ${at.toFixed(3)} s the viewer shows the playhead's frame`, Array.isArray(r), { r, at });
  } finally {
    hog.stop();
  }
  const copies = (await page('() => window.__copies')).ok;
  check('no optimised copy is offered for the ordinary H.264 clip', Array.isArray(copies) && copies.length === 0, copies);
}

// The drawn frame after each step that used to leave the viewer black or on an older picture for a
// long while: a play, a seek at rest, a drag along the ruler, a split, its undo and a new title.
// After each the viewer must come to the colour of the frame at the playhead; photographs that read
// black on the way are counted as a figure. An area away from the middle is read, clear of the
// title's words.
async function afterEachStep(clip) {
  const area = { x: 0.1, y: 0.46, w: 0.06, h: 0.08 };
  let n = 0;
  const comes = async (name, reached, test) => {
    const seen = [];
    const r = await poll(async () => {
      const c = await viewerColour(drv, join(buildDir, `preview-5-${name}-${String(n++).padStart(3, '0')}.png`), area);
      seen.push(c);
      return (await reached()) && test(c) ? c : false;
    }, { everyMs: 250 });
    check(`after ${name}, the viewer shows the frame at the playhead`, Array.isArray(r), { last: seen.slice(-3), state: await state() });
    console.log(`figure: after ${name}, ${seen.filter(isBlack).length} of ${seen.length} photographs read black before the right frame`);
  };
  const at = (time) => async () => Math.abs((await state()).playhead - time) < 0.02;
  const mainClips = async () => (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.find((t) => t.main).clips
      .map((c) => ({ id: c.id, start: c.start, duration: c.duration, transitionIn: c.transitionIn ?? null }))`)).ok ?? [];
  const clipCount = async () => (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks
      .reduce((n, t) => n + t.clips.length, 0)`)).ok;
  const keysToEditor = () => page('() => document.activeElement?.blur()');
  const seekFrames = async (frames) => {
    await keysToEditor();
    await user.press([], KEY.home);
    for (let i = 0; i < Math.floor(frames / 10); i++) await user.press([KEY.shift], KEY.right);
    for (let i = 0; i < frames % 10; i++) await user.press([], KEY.right);
    return poll(async () => Math.abs((await state()).playhead - frames / 30) < 0.02);
  };

  // Play from 1 s (red) into the green part, then pause there.
  check('the playhead is at 1 s before playing', await seekFrames(30) === true, await state());
  await user.press([], KEY.space);
  let r = await poll(async () => (await state()).playhead > 4.3);
  check('playing carries the playhead into the green part', r === true, await state());
  await user.press([], KEY.space);
  r = await poll(async () => (await state()).playing === false);
  check('space pauses in the green part', r === true, await state());
  await comes('play', async () => (await state()).playhead > 4.1, isGreen);

  // A seek at rest back into the red part.
  check('the playhead is back at 1 s', await seekFrames(30) === true, await state());
  await comes('a seek at rest', at(1), isRed);

  // A drag along the ruler from 1 s to 3 s (blue), let go there.
  const spots = (await page(`() => {
      const ruler = document.querySelector('.m-tl-ruler').getBoundingClientRect();
      const clip = document.querySelector('[data-clip]').getBoundingClientRect();
      const x = (t) => Math.round(clip.left + (clip.width * t) / 8);
      return { y: Math.round(ruler.top + ruler.height / 2), from: x(1), to: x(3) };
    }`)).ok;
  const move = (x, duration = 0) => ({ type: 'pointerMove', duration, origin: 'viewport', x, y: spots.y });
  const steps = [move(spots.from), { type: 'pointerDown', button: 0 }];
  for (let i = 1; i <= 10; i++) steps.push(move(Math.round(spots.from + ((spots.to - spots.from) * i) / 10), 60));
  steps.push({ type: 'pointerUp', button: 0 });
  await drv.wd('POST', `/session/${drv.session}/actions`, { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
  await drv.wd('DELETE', `/session/${drv.session}/actions`);
  await comes('a ruler drag', async () => Math.abs((await state()).playhead - 3) < 0.15, isBlue);

  // A split where red turns blue (2 s), its undo, and the split again.
  check('the playhead is at the colour change', await seekFrames(60) === true, await state());
  await comes('a seek to the colour change', at(2), isBlue);
  await keysToEditor();
  await user.press([CONTROL], 'b');
  await comes('a split', async () => (await clipCount()) === 2, isBlue);
  await keysToEditor();
  await user.press([CONTROL], 'z');
  await comes('its undo', async () => (await clipCount()) === 1, isBlue);
  await keysToEditor();
  await user.press([CONTROL], 'b');
  let clips = await poll(async () => {
    const c = await mainClips();
    return c.length === 2 ? c : false;
  });
  check('split again at 2 s', Array.isArray(clips) && Math.abs(clips[1].start - 2) < 0.02, clips);
  if (!Array.isArray(clips)) return;

  // A cross dissolve on the cut, from the Transitions drawer with the second part picked.
  await user.click(`//*[@data-clip="${clips[1].id}"]`);
  await user.click('//*[@data-tool="transitions"]');
  check('the Transitions drawer offers the cross dissolve', await user.click('//button[starts-with(@data-preview, "tr|cross-dissolve|")]'));
  clips = await poll(async () => {
    const c = await mainClips();
    return c[1]?.transitionIn?.kind === 'cross-dissolve' ? c : false;
  });
  check('the second part comes in with a cross dissolve', Array.isArray(clips), await mainClips());
  if (!Array.isArray(clips)) return;
  const d = clips[1].transitionIn.duration;
  // Inside the dissolve, before and after the cut, the viewer must show what ffmpeg reads from the
  // file at that time: both parts run on past the cut, so a split clip dissolves into itself.
  for (const frames of [Math.round((2 - d / 8) * 30), Math.round((2 + d / 8) * 30)].filter((f) => Math.abs(f / 30 - 2) < d / 2)) {
    const t = frames / 30;
    const cut = spawnSync('ffmpeg', ['-v', 'error', '-ss', String(t + 0.001), '-i', clip, '-frames:v', '1', '-vf', 'crop=4:4:318:178,scale=1:1',
      '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { timeout: 30000 });
    const want = cut.status === 0 && cut.stdout.length === 3 ? [...cut.stdout] : null;
    check(`ffmpeg reads the file's frame at ${t.toFixed(3)} s`, want !== null, cut.stderr?.toString());
    if (want === null) continue;
    const near = (c) => c !== null && c.every((v, i) => Math.abs(v - want[i]) < 40);
    check(`the playhead is at ${t.toFixed(3)} s inside the dissolve`, await seekFrames(frames) === true, await state());
    await comes(`a seek to ${t.toFixed(3)} s inside the dissolve of the split clip (ffmpeg reads ${want.join(',')})`, at(t), near);
  }

  // A new title over the clip, at the playhead (inside the dissolve, where the file is blue or red).
  check('the playhead is at 3 s for the title', await seekFrames(90) === true, await state());
  await comes('a seek to 3 s', at(3), isBlue);
  const before = await clipCount();
  await user.click('//*[@data-tool="text"]');
  await user.click('//*[@data-title-style="Title"]');
  await comes('a new title', async () => (await clipCount()) === before + 1, isBlue);
  await keysToEditor();
}

// The sound of the preview, read through the page's read-only look at its audio graph: played from
// the start, the clip's 440 Hz tone must reach the master while the context's clock runs.
async function playingSound() {
  const facts = async () => (await page('() => window.__mirvaneTest.audio()')).ok ?? null;
  const playFromStart = async () => {
    await user.press([], KEY.home);
    await user.press([], KEY.space);
    return poll(async () => (await state()).playing === true);
  };
  let r = await playFromStart();
  check('space plays from the start', r === true, await state());
  const first = await poll(async () => {
    const f = await facts();
    return f !== null && f.state === 'running' ? f : false;
  });
  check('the audio context runs while playing', first !== false, await facts());
  check('the worklet module of the preview\'s own processors loaded', first?.worklets === true, first);
  check('the clip has a voice on a bus', (first?.buses ?? 0) >= 1 && (first?.voices.buffer ?? 0) + (first?.voices.element ?? 0) >= 1, first);
  const wall0 = Date.now();
  const later = await poll(async () => {
    const f = await facts();
    return f !== null && first !== false && f.currentTime > first.currentTime ? f : false;
  });
  check('the audio clock advances while playing', later !== false, { first, later: await facts() });
  if (first && later) {
    const rate = (later.currentTime - first.currentTime) / ((Date.now() - wall0) / 1000);
    console.log(`figure: the audio context's clock ran at about ${rate.toFixed(2)}x of the wall clock (${later.sampleRate} Hz)`);
  }
  // The clip plays for four seconds, and each question asked through the driver can take a good
  // part of one when the machine is busy: the page itself watches the master's peaks for as long
  // as the preview plays, and a playback that ended before the tone showed is started again.
  r = await poll(async () => {
    if (!(await state()).playing && (await playFromStart()) !== true) return false;
    const seen = await page(`async () => {
      const t = window.__mirvaneTest;
      // Within the driver's limit on one script; the story asks again while the preview plays.
      const until = performance.now() + 20000;
      let peak = 0;
      while (peak <= 0.01 && t.app.editor.get().playing && performance.now() < until) {
        const f = await t.audio();
        if (f?.levels) peak = Math.max(peak, ...f.levels);
        await new Promise((r) => setTimeout(r, 10));
      }
      const s = t.app.editor.get();
      return { peak, playing: s.playing, playhead: s.playhead, voices: (await t.audio())?.voices };
    }`);
    return seen.ok?.peak > 0.01 ? seen.ok : false;
  }, { everyMs: 50 });
  check('the tone reaches the master meters', r !== false, { r, facts: await facts(), state: await state() });
  if ((await state()).playing) await user.press([], KEY.space);
  r = await poll(async () => (await state()).playing === false);
  check('space pauses the sound too', r === true, await state());
  // Paused, nothing may run: the context rests (its meters then read nothing at all).
  r = await poll(async () => {
    const f = await facts();
    return f !== null && (f.levels === null || Math.max(...f.levels) < 0.001) ? f : false;
  });
  check('paused, the master meters fall silent', r !== false, await facts());
  r = await poll(async () => ((await facts())?.state === 'suspended' ? true : false));
  check('paused, the audio context is suspended', r === true, await facts());
}

await story.run(main);

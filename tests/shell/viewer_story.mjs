// The viewer's picture in the program's real web view, read as a person sees it: a clip whose
// every frame carries its own number (bands of grey, its digits) is placed and played, and
// photographs of the view are read back to the frame number they show.
// - At rest the viewer shows the playhead's frame, never black, for most of a minute after an
//   import, after a second import of a copy of the file (never placed) and after the export
//   dialog has opened and closed: the late rounds in which a paused element's picture is taken
//   again must not turn it black.
// - Paused at random moments while it plays (a seeded sequence, the project's last second among
//   them; at its very end no clip shows, as in the export), the viewer comes to the playhead's
//   frame and stays there, also with a hog of as many busy loops as cores at normal priority.
// - Moved at rest by keys, a button and seeks, the viewer never goes black and comes to the
//   playhead's frame.
// A photograph can judge what the viewer shows, not how fast: taking and reading one costs 0.25 s
// on a quiet machine and 2 s on a busy two-core one. So the checks wait for the right frame up to a
// guard that holds on the smallest machine, and how long it took, by the photographs and by the
// viewer's own clock (from the playhead's change to its first picture and to its exact frame), is
// printed as a figure; bench/ judges those.
// The last photograph of each step is kept as <build folder>/viewer-<step>.png.
//
//   node viewer_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerFileDialog, CONTROL, cores, editorFacts, KEY, newProject, openProgram, placeClip, poll, sleep, startHog, startStory, viewerColours,
} from './harness.mjs';

const story = await startStory({ title: 'viewer story', tempPrefix: 'mirvane-viewer-', shotPrefix: 'viewer',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 560000 });
const { binary, buildDir, root, check, page, user, drv, env } = story;
const media = join(root, 'media');
mkdirSync(media);
const state = () => editorFacts(drv);

const FPS = 30;
const SECONDS = 6;
const LAST = SECONDS * FPS - 1;
// The frame number n is drawn in three bands of grey, its digits in base 8 (luma 24 + 30 × digit),
// the lowest on the left, with mid grey between them: steps wide enough to read whether or not
// the picture's studio range is widened on its way to the screen. The areas lie in the middle
// band, inside the picture whether the project is wide or tall.
const LUMA = "if(lt(X,W*0.2),24+30*mod(N,8),if(lt(X,W*0.4),128,if(lt(X,W*0.6),24+30*mod(floor(N/8),8),if(lt(X,W*0.8),128,24+30*floor(N/64)))))";
const AREAS = [0.04, 0.44, 0.84, 0.24].map((x) => ({ x, y: 0.45, w: 0.12, h: 0.1 }));

// A digit from the RGB the view shows, halfway between the widened and the plain reading.
function digit(rgb) {
  if (rgb === null) return null;
  const v = (rgb[0] + rgb[1] + rgb[2]) / 3;
  const k = Math.round((v - 16.7) / 32.5);
  return k >= 0 && k <= 7 && Math.abs(v - (16.7 + 32.5 * k)) < 11 ? k : null;
}

// What the viewer shows now: the frame number (null when the bands read no number) and whether
// the picture is black (the mid grey between the bands is dark too).
async function shown(name) {
  const colours = await viewerColours(drv, join(buildDir, `viewer-${name}.png`), AREAS);
  if (colours === null) return { frame: null, black: true, colours };
  const digits = colours.slice(0, 3).map(digit);
  const black = colours[3] === null || Math.max(...colours[3]) < 40;
  return { frame: digits.includes(null) ? null : digits[0] + 8 * digits[1] + 64 * digits[2], black, colours };
}

// The clips as placed (every one cut from a file of the same numbered frames): where each starts,
// where in its file, and for how long. At the project's very end the viewer shows its last frame.
let placed = { start: 0, in: 0 };
let clips = [{ start: 0, in: 0, duration: SECONDS }];
const frameAt = (t) => {
  const end = Math.max(...clips.map((c) => c.start + c.duration));
  const at = t >= end - 1e-9 ? end - 1 / FPS : t;
  const c = clips.find((x) => x.start <= at + 1e-9 && at < x.start + x.duration) ?? clips[0];
  return Math.max(0, Math.min(LAST, Math.floor((at - c.start + c.in) * FPS + 1e-6)));
};
const readClips = async () => {
  clips = (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips).filter((c) => c.assetId)
    .map((c) => ({ start: c.start, in: c.in, duration: c.duration })).sort((a, b) => a.start - b.start)`)).ok ?? clips;
  placed = clips[0];
};

// Waits for the playhead's frame (the time it took is printed), then reads the view every few
// seconds for `seconds` while nothing is touched: each read must show that frame.
async function atRest(what, seconds) {
  const playhead = (await state()).playhead;
  const want = frameAt(playhead);
  const name = `rest-${what.replace(/\W+/g, '-')}`;
  const started = Date.now();
  let first = null;
  const came = await poll(async () => (first = await shown(name)).frame === want, { timeoutMs: 15000, everyMs: 250 });
  console.log(`figure: ${what}, the viewer came to the playhead's frame in ${((Date.now() - started) / 1000).toFixed(2)} s`);
  const reads = [];
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    await sleep(4000);
    const s = await shown(name);
    reads.push({ after: Math.round(seconds - (until - Date.now()) / 1000), frame: s.frame, black: s.black });
  }
  const wrong = reads.filter((r) => r.frame !== want);
  check(`${what}, the viewer comes to the playhead's frame ${want} and shows it, never black, in every photograph for ${seconds} s`,
    came === true && wrong.length === 0 && reads.length > 0, { want, first, wrong, reads: reads.length });
}

const ownTimes = [];

// How long a check waits for the playhead's frame after a move or a pause: room for a busy
// two-core machine, where the viewer itself is slow and every photograph takes seconds.
const EXACT_GUARD_S = 10;

// The viewer's own milliseconds from the latest playhead change to its first picture and to its
// exact frame (null when it drew neither since the counters were cleared).
const ownClock = async () => (await page(`() => window.__mirvaneTest.previewStats().then((s) => ({
  picture: s.pictureMs.slice(-1)[0] ?? null, exact: s.exactMs.slice(-1)[0] ?? null }))`)).ok ?? { picture: null, exact: null };
const clearOwnClock = () => page('() => window.__mirvaneTest.previewStats(true).then(() => true)');
const ms = (v) => (typeof v === 'number' ? `${Math.round(v)} ms` : 'none');

// Moves the playhead at rest (`move`), then photographs the view as fast as it can be read: every
// photograph must show the clip (never black, a stand-in is fine), and the playhead's frame must
// come and stay. How long the first picture and the exact frame took, by the photographs and by
// the viewer's own clock, are figures.
async function moved(what, move, t) {
  const name = `move-${what.replace(/\W+/g, '-')}`;
  await clearOwnClock();
  await move();
  const started = Date.now();
  const arrived = await poll(async () => Math.abs((await state()).playhead - t) < 0.5 / FPS, { timeoutMs: 10000, everyMs: 50 });
  const want = frameAt((await state()).playhead);
  const reads = [];
  let exactAt = null;
  const until = Date.now() + EXACT_GUARD_S * 1000;
  while (Date.now() < until) {
    const s = await shown(name);
    const after = (Date.now() - started) / 1000;
    reads.push({ after: Number(after.toFixed(2)), frame: s.frame, black: s.black });
    if (s.frame === want && exactAt === null) exactAt = after;
    if (exactAt !== null && after > exactAt + 1) break;
  }
  const later = await shown(`${name}-later`);
  const own = await ownClock();
  const black = reads.filter((r) => r.black);
  console.log(`figure: ${what}: first photograph ${reads[0]?.after ?? '-'} s after the move (${reads[0]?.black ? 'black' : 'a picture'}),`
    + ` the playhead's frame ${want} from ${exactAt === null ? 'never' : `${exactAt.toFixed(2)} s`}; ${black.length} of ${reads.length} photographs black;`
    + ` the viewer's own clock: a picture in ${ms(own.picture)}, the exact frame in ${ms(own.exact)}`);
  check(`${what}: the viewer never goes black and comes to the playhead's frame ${want}, and stays there`,
    arrived === true && black.length === 0 && exactAt !== null && later.frame === want, { want, reads, later, own });
}

// A seeded sequence, so that a failing pause can be played again.
function random(seed) {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x ^ (x >>> 15), 0x2c1b3c6d) + 0x297a2d39) >>> 0;
    x = (x ^ (x >>> 12)) >>> 0;
    return x / 2 ** 32;
  };
}

// Plays from `from` for `ms` (or to the end), pauses with Space and reads the view until it shows
// the playhead's frame; then reads it again a while later. Answers the seconds it took by the
// photographs, or null. Whether the first photograph already showed that frame is a figure.
async function pauseAt(label, from, ms) {
  await page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, from);
  await poll(async () => Math.abs((await state()).playhead - Math.max(0, from)) < 0.5 / FPS);
  await page('() => document.activeElement?.blur()');
  await user.press([], KEY.space);
  if (ms === null) await poll(async () => !(await state()).playing, { timeoutMs: 30000 });
  else {
    await sleep(ms);
    await clearOwnClock();
    await user.press([], KEY.space);
  }
  const paused = Date.now();
  const stopped = await poll(async () => !(await state()).playing, { timeoutMs: 30000 });
  const at = (await state()).playhead;
  const want = frameAt(at);
  let last = null;
  let first = null;
  const until = Date.now() + EXACT_GUARD_S * 1000;
  let exact = false;
  while (!exact && Date.now() < until) {
    last = await shown(`pause-${label}`);
    first ??= last;
    exact = last.frame === want;
    if (!exact) await sleep(100);
  }
  const took = (Date.now() - paused) / 1000;
  // The viewer's own count, from the pause's new playhead to the first frame drawn exact.
  const own = (await ownClock()).exact;
  ownTimes.push(own);
  firstExact.push(first?.frame === want);
  await sleep(2000);
  const later = await shown(`pause-${label}-later`);
  check(`${label}: paused at ${at.toFixed(3)} s, the viewer comes to frame ${want} and stays there`,
    stopped === true && exact === true && later.frame === want, { want, first, last, later, from, ms });
  return exact === true ? took : null;
}

const firstExact = [];
let figures = [];

async function main() {
  const clip = join(media, 'counted.mp4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=gray:s=640x360:r=${FPS}:d=${SECONDS}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${SECONDS}`, '-vf', `geq=lum='${LUMA}':cb=128:cr=128`,
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-y', clip], { timeout: 60000 });
  if (made.status !== 0) throw new Error(`ffmpeg could not make the clip: ${made.stderr}`);

  await openProgram(drv, binary);
  await newProject(drv);
  const placing = await placeClip(drv, clip);
  check('the clip is on the timeline', placing.answered && placing.placed, await state());
  await readClips();
  console.log(`the clip starts at ${placed.start} s, ${placed.in} s into its file`);
  await page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, 2.5);
  await atRest('after the import', 40);

  const next = random(68);
  figures = [];
  for (let i = 0; i < 6; i++) {
    const from = placed.start + Math.round(next() * 4 * FPS) / FPS;
    figures.push(await pauseAt(`pause ${i + 1}`, from, 300 + Math.round(next() * 1200)));
  }
  figures.push(await pauseAt('in the last second', placed.start + SECONDS - 0.7, 450));
  const hog = startHog({ n: cores, nice: 0 });
  try {
    for (let i = 0; i < 3; i++) {
      const from = placed.start + Math.round(next() * 4 * FPS) / FPS;
      figures.push(await pauseAt(`under load, pause ${i + 1}`, from, 300 + Math.round(next() * 1200)));
    }
    figures.push(await pauseAt('under load, in the last second', placed.start + SECONDS - 1.2, 700));
  } finally {
    hog.stop();
  }
  console.log(`figure: seconds from Space to a photograph of the playhead's frame after each pause: ${figures.map((f) => (f === null ? 'never' : f.toFixed(2))).join(', ')}`);
  console.log(`figure: the viewer's own milliseconds from the pause to its exact frame: ${ownTimes.map((t) => (typeof t === 'number' ? Math.round(t) : 'none')).join(', ')}`);
  console.log(`figure: the first photograph after the pause already showed the playhead's frame in ${firstExact.filter(Boolean).length} of ${firstExact.length} pauses`);

  // A copy of the file imported again and left in the bin.
  const copy = join(media, 'counted copy.mp4');
  copyFileSync(clip, copy);
  await page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, 4.2);
  await user.press([CONTROL], 'i');
  check('the file chooser took the copy', await answerFileDialog(env, 'Add media', copy));
  await drv.until(`() => document.querySelectorAll('[data-asset] .m-bin__thumb img').length === 2`, { timeoutMs: 60000 });
  await atRest('after importing a copy of the file', 40);

  // The copy at the end of the timeline (picked in the bin, then E): a second clip from a file of
  // which nothing is decoded yet, whose one key frame is its first. Then the playhead moved at
  // rest as a person moves it, without and with a hog.
  await page(`() => { document.querySelectorAll('[data-asset]')[1].focus(); return true; }`);
  await user.press([], 'e');
  const two = await poll(async () => (await state()).video === 2);
  check('E puts the copy at the end of the timeline', two === true, await state());
  await readClips();
  const end = clips[1].start + clips[1].duration;
  await page('() => document.activeElement?.blur()');
  await moved('End, onto the new clip\'s last frame', () => user.press([], KEY.end), end);
  // Shift+Left steps ten frames.
  await moved('two seconds back with Shift+Left, six steps', async () => {
    for (let i = 0; i < 6; i++) await user.press([KEY.shift], KEY.left);
  }, end - 60 / FPS);
  await moved('Home', () => user.press([], KEY.home), 0);
  await moved('the Forward one frame button', () => user.click('//button[@aria-label="Forward one frame"]'), 1 / FPS);
  await moved('a seek into the new clip', () => page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, clips[1].start + 2.5), clips[1].start + 2.5);
  const moveHog = startHog({ n: cores, nice: 0 });
  try {
    await moved('under load, a seek to the new clip\'s first second', () => page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, clips[1].start + 1.2), clips[1].start + 1.2);
    await moved('under load, Home', () => user.press([], KEY.home), 0);
    await moved('under load, a seek late into the new clip', () => page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, clips[1].start + 4.1), clips[1].start + 4.1);
  } finally {
    moveHog.stop();
  }
  // Played to the project's end: the viewer stays on its last frame.
  figures.push(await pauseAt('at the end after playing', end - 1.5, null));

  // The export dialog opened and closed again.
  await page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, 1.3);
  await user.press([CONTROL], 'e');
  const opened = await drv.until(`() => !!document.querySelector('.m-export')`);
  await user.press([], KEY.escape);
  const closed = await poll(async () => (await page(`() => !document.querySelector('.m-export')`)).ok);
  check('the export dialog opens and closes', opened === true && closed === true);
  await atRest('after the export dialog', 40);

  await drv.endSession();
}

await story.run(main);

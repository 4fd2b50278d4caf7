// The first play after a project is opened again, in the program's real web view, as a person
// does it: a project of two clips made with x264's defaults (10 s and 6 s, a key frame only at
// each clip's start, B-frames) is opened, the playhead moved into the first clip and its frame
// drawn; then Projects, the project opened again from Home's recent list (it comes back where the
// playhead stood), Go to start and Play. The picture must move on with the playhead from the
// start, as at any other start. Opened again at a place far from a key frame, the clip's stream
// decodes the way there at rest and lets go of all but a frame every two seconds; the first frame
// it kept shows at once at Go to start, and playing on from there must not wait for the stream to
// come round to the next frame it kept.
//
// Each picture the viewer uploads is recorded in the page as it is uploaded (a patch of each frame
// carries a grey that steps by 8 a frame; the recorder is the playback benchmarks' own), so that
// how long one picture stood is read from the page's own clock, not from photographs. The longest
// stand between the playhead's first move and its reaching 3 s must stay under `HOLD_AT_MOST`. A
// start that plays from decoded frames stood at most 0.46 s with the story on two cores beside two
// busy loops at normal priority (0.11 s on a quiet machine), while a stream that could not play on
// from the first frame held it 2.1-3.0 s, 2.8-3.0 s on those two cores (the clock runs on while the
// picture waits for the frame kept two seconds on, so a busier machine only holds it longer).
//
// Each start, plain (Go to start and Play in the project open, played before) or after an opening
// again, must come: the picture moves on from the first frame after the press of Play. How soon,
// on the page's clock, is printed as a figure for each; whether a start after opening again comes
// as soon as a plain one is a benchmark's question (bench/), since a busy machine can hold up any
// one start by a fraction of a second.
//
// The first clip's patch starts at grey 32, so that its frame 0 and the frames at the places the
// playhead rests are clear of black: a black upload reads grey 0 there.
//
//   node reopen_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { clearOfBlack, makeGreyClip, patchGrey } from './grey_clips.mjs';
import { editorFacts, openProgram, poll, startStory, withText } from './harness.mjs';
import { holds, WATCH_UPLOADS } from '../../bench/uploads.mjs';

const story = await startStory({ title: 'reopen story', tempPrefix: 'mirvane-reopen-', shotPrefix: 'reopen',
  tools: ['ffmpeg'], timeoutMs: 290000 });
const { binary, root, check, page, user, drv, shot, dataDir } = story;
const media = join(root, 'media');
mkdirSync(media);
const state = () => editorFacts(drv);

const FPS = 30;
const LENGTHS = [10, 6];
/** The longest one picture may stand while the playhead runs from the start to `PLAYED` (seconds). */
const HOLD_AT_MOST = 1.2;
const PLAYED = 3;
/** Where the playhead stands for each opening again, one after each plain start. */
const PLACES = [3.3, 5.0, 3.3];

// Clips of 640x360 whose patch's grey steps by 8 a frame from `offset` (grey_clips.mjs).
const CLIP = { width: 640, height: 360, fps: FPS };
const makeClip = (name, offset, seconds) => makeGreyClip(media, name, { ...CLIP, offset, seconds });
const greyAt = (path, t) => patchGrey(path, t, CLIP);

// Records in the page every picture uploaded to the viewer (time, the patch's grey, playhead), the
// playhead at every animation frame and when Play was first pressed; each call starts the records
// again.
const RECORD = `() => {
  const w = window;
  w.__reopen = { ups: [], ticks: [], pressed: undefined };
  if (!w.__reopenWrapped) {
    w.__reopenWrapped = true;
    (${WATCH_UPLOADS})((up) => {
      const px = up.read(up.width / 8, up.height / 8);
      w.__reopen.ups.push({ at: performance.now(), grey: px[1], playhead: w.__mirvaneTest.app.editor.get().playhead });
    });
    addEventListener('click', (e) => {
      const play = e.target instanceof Element && e.target.closest('[aria-label="Play"]') !== null;
      if (play && w.__reopen.pressed === undefined) w.__reopen.pressed = performance.now();
    }, true);
    const tick = () => {
      const s = w.__mirvaneTest.app.editor.get();
      w.__reopen.ticks.push({ at: performance.now(), playhead: s.playhead, playing: s.playing });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }
  return true;
}`;

// The conversions on the way darken a grey by up to three levels; neighbouring frames lie 8 apart.
const sameGrey = (a, b) => a !== null && b !== null && Math.abs(a - b) <= 3;
// Until the last picture uploaded shows `grey` with the playhead at `t`: the viewer has drawn
// the playhead's frame there.
const drawn = (t, grey) => poll(async () => (await page(`(t, grey) => {
    const u = window.__reopen.ups.at(-1);
    return u !== undefined && Math.abs(u.grey - grey) <= 3 && Math.abs(window.__mirvaneTest.app.editor.get().playhead - t) < 0.02;
  }`, t, grey)).ok);

const project = (first, second) => ({
  version: 2, id: 'project_reopen000001', name: 'Reopen', settings: { width: 1920, height: 1080, fps: { num: FPS, den: 1 } },
  assets: [first, second].map((path, i) => ({ id: `asset_reopen00000${i}`, kind: 'video', name: path.split('/').pop(), path, hash: '', size: 1,
    duration: LENGTHS[i], hasAudio: true, width: 640, height: 360, fps: { num: FPS, den: 1 }, codec: 'h264' })),
  tracks: [{ id: 'track_main00000001', kind: 'video', main: true, name: 'Main',
    clips: [0, 1].map((i) => ({ id: `clip_reopen0000000${i}`, start: i === 0 ? 0 : LENGTHS[0], duration: LENGTHS[i], in: 0, out: LENGTHS[i], assetId: `asset_reopen00000${i}` })) }],
});

// Where the playhead stood in the project, as the program keeps it for its next opening.
function keptPlayhead() {
  const file = join(dataDir, 'kv', 'playheads.json');
  if (!existsSync(file)) return undefined;
  try {
    return JSON.parse(readFileSync(file, 'utf8')).project_reopen000001;
  } catch {
    return undefined;  // caught between its writes
  }
}

async function main() {
  const first = makeClip('first.mp4', 32, LENGTHS[0]);
  const second = makeClip('second.mp4', 128, LENGTHS[1]);
  const startGrey = greyAt(first, 0);
  const placeGreys = PLACES.map((at) => greyAt(first, at));
  check('the frames looked for can be told from black', [startGrey, ...placeGreys].every(clearOfBlack), { startGrey, placeGreys });
  await openProgram(drv, binary);
  // The project as an earlier run left it, opened from its file.
  const path = (await page(`() => window.__mirvaneTest.backend.newProjectPath('Reopen')`)).ok;
  writeFileSync(path, JSON.stringify(project(first, second)));
  await page(RECORD);
  let r = await page(`(path) => window.__mirvaneTest.app.files.open(path)`, path);
  check('the project opens', r.ok === true, r);
  r = await drawn(0, startGrey);
  check('the viewer draws the first frame', r === true, await state());
  // The full workspace, whose transport has Go to start.
  check('the full workspace is offered', await user.click('//*[@role="tab"][normalize-space(.)="Zaviduv"]'));
  check('its transport has Go to start', (await user.find('//button[@aria-label="Go to start"]')) !== null
    || (await poll(() => user.find('//button[@aria-label="Go to start"]'))) !== null);

  const tile = '//button[contains(@class,"m-home__tile")][.//span[@class="m-home__name" and normalize-space(.)="Reopen"]]';

  // Go to start (its frame drawn), Play to PLAYED and Pause: the picture must move on from the
  // first frame, and with `held` no picture may stand `HOLD_AT_MOST`; the figures are printed.
  async function playFromTheStart(name, held) {
    check('Go to start is there', await user.click('//button[@aria-label="Go to start"]'));
    r = await drawn(0, startGrey);
    check(`${name}, Go to start draws the first frame`, r === true, await state());
    await page(RECORD);
    const load = loadavg()[0];
    check('Play is there', await user.click('//button[@aria-label="Play"]'));
    r = await poll(async () => (await state()).playhead > PLAYED + 0.2);
    check(`${name}, playing reaches ${PLAYED} s`, r === true, await state());
    await user.click('//button[@aria-label="Pause"]');
    r = await poll(async () => (await state()).playing === false);
    check('Pause stops', r === true, await state());
    const facts = (await page('() => window.__reopen')).ok;
    check(`${name}, the press of Play is recorded`, typeof facts.pressed === 'number');
    const moving = facts.ticks.filter((t) => t.playing && t.playhead > 0.001);
    const from = moving[0]?.at ?? 0;
    const to = moving.find((t) => t.playhead >= PLAYED)?.at ?? moving.at(-1)?.at ?? from;
    const h = holds(facts.ups, from, to);
    // A black upload (grey 0) is no frame of the clip moving on.
    const firstChange = facts.ups.find((u) => u.at > facts.pressed && clearOfBlack(u.grey) && !sameGrey(u.grey, startGrey));
    const standAt = moving.find((t) => t.at >= h.since)?.playhead ?? 0;
    const start = firstChange === undefined ? Infinity : (firstChange.at - facts.pressed) / 1000;
    console.log(`figure: ${name} (load ${load.toFixed(1)}), the picture first moved ${start.toFixed(2)} s after the press of Play`
      + ` (the playhead ${((from - facts.pressed) / 1000).toFixed(2)} s after it); longest picture ${h.longest.toFixed(2)} s from playhead`
      + ` ${standAt.toFixed(2)} s; ${h.perSecond.toFixed(1)} picture changes a second to ${PLAYED} s`);
    check(`${name}, the picture moves on from the first frame`, firstChange !== undefined, { uploads: facts.ups.length, last: facts.ups.at(-1) });
    if (held) {
      check(`${name}, no picture stands ${HOLD_AT_MOST} s while the playhead runs from the start to ${PLAYED} s`, h.longest < HOLD_AT_MOST,
        { longest: h.longest, from: standAt });
    }
  }

  // The program's first play opens the sound output, which takes longer than any later start.
  await playFromTheStart('the first play', false);
  for (const [i, at] of PLACES.entries()) {
    await playFromTheStart('a plain start', false);

    // Into the first clip, far from its key frame; its frame drawn and the place kept.
    const grey = placeGreys[i];
    await page(`(t) => { window.__mirvaneTest.app.editor.seek(t, 0); return true; }`, at);
    r = await drawn(at, grey);
    check(`the viewer draws the frame at ${at} s`, r === true, await state());
    r = await poll(() => Math.abs((keptPlayhead() ?? -1) - at) < 0.02);
    check(`the playhead's place at ${at} s is kept`, r === true, keptPlayhead());

    // Projects, then the project again from the recent list: it comes back at the same place.
    check('Projects goes to Home', await user.click(withText('Projects')));
    r = await drv.until(`() => document.querySelector('.m-app h1')?.textContent === 'What are you making?'`);
    check('Home shows', r === true);
    check('the recent list offers the project', await user.click(tile));
    r = await drawn(at, grey);
    check(`opened again, the viewer draws the frame at ${at} s`, r === true, await state());
    await shot(`reopened-at-${at}`);
    await playFromTheStart(`after a reopen at ${at} s`, true);
  }
}

await story.run(main);

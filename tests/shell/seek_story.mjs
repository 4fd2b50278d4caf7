// A seek at rest after playing, in the program's real web view, as a person does it late in a
// session: a project of two clips made with x264's defaults (10 s and 6 s, 1080p30, one after the
// other on the main track) is played from Go to start to its end, or from near its end and paused,
// and then the ruler is clicked at 7.2 s, inside the first clip. The viewer may show a stand-in (a
// frame decoded on the way, the clip's poster, the picture it showed) until the exact frame is
// decoded, but never black where a picture exists.
//
// Late in a session WebKit is short of memory, and it may let the buffers of paused media elements
// go while they go on reporting their data: such an element paints black. The frame decoder draws
// these files, so their elements sit paused where they were left, and a seek to a frame not yet
// decoded drew the first clip's element as its stand-in: black until the decoder's first frame.
// The story does to the paused elements what WebKit may do (from the moment playing stops, each
// paints black until it is played or sought again) rather than wait for it: a web view of this
// size did not do it within a story's time, even with a memory limit far below its size.
//
// Every picture the viewer puts on its canvas is read back in the page as it is drawn (a grid of 25
// points, and a patch whose grey steps by 8 a frame, clear of black in every frame the story looks
// for), so that a black picture between two photographs counts too. And since the decoder reads
// both files, no picture of a media element may reach the viewer at all: a paused element can
// paint black without any purge (the first clip's, freshly loaded at 0 s with all its data and
// never played, did at Go to start after a full play), so whether one drawn was black is luck.
// Whether an element was drawn at all was a race too, between the element's data and the
// decoder's first frame; at each opening and Go to start the story holds back what the page sends
// the decode worker until an element stands at the playhead with its data (for at most a few
// seconds, well inside the decoder's own stall guard), as a busy machine may, so that the
// element's data comes first.
//
//   node seek_story.mjs <path of the test build's mirvane> <build folder> [--rounds=N] [--trace]
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { clearOfBlack, makeGreyClip, patchGrey } from './grey_clips.mjs';
import { editorFacts, openProgram, poll, sleep, startStory } from './harness.mjs';

/** Rounds of a full play and a pause near the end, each followed by a seek. */
const ROUNDS = Number(process.argv.find((a) => a.startsWith('--rounds='))?.slice(9) ?? 2);
const story = await startStory({ title: 'seek story', tempPrefix: 'mirvane-seek-', shotPrefix: 'seek',
  tools: ['ffmpeg'], timeoutMs: 170000 + ROUNDS * 60000 });
const { binary, root, check, page, user, drv, shot, extra } = story;
const media = join(root, 'media');
mkdirSync(media);
const state = () => editorFacts(drv);

const FPS = 30;
const LENGTHS = [10, 6];
const END = LENGTHS[0] + LENGTHS[1];
const SEEK_TO = 7.2;
/** How long after a seek the viewer is watched for the exact frame (ms): room for a busy two-core machine. */
const WATCH_MS = 25000;

// Clips of 1920x1080 whose patch's grey steps by 8 a frame from `offset` (grey_clips.mjs).
const CLIP = { width: 1920, height: 1080, fps: FPS };
const makeClip = (name, offset, seconds) => makeGreyClip(media, name, { ...CLIP, offset, seconds });
const greyAt = (path, t) => patchGrey(path, t, CLIP);

// Set up in the page before the program makes any media element. It records every picture drawn
// onto the viewer's canvas, as it is drawn (black when none of 25 points is lit; the grey of the
// patch; the playhead) and every picture uploaded from an element or a decoded frame; and
// `__seek.purge()` does what WebKit does to paused elements when it is short of memory: each
// element paused then paints black (its uploads are all zero) until it is played or sought. And
// `__seek.holdDecoder(ms)` keeps what the page sends the decode worker until an element has stood
// at the playhead with its data for a moment, or for `ms` at most, then sends it in order: the
// decoder's frames come after the element's picture.
const WATCH = `() => {
  const w = window;
  const purged = new WeakSet();
  const videos = new Set();
  w.__seek = { draws: [], ups: [], elements: [], purge: () => { for (const el of videos) if (el.paused) purged.add(el); return true; } };
  const create = document.createElement;
  document.createElement = function (...args) {
    const el = create.apply(this, args);
    if (el instanceof HTMLVideoElement) {
      videos.add(el);
      el.addEventListener('seeked', () => purged.delete(el));
    }
    return el;
  };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (...args) {
    purged.delete(this);
    return play.apply(this, args);
  };
  let holding = false;
  const held = [];
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (...args) {
    if (holding) held.push([this, args]);
    else post.apply(this, args);
  };
  w.__seek.holds = [];
  w.__seek.holdDecoder = (ms) => {
    const from = performance.now();
    let since = null;
    holding = true;
    const look = () => {
      const now = performance.now();
      const t = w.__mirvaneTest.app.editor.get().playhead;
      const loaded = [...videos].some((el) => el.src !== '' && el.readyState >= 2 && !el.seeking && Math.abs(el.currentTime - t) < 0.02);
      since = loaded ? (since ?? now) : null;
      if ((since !== null && now - since >= 400) || now - from >= ms) {
        holding = false;
        w.__seek.holds.push({ ms: Math.round(now - from), loaded, messages: held.length });
        for (const [worker, args] of held.splice(0)) post.apply(worker, args);
      } else setTimeout(look, 50);
    };
    setTimeout(look, 50);
    return true;
  };
  const viewer = (gl) => gl.canvas instanceof HTMLCanvasElement && gl.canvas.classList.contains('m-viewer-canvas');
  const proto = WebGL2RenderingContext.prototype;
  const texImage2D = proto.texImage2D;
  proto.texImage2D = function (...args) {
    const src = args[args.length - 1];
    const video = src instanceof HTMLVideoElement;
    if (!viewer(this) || !(video || (typeof ImageBitmap !== 'undefined' && src instanceof ImageBitmap))) return texImage2D.apply(this, args);
    const black = video && purged.has(src) && src.videoWidth > 0;
    const up = { at: performance.now(), kind: video ? 'element' : 'decoded', black, t: video ? src.currentTime : null };
    w.__seek.ups.push(up);
    if (video) w.__seek.elements.push({ ...up, paused: src.paused, readyState: src.readyState, playhead: w.__mirvaneTest.app.editor.get().playhead });
    if (black) args[args.length - 1] = new ImageData(src.videoWidth, src.videoHeight);
    return texImage2D.apply(this, args);
  };
  const drawArrays = proto.drawArrays;
  const px = new Uint8Array(4);
  proto.drawArrays = function (...args) {
    const out = drawArrays.apply(this, args);
    const gl = this;
    if (viewer(gl) && gl.getParameter(gl.FRAMEBUFFER_BINDING) === null) {
      const W = gl.drawingBufferWidth;
      const H = gl.drawingBufferHeight;
      let lit = 0;
      for (let i = 0; i < 5; i++) for (let j = 0; j < 5; j++) {
        gl.readPixels(Math.floor(((i + 0.5) / 5) * W), Math.floor(((j + 0.5) / 5) * H), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
        if (px[0] + px[1] + px[2] >= 24) lit++;
      }
      gl.readPixels(Math.floor(W / 8), Math.floor((H * 7) / 8), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      w.__seek.draws.push({ at: performance.now(), black: lit === 0, grey: px[1], playhead: w.__mirvaneTest.app.editor.get().playhead });
    }
    return out;
  };
  return true;
}`;

// The project as the editor saves it after the two files were added: its assets are what the
// program's own import reads in them (their hashes name their posters).
const project = (infos) => ({
  version: 2, id: 'project_seek00000001', name: 'Seek', settings: { width: 1920, height: 1080, fps: { num: FPS, den: 1 } },
  assets: infos.map((info, i) => ({ id: `asset_seek0000000${i}`, kind: 'video', name: info.name, path: info.path, hash: info.hash, size: info.size,
    duration: info.duration, hasAudio: info.hasAudio, width: info.width, height: info.height, fps: info.fps, codec: info.codec })),
  tracks: [{ id: 'track_main00000001', kind: 'video', main: true, name: 'Main',
    clips: [0, 1].map((i) => ({ id: `clip_seek00000000${i}`, start: i === 0 ? 0 : LENGTHS[0], duration: LENGTHS[i], in: 0, out: LENGTHS[i], assetId: `asset_seek0000000${i}` })) }],
});

const sameGrey = (a, b) => a !== null && b !== null && Math.abs(a - b) <= 3;
// A drawn picture is the frame whose patch shows `grey` when it is lit too.
const isFrame = (draw, grey) => draw !== null && !draw.black && sameGrey(draw.grey, grey);
const lastDraw = async () => (await page('() => window.__seek.draws.at(-1) ?? null')).ok ?? null;
// The pictures of media elements uploaded to the viewer since the last call.
/** How long the decoder's frames are held back at most at an opening and at Go to start (ms). */
const HOLD_DECODER_MS = 4000;
const holdDecoder = () => page(`(ms) => window.__seek.holdDecoder(ms)`, HOLD_DECODER_MS);
const elementPictures = async () => (await page('() => { const e = window.__seek.elements; window.__seek.elements = []; return e; }')).ok ?? [];

async function main() {
  // The first clip's patch starts at 32: its frame 0 (grey 32) and the one at 7.2 s (224) are both
  // clear of black.
  const paths = [makeClip('first.mp4', 32, LENGTHS[0]), makeClip('second.mp4', 128, LENGTHS[1])];
  const startGrey = greyAt(paths[0], 0);
  const seekGrey = greyAt(paths[0], SEEK_TO);
  check('the frames looked for can be told from black', clearOfBlack(startGrey) && clearOfBlack(seekGrey), { startGrey, seekGrey });
  await openProgram(drv, binary);
  await page(WATCH);
  // A first project names the files, which lets the page read them; the program's import of them
  // gives the assets of the project the story plays.
  const bare = (await page(`() => window.__mirvaneTest.backend.newProjectPath('Seek files')`)).ok;
  writeFileSync(bare, JSON.stringify(project(paths.map((path, i) => ({ name: `${i}.mp4`, path, hash: '', size: 1, duration: LENGTHS[i], hasAudio: true,
    width: 1920, height: 1080, fps: { num: FPS, den: 1 }, codec: 'h264' })))));
  await holdDecoder();
  let r = await page(`(path) => window.__mirvaneTest.app.files.open(path)`, bare);
  check('the files open', r.ok === true, r);
  const infos = (await page(`(paths) => window.__mirvaneTest.backend.importMedia('seek', paths, 180).then((out) => out.map((o) => o.ok ?? o))`, paths)).ok;
  check('the program reads both files', Array.isArray(infos) && infos.every((i) => typeof i.hash === 'string' && i.hash !== ''), infos);
  const path = (await page(`() => window.__mirvaneTest.backend.newProjectPath('Seek')`)).ok;
  writeFileSync(path, JSON.stringify(project(infos)));
  await holdDecoder();
  r = await page(`(path) => window.__mirvaneTest.app.files.open(path)`, path);
  check('the project opens', r.ok === true, r);
  r = await poll(async () => (await page(`() => window.__mirvaneTest.app.editor.get().project?.name`)).ok === 'Seek');
  check('the project is the one open', r === true);
  check('the full workspace is offered', await user.click('//*[@role="tab"][normalize-space(.)="Zaviduv"]'));
  check('its transport has Go to start', (await poll(() => user.find('//button[@aria-label="Go to start"]'))) !== null);

  const seeks = [];
  for (let round = 1; round <= ROUNDS; round++) {
    for (const how of ['after a full play', 'after a pause near the end']) {
      const name = `${how} (round ${round})`;
      if (how === 'after a full play') {
        await page('() => { window.__seek.draws = []; return true; }');
        await holdDecoder();
        check('Go to start is there', await user.click('//button[@aria-label="Go to start"]'));
        r = await poll(async () => (await state()).playhead === 0 && isFrame(await lastDraw(), startGrey));
        check(`${name}: Go to start draws the first frame`, r === true, { state: await state(), last: await lastDraw() });
        const dark = ((await page('() => window.__seek.draws')).ok ?? []).filter((d) => d.black);
        check(`${name}: Go to start draws no black picture`, dark.length === 0, { black: dark.length });
        const elements = await elementPictures();
        check(`${name}: Go to start draws no media element's picture`, elements.length === 0, elements.slice(0, 5));
        check('Play is there', await user.click('//button[@aria-label="Play"]'));
        r = await poll(async () => { const s = await state(); return s.playing === false && s.playhead >= END - 0.05; }, { timeoutMs: 90000 });
        check(`${name}: playing stops at the end`, r === true, await state());
        const played = await elementPictures();
        check(`${name}: the play draws no media element's picture`, played.length === 0, played.slice(0, 5));
      } else {
        await page(`(t) => { window.__mirvaneTest.app.editor.seek(t, 0); return true; }`, END - 2);
        check('Play is there', await user.click('//button[@aria-label="Play"]'));
        r = await poll(async () => (await state()).playhead >= END - 0.7, { timeoutMs: 60000 });
        check(`${name}: playing reaches the last second`, r === true, await state());
        await user.click('//button[@aria-label="Pause"]');
        r = await poll(async () => (await state()).playing === false);
        check(`${name}: Pause stops`, r === true, await state());
        const played = await elementPictures();
        check(`${name}: the play draws no media element's picture`, played.length === 0, played.slice(0, 5));
      }
      await page('() => window.__seek.purge()');
      await page('() => { window.__seek.draws = []; window.__seek.ups = []; return true; }');
      const load = loadavg()[0];
      // The ruler's press: playing stops and the playhead goes to the time under the pointer.
      await page(`(t) => { const e = window.__mirvaneTest.app.editor; e.setView({ playing: false }); e.seek(t, 0); return true; }`, SEEK_TO);
      const started = Date.now();
      await poll(async () => isFrame(await lastDraw(), seekGrey) || Date.now() - started > WATCH_MS, { timeoutMs: WATCH_MS + 10000 });
      const { draws, ups } = (await page('() => ({ draws: window.__seek.draws, ups: window.__seek.ups })')).ok;
      const after = draws.filter((d) => Math.abs(d.playhead - SEEK_TO) < 0.01);
      const from = after[0]?.at ?? 0;
      const black = after.filter((d) => d.black);
      const exact = after.find((d) => isFrame(d, seekGrey));
      seeks.push({ how, black: black.length });
      console.log(`figure: a seek to ${SEEK_TO} s ${name}, load ${load.toFixed(1)}: ${black.length} black of ${after.length} pictures drawn,`
        + ` the exact frame after ${exact === undefined ? 'never' : `${((exact.at - from) / 1000).toFixed(2)} s`}`);
      if (extra.includes('--trace')) {
        const events = [...after.map((d) => ({ ...d, what: 'draw' })), ...ups.map((u) => ({ ...u, what: 'upload' }))].sort((a, b) => a.at - b.at);
        for (const e of events) {
          console.log(`  ${((e.at - from) / 1000).toFixed(3)} s ${e.what === 'draw' ? `drawn, grey ${e.grey}${e.black ? ', black' : ''}` : `uploaded ${e.kind}${e.t === null ? '' : ` at ${e.t.toFixed(3)} s`}${e.black ? ', purged' : ''}`}`);
        }
      }
      if (black.length > 0) await shot(`black-${round}-${how === 'after a full play' ? 'play' : 'pause'}`);
      check(`a seek to ${SEEK_TO} s ${name} draws no black picture`, black.length === 0,
        { blackAt: black.map((d) => Number(((d.at - from) / 1000).toFixed(3))), uploads: ups.filter((u) => u.at <= (black.at(-1)?.at ?? 0)) });
      check(`a seek to ${SEEK_TO} s ${name} comes to the exact frame`, exact !== undefined,
        { last: after.at(-1), drawn: draws.length, lastDrawn: draws.at(-1), uploads: ups.length, state: await state() });
      const sought = await elementPictures();
      check(`a seek to ${SEEK_TO} s ${name} draws no media element's picture`, sought.length === 0, sought.slice(0, 5));
    }
  }
  console.log(`figure: ${seeks.reduce((n, s) => n + s.black, 0)} black pictures in ${seeks.length} seeks, ${seeks.filter((s) => s.black > 0).length} of them with any`);
  console.log(`figure: the decoder held back ${JSON.stringify((await page('() => window.__seek.holds')).ok)}`);
}

await story.run(main);

// What the viewer keeps for the user's next step, in the program's real window late in one session:
// a project of two clips made with x264's defaults (A 10 s then B 6 s, 1080p30, a key frame every
// 250 frames, B-frames), played whole a few times first, then these steps, each timed on the page's
// own clock from every picture the viewer draws onto its canvas (read back as it is drawn):
//
//  (a) a seek back to a place just shown: seek to 14.0 s, play to 14.9 s, pause, click 7.2 s (A216,
//      where the trial before ended): the time from the click to the exact frame drawn, and the
//      stand-ins drawn before it. Goal: within 0.25 s on a quiet machine.
//  (b) a plain start after a recent seek inside A: seek to 3.3 or 5.0 s, 2.5 s at rest, Go to start
//      (its frame waited for, up to 10 s), Play: the time from the press to the first new picture
//      and which frame it shows, and the longest stand of one picture while the playhead runs to
//      3 s. Goal: frame 1 within 0.15 s of the press, no picture held over 0.2 s.
//  (c) a hold where the playhead rested: the first play after a launch of the program and each play
//      after opening the project again with the playhead at 5.0 s (Go to start, Play, on past 6 s),
//      and the plain starts of (b) after a rest at 5.0 s: the longest stand of one picture while the
//      playhead runs from 4 to 6 s and the frames of A there never shown. Goal: no hold over 0.2 s.
//  (d) the start after opening the project again beside a plain one, in turn: the time from the
//      press of Play to the first picture that is not the first frame, each kind's median and their
//      difference. Goal: the one after opening at most 0.1 s after the plain one.
//
// The program is used as a person uses it: the transport's buttons clicked, Home's recent list to
// open the project again; a seek is the ruler's press (playing stops, the playhead goes there). Each
// frame carries two patches that tell it apart: the top left one's grey steps by 8 a frame (as the
// stories' grey clips do) and the top right one's by 12 every 32 frames, from 10 in A and 140 in B,
// so that a picture read back names its clip and frame ("A216"). The figures are printed with the
// load and the cores the benchmark ran on (run it under taskset to hold it to some).
//
//   node bench/viewer_steps.mjs <path of a test build's mirvane> [--sections=a,b,c,d] [--warm=N]
//       [--seeks=N] [--starts=N] [--pairs=N] [--look=S,...] [--rest=S,...] [--screen=WxH] [--window=fill|own] [--trace]
//
// --warm: full plays before the steps (4); --seeks: trials of (a) (8); --look: how long the user
// looks at the paused picture before the click in (a), seconds, in turn (0.5 and 4: the viewer's
// cache comes down to its rest bound some seconds after its last use); --starts: plain starts of
// (b) (6, alternately after 3.3 and 5.0 s); --rest: the rest at the seek's place in (b), seconds, in
// turn by pairs of places (2.5 and 4); --screen: the virtual display's size (1920x1080); --window:
// the program's window filling it, as most people use an editor (the default), or left at its own
// first size: the viewer keeps its frames at the size it draws them (up to the project's), so a
// larger viewer fits fewer in the same bytes; --pairs: plain starts and starts after opening again for (d) (8 of
// each; each opening again also counts for (c)); --trace: every picture drawn in each step. Exits 1
// when a step could not be done.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isolatedEnv, openProgram, poll, removeTree, sleep, startDriver, userActions, which, withText } from '../tests/shell/harness.mjs';
import { closeDriver, loadAverage, reportFailure } from './procs.mjs';

const args = process.argv.slice(2).filter((a) => a !== '--inside');
const binary = args.find((a) => !a.startsWith('--'));
if (!binary) {
  console.error('usage: node bench/viewer_steps.mjs <path of a test build\'s mirvane> [--sections=a,b,c,d] [--warm=N] [--seeks=N] [--starts=N] [--pairs=N] [--rest=S] [--trace]');
  process.exit(2);
}
const option = (name, fallback) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3) ?? fallback;
const SCREEN = option('screen', '1920x1080').split('x').map(Number);

// As the harness's runInsideDisplay, on a virtual display of the size asked for: the window fills
// it, as an editor's window fills a person's screen.
if (!process.argv.includes('--inside')) {
  for (const tool of ['WebKitWebDriver', 'xvfb-run', 'dbus-run-session', 'dbus-send', 'gnome-keyring-daemon', 'ffmpeg']) {
    if (!which(tool)) {
      console.error(`${tool} is missing: install webkit2gtk-driver, xvfb, dbus, gnome-keyring and ffmpeg.`);
      process.exit(1);
    }
  }
  const r = spawnSync('xvfb-run', ['-a', '-s', `-screen 0 ${SCREEN[0]}x${SCREEN[1]}x24`, 'dbus-run-session', '--',
    process.execPath, fileURLToPath(import.meta.url), ...args, '--inside'], { stdio: 'inherit', timeout: 3 * 3600000 });
  process.exit(r.status ?? 1);
}

const SECTIONS = new Set(option('sections', 'a,b,c,d').split(','));
const WARM = Number(option('warm', '4'));
const SEEKS = Number(option('seeks', '8'));
const STARTS = Number(option('starts', '6'));
const PAIRS = Number(option('pairs', '8'));
const RESTS = option('rest', '2.5,4').split(',').map(Number);
const FILL = option('window', 'fill') === 'fill';
const LOOKS = option('look', '0.5,4').split(',').map(Number);
const TRACE = args.includes('--trace');

const FPS = 30;
const LENGTHS = [10, 6];
const END = LENGTHS[0] + LENGTHS[1];
const PROJECT_ID = 'project_vsteps000001';
const PROJECT_NAME = 'Viewer steps';
const GOALS = { seek: 0.25, start: 0.15, hold: 0.2, later: 0.1 };

const cpus = (readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(.+)$/m) ?? [])[1] ?? '?';
const where = () => `load ${loadAverage()}, cores ${cpus}`;

// A clip whose frames name themselves: the stories' grey patch at the top left (its grey steps by 8
// a frame from `fine`) and a second one at the top right whose grey steps by 12 every 32 frames
// from `coarse`, over ffmpeg's test picture, with a tone; x264's defaults.
function makeClip(folder, name, { seconds, fine, coarse }) {
  const path = join(folder, name);
  const patch = `${1920 / 4}:${1080 / 4}`;
  const grey = (lum) => `format=gray,geq=lum='${lum}',scale=${patch},format=yuv420p`;
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=${FPS}:duration=${seconds}`,
    '-f', 'lavfi', '-i', `color=c=black:size=48x27:rate=${FPS}:duration=${seconds}`,
    '-f', 'lavfi', '-i', `color=c=black:size=48x27:rate=${FPS}:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-filter_complex', `[1:v]${grey(`mod(N*8+${fine},256)`)}[f];[2:v]${grey(`${coarse}+12*floor(N/32)`)}[c];`
      + `[0:v][f]overlay=0:0[t];[t][c]overlay=${1920 * 3 / 4}:0,format=yuv420p[v]`,
    '-map', '[v]', '-map', '3:a', '-c:v', 'libx264', '-c:a', 'aac', '-shortest', '-y', path], { timeout: 600000 });
  if (r.status !== 0) throw new Error(`ffmpeg could not make ${name}: ${r.stderr}`);
  return path;
}

// Set up in the page once per launch: every picture drawn onto the viewer's canvas is read back as
// it is drawn (the two patches and four points of the picture, for black) and named by its frame;
// the playhead is recorded at every animation frame and each click on a labelled button as it
// comes. `__vs.reset()` starts the records again; `__vs.untilDrawn(frame, playhead, ms)` and
// `__vs.untilPlayhead(t, ms)` wait in the page for a picture or a place (null when the time is up).
const WATCH = `() => {
  const w = window;
  if (w.__vs) return true;
  const vs = w.__vs = { draws: [], ticks: [], clicks: [] };
  vs.reset = () => { vs.draws = []; vs.ticks = []; vs.clicks = []; return performance.now(); };
  const name = (fine, coarse, lit) => {
    if (lit === 0 && fine < 8 && coarse < 8) return 'black';
    const b = coarse >= 129;
    const k = Math.round((coarse - (b ? 140 : 10)) / 12);
    const d = (((fine - (b ? 128 : 0)) % 256) + 256) % 256;
    if (k < 0 || k > (b ? 5 : 9) || Math.abs(coarse - (b ? 140 : 10) - 12 * k) > 5 || Math.abs(d - 8 * Math.round(d / 8)) > 3) return '?' + fine + '/' + coarse;
    return (b ? 'B' : 'A') + (32 * k + (Math.round(d / 8) % 32));
  };
  const viewer = (gl) => gl.canvas instanceof HTMLCanvasElement && gl.canvas.classList.contains('m-viewer-canvas');
  const proto = WebGL2RenderingContext.prototype;
  const drawArrays = proto.drawArrays;
  const px = new Uint8Array(4);
  const read = (gl, x, y) => {
    gl.readPixels(Math.floor(x * gl.drawingBufferWidth), Math.floor(y * gl.drawingBufferHeight), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return px;
  };
  const waiting = [];
  proto.drawArrays = function (...args) {
    const out = drawArrays.apply(this, args);
    const gl = this;
    if (viewer(gl) && gl.getParameter(gl.FRAMEBUFFER_BINDING) === null) {
      let lit = 0;
      for (const [x, y] of [[0.5, 0.5], [0.35, 0.65], [0.65, 0.65], [0.5, 0.35]]) {
        const p = read(gl, x, y);
        if (p[0] + p[1] + p[2] >= 24) lit++;
      }
      const fine = read(gl, 1 / 8, 7 / 8)[1];
      const coarse = read(gl, 7 / 8, 7 / 8)[1];
      const s = w.__mirvaneTest.app.editor.get();
      const draw = { at: performance.now(), frame: name(fine, coarse, lit), playhead: s.playhead, playing: s.playing };
      vs.draws.push(draw);
      for (const x of [...waiting]) if (x.test(draw)) x.done(draw);
    }
    return out;
  };
  const wait = (test, ms) => new Promise((resolve) => {
    const x = { test, done: (v) => { clearTimeout(x.timer); waiting.splice(waiting.indexOf(x), 1); resolve(v); } };
    x.timer = setTimeout(() => x.done(null), ms);
    waiting.push(x);
  });
  vs.untilDrawn = (frame, playhead, ms) => {
    const now = w.__mirvaneTest.app.editor.get().playhead;
    const last = vs.draws.at(-1);
    if (last && last.frame === frame && Math.abs(now - playhead) < 0.02) return Promise.resolve(last);
    return wait((d) => d.frame === frame && Math.abs(d.playhead - playhead) < 0.02, ms);
  };
  vs.untilPlayhead = (t, ms) => new Promise((resolve) => {
    const end = performance.now() + ms;
    const look = () => {
      const s = w.__mirvaneTest.app.editor.get();
      if (s.playhead >= t) resolve(s.playhead);
      else if (performance.now() > end) resolve(null);
      else requestAnimationFrame(look);
    };
    look();
  });
  addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('[aria-label]') : null;
    if (b) vs.clicks.push({ at: performance.now(), label: b.getAttribute('aria-label') });
  }, true);
  const tick = () => {
    const s = w.__mirvaneTest.app.editor.get();
    vs.ticks.push({ at: performance.now(), playhead: s.playhead, playing: s.playing });
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;
}`;

// The frame of a clip shown at `t` on the timeline, by its name as the patches give it.
const frameAt = (t) => (t < LENGTHS[0] ? `A${Math.floor(t * FPS + 1e-6)}` : `B${Math.floor((t - LENGTHS[0]) * FPS + 1e-6)}`);
const number = (frame) => (/^[AB]\d+$/.test(frame) ? Number(frame.slice(1)) : null);

const project = (infos) => ({
  version: 2, id: PROJECT_ID, name: PROJECT_NAME, settings: { width: 1920, height: 1080, fps: { num: FPS, den: 1 } },
  assets: infos.map((info, i) => ({ id: `asset_vsteps00000${i}`, kind: 'video', name: info.name, path: info.path, hash: info.hash, size: info.size,
    duration: info.duration, hasAudio: info.hasAudio, width: info.width, height: info.height, fps: info.fps, codec: info.codec })),
  tracks: [{ id: 'track_main00000001', kind: 'video', main: true, name: 'Main',
    clips: [0, 1].map((i) => ({ id: `clip_vsteps0000000${i}`, start: i === 0 ? 0 : LENGTHS[0], duration: LENGTHS[i], in: 0, out: LENGTHS[i], assetId: `asset_vsteps00000${i}` })) }],
});

const stats = (xs) => {
  const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return null;
  const m = v.length >> 1;
  return { n: v.length, min: v[0], median: v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2, max: v.at(-1), missing: xs.length - v.length };
};
const s2 = (x) => (x === null || x === undefined || !Number.isFinite(x) ? 'never' : `${x.toFixed(2)} s`);
const range = (st) => (st ? `${st.min.toFixed(2)}-${st.max.toFixed(2)} s (median ${st.median.toFixed(2)} s, ${st.n}${st.missing ? `, ${st.missing} never` : ''})` : 'none');

// The pictures drawn in a list of draws, one entry per change of picture: [{ frame, at }].
function changes(draws) {
  const out = [];
  for (const d of draws) if (out.at(-1)?.frame !== d.frame) out.push({ frame: d.frame, at: d.at });
  return out;
}

// The longest stand of one picture between `from` and `to` (page times): how long, which picture,
// the picture after it and the playhead when it began. A picture shown before `from` counts from
// `from`.
function longestHold(draws, ticks, from, to) {
  const before = draws.filter((d) => d.at < from).at(-1);
  const seq = changes([...(before ? [{ ...before, at: from }] : []), ...draws.filter((d) => d.at >= from && d.at <= to)]);
  let best = { seconds: 0, frame: seq[0]?.frame ?? '-', next: '-', since: from };
  const edges = [...seq.map((c) => c.at), to];
  if (seq.length === 0 || seq[0].at > from) {
    edges.unshift(from);
    seq.unshift({ frame: '(none)', at: from });
  }
  for (let i = 0; i < seq.length; i++) {
    const seconds = (edges[i + 1] - seq[i].at) / 1000;
    if (seconds > best.seconds) best = { seconds, frame: seq[i].frame, next: seq[i + 1]?.frame ?? '-', since: seq[i].at };
  }
  best.playhead = ticks.find((t) => t.at >= best.since)?.playhead ?? null;
  return best;
}

const tickAt = (ticks, test) => ticks.find(test)?.at;

const { root, env } = isolatedEnv('mirvane-viewer-steps-');
const dataDir = join(env.XDG_DATA_HOME, 'com.quordevelopers.mirvane');
const drv = await startDriver(env);
const user = userActions(drv);
const page = drv.page;
const results = { a: [], b: [], c: [], d: { plain: [], reopened: [] } };

// Waits up to `ms` for `probe` to answer something truthy (the harness's poll waits at least a
// minute, which is no use for a step's own limit).
async function within(ms, probe, everyMs = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() >= end) return v;
    await sleep(everyMs);
  }
}

const editor = async () => (await page(`() => { const s = window.__mirvaneTest.app.editor.get();
  return { open: !!s.project, name: s.project?.name, playhead: s.playhead, playing: s.playing }; }`)).ok ?? {};
const seek = async (t) => (await page(`(t) => { const e = window.__mirvaneTest.app.editor; const at = performance.now();
  e.setView({ playing: false }); e.seek(t, 0); return at; }`, t)).ok;
const untilDrawn = async (t, ms) => (await page(`(f, t, ms) => window.__vs.untilDrawn(f, t, ms)`, frameAt(t), t, ms)).ok;
const untilPlayhead = async (t, ms) => (await page(`(t, ms) => window.__vs.untilPlayhead(t, ms)`, t, ms)).ok;
const records = async () => (await page('() => ({ draws: window.__vs.draws, ticks: window.__vs.ticks, clicks: window.__vs.clicks })')).ok;
const reset = async () => (await page('() => window.__vs.reset()')).ok;

async function click(label) {
  if (!(await user.click(`//button[@aria-label="${label}"]`))) throw new Error(`no ${label} button`);
}
async function pause() {
  await click('Pause');
  if (!(await poll(async () => (await editor()).playing === false))) throw new Error('Pause did not stop playing');
}
function trace(title, recs, from) {
  if (!TRACE) return;
  console.log(`  ${title}:`);
  for (const c of changes(recs.draws)) console.log(`    ${((c.at - from) / 1000).toFixed(3)} s ${c.frame}`);
}

// The project from Home's recent list.
async function openFromHome() {
  if (!(await user.click(withText('Projects')))) throw new Error('no Projects button');
  await drv.until(`() => document.querySelector('.m-app h1')?.textContent === 'What are you making?'`);
  const tile = `//button[contains(@class,"m-home__tile")][.//span[@class="m-home__name" and normalize-space(.)="${PROJECT_NAME}"]]`;
  if (!(await user.click(tile))) throw new Error('Home\'s recent list does not offer the project');
}

function keptPlayhead() {
  const file = join(dataDir, 'kv', 'playheads.json');
  if (!existsSync(file)) return undefined;
  try {
    return JSON.parse(readFileSync(file, 'utf8'))[PROJECT_ID];
  } catch {
    return undefined;  // caught between its writes
  }
}

// Go to start, its frame waited for (up to 10 s), Play, on until the playhead passes `to`, Pause.
// Answers the records with what they show: when Play was pressed, the first new picture after it,
// how long Go to start took to draw the first frame and what it drew meanwhile.
async function startFromTheBeginning(to) {
  const t0 = await reset();
  await click('Go to start');
  const first = await untilDrawn(0, 10000);
  const beforePlay = (await records()).draws;
  await click('Play');
  const reached = await untilPlayhead(to, 25000);
  await pause();
  const recs = await records();
  const goAt = recs.clicks.find((c) => c.label === 'Go to start')?.at ?? t0;
  const pressed = recs.clicks.find((c) => c.label === 'Play')?.at;
  if (pressed === undefined) throw new Error('the press of Play was not seen');
  // The first picture after the press that is neither the first frame nor the one on the canvas
  // when Play was pressed (which Go to start may have left there).
  const held = recs.draws.filter((d) => d.at <= pressed).at(-1)?.frame;
  const fresh = recs.draws.find((d) => d.at > pressed && d.frame !== 'A0' && d.frame !== held);
  const moving = tickAt(recs.ticks, (t) => t.at >= pressed && t.playing && t.playhead > 0.001);
  return {
    recs, pressed, reached: reached !== null,
    goToStart: first ? (first.at - goAt) / 1000 : null,
    goDrew: changes(beforePlay.filter((d) => d.at >= goAt)).map((c) => c.frame),
    fresh: fresh ? { seconds: (fresh.at - pressed) / 1000, frame: fresh.frame } : null,
    moving,
  };
}

// The stand as the play passes 5.0 s (the playhead from 4 to 6 s) and the frames of A there never drawn.
function passing(recs, pressed) {
  const from = tickAt(recs.ticks, (t) => t.at > pressed && t.playing && t.playhead >= 4);
  const to = tickAt(recs.ticks, (t) => t.at > pressed && t.playhead >= 6);
  if (from === undefined || to === undefined) return null;
  const hold = longestHold(recs.draws, recs.ticks, from, to);
  const shown = new Set(recs.draws.filter((d) => d.at > pressed).map((d) => d.frame));
  const never = [];
  for (let f = 4 * FPS; f < 6 * FPS; f++) if (!shown.has(`A${f}`)) never.push(f);
  // The most frames skipped in a row between two pictures drawn one after the other.
  let jump = 0;
  const seq = changes(recs.draws.filter((d) => d.at >= from && d.at <= to)).map((c) => number(c.frame)).filter((n) => n !== null);
  for (let i = 1; i < seq.length; i++) jump = Math.max(jump, seq[i] - seq[i - 1] - 1);
  return { hold, never, jump };
}
const neverText = (never) => (never.length === 0 ? 'none' : `${never.length} (${never.length > 8 ? `${never.slice(0, 8).map((f) => `A${f}`).join(' ')} ...` : never.map((f) => `A${f}`).join(' ')})`);

async function cPlay(kind, recs, pressed) {
  const p = passing(recs, pressed);
  if (!p) {
    console.log(`(c) ${kind}: the play did not pass 4-6 s (${where()})`);
    results.c.push({ kind, hold: null, never: null });
    return;
  }
  results.c.push({ kind, hold: p.hold.seconds, never: p.never.length, jump: p.jump });
  console.log(`(c) ${kind}: longest hold ${s2(p.hold.seconds)} on ${p.hold.frame} (then ${p.hold.next}) from playhead ${p.hold.playhead?.toFixed(2)} s;`
    + ` frames of A at 4-6 s never shown: ${neverText(p.never)}, the most in a row ${p.jump} (${where()})`);
}

async function launch() {
  await openProgram(drv, binary);
  if (FILL) {
    await drv.wd('POST', `/session/${drv.session}/window/rect`, { x: 0, y: 0, width: SCREEN[0], height: SCREEN[1] })
      .catch((e) => console.log(`note: the window was not resized: ${e.message}`));
  }
  await page(WATCH);
}

// The viewer's size on the page and what its frame cache holds (where the build tells).
const viewerFacts = async () => (await page(`async () => {
  const c = document.querySelector('.m-viewer-canvas');
  const holds = (await window.__mirvaneTest.previewStats?.())?.holds;
  return { css: c ? Math.round(c.clientWidth) + 'x' + Math.round(c.clientHeight) : '-', window: innerWidth + 'x' + innerHeight,
    cache: holds && holds.frames !== undefined ? holds.frames + ' frames, ' + holds.frameMiB + ' MiB' : null };
}`)).ok ?? {};

async function fullWorkspace() {
  if (await user.find('//button[@aria-label="Go to start"]')) return;
  if (!(await user.click('//*[@role="tab"][normalize-space(.)="Zaviduv"]'))) throw new Error('no full workspace tab');
  if (!(await poll(() => user.find('//button[@aria-label="Go to start"]')))) throw new Error('no Go to start button');
}

async function main() {
  console.log(`viewer steps: sections ${[...SECTIONS].join(',')}, ${WARM} plays first, ${SEEKS} seeks, ${STARTS} plain starts, ${PAIRS} pairs; ${where()}`);
  const media = join(root, 'media');
  spawnSync('mkdir', ['-p', media]);
  const paths = [makeClip(media, 'a.mp4', { seconds: LENGTHS[0], fine: 0, coarse: 10 }), makeClip(media, 'b.mp4', { seconds: LENGTHS[1], fine: 128, coarse: 140 })];
  await drv.ready();
  await launch();
  // A first project names the files, which lets the page read them; the program's import of them
  // gives the assets of the project played (their hashes name their posters).
  const bare = (await page(`() => window.__mirvaneTest.backend.newProjectPath('Viewer steps files')`)).ok;
  writeFileSync(bare, JSON.stringify({ ...project(paths.map((path, i) => ({ name: `${i}.mp4`, path, hash: '', size: 1, duration: LENGTHS[i], hasAudio: true,
    width: 1920, height: 1080, fps: { num: FPS, den: 1 }, codec: 'h264' }))), id: 'project_vstepsfiles01', name: 'Viewer steps files' }));
  let r = await page(`(path) => window.__mirvaneTest.app.files.open(path)`, bare);
  if (r.ok !== true) throw new Error(`the files' project did not open: ${JSON.stringify(r)}`);
  const infos = (await page(`(paths) => window.__mirvaneTest.backend.importMedia('vsteps', paths, 180).then((out) => out.map((o) => o.ok ?? o))`, paths)).ok;
  if (!Array.isArray(infos) || !infos.every((i) => typeof i.hash === 'string' && i.hash !== '')) throw new Error(`the import: ${JSON.stringify(infos)}`);
  const path = (await page(`() => window.__mirvaneTest.backend.newProjectPath('Viewer steps')`)).ok;
  writeFileSync(path, JSON.stringify(project(infos)));
  r = await page(`(path) => window.__mirvaneTest.app.files.open(path)`, path);
  if (r.ok !== true) throw new Error(`the project did not open: ${JSON.stringify(r)}`);
  if (!(await poll(async () => (await editor()).name === PROJECT_NAME))) throw new Error('the project is not the one open');
  await fullWorkspace();
  if (!(await untilDrawn(0, 25000))) throw new Error('the viewer never drew the first frame');
  const facts = await viewerFacts();
  console.log(`the window's page ${facts.window}, the viewer ${facts.css} (CSS pixels, device pixel ratio 1)`);

  if (SECTIONS.has('c')) {
    // The playhead left at 5.0 s and the program started again: its first play.
    await seek(5.0);
    if (!(await untilDrawn(5.0, 25000))) throw new Error('the viewer never drew the frame at 5.0 s');
    if (!(await poll(() => Math.abs((keptPlayhead() ?? -1) - 5.0) < 0.02))) throw new Error('the playhead\'s place was not kept');
    await drv.endSession();
    await launch();
    const s = await poll(async () => {
      const e = await editor().catch(() => ({}));
      if (e.open) return 'editor';
      return (await page(`() => document.querySelector('.m-app h1')?.textContent === 'What are you making?'`).catch(() => ({}))).ok ? 'home' : null;
    });
    if (s === 'home') {
      const tile = `//button[contains(@class,"m-home__tile")][.//span[@class="m-home__name" and normalize-space(.)="${PROJECT_NAME}"]]`;
      if (!(await user.click(tile))) throw new Error('Home\'s recent list does not offer the project after a launch');
    }
    if (!(await poll(async () => (await editor()).name === PROJECT_NAME))) throw new Error('the project did not open after a launch');
    await fullWorkspace();
    if (!(await untilDrawn(5.0, 25000))) throw new Error('after a launch the viewer never drew the frame at 5.0 s');
    const p = await startFromTheBeginning(6.3);
    await cPlay('the first play after a launch', p.recs, p.pressed);
    trace('the first play after a launch', p.recs, p.pressed);
  }

  for (let i = 1; i <= WARM; i++) {
    await click('Go to start');
    await click('Play');
    if (!(await poll(async () => { const e = await editor(); return !e.playing && e.playhead >= END - 0.05; }, { timeoutMs: 120000, everyMs: 250 }))) {
      throw new Error(`play ${i} did not reach the end`);
    }
  }
  if (WARM > 0) console.log(`${WARM} full plays done (${where()})`);

  if (SECTIONS.has('a')) {
    await seek(7.2);
    await untilDrawn(7.2, 25000);
    for (let i = 1; i <= SEEKS; i++) {
      await seek(14.0);
      if (!(await untilDrawn(14.0, 10000))) console.log(`  note: the frame at 14.0 s was not drawn within 10 s`);
      await click('Play');
      await untilPlayhead(14.9, 20000);
      await pause();
      const look = LOOKS[(i - 1) % LOOKS.length];
      await sleep(look * 1000);
      const facts = await viewerFacts();
      const load = `${where()}; cache before the click ${facts.cache ?? '-'}`;
      await reset();
      const at = await seek(7.2);
      const exact = await untilDrawn(7.2, 20000);
      const recs = await records();
      const standIns = changes(recs.draws.filter((d) => d.at >= at && (!exact || d.at < exact.at))).map((c) => c.frame);
      const seconds = exact ? (exact.at - at) / 1000 : null;
      results.a.push({ seconds, standIns, look });
      console.log(`(a) seek back to 7.2 s (${frameAt(7.2)}) ${look} s after the pause, trial ${i}: the exact frame after ${s2(seconds)}; stand-ins before it: ${standIns.join(', ') || 'none'} (${load})`);
      trace(`seek ${i}`, recs, at);
    }
  }

  if (SECTIONS.has('b')) {
    for (let i = 1; i <= STARTS; i++) {
      const place = i % 2 ? 3.3 : 5.0;
      const rest = RESTS[Math.floor((i - 1) / 2) % RESTS.length];
      await seek(place);
      if (!(await untilDrawn(place, 10000))) console.log(`  note: the frame at ${place} s was not drawn within 10 s`);
      await sleep(rest * 1000);
      const load = where();
      const p = await startFromTheBeginning(place === 5.0 && SECTIONS.has('c') ? 6.3 : 3.2);
      const to = tickAt(p.recs.ticks, (t) => t.at > p.pressed && t.playhead >= 3) ?? p.recs.ticks.at(-1)?.at;
      const hold = p.moving === undefined ? null : longestHold(p.recs.draws, p.recs.ticks, p.moving, to);
      results.b.push({ place, rest, fresh: p.fresh, hold: hold?.seconds ?? null, goToStart: p.goToStart, goStale: p.goDrew.some((f) => f !== 'A0'),
        clock: p.moving === undefined ? null : (p.moving - p.pressed) / 1000 });
      console.log(`(b) a plain start after ${rest} s at ${place} s, trial ${i}: Go to start drew A0 after ${s2(p.goToStart)} (${p.goDrew.join(', ') || 'nothing'});`
        + ` first new picture ${p.fresh ? `${p.fresh.frame} after ${s2(p.fresh.seconds)}` : 'never'};`
        + ` the playhead moved ${p.moving === undefined ? 'never' : s2((p.moving - p.pressed) / 1000)} after the press;`
        + ` longest hold to 3 s ${hold ? `${s2(hold.seconds)} on ${hold.frame} (then ${hold.next})` : '-'} (${load})`);
      if (place === 5.0 && SECTIONS.has('c')) await cPlay(`a plain start after ${rest} s at 5.0 s`, p.recs, p.pressed);
      trace(`start ${i}`, p.recs, p.pressed);
    }
  }

  if (SECTIONS.has('d') || SECTIONS.has('c')) {
    const pairs = SECTIONS.has('d') ? PAIRS : 3;
    for (let i = 1; i <= pairs; i++) {
      if (SECTIONS.has('d')) {
        const load = where();
        const p = await startFromTheBeginning(3.2);
        results.d.plain.push(p.fresh?.seconds ?? null);
        console.log(`(d) a plain start, ${i}: the picture first moved after ${s2(p.fresh?.seconds)} (${p.fresh?.frame ?? '-'}) (${load})`);
      }
      await seek(5.0);
      await untilDrawn(5.0, 10000);
      if (!(await poll(() => Math.abs((keptPlayhead() ?? -1) - 5.0) < 0.02))) throw new Error('the playhead\'s place was not kept');
      await openFromHome();
      if (!(await untilDrawn(5.0, 25000))) console.log('  note: opened again, the viewer did not draw the frame at 5.0 s within 25 s');
      const load = where();
      const p = await startFromTheBeginning(6.3);
      if (SECTIONS.has('d')) {
        results.d.reopened.push(p.fresh?.seconds ?? null);
        console.log(`(d) a start after opening again at 5.0 s, ${i}: the picture first moved after ${s2(p.fresh?.seconds)} (${p.fresh?.frame ?? '-'}) (${load})`);
      }
      await cPlay(`a play after opening again at 5.0 s (${i})`, p.recs, p.pressed);
      trace(`after opening again ${i}`, p.recs, p.pressed);
    }
  }

  console.log(`\nsummary (${where()}):`);
  for (const look of LOOKS) {
    const rows = results.a.filter((x) => x.look === look);
    if (!rows.length) continue;
    const st = stats(rows.map((x) => x.seconds ?? NaN));
    const withStandIns = rows.filter((x) => x.standIns.length > 0).length;
    console.log(`(a) seek back to 7.2 s ${look} s after the pause: the exact frame after ${range(st)}; ${withStandIns} of ${rows.length} with a stand-in first;`
      + ` goal within ${GOALS.seek} s quiet: ${st && st.max <= GOALS.seek && !st.missing ? 'met' : 'missed'}`);
  }
  for (const rest of RESTS) {
    const rows = results.b.filter((x) => x.rest === rest);
    if (!rows.length) continue;
    const st = stats(rows.map((x) => x.fresh?.seconds ?? NaN));
    const h = stats(rows.map((x) => x.hold ?? NaN));
    const frames = rows.map((x) => x.fresh?.frame ?? 'never');
    const ok = rows.every((x) => x.fresh && x.fresh.frame === 'A1' && x.fresh.seconds <= GOALS.start && x.hold !== null && x.hold <= GOALS.hold);
    console.log(`(b) plain starts ${rest} s after a seek inside A: first new picture after ${range(st)}, showing ${frames.join(', ')}; longest hold to 3 s ${range(h)};`
      + ` goal A1 within ${GOALS.start} s and no hold over ${GOALS.hold} s: ${ok ? 'met' : 'missed'} (${rows.filter((x) => x.fresh?.frame === 'A1').length} of ${rows.length} showed A1);`
      + ` Go to start drew A0 after ${range(stats(rows.map((x) => x.goToStart ?? NaN)))}, another picture first in ${rows.filter((x) => x.goStale).length};`
      + ` the playhead itself first moved after ${range(stats(rows.map((x) => x.clock ?? NaN)))}`);
  }
  if (results.c.length) {
    for (const kind of ['the first play after a launch', 'a play after opening again', ...RESTS.map((r) => `a plain start after ${r} s`)]) {
      const rows = results.c.filter((x) => x.kind.startsWith(kind));
      if (!rows.length) continue;
      const h = stats(rows.map((x) => x.hold ?? NaN));
      console.log(`(c) ${kind}${kind.startsWith('a plain') ? ' at 5.0 s' : ''}: longest hold passing 5.0 s ${range(h)}; frames never shown ${rows.map((x) => x.never ?? '-').join(', ')},`
        + ` the most in a row ${rows.map((x) => x.jump ?? '-').join(', ')};`
        + ` goal no hold over ${GOALS.hold} s: ${h && h.max <= GOALS.hold && !h.missing ? 'met' : 'missed'}`);
    }
  }
  if (results.d.plain.length) {
    const p = stats(results.d.plain.map((x) => x ?? NaN));
    const o = stats(results.d.reopened.map((x) => x ?? NaN));
    const diff = p && o ? o.median - p.median : null;
    console.log(`(d) start after opening again: ${range(o)}; plain: ${range(p)}; medians differ by ${diff === null ? '-' : `${diff >= 0 ? '+' : ''}${diff.toFixed(2)} s`};`
      + ` goal at most ${GOALS.later} s later: ${diff !== null && diff <= GOALS.later + 1e-9 ? 'met' : 'missed'}`);
  }
}

let failed = false;
try {
  await main();
} catch (e) {
  await reportFailure(drv, root, e);
  failed = true;
} finally {
  await closeDriver(drv);
}
if (!failed) await removeTree(root);
process.exit(failed ? 1 : 0);

// Playback of two ordinary 1080p H.264 clips across a cut in the program's real web view, first on
// the machine as it is, then with a CPU hog of as many busy loops as the machine has cores (at
// normal priority, killed at the end). The clips are made as most people's are, with x264's
// defaults: a key frame every 250 frames and B-frames, so the 10 s first clip has key frames at 0
// and 8.33 s and the 6 s second clip only at its start. Each picture the viewer takes from a video element
// is sampled as it is uploaded: a patch of each clip's frames carries a grey level that steps with
// every frame, so a new grey is a new picture. Prints the longest time one picture stood while the
// playhead moved (goal: 0.5 s at most), the picture changes per second, whether the paused picture
// is the playhead's frame, whether an optimised copy was offered, the preview's seek counters and
// the machine's load. Then, without and with the hog, a series of short plays started and paused
// with Space (some after a seek at rest): how long the picture stood still at each start while the
// playhead ran, how long after each pause it stayed on another frame than the playhead's; and a
// series of ten-frame steps back (Shift+Left), some from a clip's last frame: how long until the
// exact frame was drawn. Each series prints its median and its longest.
//
//   node bench/playback_load.mjs <path of a test build's mirvane> [seconds of play, default 10] [--series]
//
// With --series only the series run (the plays across the cut and the moves at rest are left out).
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { availableParallelism, cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { mkdirSync, writeFileSync } from 'node:fs';
import { isolatedEnv, KEY, openProgram, poll, runInsideDisplay, sleep, startDriver, startHog, userActions } from '../tests/shell/harness.mjs';
import { closeDriver, reportFailure } from './procs.mjs';
import { holds, WATCH_UPLOADS } from './uploads.mjs';

const argv = process.argv.slice(2).filter((a) => a !== '--inside');
const SERIES_ONLY = argv.includes('--series');
const [binary, secondsArg] = argv.filter((a) => a !== '--series');
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary, secondsArg ?? '10', ...(SERIES_ONLY ? ['--series'] : [])], tools: ['ffmpeg'], timeoutMs: 1500000 });

const PLAY = Number(secondsArg ?? 10);
// As many busy loops as the cores the benchmark may run on (under taskset, fewer than the machine has).
const HOG = availableParallelism();
// The two clips' lengths: play from 2.5 s crosses the first's late key frame and the cut.
const LENGTHS = [10, 6];
const CLIP = LENGTHS[0];
const sourceDir = fileURLToPath(new URL('..', import.meta.url));
const { root, env } = isolatedEnv('mirvane-playback-bench-');
const mediaDir = join(env.XDG_DATA_HOME, 'com.quordevelopers.mirvane', 'media');
mkdirSync(mediaDir, { recursive: true });

// A 1080p test picture with a 480 × 270 patch at its top left whose grey steps by 8 every frame
// (the second clip starts half way round), and a tone: an ordinary camera-sized H.264 file.
function makeClip(name, offset, seconds) {
  const path = join(mediaDir, name);
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=${seconds}`,
    '-f', 'lavfi', '-i', `color=c=black:size=48x27:rate=30:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-filter_complex', `[1:v]format=gray,geq=lum='mod(N*8+${offset},256)',scale=480:270,format=yuv420p[g];[0:v][g]overlay=0:0,format=yuv420p[v]`,
    '-map', '[v]', '-map', '2:a', '-c:v', 'libx264', '-c:a', 'aac', '-shortest', '-y', path], { timeout: 300000 });
  if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
  return path;
}
const files = [makeClip('clip-a.mp4', 0, LENGTHS[0]), makeClip('clip-b.mp4', 128, LENGTHS[1])];

// The grey that ffmpeg reads in a file's patch at a time, as the web view would draw it. ffmpeg's
// first frame after -ss is the first that starts at or after it: it is asked for the start of the
// frame shown at t (the clips run at 30 fps).
const greys = new Map();
function greyAt(path, t) {
  const start = Math.floor(t * 30 + 1e-6) / 30;
  const known = greys.get(`${path}@${start}`);
  if (known !== undefined) return known;
  const r = spawnSync('ffmpeg', ['-v', 'error', '-ss', Math.max(0, start - 0.0001).toFixed(6), '-i', path, '-frames:v', '1', '-vf', 'crop=80:70:200:100,scale=1:1:flags=area',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { timeout: 30000 });
  const grey = r.status === 0 && r.stdout.length === 3 ? r.stdout[1] : null;
  if (grey !== null) greys.set(`${path}@${start}`, grey);
  return grey;
}

// The grey of the frame the viewer should show with the playhead at timeline time t (at the
// project's very end, the last frame).
function wantedGrey(t) {
  const at = Math.min(t, LENGTHS[0] + LENGTHS[1] - 1 / 30);
  return at < CLIP ? greyAt(files[0], Math.max(0, at)) : greyAt(files[1], Math.max(0, at - CLIP));
}

async function project() {
  const require = createRequire(join(sourceDir, 'web', 'package.json'));
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const entry = join(root, 'make.ts');
  const model = join(sourceDir, 'web', 'engine', 'src', 'project', 'model.ts');
  writeFileSync(entry, `import { createClip, createProject } from ${JSON.stringify(model)};
export function make(paths: string[], lengths: number[]) {
  const p = createProject('Playback bench', { width: 1920, height: 1080 });
  const assets = paths.map((path, i) => ({ id: 'asset-' + i, kind: 'video', name: path.split('/').pop(), path, hash: 'bench' + i, size: 1,
    duration: lengths[i], hasAudio: true, width: 1920, height: 1080, fps: { num: 30, den: 1 }, codec: 'h264' }));
  const clips = assets.map((a, i) => createClip({ start: lengths.slice(0, i).reduce((x, y) => x + y, 0), duration: lengths[i], assetId: a.id, name: a.name }));
  const [main, ...rest] = p.tracks;
  return { ...p, assets, tracks: [{ ...main, clips }, ...rest] };
}`);
  const bundle = await rolldown({ input: entry, logLevel: 'silent' });
  const file = join(root, 'make.mjs');
  await bundle.write({ file, format: 'esm' });
  await bundle.close();
  return (await import(pathToFileURL(file).href)).make(files, LENGTHS);
}

// Records, in the page, every picture uploaded from a video element (time, grey, playhead) and,
// at every animation frame, the playhead; the counters start again.
const INSTALL = `() => {
  const w = window;
  w.__play = { ups: [], ticks: [], media: [] };
  if (!w.__playWrapped) {
    w.__playWrapped = true;
    // What each element said as it loaded or failed: the signs of a file the web view cannot play.
    w.__said = [];
    const listen = HTMLMediaElement.prototype.addEventListener;
    HTMLMediaElement.prototype.addEventListener = function (type, fn, options) {
      if (type === 'error' || type === 'loadeddata') {
        const el = this;
        listen.call(this, type, () => w.__said.push(type + ' ' + (el.error?.code ?? '') + ' ' + el.readyState + ' ' + el.videoWidth + ' ' + (el.src ?? '').slice(-12)), options);
      }
      return listen.call(this, type, fn, options);
    };
    // The patch is read back, one texel at its middle.
    (${WATCH_UPLOADS})((up) => {
      const k = up.width / 1920;
      const at = performance.now();
      const px = up.read(240 * k, 135 * k);
      w.__play.ups.push({ at, grey: px[1], playhead: w.__mirvaneTest.app.editor.get().playhead, decoded: up.decoded, probeMs: performance.now() - at });
    });
  }
  // One loop of looks at a time: each install starts a new one and ends the one before.
  const loop = (w.__playLoop = (w.__playLoop ?? 0) + 1);
  const tick = () => {
    if (w.__playLoop !== loop) return;
    const s = w.__mirvaneTest.app.editor.get();
    const at = performance.now();
    w.__play.ticks.push({ at, playhead: s.playhead, playing: s.playing });
    // Where the shown clip's element stands, every tenth of a second.
    if (s.playing && !(at - (w.__play.mediaAt ?? 0) < 100)) {
      w.__play.mediaAt = at;
      w.__mirvaneTest.previewMedia().then((m) => w.__play.media.push({ at, playhead: s.playhead, els: m }));
    }
    if (w.__playCounting) requestAnimationFrame(tick);
  };
  w.__playCounting = true;
  requestAnimationFrame(tick);
  return w.__mirvaneTest.previewStats(true).then(() => true);
}`;

async function run(drv, label, start = 2.5, settleMs = 2000) {
  await drv.page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, start);
  await sleep(settleMs);
  await drv.page(INSTALL);
  const load = loadavg()[0];
  // Space at the driver's keyboard, as a person presses it: a page's own key event is no user
  // gesture, and the web view would not let an element with sound start on it.
  await drv.page('() => document.activeElement?.blur()');
  await userActions(drv).press([], KEY.space);
  const end = Math.min(start + PLAY, LENGTHS[0] + LENGTHS[1] - 0.5);
  const playing = await poll(async () => (await drv.page(`() => window.__mirvaneTest.app.editor.get().playhead > ${end}`)).ok, { timeoutMs: 120000, everyMs: 100 });
  await userActions(drv).press([], KEY.space);
  await poll(async () => (await drv.page('() => window.__mirvaneTest.app.editor.get().playing === false')).ok);
  await sleep(3000);
  const facts = (await drv.page(`() => { window.__playCounting = false; const p = window.__play;
    return Promise.all([window.__mirvaneTest.previewStats(), window.__mirvaneTest.previewMedia()]).then(([stats, rest]) => ({ ...p, stats, rest, copies: window.__copies, said: window.__said, playhead: window.__mirvaneTest.app.editor.get().playhead })); }`)).ok;
  if (!playing || !facts) throw new Error(`${label}: playback did not reach ${end} s`);
  const moving = facts.ticks.filter((t) => t.playing && t.playhead > start + 0.001);
  const from = moving[0]?.at ?? 0;
  const to = moving[moving.length - 1]?.at ?? 0;
  const h = holds(facts.ups, from, to);
  const paused = facts.playhead;
  const file = paused < CLIP ? files[0] : files[1];
  const local = paused < CLIP ? paused : paused - CLIP;
  const want = greyAt(file, local);
  const shown = facts.ups.length > 0 ? facts.ups[facts.ups.length - 1].grey : null;
  // Which frame the paused picture is, of the playhead's and its neighbours: the file's grey steps
  // by 8 a frame, and the conversions on the way move it by up to three levels.
  const offsets = [-2, -1, 0, 1, 2].map((k) => ({ k, grey: greyAt(file, Math.max(0, local + k / 30)) }));
  const ranked = shown === null ? [] : offsets.filter((o) => o.grey !== null).sort((a, b) => Math.abs(a.grey - shown) - Math.abs(b.grey - shown));
  const nearest = ranked[0];
  const tie = ranked.length > 1 && Math.abs(ranked[0].grey - shown) === Math.abs(ranked[1].grey - shown);
  const verdict = nearest === undefined ? 'no picture'
    : tie ? `between frames ${ranked[0].k} and ${ranked[1].k} of the playhead's`
    : nearest.k === 0 ? 'the playhead\'s frame' : `NOT the playhead's frame: nearest is ${nearest.k} frames off`;
  const s = facts.stats;
  const share = (test) => Math.round((100 * facts.media.filter((m) => m.els.some(test)).length) / Math.max(1, facts.media.length));
  const states = `elements while playing (${facts.media.length} looks): one seeking ${share((e) => e.seeking)} %,`
    + ` one without data ${share((e) => e.readyState < 2)} %, all paused ${Math.round((100 * facts.media.filter((m) => m.els.every((e) => e.paused)).length) / Math.max(1, facts.media.length))} %`;
  console.log(`${label} (load ${load.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end): played ${((to - from) / 1000).toFixed(1)} s,`
    + ` longest picture ${h.longest.toFixed(2)} s (goal at most 0.3 s without a hog, 1 s with one) from playhead ${(moving.find((t) => t.at >= h.since)?.playhead ?? 0).toFixed(2)} s, ${h.perSecond.toFixed(1)} picture changes per second;`
    + ` paused at ${paused.toFixed(3)} s showing grey ${shown} where the file has ${want} (${verdict});`
    + ` ${s.seeks} seeks averaging ${Math.round(s.seekMs)} ms, ${s.resyncs} resyncs, drift at most ${s.driftMax.toFixed(3)} s;`
    + ` optimised copies offered so far: ${facts.copies.length}${facts.copies.length > 0 ? ` (${facts.copies.join(' | ')})` : ''}`);
  const inside = facts.ups.filter((u) => u.at >= from && u.at <= to);
  const frames = moving.length / Math.max(0.001, (to - from) / 1000);
  const gaps = moving.slice(1).map((t, i) => t.at - moving[i].at).sort((a, b) => a - b);
  const probe = facts.ups.reduce((a, u) => a + u.probeMs, 0) / Math.max(1, facts.ups.length);
  console.log(`  ${s.renders} renders averaging ${(s.renderMs / Math.max(1, s.renders)).toFixed(1)} ms (longest ${s.renderMaxMs.toFixed(0)} ms);`
    + ` ${s.decodes} decoder runs, ${s.cacheHits} decoded frames drawn;`
    + ` gaps between animation frames: median ${Math.round(gaps[gaps.length >> 1] ?? 0)} ms, longest ${Math.round(gaps[gaps.length - 1] ?? 0)} ms; the probe's own read ${probe.toFixed(1)} ms a picture`);
  console.log(`  ${states}; ${frames.toFixed(0)} animation frames a second; ${inside.length} pictures uploaded while moving, ${inside.filter((u) => u.decoded).length} of them decoded frames`);
  // What the elements were doing while the longest-standing picture stood.
  const during = facts.media.filter((m) => m.at >= h.since && m.at <= h.since + h.longest * 1000);
  console.log(`  while it stood (playhead: each element's time, s seeking, p paused, r ready state): ${during.map((m) => `${m.playhead.toFixed(2)}: ${m.els.map((e) => `${e.currentTime.toFixed(2)}${e.seeking ? 's' : ''}${e.paused ? 'p' : ''} r${e.readyState}`).join(' / ')}`).join('; ')}`);
  const after = facts.ups.filter((u) => u.at > to);
  console.log(`  pictures taken after the pause (ms after it: grey, d for a decoded frame): ${after.map((u) => `${Math.round(u.at - to)}: ${u.grey}${u.decoded ? 'd' : ''}`).join(', ')};`
    + ` the elements then stand at ${facts.rest.map((e) => `${e.currentTime.toFixed(3)} s${e.paused ? '' : ' (playing)'}${e.seeking ? ' (seeking)' : ''}`).join(', ')}`);
  console.log(`  media events so far: ${facts.said.join('; ')}`);
}

// Moves at rest, as a person makes them: End and Home pressed at the driver's keyboard, and seeks
// far from a key frame. For each: how long until the page had moved the playhead (a key waits
// behind whatever holds the page's thread; this includes the driver's own round trip), how long
// until the playhead's exact frame was drawn, and how long another frame stood in before it.
const MOVES = [
  { name: 'End', key: KEY.end, at: LENGTHS[0] + LENGTHS[1] - 1 / 30 },
  { name: 'Home', key: KEY.home, at: 0 },
  { name: 'a seek 5 s from the first clip\'s key', at: 5.0 },
  { name: 'a seek 2 s into the second clip', at: 12.0 },
  { name: 'a seek past the first clip\'s late key frame', at: 9.0 },
  { name: 'a seek 4 s into the second clip', at: 14.0 },
];

// `shift` moves the seeks onto frames the earlier moves did not decode.
async function moves(drv, label, settleMs, shift = 0) {
  const load = loadavg()[0];
  const lines = [];
  for (const move of MOVES) {
    await drv.page(INSTALL);
    const before = (await drv.page('() => ({ at: performance.now(), playhead: window.__mirvaneTest.app.editor.get().playhead })')).ok;
    let handledMs = null;
    if (move.key !== undefined) {
      await drv.page('() => document.activeElement?.blur()');
      const t0 = Date.now();
      await userActions(drv).press([], move.key);
      await poll(async () => (await drv.page(`() => Math.abs(window.__mirvaneTest.app.editor.get().playhead - ${before.playhead}) > 1e-6`)).ok, { timeoutMs: 10000, everyMs: 10 });
      handledMs = Date.now() - t0;
    } else {
      await drv.page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, move.at + shift);
    }
    await sleep(settleMs);
    const facts = (await drv.page('() => { window.__playCounting = false; const p = window.__play; return { ups: p.ups, ticks: p.ticks, playhead: window.__mirvaneTest.app.editor.get().playhead }; }')).ok;
    const movedAt = facts.ticks.find((t) => Math.abs(t.playhead - before.playhead) > 1e-6)?.at ?? before.at;
    // At the project's very end the viewer shows its last frame.
    const t = Math.min(facts.playhead, LENGTHS[0] + LENGTHS[1] - 1 / 30);
    const file = t < CLIP ? files[0] : files[1];
    const want = greyAt(file, Math.max(0, t < CLIP ? t : t - CLIP));
    const after = facts.ups.filter((u) => u.at >= movedAt);
    // The conversions on the way move a grey by up to three levels; the neighbouring frames lie
    // eight apart.
    const exact = want === null ? undefined : after.find((u) => Math.abs(u.grey - want) <= 3);
    const standIn = after.filter((u) => exact === undefined || u.at < exact.at);
    const exactMs = exact === undefined ? null : exact.at - movedAt;
    const standInMs = standIn.length === 0 ? 0 : (exact?.at ?? standIn[standIn.length - 1].at) - standIn[0].at;
    lines.push(`  ${move.name} to ${facts.playhead.toFixed(2)} s: ${handledMs === null ? '' : `handled after ${handledMs} ms (goal 200 ms without a hog, 500 ms with one), `}`
      + `exact frame after ${exactMs === null ? `NOT within ${settleMs} ms` : `${Math.round(exactMs)} ms`} (goal 1 s without a hog, 3 s with one), `
      + `${standIn.length} other pictures stood in for ${Math.round(standInMs)} ms (goal at most 500 ms)`
      + (exact === undefined ? `; the file has grey ${want} there, and the pictures drawn since (ms: grey) were ${after.map((u) => `${Math.round(u.at - movedAt)}: ${u.grey}`).join(', ')}` : ''));
  }
  console.log(`moves at rest ${label} (load ${load.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end):`);
  for (const line of lines) console.log(line);
}

// The conversions on the way move a grey by up to three levels (the web view draws these 2-3
// darker than ffmpeg reads them); the neighbouring frames lie eight apart, so that a frame next
// to the one wanted is never taken for it (four apart, the frame before with a level or two on
// top read as the playhead's, and the playhead's three darker as the one before).
const sameGrey = (a, b) => a !== null && b !== null && Math.abs(a - b) <= 3;
const median = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted.length === 0 ? 0 : sorted[(sorted.length - 1) >> 1];
};
const figure = (xs, unit = 's') => `median ${median(xs).toFixed(2)} ${unit}, longest ${Math.max(0, ...xs).toFixed(2)} ${unit} (of ${xs.length})`;

// Waits (at most `timeoutMs`) until the picture last uploaded has the grey `want`; answers the
// uploads and looks recorded since INSTALL.
async function untilShown(drv, want, timeoutMs) {
  await poll(async () => (await drv.page(`() => { const u = window.__play.ups; return u.length > 0 && Math.abs(u[u.length - 1].grey - ${want}) <= 3; }`)).ok,
    { timeoutMs, everyMs: 50 });
}
const recorded = async (drv) => (await drv.page('() => { const p = window.__play; return { ups: p.ups, ticks: p.ticks, playhead: window.__mirvaneTest.app.editor.get().playhead }; }')).ok;

// When the picture on screen became the one with grey `want` for good, from `since` on: the
// picture up then (the last one uploaded before) counts, unless another was uploaded after it.
function exactFrom(ups, since, want) {
  let at = null;
  const before = ups.filter((u) => u.at < since);
  if (before.length > 0 && sameGrey(before[before.length - 1].grey, want)) at = since;
  for (const u of ups.filter((x) => x.at >= since)) {
    if (!sameGrey(u.grey, want)) at = null;
    else if (at === null) at = u.at;
  }
  return at;
}

// Short plays with Space, each started where the last paused or after a seek at rest (`seek`),
// paused after `play` seconds of the playhead. They land near key frames and far from them, in both
// clips and across the cut.
const CYCLES = [
  { seek: 1.0, play: 1.5 }, { play: 1.5 }, { play: 1.5 }, { seek: 7.0, play: 1.5 }, { play: 1.5 }, { play: 1.5 },
  { seek: 12.5, play: 1.5 }, { play: 1.0 }, { seek: 3.3, play: 1.5 }, { play: 1.5 }, { seek: 10.5, play: 1.5 }, { play: 1.5 }, { play: 1.2 },
];

async function series(drv, label, waitMs) {
  const load = loadavg()[0];
  const starts = [];
  const waits = [];
  const pauses = [];
  const stands = [];
  const lines = [];
  for (const cycle of CYCLES) {
    if (cycle.seek !== undefined) {
      await drv.page(INSTALL);
      await drv.page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, cycle.seek);
      await untilShown(drv, wantedGrey(cycle.seek), waitMs);
      await sleep(500);
    }
    await drv.page(INSTALL);
    const from = (await drv.page('() => window.__mirvaneTest.app.editor.get().playhead')).ok;
    await drv.page('() => document.activeElement?.blur()');
    await userActions(drv).press([], KEY.space);
    const to = Math.min(from + cycle.play, LENGTHS[0] + LENGTHS[1] - 0.6);
    const reached = await poll(async () => (await drv.page(`() => window.__mirvaneTest.app.editor.get().playhead > ${to}`)).ok, { timeoutMs: 60000, everyMs: 50 });
    await userActions(drv).press([], KEY.space);
    await poll(async () => (await drv.page('() => window.__mirvaneTest.app.editor.get().playing === false')).ok, { everyMs: 20 });
    const paused = (await drv.page('() => window.__mirvaneTest.app.editor.get().playhead')).ok;
    const want = wantedGrey(paused);
    await untilShown(drv, want, waitMs);
    await sleep(300);
    const facts = await recorded(drv);
    if (!reached || !facts) throw new Error(`${label}: a play from ${from.toFixed(2)} s did not reach ${to.toFixed(2)} s`);
    // The start: pressed, then the playhead ran (the start waits a little for the pictures); the
    // picture up as it began to run stood until the first other one.
    const pressed = facts.ticks.find((t) => t.playing)?.at ?? 0;
    const ran = facts.ticks.find((t) => t.playing && t.playhead > from + 0.001)?.at ?? pressed;
    const up = facts.ups.filter((u) => u.at <= ran).at(-1)?.grey ?? null;
    const change = facts.ups.find((u) => u.at > ran && (up === null || Math.abs(u.grey - up) >= 3));
    const pausedAt = facts.ticks.find((t) => t.at > ran && !t.playing)?.at ?? ran;
    const stood = ((change?.at ?? pausedAt) - ran) / 1000;
    starts.push(stood);
    waits.push((ran - pressed) / 1000);
    const exact = exactFrom(facts.ups, pausedAt, want);
    const wrong = ((exact ?? facts.ticks.at(-1)?.at ?? pausedAt) - pausedAt) / 1000;
    pauses.push(wrong);
    // Of the pictures up until then, the one that stood longest (the first from the pause on).
    const stuck = exact === null || exact <= pausedAt ? wrong : holds(facts.ups, pausedAt, exact).longest;
    stands.push(stuck);
    lines.push(`    from ${from.toFixed(2)} s${cycle.seek !== undefined ? ' (after a seek)' : ''}: ran after ${Math.round(ran - pressed)} ms, its picture stood ${stood.toFixed(2)} s;`
      + ` paused at ${paused.toFixed(2)} s, on another frame for ${wrong.toFixed(2)} s${exact === null ? ` (NOT exact within ${waitMs} ms)` : ''}, one picture for at most ${stuck.toFixed(2)} s`);
  }
  // Ten frames back with Shift+Left, from a clip's last frame (the project's end, the first clip's
  // end) and from frames far from a key frame, each once its exact frame is drawn.
  const backs = [];
  const backLines = [];
  for (const at of [null, CLIP - 1 / 60, 15.0, 5.0, 12.0, null, CLIP - 1 / 60, 2.0, 14.0, 7.5]) {
    await drv.page(INSTALL);
    await drv.page('() => document.activeElement?.blur()');
    if (at === null) await userActions(drv).press([], KEY.end);
    else await drv.page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, at);
    await sleep(100);
    const here = (await drv.page('() => window.__mirvaneTest.app.editor.get().playhead')).ok;
    await untilShown(drv, wantedGrey(here), waitMs);
    await sleep(400);
    await drv.page(INSTALL);
    await drv.page('() => document.activeElement?.blur()');
    await userActions(drv).press([KEY.shift], KEY.left);
    await poll(async () => (await drv.page(`() => Math.abs(window.__mirvaneTest.app.editor.get().playhead - ${here}) > 1e-6`)).ok, { timeoutMs: 10000, everyMs: 10 });
    const back = (await drv.page('() => window.__mirvaneTest.app.editor.get().playhead')).ok;
    const want = wantedGrey(back);
    await untilShown(drv, want, waitMs);
    const facts = await recorded(drv);
    const moved = facts.ticks.find((t) => Math.abs(t.playhead - here) > 1e-6)?.at ?? facts.ticks[0]?.at ?? 0;
    const exact = exactFrom(facts.ups, moved, want);
    const took = ((exact ?? facts.ticks.at(-1)?.at ?? moved) - moved) / 1000;
    backs.push(took);
    backLines.push(`${here.toFixed(2)} -> ${back.toFixed(2)} s: ${took.toFixed(2)} s${exact === null ? ' (NOT exact)' : ''}`);
  }
  console.log(`plays and pauses ${label} (load ${load.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end):`);
  console.log(`  at ${starts.length} starts, the picture stood while the playhead ran: ${figure(starts)}; the start waited ${figure(waits)} before the playhead ran`);
  console.log(`  after ${pauses.length} pauses, the picture was on another frame than the playhead's for ${figure(pauses)} (goal at most 1 s);`
    + ` one picture that was not the playhead's frame stood ${figure(stands)}`);
  console.log(`  ${backs.length} steps of ten frames back took ${figure(backs)} to the exact frame (goal at most 0.5 s): ${backLines.join('; ')}`);
  for (const line of lines) console.log(line);
}

const drv = await startDriver(env);
let failed = false;
let hog = null;
try {
  await drv.ready();
  await openProgram(drv, binary);
  const p = await project();
  // The probes go in before the project opens, to hear its first elements load.
  await drv.page(INSTALL);
  const opened = await drv.page(`(project) => {
    const app = window.__mirvaneTest.app;
    app.files.create({ name: 'Playback bench', width: 1920, height: 1080 });
    app.editor.open(project, null);
    window.__copies = [];
    app.notices.store.subscribe(() => {
      for (const n of app.notices.store.get()) {
        if (!/optimised copy/.test(n.text) || window.__copies.includes(n.text)) continue;
        window.__copies.push(n.text);
        // How the elements stood when the copy was offered.
        const playhead = app.editor.get().playhead;
        window.__mirvaneTest.previewMedia().then((m) => window.__said.push('copy offered at ' + playhead.toFixed(2) + ' s: '
          + m.map((e) => e.src + ' ' + e.currentTime.toFixed(2) + ' r' + e.readyState + ' w' + e.width + (e.paused ? ' p' : '')).join(', ')));
      }
    });
    return true;
  }`, p);
  if (!opened.ok) throw new Error(`could not open the project: ${opened.err}`);
  const drawn = await poll(async () => (await drv.page(`() => document.querySelectorAll('.m-tl-clip').length === 2 && !!document.querySelector('.m-viewer-canvas')`)).ok, { timeoutMs: 60000 });
  if (!drawn) throw new Error('the editor never drew the two clips');
  console.log(`playback of two 1080p H.264 clips made with x264's defaults (${LENGTHS.join(' s and ')} s) across a cut, ${PLAY} s from 2.5 s, on ${cpus().length} cores`);
  if (!SERIES_ONLY) {
    await run(drv, 'without a hog');
    await moves(drv, 'without a hog', 2500);
  }
  await series(drv, 'without a hog', 4000);
  // As many busy loops as cores at normal priority: what a build in the background does.
  hog = startHog({ n: HOG, nice: 0 });
  await sleep(1500);
  await series(drv, `with a hog of ${hog.n} busy loops`, 6000);
  if (!SERIES_ONLY) {
    await run(drv, `with a hog of ${hog.n} busy loops at nice ${hog.nice}`);
    await moves(drv, `with a hog of ${hog.n} busy loops`, 4000, 0.8);
    hog.stop();
    hog = null;
    await sleep(1500);
    // Once more without: the first play is also the first after the files opened.
    await run(drv, 'again without a hog');
    // Play pressed half a second after a seek far from a key frame, before its exact frame is there.
    await run(drv, 'without a hog, 0.5 s after a seek to 5.0 s', 5.0, 500);
    hog = startHog({ n: HOG, nice: 0 });
    await sleep(1500);
    await run(drv, `with a hog of ${hog.n} busy loops, 0.5 s after a seek to 4.0 s`, 4.0, 500);
  }
} catch (e) {
  await reportFailure(drv, root, e);
  failed = true;
} finally {
  hog?.stop();
  await closeDriver(drv);
}
process.exit(failed ? 1 : 0);

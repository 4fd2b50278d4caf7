// Two cases of playback the playback benchmark does not measure apart, in the program's real web
// view, without and with a CPU hog of as many busy loops as the benchmark may run on (at normal
// priority):
//
// - a cut: two ordinary 1080p clips made with x264's defaults, played from 8 s through the cut at
//   10 s. Counts the frames of the first clip shown while the playhead was in its last second
//   (30 are there) and names the last of them shown before the second clip's first picture;
// - a 4K clip, which the preview plays from the 1280 × 720 copy it makes for the session: once the
//   copy has taken over, play from its start (as Go to start does). Prints the longest time one
//   picture stood from the first move of the playhead (goal: 0.3 s without the hog, 1 s with it)
//   and the picture changes per second.
//
// Each picture the viewer uploads is sampled: a patch of each clip's frames carries a grey level
// that steps by 4 with every frame, so a grey names the frame. Prints the machine's load with each
// figure.
//
// The copy is made by the ffmpeg beside the program, which a build of the program places there.
//
//   node bench/playback_cut_copy.mjs <path of a test build's mirvane>
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { availableParallelism, cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { mkdirSync, writeFileSync } from 'node:fs';
import { isolatedEnv, KEY, openProgram, poll, runInsideDisplay, sleep, startDriver, startHog, userActions } from '../tests/shell/harness.mjs';
import { closeDriver, reportFailure } from './procs.mjs';
import { openInEditor } from './project.mjs';
import { holds, WATCH_UPLOADS } from './uploads.mjs';

const [binary] = process.argv.slice(2).filter((a) => a !== '--inside');
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary], tools: ['ffmpeg'], timeoutMs: 1200000 });

const HOG = availableParallelism();
const FPS = 30;
const sourceDir = fileURLToPath(new URL('..', import.meta.url));
const { root, env } = isolatedEnv('mirvane-cut-copy-bench-');
const mediaDir = join(env.XDG_DATA_HOME, 'com.quordevelopers.mirvane', 'media');
mkdirSync(mediaDir, { recursive: true });

// A test picture with a patch at its top left (a quarter of the width, a quarter of the height)
// whose grey steps by 4 every frame from `offset`, and a tone; x264's defaults.
function makeClip(name, offset, seconds, width, height) {
  const path = join(mediaDir, name);
  const pw = width / 4;
  const ph = height / 4;
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=${FPS}:duration=${seconds}`,
    '-f', 'lavfi', '-i', `color=c=black:size=48x27:rate=${FPS}:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-filter_complex', `[1:v]format=gray,geq=lum='mod(N*4+${offset},256)',scale=${pw}:${ph}[g];[0:v][g]overlay=0:0,format=yuv420p[v]`,
    '-map', '[v]', '-map', '2:a', '-c:v', 'libx264', '-c:a', 'aac', '-shortest', '-y', path], { timeout: 600000 });
  if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
  return { path, seconds, width, height };
}

async function makeProject(name, clips) {
  const require = createRequire(join(sourceDir, 'web', 'package.json'));
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const entry = join(root, `${name}.ts`);
  const model = join(sourceDir, 'web', 'engine', 'src', 'project', 'model.ts');
  writeFileSync(entry, `import { createClip, createProject } from ${JSON.stringify(model)};
export function make(name: string, clips: { path: string; seconds: number; width: number; height: number }[]) {
  const p = createProject(name, { width: 1920, height: 1080 });
  const assets = clips.map((c, i) => ({ id: 'asset-' + i, kind: 'video', name: c.path.split('/').pop(), path: c.path, hash: name + i, size: 1,
    duration: c.seconds, hasAudio: true, width: c.width, height: c.height, fps: { num: ${FPS}, den: 1 }, codec: 'h264' }));
  const made = assets.map((a, i) => createClip({ start: clips.slice(0, i).reduce((x, c) => x + c.seconds, 0), duration: clips[i].seconds, assetId: a.id, name: a.name }));
  const [main, ...rest] = p.tracks;
  return { ...p, assets, tracks: [{ ...main, clips: made }, ...rest] };
}`);
  const bundle = await rolldown({ input: entry, logLevel: 'silent' });
  const file = join(root, `${name}.mjs`);
  await bundle.write({ file, format: 'esm' });
  await bundle.close();
  return (await import(pathToFileURL(file).href)).make(name, clips);
}

// Records, in the page, every picture uploaded to the viewer (time, the patch's grey, playhead) and
// the playhead at every animation frame. The patch is read back from the texture the picture went
// into, one texel at its middle.
const INSTALL = `() => {
  const w = window;
  w.__play = { ups: [], ticks: [] };
  if (!w.__playWrapped) {
    w.__playWrapped = true;
    (${WATCH_UPLOADS})((up) => {
      const px = up.read(up.width / 8, up.height / 8);
      w.__play.ups.push({ at: performance.now(), grey: px[1], width: up.width, playhead: w.__mirvaneTest.app.editor.get().playhead });
    });
  }
  const loop = (w.__playLoop = (w.__playLoop ?? 0) + 1);
  const tick = () => {
    if (w.__playLoop !== loop) return;
    const s = w.__mirvaneTest.app.editor.get();
    w.__play.ticks.push({ at: performance.now(), playhead: s.playhead, playing: s.playing });
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;
}`;

// Plays from `start` until the playhead passes `end`, with Space at the driver's keyboard; answers
// the pictures uploaded and the playhead's ticks meanwhile.
async function play(drv, start, end, settleMs) {
  await drv.page(`(t) => { window.__mirvaneTest.app.editor.setPlayhead(t); return true; }`, start);
  await sleep(settleMs);
  await drv.page(INSTALL);
  await drv.page('() => document.activeElement?.blur()');
  await userActions(drv).press([], KEY.space);
  const reached = await poll(async () => (await drv.page(`() => window.__mirvaneTest.app.editor.get().playhead > ${end}`)).ok, { timeoutMs: 120000, everyMs: 100 });
  await userActions(drv).press([], KEY.space);
  await poll(async () => (await drv.page('() => window.__mirvaneTest.app.editor.get().playing === false')).ok);
  const facts = (await drv.page('() => { window.__playLoop++; return window.__play; }')).ok;
  if (!reached || !facts) throw new Error(`playback did not reach ${end} s`);
  return facts;
}

// The longest stand of one picture from the playhead's first move, and the changes per second.
function playHolds(facts, start) {
  const moving = facts.ticks.filter((t) => t.playing && t.playhead > start + 0.001);
  const from = moving[0]?.at ?? 0;
  const to = moving.at(-1)?.at ?? 0;
  const { longest, since, perSecond } = holds(facts.ups, from, to);
  const playheadAt = moving.find((t) => t.at >= since)?.playhead ?? start;
  return { longest, playheadAt, perSecond, seconds: (to - from) / 1000 };
}

// The frame of the first clip (grey 4 n) a grey names among frames `first`..`last`, or null. The
// conversions on the way to the texture darken a grey by up to three levels, never lighten it
// (as read against ffmpeg's own reading of the files), so a grey g names the frame whose grey is
// the next multiple of four.
function frameOf(grey, first, last) {
  const named = (4 * Math.ceil(grey / 4)) % 256;
  for (let n = first; n <= last; n++) if ((4 * n) % 256 === named) return n;
  return null;
}

async function cut(drv, label, cutAt) {
  const load = loadavg()[0];
  const facts = await play(drv, cutAt - 2, cutAt + 1, 2000);
  const first = Math.round((cutAt - 1) * FPS);
  const last = Math.round(cutAt * FPS) - 1;
  // Pictures uploaded while the playhead was in the first clip's last second.
  const before = facts.ups.filter((u) => u.playhead >= cutAt - 1 && u.playhead < cutAt);
  const shown = new Set(before.map((u) => frameOf(u.grey, first, last)).filter((n) => n !== null));
  const lastShown = Math.max(-1, ...shown);
  const missing = Array.from({ length: last - first + 1 }, (_, k) => first + k).filter((n) => !shown.has(n));
  const h = playHolds(facts, cutAt - 2);
  console.log(`the cut ${label} (load ${load.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end): of the first clip's last ${last - first + 1} frames`
    + ` ${shown.size} shown (goal: all), the last of them frame ${lastShown === -1 ? 'none' : lastShown} of ${last}${missing.length > 0 ? `, not shown: ${missing.join(' ')}` : ''};`
    + ` over the whole play ${h.perSecond.toFixed(1)} picture changes a second, longest picture ${h.longest.toFixed(2)} s at playhead ${h.playheadAt.toFixed(2)} s`);
}

async function copyStart(drv, label, seconds) {
  const load = loadavg()[0];
  const facts = await play(drv, 0, Math.min(seconds - 0.5, 5), 2000);
  const h = playHolds(facts, 0);
  const widths = [...new Set(facts.ups.map((u) => u.width))].join(', ');
  console.log(`start of play of the 4K clip from its copy ${label} (load ${load.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end):`
    + ` longest picture ${h.longest.toFixed(2)} s at playhead ${h.playheadAt.toFixed(2)} s (goal at most 0.3 s without a hog, 1 s with one),`
    + ` ${h.perSecond.toFixed(1)} picture changes a second over ${h.seconds.toFixed(1)} s; pictures ${widths} pixels wide`);
}

const drv = await startDriver(env);
let failed = false;
let hog = null;
try {
  await drv.ready();
  await openProgram(drv, binary);
  const a = makeClip('clip-a.mp4', 0, 10, 1920, 1080);
  const b = makeClip('clip-b.mp4', 128, 6, 1920, 1080);
  const big = makeClip('clip-4k.mp4', 0, 6, 3840, 2160);
  console.log(`on ${cpus().length} cores, a hog being ${HOG} busy loops at nice 0`);

  await openInEditor(drv, await makeProject('Cut bench', [a, b]), poll);
  await sleep(2000);
  await cut(drv, 'without a hog', a.seconds);
  hog = startHog({ n: HOG, nice: 0 });
  await sleep(1500);
  await cut(drv, `with a hog of ${hog.n} busy loops`, a.seconds);
  hog.stop();
  hog = null;

  await openInEditor(drv, await makeProject('Copy bench', [big]), poll);
  // The session's copy is made in the background; the preview plays it once it is there.
  const t0 = Date.now();
  const started = await poll(async () => (await drv.page('() => Object.keys(window.__mirvaneTest.app.editor.get().proxying).length > 0')).ok, { timeoutMs: 60000, everyMs: 100 });
  const made = started && (await poll(async () => (await drv.page('() => Object.keys(window.__mirvaneTest.app.editor.get().proxying).length === 0')).ok, { timeoutMs: 600000, everyMs: 250 }));
  console.log(made ? `the 4K clip's copy was made in ${((Date.now() - t0) / 1000).toFixed(1)} s` : 'NO copy of the 4K clip was made: its own file plays');
  await sleep(2000);
  await copyStart(drv, 'without a hog, its first play', big.seconds);
  await copyStart(drv, 'without a hog, again', big.seconds);
  hog = startHog({ n: HOG, nice: 0 });
  await sleep(1500);
  await copyStart(drv, `with a hog of ${hog.n} busy loops`, big.seconds);
} catch (e) {
  await reportFailure(drv, root, e);
  failed = true;
} finally {
  hog?.stop();
  await closeDriver(drv);
}
process.exit(failed ? 1 : 0);

// The program at rest in its real web view: signed in, a project of clips open in the editor, with
// nothing playing and nothing changing. Prints the CPU time each of its processes (the program,
// WebKit's web and network processes and the rest under it) used over the measured span as a share
// of one CPU, against the goal (under 1 % together); after each measurement, what woke the page up
// a second at rest (animation frames, timers, video frame callbacks, worker messages, media events
// and requests to the back end, by the code that asked for them) and what still waited; at the end
// the animations still running. Then the floor's own rest figure beside it: a bare web view
// (bench_bare_web_view, a one-line page) measured the same way on the same display.
//
//   node bench/rest.mjs <path of a test build's mirvane> [seconds, default 60] [camera]
//
// With `camera` the project is three 10 s 1080p clips made with x264's defaults, as a person's own
// camera files are, rather than twenty small 2 s ones.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isolatedEnv, KEY, openProgram, poll, runInsideDisplay, sleep, startDriver, userActions } from '../tests/shell/harness.mjs';
import { closeDriver, cpuSeconds, descendants, loadAverage, programPid, programProcesses, reportFailure, threadSeconds } from './procs.mjs';
import { printWakeUps, WAKE_COUNT, WAKE_COUNTERS } from './pageCounts.mjs';
import { clipsProject, mediaClip, openInEditor } from './project.mjs';

const [binary, secondsArg, kind] = process.argv.slice(2).filter((a) => a !== '--inside');
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary, secondsArg ?? '60', ...(kind ? [kind] : [])], tools: ['ffmpeg'], timeoutMs: 900000 });
const CAMERA = kind === 'camera';

const SECONDS = Number(secondsArg ?? 60);
// Time for what opening a project starts (posters, waveforms, the first frames, an autosave) to end
// before the measurement begins.
const SETTLE_SECONDS = 20;
// How long the page's wake-ups are counted after each measurement (which the counting would
// disturb); they are counted over the settling after each pause too.
const WAKE_SECONDS = 20;
const { root, env } = isolatedEnv('mirvane-rest-bench-');

// The animations still running and whether the page is shown and focused.
const REPORT = `() => {
  const animations = document.getAnimations().filter((a) => a.playState === 'running').map((a) => {
    const t = a.effect && a.effect.target;
    const what = t ? (t.tagName + '.' + String(t.className).split(' ').join('.')) : '?';
    return what + ' ' + (a.animationName ?? a.constructor.name) + ' iterations ' + a.effect.getTiming().iterations;
  });
  return { animations, hidden: document.hidden, focus: document.hasFocus() };
}`;

// CPU time of every process of the program over `seconds`, as a share of one CPU.
async function measure(mainPid, seconds) {
  const before = new Map(programProcesses(mainPid).map((p) => [p.pid, { ...p, cpu: cpuSeconds(p.pid), threads: threadSeconds(p.pid) }]));
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const rows = [];
  for (const p of programProcesses(mainPid)) {
    const end = cpuSeconds(p.pid);
    if (end === null) continue;
    const start = before.get(p.pid)?.cpu ?? 0; // Started during the span: all its time is in it.
    // The threads that used time or woke up, by name (a pool's threads share one), busiest first.
    const earlier = before.get(p.pid)?.threads ?? new Map();
    const byName = new Map();
    for (const [tid, t] of threadSeconds(p.pid)) {
      const was = earlier.get(tid) ?? { cpu: 0, sleeps: 0 };
      const sum = byName.get(t.name) ?? { used: 0, wakes: 0 };
      sum.used += t.cpu - was.cpu;
      sum.wakes += t.sleeps - was.sleeps;
      if (sum.used > 0 || sum.wakes > 0) byName.set(t.name, sum);
    }
    const threads = [...byName].sort((a, b) => b[1].used - a[1].used || b[1].wakes - a[1].wakes);
    rows.push({ ...p, used: end - start, threads });
  }
  const total = rows.reduce((s, r) => s + r.used, 0);
  return { wall, rows, total, share: (100 * total) / wall };
}

function printMeasure(title, m) {
  console.log(`${title}: ${m.share.toFixed(2)} % of one CPU over ${m.wall.toFixed(1)} s (goal under 1 %)`);
  for (const r of m.rows.filter((x) => x.used > 0 || x.role === 'main' || x.role === 'web')) {
    console.log(`  ${r.role.padEnd(22)} pid ${String(r.pid).padEnd(8)} ${(r.used * 1000).toFixed(0).padStart(6)} ms  ${((100 * r.used) / m.wall).toFixed(2)} %`);
    for (const [name, t] of r.threads.slice(0, 8)) {
      console.log(`      thread ${name.padEnd(18)} ${(t.used * 1000).toFixed(0).padStart(6)} ms  ${(t.wakes / m.wall).toFixed(1).padStart(6)} wake-ups/s`);
    }
  }
}

const drv = await startDriver(env);
let failed = false;
let editorShare = null;
try {
  await drv.ready();
  await openProgram(drv, binary);
  const mainPid = programPid(drv.process.pid, binary);
  if (!mainPid) throw new Error('the program\'s process was not found under the driver');
  console.log(`load average at the start ${loadAverage()}`);

  // Home, signed in, after the sign-in's own work has ended.
  await sleep(SETTLE_SECONDS * 1000);
  printMeasure('Home at rest', await measure(mainPid, Math.min(SECONDS, 30)));

  // The wake-up counters go in before the editor makes its preview.
  await drv.page(WAKE_COUNTERS);
  const wakeUps = async (title, seconds = WAKE_SECONDS) => {
    await drv.page(WAKE_COUNT(true));
    const t0 = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const count = (await drv.page(WAKE_COUNT(false))).ok;
    printWakeUps(`${title}, the page's wake-ups`, count, Number(process.hrtime.bigint() - t0) / 1e9);
  };

  const path = CAMERA ? mediaClip(env, 'camera.mp4', 10, { camera: true }) : mediaClip(env);
  const clips = CAMERA ? { count: 3, seconds: 10, fileSeconds: 10, width: 1920, height: 1080 } : { count: 20 };
  await openInEditor(drv, await clipsProject(root, { name: 'Rest bench', path, ...clips }), poll);
  // Mid-clip, away from a key frame.
  if (CAMERA) await drv.page(`() => { window.__mirvaneTest.app.editor.setPlayhead(14.2); return true; }`);
  await wakeUps('Editor settling after it opened', SETTLE_SECONDS);
  const editor = await measure(mainPid, SECONDS);
  printMeasure(`Editor at rest with ${clips.count} clips${CAMERA ? ' of a camera' : ''}`, editor);
  editorShare = editor.share;
  await wakeUps('Editor at rest');

  // The full workspace, with its meters, after three seconds of playing.
  await drv.page(`() => { const e = window.__mirvaneTest.app.editor; e.setWorkspace('zaviduv'); e.setView({ playing: true }); return true; }`);
  await sleep(3000);
  await drv.page(`() => { window.__mirvaneTest.app.editor.setView({ playing: false }); return true; }`);
  // What still wakes the page in the first seconds after a pause (the settling, not measured).
  await wakeUps('Full workspace settling after the pause', SETTLE_SECONDS);
  const full = await measure(mainPid, SECONDS);
  printMeasure('Full workspace at rest after playing', full);
  await wakeUps('Full workspace at rest');

  // Paused less than a second before the project's end, where the last clip's element rests in
  // its file's last second. Space at the driver's keyboard, as a person presses it: the clock runs,
  // as it does not for a playing flag set from the page.
  const end = (await drv.page(`() => { const e = window.__mirvaneTest.app.editor; const p = e.get().project;
    const end = Math.max(...p.tracks.flatMap((t) => t.clips.map((c) => c.start + c.duration)));
    e.setPlayhead(end - 1.4); document.activeElement?.blur(); return end; }`)).ok;
  await userActions(drv).press([], KEY.space);
  await poll(async () => (await drv.page('() => window.__mirvaneTest.app.editor.get().playhead')).ok > end - 1);
  await userActions(drv).press([], KEY.space);
  await poll(async () => (await drv.page('() => window.__mirvaneTest.app.editor.get().playing === false')).ok, { timeoutMs: 30000 });
  await wakeUps('Settling after the pause in the last second', SETTLE_SECONDS);
  const last = await measure(mainPid, SECONDS);
  printMeasure(`Editor at rest in the last second (at ${(await drv.page('() => window.__mirvaneTest.app.editor.get().playhead')).ok} s), after playing`, last);
  console.log(`load average at the end ${loadAverage()}`);
  await wakeUps('Editor at rest in the last second');

  const seen = (await drv.page(REPORT)).ok;
  console.log(`the page: hidden ${seen.hidden}, focused ${seen.focus}`);
  console.log(`running animations: ${seen.animations.length}`);
  for (const a of seen.animations.slice(0, 15)) console.log(`  ${a}`);
  const media = (await drv.page('() => window.__mirvaneTest.previewMedia()')).ok ?? [];
  console.log(`the preview's media elements: ${media.map((e) => `${e.src} at ${e.currentTime.toFixed(2)} of ${e.duration.toFixed(2)} s, network state ${e.networkState}, buffered ${JSON.stringify(e.buffered)}`).join('; ')}`);
  for (const [what, m] of [['the editor', editor], ['the full workspace', full], ['the editor in its last second', last]]) {
    if (m.share >= 1) console.log(`goal missed: ${what} at rest uses 1 % of a CPU or more`);
  }
} catch (e) {
  await reportFailure(drv, root, e);
  failed = true;
} finally {
  await closeDriver(drv);
}

// The floor: a bare web view on a one-line page, settled and measured as long as the editor was.
if (!failed) {
  const bare = spawn(join(dirname(binary), 'bench_bare_web_view'), [], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  try {
    await poll(() => programProcesses(bare.pid).some((p) => p.role === 'web'), { timeoutMs: 60000 });
    await sleep(SETTLE_SECONDS * 1000);
    const floor = await measure(bare.pid, SECONDS);
    printMeasure('The floor: a bare web view at rest', floor);
    console.log(`the editor at rest ${editorShare.toFixed(2)} % of one CPU beside the bare web view's ${floor.share.toFixed(2)} %; load average ${loadAverage()}`);
  } catch (e) {
    console.error(String(e?.stack ?? e));
    failed = true;
  } finally {
    const family = [bare.pid, ...descendants(bare.pid).map((p) => p.pid)];
    bare.kill('SIGTERM');
    const gone = (pid) => { try { process.kill(pid, 0); return false; } catch { return true; } };
    if ((await poll(() => family.every(gone), { timeoutMs: 30000 })) !== true) {
      for (const pid of family) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    }
  }
}
process.exit(failed ? 1 : 0);

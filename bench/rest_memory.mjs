// The web process's memory at rest after plays, in the program's real web view: a project of two
// 1080p30 clips made with x264's defaults (10 s and 6 s), played whole again and again with Space
// as a person plays it, and after 0, 10 and 40 plays (unless told other counts) left at rest. At
// each count it prints the web process's resident memory, its private dirty memory and how many
// mappings it has, where they lie (by kind of mapping), what the page holds (media elements,
// decoders, kept frames, textures) and the CPU time the web process used at rest, against the
// goals: its footprint as its memory watch weighs it (the private dirty memory of its anonymous
// mappings, heap and stacks; resident memory also counts the shared libraries' pages, some 240
// MiB) under the watch's strict level (half its limit, a sixteenth of the machine's memory within
// 1,024 to 2,048 MiB, see src/shell/web_memory.hpp), and under 0.5 % of one CPU (a bare web view
// takes 0.14-0.20 %). The watch reads the whole memory map at each of its polls, so that its
// cost at rest grows with the number of mappings.
//
//   node bench/rest_memory.mjs <path of a test build's mirvane> [plays, default 0,10,40] [seconds at rest, default 60]
import { readdirSync, readFileSync } from 'node:fs';
import { totalmem } from 'node:os';
import { fileURLToPath } from 'node:url';
import { isolatedEnv, KEY, openProgram, poll, runInsideDisplay, sleep, startDriver, userActions } from '../tests/shell/harness.mjs';
import { closeDriver, cpuSeconds, loadAverage, memoryMap, MiB, programPid, programProcesses, reportFailure, rssBytes } from './procs.mjs';
import { COUNTERS, PAGE_COUNTS, countsLine } from './pageCounts.mjs';
import { filesProject, mediaClip, openInEditor } from './project.mjs';

const [binary, playsArg, secondsArg] = process.argv.slice(2).filter((a) => a !== '--inside');
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary, playsArg ?? '0,10,40', secondsArg ?? '60'], tools: ['ffmpeg'], timeoutMs: 3600000 });

const COUNTS = (playsArg ?? '0,10,40').split(',').map(Number).sort((a, b) => a - b);
const SECONDS = Number(secondsArg ?? 60);
// The web process's memory watch: its strict level, half of its limit, which the program sets from
// the machine's memory as src/shell/web_memory.hpp does.
const LIMIT_MIB = Math.min(2048, Math.max(1024, Math.floor(totalmem() / 1048576 / 16)));
const STRICT = (LIMIT_MIB / 2) * 1048576;
// Time for what a play or the opening starts (the pictures at rest, a save, the streams going
// idle, the watch's first poll past it) to end before the measurement.
const SETTLE_SECONDS = 20;
const { root, env } = isolatedEnv('mirvane-rest-memory-bench-');

// What the page holds, as far as it tells: the preview's own count of what it keeps (see
// web/app/src/preview/stats.ts), its live media elements and the engine's heap where WebKit says.
const HOLDS = `async () => {
  const t = window.__mirvaneTest;
  const stats = await t.previewStats();
  const media = await t.previewMedia();
  const heap = performance.memory ? { used: performance.memory.usedJSHeapSize, total: performance.memory.totalJSHeapSize } : null;
  return { holds: stats.holds ?? null, media: media.length, sourced: media.filter((m) => m.src !== '').length, heap,
    playhead: t.app.editor.get().playhead };
}`;

// CPU time of each of the program's processes over `seconds`, as a share of one CPU.
async function restCpu(mainPid, seconds) {
  const before = new Map(programProcesses(mainPid).map((p) => [p.pid, cpuSeconds(p.pid)]));
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const share = {};
  for (const p of programProcesses(mainPid)) {
    const end = cpuSeconds(p.pid);
    if (end === null) continue;
    share[p.role] = (share[p.role] ?? 0) + (100 * (end - (before.get(p.pid) ?? 0))) / wall;
  }
  return { wall, share };
}

// The web process's threads by name, digits dropped (a decoder's or a pipeline's threads are named
// by it), most first: what decoders and media pipelines it runs.
function threadNames(pid) {
  const names = new Map();
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
  for (const task of tasks) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim().replace(/\d+/g, '#');
      names.set(name, (names.get(name) ?? 0) + 1);
    } catch {
      // Ended while being read.
    }
  }
  return [...names].sort((a, b) => b[1] - a[1]);
}

const drv = await startDriver(env);
const user = userActions(drv);
const rows = [];
let failed = false;
try {
  await drv.ready();
  await openProgram(drv, binary);
  const mainPid = programPid(drv.process.pid, binary);
  if (!mainPid) throw new Error('the program\'s process was not found under the driver');
  const counting = await drv.page(COUNTERS);
  if (!counting.ok) throw new Error(`the page's counters: ${counting.err}`);
  const files = [{ path: mediaClip(env, 'clip-a.mp4', 10, { camera: true }), seconds: 10 }, { path: mediaClip(env, 'clip-b.mp4', 6, { camera: true }), seconds: 6 }];
  await openInEditor(drv, await filesProject(root, { name: 'Rest memory bench', files }), poll);
  const length = files.reduce((s, f) => s + f.seconds, 0);
  console.log(`load average at the start ${loadAverage()}`);

  let played = 0;
  // One play of the whole project: Space from the end starts again at the in point, and playing
  // stops by itself at the project's end.
  const playOnce = async () => {
    await drv.page('() => { document.activeElement?.blur(); return true; }');
    await user.press([], KEY.space);
    const began = await poll(async () => (await drv.page('() => window.__mirvaneTest.app.editor.get().playing')).ok, { everyMs: 50 });
    if (began !== true) throw new Error(`play ${played + 1} did not start`);
    const ended = await poll(async () => (await drv.page('() => !window.__mirvaneTest.app.editor.get().playing')).ok, { timeoutMs: 4 * length * 1000, everyMs: 250 });
    if (ended !== true) throw new Error(`play ${played + 1} did not end`);
    played++;
  };

  for (const count of COUNTS) {
    const t0 = Date.now();
    while (played < count) await playOnce();
    if (count > 0) console.log(`${count} plays (${((Date.now() - t0) / 1000).toFixed(0)} s for the last ${count - (rows.at(-1)?.plays ?? 0)})`);
    await sleep(SETTLE_SECONDS * 1000);
    const web = programProcesses(mainPid).find((p) => p.role === 'web');
    if (!web) throw new Error('WebKit\'s web process was not found');
    const cpu = await restCpu(mainPid, SECONDS);
    const map = memoryMap(web.pid);
    const page = (await drv.page(HOLDS)).ok ?? {};
    const counts = (await drv.page(PAGE_COUNTS)).ok ?? {};
    const row = { plays: count, rss: rssBytes(web.pid), map, cpu, page, counts, threads: threadNames(web.pid), load: loadAverage() };
    rows.push(row);
    console.log(`after ${count} plays, at rest (playhead ${page.playhead?.toFixed(2)} s; load average ${row.load}):`);
    console.log(`  web process: resident ${MiB(row.rss)} MiB, private dirty ${MiB(map.privateDirty)} MiB (the memory watch's footprint ${MiB(map.footprint)} MiB), ${map.mappings} mappings, ${row.threads.reduce((n, [, c]) => n + c, 0)} threads; ` +
      `rest CPU ${cpu.share.web.toFixed(2)} % of one CPU over ${cpu.wall.toFixed(0)} s (the program ${(cpu.share.main ?? 0).toFixed(2)} %)`);
    for (const k of map.kinds.slice(0, 12)) {
      console.log(`    ${k.kind.padEnd(32)} ${String(k.mappings).padStart(6)} mappings  resident ${MiB(k.rss).padStart(7)} MiB  private dirty ${MiB(k.privateDirty).padStart(7)} MiB`);
    }
    console.log(`  the page: ${countsLine(counts)}; media elements alive ${page.media} (${page.sourced} with a file)` +
      `${page.heap ? `; JS heap ${MiB(page.heap.used)} of ${MiB(page.heap.total)} MiB` : ''}`);
    console.log(`  its threads: ${row.threads.slice(0, 16).map(([name, n]) => `${name} ${n}`).join(', ')}`);
    if (page.holds) console.log(`  the preview holds: ${Object.entries(page.holds).map(([k, v]) => `${k} ${v}`).join(', ')}`);
  }

  console.log('\nplays   resident   private dirty   watch footprint   mappings   rest CPU of the web process');
  for (const r of rows) {
    console.log(`${String(r.plays).padStart(5)}  ${MiB(r.rss).padStart(8)} MiB  ${MiB(r.map.privateDirty).padStart(9)} MiB  ${MiB(r.map.footprint).padStart(11)} MiB  ${String(r.map.mappings).padStart(9)}   ${r.cpu.share.web.toFixed(2)} %`);
  }
  console.log(`load average at the end ${loadAverage()}`);
  for (const r of rows) {
    if (r.map.footprint >= STRICT) console.log(`goal missed: after ${r.plays} plays the web process's footprint is ${MiB(r.map.footprint)} MiB, above the strict level of its memory watch (${MiB(STRICT)} MiB)`);
    if (r.cpu.share.web >= 0.5) console.log(`goal missed: after ${r.plays} plays the web process uses ${r.cpu.share.web.toFixed(2)} % of a CPU at rest`);
  }
} catch (e) {
  await reportFailure(drv, root, e);
  failed = true;
} finally {
  await closeDriver(drv);
}
process.exit(failed ? 1 : 0);

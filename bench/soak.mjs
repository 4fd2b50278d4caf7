// An hour's use in a few minutes' shape: the program's real web view on a 50-clip project, driven
// through scrubs, splits, undo and redo, plays, imports through the native chooser and two exports
// for as long as asked (30 minutes unless said), with the resident memory of the program's main
// process and of WebKit's web process sampled every minute, beside the page's counts of media
// elements, textures, bitmaps and object URLs (pageCounts.mjs). Then its floor, in turn: a bare web
// view (bench_bare_web_view) on a page that does with media elements exactly what the program's page
// did, at the same times (recorded while the program ran, mediaLog.mjs), for as long, with nothing
// of ours. Memory is the proportional resident set (PSS) of each program's main and web process.
// Prints both series side by side and the goals: the web process within 1.25x the floor's at every
// minute and flat over the last third (within 5 %), the main process under 250 MiB; and how much
// the floor itself grew.
//
//   node bench/soak.mjs <path of a test build's mirvane> [minutes, default 30]
import { spawn } from 'node:child_process';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CONTROL, KEY, answerFileDialog, isolatedEnv, makeClip, openProgram, poll, runInsideDisplay, sleep, startDriver, userActions } from '../tests/shell/harness.mjs';
import { MiB, closeDriver, descendants, loadAverage, pipelinesMade, programPid, programProcesses, pssBytes, reportFailure, residentSplit } from './procs.mjs';
import { DRAIN, RECORD, floorServer, mediaName, mediaPath } from './mediaLog.mjs';
import { COUNTERS, PAGE_COUNTS, countsLine } from './pageCounts.mjs';
import { clipsProject, mediaClip, openInEditor } from './project.mjs';

const [binary, minutesArg] = process.argv.slice(2).filter((a) => a !== '--inside');
const MINUTES = Number(minutesArg ?? 30);
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary, String(MINUTES)], tools: ['ffmpeg', 'xdotool'], timeoutMs: (MINUTES + 30) * 60000 });

const { root, env } = isolatedEnv('mirvane-soak-bench-');
const bare = join(dirname(binary), 'bench_bare_web_view');
// What the program's page did with media elements and decoders, in ms from the soak's start, the
// bytes its decoders were fed (by key) and the files it played.
const record = [];
const fedBytes = new Map();
const files = new Map();
let recordBase = 0;
const samples = [];
const floorSamples = [];

// Waits for the frame after the next one to be painted.
const PAINTED = 'new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))';

const drv = await startDriver(env);
const user = userActions(drv);
let failed = false;
try {
  await drv.ready();
  await openProgram(drv, binary);
  const mainPid = programPid(drv.process.pid, binary);
  if (!mainPid) throw new Error('the program\'s process was not found under the driver');
  // The page's counters go in before the editor makes its preview.
  const counting = await drv.page(COUNTERS);
  if (!counting.ok) throw new Error(`the page's counters: ${counting.err}`);
  const recording = await drv.page(RECORD);
  if (!recording.ok) throw new Error(`the media record: ${recording.err}`);
  const clip = mediaClip(env);
  files.set(basename(clip), clip);
  const project = await clipsProject(root, { name: 'Soak bench', count: 50, path: clip, seconds: 0.5 });
  await openInEditor(drv, project, poll);
  const length = 25;

  // Media pipelines the web process made so far (at least), beside its memory.
  let pipelines = 0;
  const drain = async () => {
    const { log = [], bytes = {} } = (await drv.page(DRAIN).catch(() => ({}))).ok ?? {};
    for (const [t, id, op, v] of log) {
      // The page may play a file the soak did not hand it, an optimised copy the program made in
      // its cache: the floor plays that same file.
      const path = op === 'src' && v ? mediaPath(v) : null;
      if (path !== null && !files.has(basename(path))) files.set(basename(path), path);
      record.push([Math.max(0, t - recordBase), id, op, op === 'src' && v ? mediaName(v) : v]);
    }
    for (const [key, data] of Object.entries(bytes)) fedBytes.set(key, data);
  };
  const sample = async (minute, note) => {
    const web = programProcesses(mainPid).find((p) => p.role === 'web');
    const counts = (await drv.page(PAGE_COUNTS).catch(() => ({}))).ok ?? {};
    await drain();
    if (web) pipelines = Math.max(pipelines, pipelinesMade(web.pid) ?? 0);
    const s = { minute, main: pssBytes(mainPid), web: web ? pssBytes(web.pid) : null, ...counts, pipelines, note };
    samples.push(s);
    console.log(`  min ${String(minute).padStart(3)}  main ${MiB(s.main).padStart(7)} MiB  web ${s.web === null ? '   -' : MiB(s.web).padStart(7)} MiB  ` +
      `${countsLine(counts)}  pipelines ${pipelines}  load ${loadAverage()}${note ? `  (${note})` : ''}`);
  };

  let exported = 0;
  const exportOnce = async () => {
    await user.press([CONTROL], 'e');
    await user.keysTo('//button[contains(@class,"m-export__card")][.//span[normalize-space(.)="YouTube 1080p"]]', KEY.enter);
    await user.keysTo('//*[contains(@class,"m-export")]//button[normalize-space(.)="Export"]', KEY.enter);
    const file = join(root, `soak-${++exported}.mp4`);
    if (!(await answerFileDialog(env, 'Export', file))) throw new Error('the export dialog did not take its path');
    // The dialog ends on Done, or on "Export stopped" with Close.
    const end = await poll(async () => (await drv.page(`() => {
      const names = Array.from(document.querySelectorAll('button')).map((b) => b.textContent.trim());
      return names.includes('Done') ? 'Done' : names.includes('Try again') ? 'Close' : null;
    }`)).ok, { timeoutMs: 20 * 60000, everyMs: 1000 });
    if (!end) throw new Error('an export did not end');
    if (end === 'Close') console.log(`  export ${exported} stopped: ${(await drv.page(`() => document.querySelector('[role="dialog"]')?.textContent`)).ok}`);
    await user.click(`//button[normalize-space(.)="${end}"]`);
  };
  let imported = 0;
  const importOnce = async () => {
    const path = makeClip(join(root, `import-${++imported}.mp4`), { seconds: 3, frequency: 300 + imported * 40 });
    files.set(basename(path), path);
    await user.press([CONTROL], 'i');
    if (!(await answerFileDialog(env, 'Add media', path))) throw new Error('the chooser did not take the import');
    const added = await poll(async () => (await drv.page(`(name) => window.__mirvaneTest.app.editor.get().project.assets.some((a) => a.path.endsWith('/' + name))`,
      basename(path))).ok === true, { timeoutMs: 60000 });
    if (added !== true) console.log(`  import ${imported} did not reach the project`);
  };

  console.log(`soak for ${MINUTES} minutes on a 50-clip project (memory as PSS)`);
  recordBase = (await drv.page('() => performance.now()')).ok;
  const start = Date.now();
  const end = start + MINUTES * 60000;
  let nextSample = start;
  let minute = 0;
  let cycle = 0;
  const exportsAt = [start + (MINUTES * 60000) / 3, start + (2 * MINUTES * 60000) / 3];
  const importsEvery = Math.max(1, Math.round(MINUTES / 6)) * 60000;
  let nextImport = start + importsEvery / 2;
  while (Date.now() < end) {
    if (Date.now() >= nextSample) {
      await sample(minute++);
      nextSample += 60000;
    }
    if (exportsAt.length && Date.now() >= exportsAt[0]) {
      exportsAt.shift();
      await exportOnce();
      await sample(minute - 1 + 0.5, `after export ${exported}`);
      continue;
    }
    if (Date.now() >= nextImport) {
      nextImport += importsEvery;
      await importOnce();
      continue;
    }
    cycle++;
    // Scrubs: the playhead dragged along in small steps, each painted.
    const from = (cycle * 3.7) % (length - 4);
    const scrubbed = await drv.page(`async (from) => {
      const e = window.__mirvaneTest.app.editor;
      for (let i = 0; i < 12; i++) { e.setPlayhead(from + i * 0.3); await ${PAINTED}; }
      return true;
    }`, from);
    if (!scrubbed.ok) throw new Error(`scrub: ${scrubbed.err}`);
    // An edit, undone, done again and undone: a split at the playhead (Ctrl+B), and every few
    // cycles a deleted clip, undone too. The project keeps its size, so that memory that stays
    // over the run is what the program keeps, not a project grown by a clip a cycle.
    const edited = await drv.page(`async (del) => {
      const e = window.__mirvaneTest.app.editor;
      // With clips selected the split cuts only those; the last cycle's delete left one selected.
      e.select([]);
      const before = e.get().project;
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', code: 'KeyB', ctrlKey: true, bubbles: true, cancelable: true }));
      await ${PAINTED};
      // A split that found nothing to cut is not in the history: undoing then would take back the
      // edit before it, an import.
      if (e.get().project !== before) {
        e.undo(); await ${PAINTED};
        e.redo(); await ${PAINTED};
        e.undo(); await ${PAINTED};
      }
      if (del) {
        const clips = e.get().project.tracks[0].clips;
        e.select([clips[clips.length - 1].id]);
        const kept = e.get().project;
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', code: 'Delete', bubbles: true, cancelable: true })); await ${PAINTED};
        if (e.get().project !== kept) { e.undo(); await ${PAINTED}; }
      }
      return true;
    }`, cycle % 4 === 0);
    if (!edited.ok) throw new Error(`edit: ${edited.err}`);
    // Two seconds of playing.
    await drv.page(`() => { const e = window.__mirvaneTest.app.editor; e.setPlayhead(${'(Math.random() * 20)'}); e.setView({ playing: true }); return true; }`);
    await sleep(2000);
    await drv.page(`() => { window.__mirvaneTest.app.editor.setView({ playing: false }); return true; }`);
  }
  await sleep(10000);
  await sample(minute, 'at the end, after 10 s at rest');
  const webAtEnd = programProcesses(mainPid).find((p) => p.role === 'web');
  const split = webAtEnd ? residentSplit(webAtEnd.pid) : null;
  if (split) {
    console.log(`web process's resident memory at the end: anonymous ${MiB(split.anonymous)} MiB, shared libraries ${MiB(split.libraries)} MiB, ` +
      `shared memory ${MiB(split.shared)} MiB, other files ${MiB(split.files)} MiB`);
  }

  await drain();
  console.log(`${cycle} cycles of scrubs, splits, undo and redo and plays; ${imported} imports; ${exported} exports; ` +
    `${record.length} media element calls recorded for the floor`);
} catch (e) {
  await reportFailure(drv, root, e);
  failed = true;
} finally {
  await closeDriver(drv);
}

const gone = (pid) => { try { process.kill(pid, 0); return false; } catch { return true; } };

// The floor: the record replayed in the bare web view, sampled at the same minutes; at the end
// after 10 s at rest, as the program was.
async function runFloor() {
  const minutes = Array.from({ length: MINUTES + 1 }, () => ({ log: [], bytes: {} }));
  const sent = new Set();
  for (const e of record) {
    const minute = minutes[Math.min(MINUTES, Math.floor(e[0] / 60000))];
    minute.log.push(e);
    // Bytes go with the minute that first feeds them.
    const key = e[2] === 'decode' ? e[3].data : e[2] === 'configure' ? e[3].description : null;
    if (key && !sent.has(key) && fedBytes.has(key)) { sent.add(key); minute.bytes[key] = fedBytes.get(key); }
  }
  const counted = (op) => record.filter((e) => e[2] === op).length;
  console.log(`the record: ${counted('make')} media elements, ${counted('src')} sources set, ${counted('play')} plays, ` +
    `${counted('decoder')} decoders fed ${counted('decode')} chunks (${fedBytes.size} distinct), ${counted('bitmap')} pictures of frames`);
  const server = await floorServer(minutes, files);
  const child = spawn(bare, [server.url], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  console.log(`the floor: a bare web view replaying the page's media calls and decoding for ${MINUTES} minutes`);
  try {
    const start = Date.now();
    for (let minute = 0; minute <= MINUTES; minute++) {
      await sleep(Math.max(0, start + minute * 60000 + (minute === MINUTES ? 10000 : 0) - Date.now()));
      if (child.exitCode !== null) throw new Error(`the bare web view ended early (${child.exitCode})`);
      const web = programProcesses(child.pid).find((p) => p.role === 'web');
      const s = { minute, main: pssBytes(child.pid), web: web ? pssBytes(web.pid) : null, pipelines: web ? pipelinesMade(web.pid) : null };
      floorSamples.push(s);
      console.log(`  min ${String(minute).padStart(3)}  main ${MiB(s.main).padStart(7)} MiB  web ${s.web === null ? '   -' : MiB(s.web).padStart(7)} MiB  ` +
        `pipelines ${s.pipelines}  load ${loadAverage()}${minute === MINUTES ? '  (at the end, after 10 s at rest)' : ''}`);
    }
    const web = programProcesses(child.pid).find((p) => p.role === 'web');
    const split = web ? residentSplit(web.pid) : null;
    if (split) {
      console.log(`the floor's web process at the end: anonymous ${MiB(split.anonymous)} MiB, shared libraries ${MiB(split.libraries)} MiB, ` +
        `shared memory ${MiB(split.shared)} MiB, other files ${MiB(split.files)} MiB`);
    }
  } finally {
    const family = [child.pid, ...descendants(child.pid).map((p) => p.pid)];
    child.kill('SIGTERM');
    if ((await poll(() => family.every(gone), { timeoutMs: 30000 })) !== true) {
      for (const pid of family) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    }
    await server.close();
  }
}

// Growth over the last third of a series: its highest value there against its first there.
function lastThirdGrowth(series) {
  const third = series.filter((s) => s.minute >= (MINUTES * 2) / 3 && s.web !== null);
  if (third.length < 2) return null;
  return (Math.max(...third.map((s) => s.web)) - third[0].web) / third[0].web;
}

if (!failed) {
  try {
    await runFloor();
    const own = samples.filter((s) => s.web !== null && Number.isInteger(s.minute));
    console.log('minute   program web   floor web   ratio   program main   floor main   (MiB, PSS)');
    let worst = 0;
    for (const s of own) {
      const f = floorSamples.find((x) => x.minute === s.minute);
      const ratio = f?.web ? s.web / f.web : null;
      if (ratio !== null) worst = Math.max(worst, ratio);
      console.log(`  ${String(s.minute).padStart(4)}   ${MiB(s.web).padStart(11)}   ${f?.web ? MiB(f.web).padStart(9) : '        -'}   ` +
        `${ratio === null ? '   -' : ratio.toFixed(2).padStart(5)}   ${MiB(s.main).padStart(12)}   ${f?.main ? MiB(f.main).padStart(10) : '         -'}`);
    }
    const growth = lastThirdGrowth(own);
    const floorGrowth = lastThirdGrowth(floorSamples);
    const mainPeak = Math.max(...samples.map((s) => s.main ?? 0));
    const floorWeb = floorSamples.filter((s) => s.web !== null);
    const pct = (x) => (x === null ? '-' : `${(x * 100).toFixed(1)} %`);
    console.log(`load average at the end ${loadAverage()}`);
    console.log(`web process against the floor, at worst ${worst.toFixed(2)}x (goal within 1.25x at every minute): ${worst > 0 && worst <= 1.25 ? 'met' : 'missed'}`);
    console.log(`web process over the last third ${pct(growth)} (goal within 5 %): ${growth !== null && growth <= 0.05 ? 'met' : 'missed'}`);
    console.log(`main process at most ${MiB(mainPeak)} MiB (goal under 250): ${mainPeak < 250 * 1048576 ? 'met' : 'missed'}`);
    if (floorWeb.length > 1) {
      console.log(`the floor's web process grew ${MiB(floorWeb[floorWeb.length - 1].web - floorWeb[0].web)} MiB from its first minute to its end ` +
        `(${pct((floorWeb[floorWeb.length - 1].web - floorWeb[0].web) / floorWeb[0].web)}), ${pct(floorGrowth)} over the last third`);
    }
  } catch (e) {
    console.error(String(e?.stack ?? e));
    failed = true;
  }
}
process.exit(failed ? 1 : 0);

// The program's start in its real web view: from the program's process starting to the first
// painted screen, and to Home when the session is already signed in (restored from the keyring).
// Signs up once, then starts the program again several times and prints, for each start and as
// medians, where the time went: the web process starting, the page's navigation, its document and
// scripts arriving, the first paint, the first screen and Home. The goal is under 1 s for both
// on a quiet machine; the load averages are printed beside the figures.
//
//   node bench/start.mjs <path of a test build's mirvane> [starts, default 5]
import { fileURLToPath } from 'node:url';
import { isolatedEnv, openProgram, poll, runInsideDisplay, sleep, startDriver, startSession } from '../tests/shell/harness.mjs';
import { loadAverage, programPid, programProcesses, startedAt } from './procs.mjs';

const [binary, startsArg] = process.argv.slice(2).filter((a) => a !== '--inside');
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary, startsArg ?? '5'], tools: [], timeoutMs: 900000 });

const STARTS = Number(startsArg ?? 5);
const { env } = isolatedEnv('mirvane-start-bench-');

// What the page knows of its own start, as milliseconds since the epoch where they are moments.
const PAGE_TIMES = `() => {
  const origin = performance.timeOrigin;
  const at = (name) => { const e = performance.getEntriesByName(name)[0]; return e ? origin + e.startTime : null; };
  const nav = performance.getEntriesByType('navigation')[0];
  const paint = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, origin + e.startTime]));
  const scripts = performance.getEntriesByType('resource').filter((r) => /\\.(js|css)$/.test(r.name.split('?')[0]))
    .map((r) => ({ name: r.name.replace(/^.*\\//, ''), start: origin + r.startTime, end: origin + r.responseEnd, size: r.decodedBodySize }));
  return {
    origin,
    responseEnd: nav ? origin + nav.responseEnd : null,
    domInteractive: nav ? origin + nav.domInteractive : null,
    loaded: nav && nav.loadEventEnd > 0 ? origin + nav.loadEventEnd : null,
    firstPaint: paint['first-paint'] ?? null,
    firstContentfulPaint: paint['first-contentful-paint'] ?? null,
    modules: at('mirvane-modules-run'),
    gate: at('mirvane-screen-gate'),
    home: at('mirvane-screen-home'),
    scripts,
  };
}`;

const median = (xs) => {
  const v = xs.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : null;
};
const ms = (x) => (x === null || x === undefined ? '   -  ' : `${x.toFixed(0).padStart(5)} ms`);

async function waitGone(pid) {
  await poll(() => { try { process.kill(pid, 0); return false; } catch { return true; } }, { timeoutMs: 30000, everyMs: 50 });
}

const drv = await startDriver(env);
let failed = false;
try {
  await drv.ready();
  // The first start signs up; the session is kept in the keyring for the later ones.
  await openProgram(drv, binary);
  let pid = programPid(drv.process.pid, binary);
  await drv.endSession();
  if (pid) await waitGone(pid);

  const runs = [];
  for (let i = 0; i <= STARTS; i++) {
    const asked = Date.now();
    await startSession(drv, binary, 90000);
    pid = programPid(drv.process.pid, binary);
    if (!pid) throw new Error('the program\'s process was not found under the driver');
    const main = startedAt(pid);
    const web = programProcesses(pid).find((p) => p.role === 'web');
    const webStart = web ? startedAt(web.pid) : null;
    const page = await poll(async () => {
      const t = (await drv.page(PAGE_TIMES)).ok;
      return t && t.home !== null ? t : null;
    }, { timeoutMs: 60000, everyMs: 100 });
    if (!page) throw new Error('Home was never drawn');
    // The shell's own moments (test builds keep them): set-up, the window, each command the page
    // asked for and when its answer went back.
    const shell = (await drv.page('() => window.__MIRVANE__.invoke("test:start_marks")')).ok ?? [];
    const firstPaint = page.firstContentfulPaint ?? page.firstPaint ?? page.gate;
    const run = {
      driver: main - asked,
      web: webStart === null ? null : webStart - main,
      navigation: page.origin - main,
      document: page.responseEnd === null ? null : page.responseEnd - main,
      interactive: page.domInteractive === null ? null : page.domInteractive - main,
      modules: page.modules === null ? null : page.modules - main,
      firstPaint: firstPaint - main,
      gate: page.gate === null ? null : page.gate - main,
      home: page.home - main,
      shell: Object.fromEntries(shell.map((m) => [m.name, m.at - main])),
      scriptList: page.scripts.map((s) => ({ name: s.name, size: s.size, start: s.start - main, end: s.end - main })),
    };
    // The first start warms the system's caches and is not counted.
    if (i > 0) runs.push(run);
    await drv.endSession();
    await waitGone(pid);
    await sleep(500);
  }

  const rows = [
    ['web process started', 'web'],
    ['page navigation began', 'navigation'],
    ['document arrived', 'document'],
    ['document interactive', 'interactive'],
    ['the page\'s modules have run', 'modules'],
    ['first paint', 'firstPaint'],
    ['first screen drawn (the gate)', 'gate'],
    ['Home drawn, signed in', 'home'],
  ];
  console.log(`program start, ${runs.length} starts after one to warm up; times from the program's process starting`);
  console.log(`load average ${loadAverage()}`);
  for (const [title, key] of rows) {
    console.log(`  ${title.padEnd(32)} median ${ms(median(runs.map((r) => r[key])))}   each ${runs.map((r) => ms(r[key]).trim()).join(', ')}`);
  }
  // The shell's moments in the order they came, each as its median over the starts.
  const names = [...new Set(runs.flatMap((r) => Object.keys(r.shell)))];
  const shellRows = names.map((name) => [name, median(runs.map((r) => r.shell[name] ?? null))]).sort((a, b) => (a[1] ?? Infinity) - (b[1] ?? Infinity));
  if (shellRows.length) console.log('the shell\'s moments (median from the program\'s start):');
  for (const [name, at] of shellRows) console.log(`  ${name.padEnd(40)} ${ms(at)}`);
  console.log(`  (the driver took ${ms(median(runs.map((r) => r.driver))).trim()} from being asked to the process starting; not counted)`);
  // The web view keeps no resource timings for the app's own scheme: the list is empty there.
  const last = runs[runs.length - 1];
  if (last?.scriptList.length) console.log('scripts and styles of the last start, from the program\'s start:');
  for (const s of last?.scriptList ?? []) {
    console.log(`  ${s.name.padEnd(36)} ${(s.size / 1024).toFixed(0).padStart(5)} KiB  asked ${ms(s.start)}  arrived ${ms(s.end)}`);
  }
  const paint = median(runs.map((r) => r.firstPaint));
  const home = median(runs.map((r) => r.home));
  console.log(`first painted screen ${ms(paint).trim()} (goal under 1000 ms): ${paint < 1000 ? 'met' : 'missed'}`);
  console.log(`Home when signed in ${ms(home).trim()} (goal under 1000 ms): ${home < 1000 ? 'met' : 'missed'}`);
} catch (e) {
  console.error(String(e));
  failed = true;
} finally {
  if (drv.session) await drv.wd('DELETE', `/session/${drv.session}`).catch(() => undefined);
  drv.process.kill();
}
process.exit(failed ? 1 : 0);

// The program's start beside its floor: a bare WebKitGTK window (bench_bare_web_view, the same
// window size, a one-line page) started alternately with the program on the same display, each
// started from outside as a user would (no WebDriver), with the keyring running. Each start is
// judged from the screen the same way (screen.mjs): the time from the process starting until the
// last change of the picture within the run, and the first change (the window appearing). A run
// ends once the screen has stayed still for half as long again as its last change took (at least
// 5 s): on a loaded machine a web process may paint seconds after its window appeared. First the sign-in gate (no saved session), then, after
// one sign-up through the driver, Home restored from the keyring. Prints the medians of both and
// their ratio; the goal is the gate and Home each within 1.1x the bare window. Beside it, the last
// change anyone could see (screen.mjs): a picture of the page that the window is first shown with
// differs from the view's own painting in a few pixels of anti-aliasing when it goes.
//
//   node bench/start.mjs <path of a test build's mirvane> [starts of each, default 6] [folder]
// With a folder, every changed picture of the last counted start of each kind is saved there
// (<kind>-<ms since the start>.ppm), to see what changes after the window appears.
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isolatedEnv, openProgram, poll, runInsideDisplay, sleep, startAccountWorld, startDriver } from '../tests/shell/harness.mjs';
import { closeDriver, descendants, loadAverage } from './procs.mjs';
import { UNSEEN_LEVELS, savePicture, watchScreen } from './screen.mjs';

const [binary, startsArg, framesFolder = null] = process.argv.slice(2).filter((a) => a !== '--inside');
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary, startsArg ?? '6', ...(framesFolder ? [framesFolder] : [])],
  tools: ['ffmpeg'], timeoutMs: 3600000 });
if (framesFolder) mkdirSync(framesFolder, { recursive: true });

const STARTS = Number(startsArg ?? 6);
// The run ends once the screen has not changed for this long, or for half the time its last
// change took, whichever is longer.
const STILL_MS = 5000;
// A run that never stills ends here and is reported as such.
const LONGEST_MS = 120000;
const bare = join(dirname(binary), 'bench_bare_web_view');
const { root, env } = isolatedEnv('mirvane-start-bench-');
// A caret blinking in a focused field would change the screen for ever: both programs read the
// same GTK settings, with the blink off.
mkdirSync(join(env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
writeFileSync(join(env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink = false\n');
const windowState = join(env.XDG_DATA_HOME, 'com.quordevelopers.mirvane', '.window-state.json');

const median = (xs) => {
  const v = xs.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return null;
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const ms = (x) => (x === null || x === undefined ? '-' : `${x.toFixed(0)} ms`);
const gone = (pid) => { try { process.kill(pid, 0); return false; } catch { return true; } };

const screen = watchScreen(env);
let blank = null;

// One start of `command`, watched until the picture stills; the program is then closed and the
// screen left blank again for the next.
async function timedStart(label, command, picture, framesTo = null) {
  const cleared = await poll(() => screen.frames > 0 && screen.current().equals(blank), { timeoutMs: 30000, everyMs: 100 });
  if (cleared !== true) throw new Error('the screen did not go blank between starts');
  screen.mark();
  const t0 = Date.now();
  let saved = 0;
  screen.onChange = framesTo && ((frame, now) => {
    if (saved++ < 80) savePicture(frame, join(framesTo, `${label}-${String(now - t0).padStart(6, '0')}.ppm`));
  });
  const child = spawn(command, [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  let stilled = false;
  for (;;) {
    await sleep(100);
    const now = Date.now();
    if (screen.lastChange !== null && now - screen.lastChange >= Math.max(STILL_MS, (screen.lastChange - t0) / 2)) { stilled = true; break; }
    if (now - t0 >= LONGEST_MS || child.exitCode !== null) break;
  }
  const run = {
    label,
    first: screen.firstChange === null ? null : screen.firstChange - t0,
    last: screen.lastChange === null ? null : screen.lastChange - t0,
    seen: screen.lastVisibleChange === null ? null : screen.lastVisibleChange - t0,
    changes: screen.changes,
    stilled,
  };
  screen.onChange = null;
  if (picture) savePicture(screen.current(), picture);
  const family = [child.pid, ...descendants(child.pid).map((p) => p.pid)];
  child.kill('SIGTERM');
  const ended = await poll(() => family.every(gone), { timeoutMs: 30000, everyMs: 100 });
  if (ended !== true) {
    for (const pid of family) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
  }
  console.log(`  ${label.padEnd(6)} window shown ${ms(run.first).padStart(9)}  picture complete ${ms(run.last).padStart(9)}  ` +
    `visibly ${ms(run.seen).padStart(9)}  ` +
    `(${run.changes} changes${stilled ? '' : ', never still'})  load ${loadAverage()}`);
  return run;
}

// Starts of the bare window and the program in turn, one pair first to warm the caches, not counted.
async function alternate(kind) {
  const runs = { bare: [], program: [] };
  for (let i = 0; i <= STARTS; i++) {
    const last = i === STARTS;
    const frames = last && framesFolder ? framesFolder : null;
    const b = await timedStart('bare', bare, last ? join(root, `bare-${kind}.ppm`) : null, frames);
    rmSync(windowState, { force: true });
    const p = await timedStart(kind, binary, last ? join(root, `${kind}.ppm`) : null, frames);
    if (i > 0) { runs.bare.push(b); runs.program.push(p); }
  }
  return runs;
}

function summary(kind, runs) {
  const bareLast = median(runs.bare.map((r) => r.last));
  const progLast = median(runs.program.map((r) => r.last));
  const ratio = bareLast && progLast ? progLast / bareLast : null;
  console.log(`${kind}: picture complete, median of ${runs.program.length}: bare window ${ms(bareLast)}, program ${ms(progLast)}: ` +
    `${ratio === null ? '-' : `${ratio.toFixed(2)}x`} (goal within 1.1x): ${ratio !== null && ratio <= 1.1 ? 'met' : 'missed'}`);
  const bareSeen = median(runs.bare.map((r) => r.seen));
  const progSeen = median(runs.program.map((r) => r.seen));
  console.log(`${kind}: last visible change (over ${UNSEEN_LEVELS} levels), median: bare window ${ms(bareSeen)}, program ${ms(progSeen)}: ` +
    `${bareSeen && progSeen ? `${(progSeen / bareSeen).toFixed(2)}x` : '-'}`);
  console.log(`${kind}: window shown, median: bare window ${ms(median(runs.bare.map((r) => r.first)))}, ` +
    `program ${ms(median(runs.program.map((r) => r.first)))}`);
  const never = [...runs.bare, ...runs.program].filter((r) => !r.stilled).length;
  if (never) console.log(`${kind}: ${never} starts never stilled within ${LONGEST_MS / 1000} s; their last change is counted`);
}

const drv = await startDriver(env);
let failed = false;
try {
  await drv.ready();
  await startAccountWorld(drv, binary);
  blank = Buffer.from(await poll(async () => (screen.frames > 2 ? screen.current() : null), { timeoutMs: 60000, everyMs: 100 }));
  if (!blank.length) throw new Error('ffmpeg grabbed nothing from the display');
  console.log(`program start beside a bare WebKitGTK window, ${STARTS} of each in turn after one pair to warm up; ` +
    `times from the process starting, judged from the screen`);
  console.log(`load average ${loadAverage()}`);
  console.log('the sign-in gate (no saved session):');
  const gate = await alternate('gate');

  // One sign-up through the driver keeps a session in the keyring; the starts after it restore it.
  await openProgram(drv, binary);
  await drv.endSession();
  await poll(() => screen.current().equals(blank), { timeoutMs: 30000, everyMs: 100 });
  console.log('Home, signed in (the session restored from the keyring):');
  const home = await alternate('home');

  console.log(`load average ${loadAverage()}`);
  summary('gate', gate);
  summary('home', home);
  console.log(`the last pictures: ${join(root, '{bare-gate,gate,bare-home,home}.ppm')}`);
} catch (e) {
  console.error(String(e?.stack ?? e));
  failed = true;
} finally {
  screen.stop();
  await closeDriver(drv);
}
process.exit(failed ? 1 : 0);

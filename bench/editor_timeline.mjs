// The timeline with a 1,000-clip project in the program's real web view: the time from a split
// (Ctrl+B) to the next painted frame, and the frame rate while a clip is dragged across the
// timeline by the WebDriver's pointer. Prints the figures against their goals (split under 50 ms,
// dragging at 30 frames per second or better).
//
//   node bench/editor_timeline.mjs <path of a test build's mirvane> [clips]
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { mkdirSync, writeFileSync } from 'node:fs';
import { isolatedEnv, openProgram, poll, runInsideDisplay, startDriver } from '../tests/shell/harness.mjs';
import { closeDriver, reportFailure } from './procs.mjs';

const [binary, clipsArg] = process.argv.slice(2).filter((a) => a !== '--inside');
runInsideDisplay({ self: fileURLToPath(import.meta.url), args: [binary, clipsArg ?? '1000'], tools: ['ffmpeg'], timeoutMs: 600000 });

const CLIPS = Number(clipsArg ?? 1000);
const SPLITS = 20;
const sourceDir = fileURLToPath(new URL('..', import.meta.url));
const { root, env } = isolatedEnv('mirvane-timeline-bench-');

// One short clip that every clip of the project shows, in the program's own media folder (which
// the page may read without an import).
const mediaDir = join(env.XDG_DATA_HOME, 'com.quordevelopers.mirvane', 'media');
mkdirSync(mediaDir, { recursive: true });
const media = join(mediaDir, 'clip.mp4');
const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30:duration=2',
  '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-y', media], { timeout: 60000 });
if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);

// The project, made by the engine's own constructors (bundled for node from its sources).
async function bigProject() {
  const require = createRequire(join(sourceDir, 'web', 'package.json'));
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const entry = join(root, 'make.ts');
  const model = join(sourceDir, 'web', 'engine', 'src', 'project', 'model.ts');
  writeFileSync(entry, `import { createClip, createProject } from ${JSON.stringify(model)};
export function make(count: number, path: string) {
  const p = createProject('Timeline bench', { width: 1920, height: 1080 });
  const asset = { id: 'asset-1', kind: 'video', name: 'clip.mp4', path, hash: 'bench', size: 1, duration: 2, hasAudio: false,
    width: 640, height: 360, fps: { num: 30, den: 1 } };
  const clips = Array.from({ length: count }, (_, i) => createClip({ start: i * 2, duration: 2, assetId: 'asset-1', name: 'clip.mp4' }));
  const [main, ...rest] = p.tracks;
  return { ...p, assets: [asset], tracks: [{ ...main, clips }, ...rest] };
}`);
  const bundle = await rolldown({ input: entry, logLevel: 'silent' });
  const file = join(root, 'make.mjs');
  await bundle.write({ file, format: 'esm' });
  await bundle.close();
  return (await import(pathToFileURL(file).href)).make(CLIPS, media);
}

const drv = await startDriver(env);
let failed = false;
try {
  await drv.ready();
  await openProgram(drv, binary);
  const project = await bigProject();
  const opened = await drv.page(`(project) => {
    const app = window.__mirvaneTest.app;
    app.files.create({ name: 'Timeline bench', width: 1920, height: 1080 });
    app.editor.open(project, null);
    // Zoomed in as someone who drags a clip would be: a clip some 80 pixels wide.
    app.editor.setView({ zoom: 40 });
    return true;
  }`, project);
  if (!opened.ok) throw new Error(`could not open the project: ${opened.err}`);
  const drawn = await poll(async () => (await drv.page(`() => document.querySelectorAll('.m-tl-clip').length > 0`)).ok, { timeoutMs: 60000 });
  if (!drawn) throw new Error('the timeline never drew a clip');

  // Splits at the playhead, each time in a clip further along; timed from the key-down to the
  // first frame painted after it (the task after the next animation frame runs once it is shown).
  const times = [];
  for (let i = 0; i < SPLITS; i++) {
    const one = await drv.page(`async (at) => {
      const app = window.__mirvaneTest.app;
      const painted = () => new Promise((r) => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = () => r(performance.now()); c.port2.postMessage(0); }));
      app.editor.setPlayhead(at);
      await painted();
      const before = app.editor.get().project.tracks[0].clips.length;
      const t0 = performance.now();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', code: 'KeyB', ctrlKey: true, bubbles: true, cancelable: true }));
      const t1 = await painted();
      if (app.editor.get().project.tracks[0].clips.length !== before + 1) return { error: 'a split did not split' };
      return { ms: t1 - t0 };
    }`, 11.3 + i * 2.5);
    if (!one.ok || one.ok.error) throw new Error(`split: ${one.err ?? one.ok.error}`);
    times.push(one.ok.ms);
  }
  times.sort((x, y) => x - y);
  const split = { median: times[Math.floor(times.length / 2)], worst: times[times.length - 1] };

  // Drags the first clip in view across the timeline for about two seconds of pointer moves,
  // counting the frames the page paints meanwhile.
  await drv.page(`() => { window.__benchFrames = []; const tick = (t) => { window.__benchFrames.push(t); if (window.__benchCounting) requestAnimationFrame(tick); }; window.__benchCounting = true; requestAnimationFrame(tick); return true; }`);
  const at = (await drv.page(`() => {
    const r = [...document.querySelectorAll('.m-tl-clip')].map((e) => e.getBoundingClientRect()).find((b) => b.left > 20 && b.width > 8);
    return r && { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }`)).ok;
  if (!at) throw new Error('no clip to drag');
  const move = (dx, duration) => ({ type: 'pointerMove', duration, origin: 'viewport', x: at.x + dx, y: at.y });
  const steps = [move(0, 0), { type: 'pointerDown', button: 0 }, move(10, 50)];
  for (let i = 1; i <= 40; i++) steps.push(move(10 + i * 12, 50));
  steps.push({ type: 'pointerUp', button: 0 });
  await drv.wd('POST', `/session/${drv.session}/actions`, { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] }, 120000);
  await drv.wd('DELETE', `/session/${drv.session}/actions`);
  const frames = (await drv.page(`() => { window.__benchCounting = false; return window.__benchFrames; }`)).ok ?? [];
  const span = frames.length > 1 ? (frames[frames.length - 1] - frames[0]) / 1000 : 0;
  const fps = span > 0 ? (frames.length - 1) / span : 0;
  let longest = 0;
  for (let i = 1; i < frames.length; i++) longest = Math.max(longest, frames[i] - frames[i - 1]);

  console.log(`timeline with ${CLIPS} clips in the real web view`);
  console.log(`split to paint: median ${split.median.toFixed(1)} ms, worst ${split.worst.toFixed(1)} ms of ${SPLITS} (goal under 50 ms)`);
  console.log(`dragging a clip: ${fps.toFixed(1)} frames per second over ${span.toFixed(2)} s, longest frame ${longest.toFixed(1)} ms (goal 30 or better)`);
} catch (e) {
  await reportFailure(drv, root, e);
  failed = true;
} finally {
  await closeDriver(drv);
}
process.exit(failed ? 1 : 0);

// The timeline with a 1,000-clip project in the shipped page in headless Chromium, with a scripted
// stand-in for the native shell: the time from a split (Ctrl+B) to the next painted frame, and the
// frame rate while a clip is dragged across the timeline by the mouse. Prints the figures against
// their goals (split under 50 ms, dragging at 30 frames per second or better) and the load average,
// since the machine may be busy with other work.
//
// Run from web/ (the bundle sits two folders below app/, where the page helper looks for the app):
//   npx rolldown app/bench/timeline.ts --platform node --format esm --no-codeSplitting --external vite --external playwright-core --file app/node_modules/.cache/mirvane-timeline-bench.mjs && node app/node_modules/.cache/mirvane-timeline-bench.mjs [clips] [profile.cpuprofile]
import { writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { createClip, createProject, type Project } from '@mirvane/engine';
import { openShippedPage } from '../src/testing/shippedPage.test-helper';

const CLIPS = Number(process.argv[2] ?? 1000);
const PROFILE = process.argv[3];
const SPLITS = 20;

/** A project of `count` two-second clips of one video on the main track. */
function bigProject(count: number): Project {
  const p = createProject('Timeline bench', { width: 1920, height: 1080 });
  const asset = { id: 'asset-1', kind: 'video', name: 'clip.mp4', path: '/m/clip.mp4', hash: 'bench', size: 1, duration: 2, hasAudio: false, width: 640, height: 360, fps: { num: 30, den: 1 } } as const;
  const clips = Array.from({ length: count }, (_, i) => createClip({ start: i * 2, duration: 2, assetId: 'asset-1', name: 'clip.mp4' }));
  const [main, ...rest] = p.tracks;
  return { ...p, assets: [asset], tracks: [{ ...main!, clips }, ...rest] } as Project;
}

/** The native shell as the page sees it: every call answered from a script, events heard and dropped. */
function scriptedShell(): void {
  const answers: Record<string, unknown> = {
    // Signed in, so the sign-in gate lets the page through to Home.
    restore_session: { sub: 'user-1', accountId: 'acct-1', email: 'ann.lee@x.org', name: 'Ann Lee', picture: '' },
    recent_projects: [],
    take_pending_open: [],
    filmstrip: [],
    waveform: [],
  };
  (window as unknown as { __MIRVANE__: unknown }).__MIRVANE__ = {
    invoke: (command: string) => Promise.resolve(answers[command] ?? null),
    listen: () => () => undefined,
  };
}

const shipped = await openShippedPage('timeline-bench');
try {
  const page = await shipped.context.newPage();
  await page.addInitScript(scriptedShell);
  await page.goto(shipped.base);
  await page.waitForFunction(() => '__mirvaneTest' in window);
  await page.evaluate((project) => {
    const app = (window as any).__mirvaneTest.app;
    app.files.create({ name: 'Timeline bench', width: 1920, height: 1080 });
    app.editor.open(project, null);
    // Zoomed in as someone who drags a clip would be: a clip some 80 pixels wide.
    app.editor.setView({ zoom: 40 });
  }, bigProject(CLIPS));
  await page.waitForSelector('.m-tl-clip', { timeout: 60_000 });
  // Lets the first drawing and whatever it started settle.
  await page.waitForTimeout(1500);

  const cdp = PROFILE ? await shipped.context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }

  // Splits at the playhead, each time in a clip further along; timed from the key-down to the first
  // frame painted after it (the task after the next animation frame runs once it is shown).
  const times: number[] = [];
  for (let i = 0; i < SPLITS; i++) {
    const one = await page.evaluate(async (at) => {
      const app = (window as any).__mirvaneTest.app;
      const painted = () => new Promise<number>((r) => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = () => r(performance.now()); c.port2.postMessage(0); }));
      app.editor.setPlayhead(at);
      await painted();
      const before = app.editor.get().project.tracks[0].clips.length;
      const t0 = performance.now();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', code: 'KeyB', ctrlKey: true, bubbles: true, cancelable: true }));
      const t1 = await painted();
      if (app.editor.get().project.tracks[0].clips.length !== before + 1) return { error: 'a split did not split' };
      return { ms: t1 - t0 };
    }, 11.3 + i * 2.5);
    if ('error' in one) throw new Error(one.error);
    times.push(one.ms!);
  }
  times.sort((x, y) => x - y);
  const split = { median: times[times.length >> 1]!, worst: times[times.length - 1]! };

  // Drags the first clip in view across the timeline with about two seconds of mouse moves, counting
  // the frames the page paints meanwhile.
  await page.evaluate(() => {
    const w = window as any;
    w.__benchFrames = [];
    w.__benchCounting = true;
    const tick = (t: number) => {
      w.__benchFrames.push(t);
      if (w.__benchCounting) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const at = await page.evaluate(() => {
    const r = [...document.querySelectorAll('.m-tl-clip')].map((e) => e.getBoundingClientRect()).find((b) => b.left > 200 && b.width > 8);
    return r && { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  if (!at) throw new Error('no clip to drag');
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  for (let i = 1; i <= 40; i++) {
    await page.mouse.move(at.x + 10 + i * 12, at.y, { steps: 3 });
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  const frames: number[] = await page.evaluate(() => {
    const w = window as any;
    w.__benchCounting = false;
    return w.__benchFrames;
  });
  const moved = await page.evaluate(() => (window as any).__mirvaneTest.app.editor.get().undoLabel as string);
  if (moved !== 'Move') throw new Error(`the drag did not move a clip (last undo step: "${moved}")`);
  const span = frames.length > 1 ? (frames[frames.length - 1]! - frames[0]!) / 1000 : 0;
  const fps = span > 0 ? (frames.length - 1) / span : 0;
  let longest = 0;
  for (let i = 1; i < frames.length; i++) longest = Math.max(longest, frames[i]! - frames[i - 1]!);

  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    await writeFile(PROFILE!, JSON.stringify(profile));
  }
  const load = loadavg().map((x) => x.toFixed(2)).join(' ');
  console.log(`timeline with ${CLIPS} clips in headless Chromium (load average ${load})`);
  console.log(`split to paint: median ${split.median.toFixed(1)} ms, worst ${split.worst.toFixed(1)} ms of ${SPLITS} (goal under 50 ms)`);
  console.log(`dragging a clip: ${fps.toFixed(1)} frames per second over ${span.toFixed(2)} s, longest frame ${longest.toFixed(1)} ms (goal 30 or better)`);
  await page.close();
} finally {
  await shipped.close();
}

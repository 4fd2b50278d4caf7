// What the window benchmarks share about their material: a short generated clip in the program's
// own media folder (which the page may read without an import) and a project of many clips of it,
// made by the engine's own constructors (bundled for node from their sources).
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const sourceDir = fileURLToPath(new URL('..', import.meta.url));

// A clip of `seconds` from ffmpeg's test pattern with a tone, in the program's media folder.
// With `camera`, a 1080p clip made with x264's defaults (a key frame every 250 frames, B-frames), as
// most people's are, rather than a small one made as fast as x264 can.
export function mediaClip(env, name = 'clip.mp4', seconds = 2, { camera = false } = {}) {
  const dir = join(env.XDG_DATA_HOME, 'com.quordevelopers.mirvane', 'media');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name);
  const size = camera ? '1920x1080' : '640x360';
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=30:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:v', 'libx264', ...(camera ? [] : ['-preset', 'ultrafast']),
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-y', path], { timeout: 300000 });
  if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);
  return path;
}

// A project of `count` clips of `seconds` each (two unless said), back to back on the first video
// track, all of the one clip at `path` (2 s of 640 × 360 unless said), its asset described as an
// import probes it (H.264), so that the preview takes the same paths as for a user's own media.
export async function clipsProject(root, { name, count, path, seconds = 2, fileSeconds = 2, width = 640, height = 360 }) {
  const require = createRequire(join(sourceDir, 'web', 'package.json'));
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const entry = join(root, 'make.ts');
  const model = join(sourceDir, 'web', 'engine', 'src', 'project', 'model.ts');
  writeFileSync(entry, `import { createClip, createProject } from ${JSON.stringify(model)};
export function make(name: string, count: number, path: string, seconds: number, fileSeconds: number, width: number, height: number) {
  const p = createProject(name, { width: 1920, height: 1080 });
  const asset = { id: 'asset-1', kind: 'video', name: 'clip.mp4', path, hash: 'bench', size: 1, duration: fileSeconds, hasAudio: true,
    width, height, fps: { num: 30, den: 1 }, codec: 'h264' };
  const clips = Array.from({ length: count }, (_, i) => createClip({ start: i * seconds, duration: seconds, assetId: 'asset-1', name: 'clip.mp4' }));
  const [main, ...rest] = p.tracks;
  return { ...p, assets: [asset], tracks: [{ ...main, clips }, ...rest] };
}`);
  const bundle = await rolldown({ input: entry, logLevel: 'silent' });
  const file = join(root, 'make.mjs');
  await bundle.write({ file, format: 'esm' });
  await bundle.close();
  return (await import(pathToFileURL(file).href)).make(name, count, path, seconds, fileSeconds, width, height);
}

// A project of one clip per file, back to back on the first video track, in the order given: each
// file a 1080p30 H.264 clip of `seconds` (as `mediaClip` makes with `camera`), its asset described
// as an import probes it.
export async function filesProject(root, { name, files }) {
  const require = createRequire(join(sourceDir, 'web', 'package.json'));
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const entry = join(root, 'files.ts');
  const model = join(sourceDir, 'web', 'engine', 'src', 'project', 'model.ts');
  writeFileSync(entry, `import { createClip, createProject } from ${JSON.stringify(model)};
export function make(name: string, files: { path: string; seconds: number }[]) {
  const p = createProject(name, { width: 1920, height: 1080 });
  const assets = files.map((f, i) => ({ id: 'asset-' + i, kind: 'video', name: f.path.split('/').pop()!, path: f.path, hash: 'bench' + i, size: 1,
    duration: f.seconds, hasAudio: true, width: 1920, height: 1080, fps: { num: 30, den: 1 }, codec: 'h264' }));
  const starts = files.map((_, i) => files.slice(0, i).reduce((s, f) => s + f.seconds, 0));
  const clips = assets.map((a, i) => createClip({ start: starts[i], duration: files[i].seconds, assetId: a.id, name: a.name }));
  const [main, ...rest] = p.tracks;
  return { ...p, assets, tracks: [{ ...main, clips }, ...rest] };
}`);
  const bundle = await rolldown({ input: entry, logLevel: 'silent' });
  const file = join(root, 'files.mjs');
  await bundle.write({ file, format: 'esm' });
  await bundle.close();
  return (await import(pathToFileURL(file).href)).make(name, files);
}

// Opens a project in the editor through the handle the page gives automation sessions and waits
// until the timeline has drawn its clips.
export async function openInEditor(drv, project, poll) {
  const opened = await drv.page(`(project) => {
    const app = window.__mirvaneTest.app;
    app.files.create({ name: project.name, width: 1920, height: 1080 });
    app.editor.open(project, null);
    return true;
  }`, project);
  if (!opened.ok) throw new Error(`could not open the project: ${opened.err}`);
  const drawn = await poll(async () => (await drv.page(`() => document.querySelectorAll('.m-tl-clip').length > 0
    && !!document.querySelector('.m-viewer-canvas')`)).ok, { timeoutMs: 60000 });
  if (!drawn) throw new Error('the timeline never drew a clip');
}

// The export jobs of bench/export_cost.cpp, made by the interface's own graph builder: a 1080p
// timeline of cuts from two sources, and the same cuts with a title over them and a
// cross-dissolve at one cut. Writes cuts.json and titled.json ({ args, filterScript, duration,
// files }) into the given folder.
//
//   node bench/export_cost_jobs.mjs <folder> <source a> <source b> <title picture> <source seconds> [checkout]
//
// A checkout (a folder holding web/engine) other than this one measures another version's builder.
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [folder, sourceA, sourceB, titlePicture, lengthArg, checkout] = process.argv.slice(2);
if (!titlePicture) throw new Error('usage: export_cost_jobs.mjs <folder> <source a> <source b> <title picture> <source seconds>');
const sourceLength = Number(lengthArg ?? 20);

// esbuild comes with the interface's packages (web/node_modules).
const root = checkout ? new URL(`file://${checkout.replace(/\/*$/, '/')}`) : new URL('..', import.meta.url);
const { build } = createRequire(new URL('web/package.json', root))('esbuild');
// The engine is TypeScript; esbuild bundles it in memory and the bundle is imported as a module.
const engineEntry = fileURLToPath(new URL('web/engine/src/index.ts', root));
const bundle = await build({ entryPoints: [engineEntry], bundle: true, write: false, format: 'esm', platform: 'node', logLevel: 'error' });
const engine = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].text).toString('base64')}`);

let ids = 0;
const env = { now: () => 0, newId: (prefix) => `${prefix}_${(++ids).toString(16).padStart(12, '0')}` };
const ok = (result) => {
  if (result instanceof engine.EditError) throw result;
  return result;
};

const asset = (id, path) => ({
  id, kind: 'video', name: id, path, hash: id, size: 1, duration: sourceLength, hasAudio: true,
  width: 1920, height: 1080, fps: { num: 30, den: 1 }, codec: 'h264',
});

// Six cuts of 2 s each, from both sources and from their middles, the way an edit picks moments.
const CUTS = [
  ['a', 1], ['b', 4], ['a', 9], ['b', 12], ['a', 15], ['b', 7],
];

function timeline(dissolve) {
  const base = engine.createProject('Cost', { width: 1920, height: 1080, fps: { num: 30, den: 1 } }, env);
  const clips = CUTS.map(([source, from], i) =>
    engine.createClip({
      assetId: source, start: 2 * i, duration: 2, in: from, out: from + 2,
      ...(dissolve && i === 3 ? { transitionIn: { kind: 'cross-dissolve', duration: 0.5 } } : {}),
    }, env));
  const [main, sound, ...rest] = base.tracks;
  return {
    ...base,
    assets: [asset('a', sourceA), asset('b', sourceB)],
    tracks: [{ ...main, clips }, sound, ...rest],
  };
}

function job(project, overlays, name) {
  const settings = { ...engine.exporting.settingsFromPreset('youtube-1080', project), fps: { num: 30, den: 1 } };
  const work = join(folder, name);
  mkdirSync(work, { recursive: true });
  const built = engine.exporting.buildExportJob(project, settings, overlays, {
    output: join(work, 'out.mp4'), encoders: ['libx264', 'aac'], filters: [], tempDir: work,
  });
  writeFileSync(join(folder, `${name}.json`), JSON.stringify({ ...built, work }));
}

job(timeline(false), { text: {} }, 'cuts');
// A title over the middle of the timeline, from 2 s to 9 s, drawn once as the export draws a still title.
const titled = ok(engine.addText(timeline(true), { time: 2, duration: 7, text: 'Harbour at dawn' }, env));
const title = titled.tracks.flatMap((t) => t.clips).find((c) => c.text);
job(titled, { text: { [title.id]: { kind: 'still', path: titlePicture } } }, 'titled');

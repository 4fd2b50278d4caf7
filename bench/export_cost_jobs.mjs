// The export jobs of bench/export_cost.cpp, made by the interface's own graph builder: a 1080p
// timeline of cuts from two sources, the same cuts with a title over them and a cross-dissolve at
// one cut, and a story: cuts, a dissolve, the Noir look on every clip, a camera photo, a title
// over the photo and three burnt-in captions. Writes cuts.json, titled.json and story.json
// ({ args, filterScript, duration, files }) into the given folder.
//
//   node bench/export_cost_jobs.mjs <folder> <source a> <source b> <pictures> <source seconds> [checkout]
//
// The pictures folder holds what the export's picture step would have drawn (title.png,
// caption-1.png .. caption-3.png, each a whole transparent frame) and the photo (photo.jpg, its
// size in photo.json as [width, height]).
//
// A checkout (a folder holding web/engine) other than this one measures another version's builder.
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [folder, sourceA, sourceB, pictures, lengthArg, checkout] = process.argv.slice(2);
if (!pictures) throw new Error('usage: export_cost_jobs.mjs <folder> <source a> <source b> <pictures> <source seconds>');
const titlePicture = join(pictures, 'title.png');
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

// The story: 15 s of cuts with a 0.8 s dissolve, a 2 s photo from a camera (fitted into the frame
// with bars at its sides), the Noir look on every clip of the main track, a title over the photo
// and three captions burnt in, one of them across the dissolve.
const STORY = [
  ['a', 1, 2], ['b', 4, 2], ['a', 9, 2.5], ['b', 12, 2.5], ['photo', 0, 2], ['a', 15, 2], ['b', 7, 2],
];
function story() {
  const base = engine.createProject('Story', { width: 1920, height: 1080, fps: { num: 30, den: 1 } }, env);
  const [photoWidth, photoHeight] = JSON.parse(readFileSync(join(pictures, 'photo.json'), 'utf8'));
  const photo = {
    id: 'photo', kind: 'image', name: 'photo', path: join(pictures, 'photo.jpg'), hash: 'photo', size: 1, duration: 0,
    hasAudio: false, width: photoWidth, height: photoHeight,
  };
  let start = 0;
  const clips = STORY.map(([source, from, length], i) => {
    const clip = engine.createClip({
      assetId: source, start, duration: length, in: from, out: from + length,
      colourAdjust: { ...engine.DEFAULT_COLOUR_ADJUST, look: { id: 'noir', amount: 1 } },
      ...(i === 3 ? { transitionIn: { kind: 'cross-dissolve', duration: 0.8 } } : {}),
    }, env);
    start += length;
    return clip;
  });
  const [main, sound, ...rest] = base.tracks;
  const project = {
    ...base,
    assets: [asset('a', sourceA), asset('b', sourceB), photo],
    tracks: [{ ...main, clips }, sound, ...rest],
  };
  const cues = [[0.5, 3], [5, 7.5], [12, 14.5]].map(([from, to], i) => ({ id: `cue${i + 1}`, start: from, end: to, text: `Line ${i + 1}` }));
  const captioned = ok(engine.addCaptionTrack(project, { name: 'Captions', language: 'en', captions: cues }, env));
  const marked = { ...captioned, captions: captioned.captions.map((t) => ({ ...t, burnIn: true })) };
  // The title shows over the photo's last 1.6 s.
  return ok(engine.addText(marked, { time: 9.4, duration: 1.6, text: 'The harbour' }, env));
}
const told = story();
const storyTitle = told.tracks.flatMap((t) => t.clips).find((c) => c.text);
job(told, {
  text: { [storyTitle.id]: { kind: 'still', path: titlePicture } },
  captions: Object.fromEntries(told.captions[0].captions.map((c, i) => [c.id, join(pictures, `caption-${i + 1}.png`)])),
}, 'story');

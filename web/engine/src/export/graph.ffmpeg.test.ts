/// <reference types="node" />
// Jobs built here and run by the machine's own ffmpeg, on tiny generated clips: the frame count
// and a few pixels of each result show what the graph really does.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createPictureEffect } from '../effects/chain';
import type { EngineEnv } from '../ids';
import { DEFAULT_CLIP_TEXT } from '../project/defaults';
import { createClip, createProject, mediaTimeAt } from '../project/model';
import type { Asset, Clip, Project } from '../project/types';
import { ffSeconds } from '../time/timecode';
import { type FfmpegJob, type Overlays, buildExportJob, sourceFrames } from './graph';
import { type ExportSettings, settingsFromPreset } from './presets';

const FFMPEG = '/usr/bin/ffmpeg';
const FFPROBE = '/usr/bin/ffprobe';
const TIMEOUT = 120_000;

function run(program: string, args: readonly string[]): Promise<{ code: number; stdout: string; stderr: string }> {
  return new Promise((resolve) => {
    execFile(program, args, { timeout: 100_000, maxBuffer: 16 << 20, encoding: 'latin1' }, (err, stdout, stderr) => {
      resolve({ code: err ? (typeof err.code === 'number' ? err.code : 1) : 0, stdout: String(stdout), stderr: String(stderr) });
    });
  });
}

async function ffmpeg(args: readonly string[]): Promise<void> {
  const r = await run(FFMPEG, ['-hide_banner', '-nostdin', '-v', 'error', '-y', ...args]);
  if (r.code !== 0) throw new Error(r.stderr);
}

/** Runs a job the way the back end does: the script and side files in the job's folder, and the
 *  script option spelled the way ffmpeg 5.1 reads it. */
async function render(job: FfmpegJob, tempDir: string): Promise<void> {
  mkdirSync(tempDir, { recursive: true });
  writeFileSync(join(tempDir, 'filter.txt'), job.filterScript);
  for (const file of job.files ?? []) writeFileSync(join(tempDir, file.name), file.text);
  const args = job.args.map((a) => (a === '-/filter_complex' ? '-filter_complex_script' : a));
  const r = await run(FFMPEG, ['-nostdin', ...args]);
  if (r.code !== 0) throw new Error(r.stderr);
}

async function frames(path: string): Promise<number> {
  const r = await run(FFPROBE, ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', path]);
  return Number(r.stdout.trim());
}

/** The RGB bytes of one pixel of the frame at time t. */
async function pixel(path: string, t: number, x: number, y: number): Promise<number[]> {
  const r = await run(FFMPEG, ['-v', 'error', '-ss', String(t), '-i', path, '-frames:v', '1', '-vf', `crop=1:1:${x}:${y},format=rgb24`, '-f', 'rawvideo', '-']);
  return [...Buffer.from(r.stdout, 'latin1')].slice(0, 3);
}

let ids = 0;
const env: EngineEnv = { now: () => 0, newId: (prefix) => `${prefix}${++ids}` };
const R10 = { num: 10, den: 1 };

let root = '';
const media = { red: '', blue: '', tall: '', edge: '' };
/** A 64 x 36 drawn title: a white 16 x 16 square at the top left, the rest transparent. */
let titlePng = '';
/** A 64 x 36 picture: its left half opaque red, its right half transparent. */
let halfPng = '';
/** The same at 128 x 72, which a 64 x 36 frame fits by scaling it down. */
let halfLargePng = '';
/** A 96 x 72 yellow photo: fitted into a 64 x 36 frame it leaves bars at the sides. */
let photoJpg = '';

function asset(id: keyof typeof media, duration: number, width = 64, height = 36, hasAudio = true): Asset {
  return { id, kind: 'video', name: id, path: media[id], hash: id, size: 1, duration, hasAudio, width, height, fps: R10 };
}

/** A 64 x 36 project at 10 frames a second on a green background, holding the given main-track
 *  clips and every fixture as an asset. */
function project(main: readonly Clip[]): Project {
  const base = createProject('P', { width: 64, height: 36, fps: R10 }, env);
  const [track, ...rest] = base.tracks;
  return {
    ...base,
    settings: { ...base.settings, background: '#00FF00' },
    assets: [asset('red', 4), asset('blue', 4), asset('tall', 2, 64, 48), asset('edge', 2, 64, 36, false)],
    tracks: [{ ...track!, clips: [...main] }, ...rest],
  };
}

const clip = (assetId: string | undefined, start: number, duration: number, extra: Partial<Clip> = {}): Clip =>
  createClip({ start, duration, ...(assetId ? { assetId } : {}), ...extra }, env);

function settings(p: Project, extra: Partial<ExportSettings> = {}): ExportSettings {
  return { ...settingsFromPreset('custom', p), width: 64, height: 36, ...extra };
}

async function exportJob(p: Project, s: ExportSettings, name: string, tempDir = join(root, `tmp-${name}`), overlays: Overlays = { text: {} }): Promise<{ output: string; job: FfmpegJob }> {
  const output = join(root, `${name}.mp4`);
  const job = buildExportJob(p, s, overlays, { output, encoders: ['libx264', 'aac'], filters: [], tempDir });
  await render(job, tempDir);
  return { output, job };
}

const isRed = ([r, g, b]: number[]) => r! > 200 && g! < 60 && b! < 60;
const isBlue = ([r, g, b]: number[]) => r! < 60 && g! < 60 && b! > 200;
const isGreen = ([r, g, b]: number[]) => r! < 60 && g! > 200 && b! < 60;
const isYellow = ([r, g, b]: number[]) => r! > 200 && g! > 200 && b! < 80;
const white = ([r, g, b]: number[]) => Math.min(r!, g!, b!) > 230;

describe.skipIf(!existsSync(FFMPEG) || !existsSync(FFPROBE))('export jobs run by the real ffmpeg', () => {
  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'mirvane-graph-'));
    media.red = join(root, 'red.mp4');
    media.blue = join(root, 'blue.mp4');
    media.tall = join(root, 'tall.mp4');
    media.edge = join(root, 'edge.mp4');
    titlePng = join(root, 'title.png');
    halfPng = join(root, 'half.png');
    halfLargePng = join(root, 'half-large.png');
    photoJpg = join(root, 'photo.jpg');
    const make = (path: string, picture: string, seconds: number) =>
      ffmpeg(['-f', 'lavfi', '-i', `${picture}:r=10:d=${seconds}`, '-f', 'lavfi', '-i', `sine=f=440:d=${seconds}`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path]);
    await Promise.all([
      make(media.red, 'color=c=red:s=64x36', 4),
      make(media.blue, 'color=c=blue:s=64x36', 4),
      make(media.tall, 'color=c=red:s=64x48', 2),
      // Red on the left half, blue on the right: an edge that shows blur.
      ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:s=64x36:r=10:d=2', '-vf', 'drawbox=x=32:y=0:w=32:h=36:color=blue:t=fill', '-c:v', 'libx264', '-pix_fmt', 'yuv444p', media.edge]),
      ffmpeg(['-f', 'lavfi', '-i', 'color=c=white:s=64x36,format=rgba', '-vf', "geq=r=255:g=255:b=255:a='255*lt(X,16)*lt(Y,16)'", '-frames:v', '1', titlePng]),
      ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:s=64x36,format=rgba', '-vf', "geq=r=255:g=0:b=0:a='255*lt(X,32)'", '-frames:v', '1', halfPng]),
      ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:s=128x72,format=rgba', '-vf', "geq=r=255:g=0:b=0:a='255*lt(X,64)'", '-frames:v', '1', halfLargePng]),
      ffmpeg(['-f', 'lavfi', '-i', 'color=c=yellow:s=96x72', '-frames:v', '1', '-q:v', '2', photoJpg]),
    ]);
  }, TIMEOUT);

  afterAll(() => {
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('shows a gap on the main track as the background and keeps every frame', async () => {
    const p = project([clip('red', 0, 1), clip(undefined, 1, 1, { name: 'Gap' }), clip('blue', 2, 1)]);
    const { output } = await exportJob(p, settings(p), 'gap');
    expect(await frames(output)).toBe(30);
    expect(isRed(await pixel(output, 0.5, 32, 18))).toBe(true);
    expect(isGreen(await pixel(output, 1.5, 32, 18))).toBe(true);
    expect(isBlue(await pixel(output, 2.5, 32, 18))).toBe(true);
  }, TIMEOUT);

  it('shortens a transition to half the shorter of its neighbours', async () => {
    const into = clip('blue', 2, 4, { transitionIn: { kind: 'cross-dissolve', duration: 3 } });
    const p = project([clip('red', 0, 2), into]);
    const { output, job } = await exportJob(p, settings(p), 'long-transition');
    expect(job.filterScript).toContain('xfade=transition=fade:duration=1:offset=0,');
    expect(await frames(output)).toBe(60);
    // A three-second dissolve would already be a sixth of the way to blue one second in.
    expect(isRed(await pixel(output, 1, 32, 18))).toBe(true);
    const middle = await pixel(output, 2, 32, 18);
    expect(middle[0]).toBeGreaterThan(60);
    expect(middle[2]).toBeGreaterThan(60);
    expect(isBlue(await pixel(output, 3, 32, 18))).toBe(true);
  }, TIMEOUT);

  it('reads grade tables from a folder whose name holds an apostrophe and the graph specials', async () => {
    const grade = { lift: { r: 0, g: 0, b: 0, y: 0.02 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 }, hsl: {}, curves: {}, lut: { kind: 'look' as const, id: 'noir', strength: 1 } };
    const p = project([clip('red', 0, 2, { grade })]);
    const tempDir = join(root, "O'Brien's cache: [export],a;b");
    const { output, job } = await exportJob(p, settings(p), 'apostrophe', tempDir);
    expect(job.files?.length).toBe(2);
    expect(await frames(output)).toBe(20);
    // The noir look turns red grey: the tables were found and applied.
    const grey = await pixel(output, 1, 32, 18);
    expect(Math.max(...grey) - Math.min(...grey)).toBeLessThan(30);
  }, TIMEOUT);

  it('exports a range cut from the project', async () => {
    const p = project([clip('red', 0, 2), clip('blue', 2, 2)]);
    const { output, job } = await exportJob(p, settings(p, { range: { start: 1.5, end: 3 } }), 'range');
    expect(job.duration).toBe(1.5);
    expect(await frames(output)).toBe(15);
    expect(isRed(await pixel(output, 0.2, 32, 18))).toBe(true);
    expect(isBlue(await pixel(output, 1.3, 32, 18))).toBe(true);
  }, TIMEOUT);

  it('draws effects at the layer size, so a filled picture with an effect still fills the frame', async () => {
    const filled = clip('tall', 0, 2, { transform: { ...clip('tall', 0, 1).transform, fit: 'fill' }, effects: [createPictureEffect('invert', { amount: 1 }, 'fx-inv')] });
    const p = project([filled]);
    const { output } = await exportJob(p, settings(p), 'fill-effect');
    expect(await frames(output)).toBe(20);
    // Red inverted is cyan, right to the frame's edge.
    for (const x of [1, 32, 62]) {
      const [r, g, b] = await pixel(output, 1, x, 18);
      expect(r).toBeLessThan(60);
      expect(g).toBeGreaterThan(200);
      expect(b).toBeGreaterThan(200);
    }
  }, TIMEOUT);

  // The last frame is the one an fps step after an overlay loses (ffmpeg 5.1 ends the overlay's
  // output at its last frame's time): whatever the main track stands on, a still title above it
  // leaves every frame in place, the last one showing the last clip under the title.
  it.each([
    ['frame-sized cuts, no canvas under them', [clip('red', 0, 1), clip('blue', 1, 1)]],
    ['one frame-sized clip', [clip('blue', 0, 2)]],
    ['smaller media on canvases of their own', [clip('red', 0, 1), clip('tall', 1, 1, { transform: { ...clip('tall', 0, 1).transform, fit: 'fill' } })]],
    ['a gap before the last clip', [clip('red', 0, 0.5), clip(undefined, 0.5, 0.5, { name: 'Gap' }), clip('blue', 1, 1)]],
  ] as const)('keeps the last frame under a still title: %s', async (name, main) => {
    const title = clip(undefined, 1, 1, { text: { ...DEFAULT_CLIP_TEXT, text: 'b' } });
    const base = project(main);
    const above = { ...base.tracks[0]!, id: 'titles', kind: 'text' as const, name: 'Titles', main: false, clips: [title] };
    const p = { ...base, tracks: [...base.tracks, above] };
    const stem = `last-frame-${name.split(' ')[0]}-${main.length}`;
    const { output } = await exportJob(p, settings(p), stem, join(root, `tmp-${stem}`), { text: { [title.id]: { kind: 'still', path: titlePng } } });
    expect(await frames(output)).toBe(20);
    const last = main.at(-1)!.assetId === 'blue' ? isBlue : isRed;
    expect(last(await pixel(output, 1.9, 48, 24))).toBe(true);
    const [r, g, b] = await pixel(output, 1.9, 4, 4);
    expect(Math.min(r!, g!, b!)).toBeGreaterThan(230);
  }, TIMEOUT);

  it.each([
    ['one title', [[0.5, 0.7]], 3, [[0, isRed], [0.4, isRed], [0.5, white], [0.9, white], [1.1, white], [1.2, isBlue], [1.9, isBlue]]],
    // Shown on frames 2 to 4 and 14 to 16, each with a frame to spare (the first from frame 0, as
    // frame 0 alone would be too short a part): the frames between them are left as they are.
    ['two titles with a pause between them', [[0.2, 0.3], [1.4, 0.3]], 4, [[0.1, isRed], [0.2, white], [0.4, white], [0.5, isRed], [0.9, isRed], [1.3, isBlue], [1.4, white], [1.6, white], [1.7, isBlue], [1.9, isBlue]]],
  ] as const)('turns only the frames under %s into RGB and joins them back in place', async (name, shown, parts, expected) => {
    const titles = shown.map(([start, length]) => clip(undefined, start, length, { text: { ...DEFAULT_CLIP_TEXT, text: 'b' } }));
    const base = project([clip('red', 0, 1), clip('blue', 1, 1)]);
    const above = { ...base.tracks[0]!, id: 'titles', kind: 'text' as const, name: 'Titles', main: false, clips: titles };
    const p = { ...base, tracks: [...base.tracks, above] };
    const stem = `title-span-${shown.length}`;
    const text = Object.fromEntries(titles.map((t) => [t.id, { kind: 'still' as const, path: titlePng }]));
    const { output, job } = await exportJob(p, settings(p), stem, join(root, `tmp-${stem}`), { text });
    expect(job.filterScript, name).toContain(`concat=n=${parts}:v=1:a=0`);
    expect(await frames(output)).toBe(20);
    for (const [t, is] of expected) expect(is(await pixel(output, t, 4, 4)), `at ${t} s`).toBe(true);
    // Beside the titles the clips show throughout.
    for (const t of [0.4, 0.5, 0.9]) expect(isRed(await pixel(output, t, 48, 24)), `at ${t} s`).toBe(true);
    for (const t of [1, 1.1, 1.9]) expect(isBlue(await pixel(output, t, 48, 24)), `at ${t} s`).toBe(true);
  }, TIMEOUT);

  // A photo is read and fitted once and shown for its whole length: on the main track, across
  // the dissolve into it, with the background (green) beside it where it does not fill the frame.
  it('shows a photo read once for its whole length, across a dissolve into it', async () => {
    const photo: Asset = { id: 'photo', kind: 'image', name: 'photo', path: photoJpg, hash: 'photo', size: 1, duration: 0, hasAudio: false, width: 96, height: 72 };
    const base = project([clip('red', 0, 1), clip('photo', 1, 1, { transitionIn: { kind: 'cross-dissolve', duration: 0.4 } }), clip('blue', 2, 1)]);
    const p = { ...base, assets: [...base.assets, photo] };
    const { output, job } = await exportJob(p, settings(p), 'photo-once');
    const at = job.args.indexOf(photoJpg);
    expect(job.args.slice(at - 3, at + 1)).toEqual(['-framerate', '10/1', '-i', photoJpg]);
    expect(await frames(output)).toBe(30);
    const expected: [number, number, (px: number[]) => boolean][] = [
      [0.5, 32, isRed], [1.3, 32, isYellow], [1.5, 32, isYellow], [1.9, 32, isYellow], [1.5, 2, isGreen], [1.5, 61, isGreen], [2, 32, isBlue], [2.9, 32, isBlue],
    ];
    for (const [t, x, is] of expected) expect(is(await pixel(output, t, x, 18)), `at ${t} s, x ${x}`).toBe(true);
    // In the middle of the dissolve both pictures show.
    const [r, g] = await pixel(output, 1, 32, 18);
    expect(r).toBeGreaterThan(150);
    expect(g).toBeGreaterThan(60);
    expect(g).toBeLessThan(200);
  }, TIMEOUT);

  // A picture read once is repeated in the graph while it shows: it shows on its own frames, and
  // every frame before, between and after its showings is the clip's own, with none added or lost.
  it.each([
    ['a photo alone between two cuts', 'photo', 30, [[0.9, isRed], [1, isYellow], [1.5, isYellow], [1.9, isYellow], [2, isBlue], [2.9, isBlue]]],
    ['two burnt-in captions with a pause between them', 'captions', 20, [[0.1, isRed], [0.2, white], [0.4, white], [0.5, isRed], [0.9, isRed], [1.3, isBlue], [1.4, white], [1.6, white], [1.7, isBlue], [1.9, isBlue]]],
  ] as const)('shows %s on its own frames only', async (name, kind, count, expected) => {
    const photo: Asset = { id: 'photo', kind: 'image', name: 'photo', path: photoJpg, hash: 'photo', size: 1, duration: 0, hasAudio: false, width: 96, height: 72 };
    const cues = [{ id: 'cue1', start: 0.2, end: 0.5, text: 'a' }, { id: 'cue2', start: 1.4, end: 1.7, text: 'b' }];
    const main = kind === 'photo' ? [clip('red', 0, 1), clip('photo', 1, 1), clip('blue', 2, 1)] : [clip('red', 0, 1), clip('blue', 1, 1)];
    const base = project(main);
    const p: Project = kind === 'photo'
      ? { ...base, assets: [...base.assets, photo] }
      : { ...base, captions: [{ id: 'ct', name: 'C', language: 'en', burnIn: true, style: DEFAULT_CLIP_TEXT.style, position: 0.85, captions: cues }] };
    const overlays: Overlays = { text: {}, captions: { cue1: titlePng, cue2: titlePng } };
    const stem = `held-${kind}`;
    const { output } = await exportJob(p, settings(p), stem, join(root, `tmp-${stem}`), overlays);
    expect(await frames(output)).toBe(count);
    const x = kind === 'photo' ? 32 : 4;
    for (const [t, is] of expected) expect(is(await pixel(output, t, x, kind === 'photo' ? 18 : 4)), `${name} at ${t} s`).toBe(true);
  }, TIMEOUT);

  // The canvases and the clips joined by a transition are cut at a frame count worked out in the
  // builder; it must be the count ffmpeg's own sources make for the same length.
  it.each([
    [2.9, { num: 30, den: 1 }], [2.01, { num: 30, den: 1 }], [1, { num: 30000, den: 1001 }], [0.7, { num: 24000, den: 1001 }], [1 / 3, { num: 25, den: 1 }], [0.1, { num: 10, den: 1 }],
  ] as const)('counts the frames of a source %s s long at %o as ffmpeg does', async (seconds, fps) => {
    const r = await run(FFPROBE, ['-v', 'error', '-f', 'lavfi', '-i', `color=s=16x16:r=${fps.num}/${fps.den}:d=${ffSeconds(seconds)}`, '-count_frames', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0']);
    expect(Number(r.stdout.trim())).toBe(sourceFrames(seconds, fps));
  }, TIMEOUT);

  // ffmpeg's vignette takes no alpha plane: fed a transparent picture it is given one without,
  // and what was transparent comes out opaque. A picture fitted into the frame has a scale before
  // the look, where ffmpeg would otherwise be free to drop the alpha ahead of the vignette.
  const pictureRed = ([r, g, b]: number[]) => r! > 150 && Math.max(g!, b!) < 90;
  const pictureGrey = ([r, g, b]: number[]) => Math.max(r!, g!, b!) - Math.min(r!, g!, b!) < 12 && r! < 120;
  it.each([
    ['film', 'at the frame size', 'half', pictureRed],
    ['noir', 'fitted into the frame', 'halfLarge', pictureGrey],
  ] as const)('keeps a transparent picture transparent under the %s look with a vignette, %s', async (look, _how, id, isPicture) => {
    const base = project([clip('blue', 0, 2)]);
    const [path, width, height] = id === 'half' ? [halfPng, 64, 36] : [halfLargePng, 128, 72];
    const half: Asset = { id, kind: 'image', name: id, path, hash: id, size: 1, duration: 0, hasAudio: false, width, height };
    const picture = clip(id, 0, 2, { colourAdjust: { ...clip(id, 0, 2).colourAdjust, look: { id: look, amount: 1 } } });
    const above = { ...base.tracks[0]!, id: 'pictures', name: 'Pictures', main: false, clips: [picture] };
    const p = { ...base, assets: [...base.assets, half], tracks: [...base.tracks, above] };
    const { output, job } = await exportJob(p, settings(p), `vignette-alpha-${look}`);
    expect(job.filterScript).toContain('vignette=');
    expect(await frames(output)).toBe(20);
    // The picture's left half, darkened at its corner by the vignette, and the clip through the rest.
    expect(isPicture(await pixel(output, 1, 16, 18))).toBe(true);
    for (const x of [40, 56, 62]) expect(isBlue(await pixel(output, 1, x, 18)), `at x ${x}`).toBe(true);
  }, TIMEOUT);

  it('blurs by keyframes and applies a filter look with curves', async () => {
    const blur = [{ t: 0, v: 0, ease: 'hold' as const }, { t: 1, v: 1, ease: 'linear' as const }];
    const base = clip('edge', 0, 2);
    const edge = clip('edge', 0, 2, { keyframes: { blur }, colourAdjust: { ...base.colourAdjust, look: { id: 'matte', amount: 1 } } });
    const p = project([edge]);
    // Five times the project's size, so that the blur reaches a few pixels past the edge.
    const { output, job } = await exportJob(p, settings(p, { width: 320, height: 180 }), 'keyed-blur');
    expect(job.filterScript).toContain("curves=master='0/0 0.25/0.28 0.5/0.5 0.75/0.75 1/1':r='0/0.06");
    expect(job.filterScript).toMatch(/gblur=sigma=6\.666667:enable='between\(t,0\.95,/);
    expect(await frames(output)).toBe(20);
    // Beside the edge the picture is sharp before the blur starts and mixed after it.
    const far = await pixel(output, 0.5, 20, 90);
    const sharp = await pixel(output, 0.5, 154, 90);
    const soft = await pixel(output, 1.5, 154, 90);
    expect(Math.abs(sharp[2]! - far[2]!)).toBeLessThan(12);
    expect(soft[2]! - far[2]!).toBeGreaterThan(25);
  }, TIMEOUT);
});

/**
 * A numbered-frame clip (frame n of the source has luma 16 + n, losslessly) cut into clips joined by
 * cuts and by transitions of odd and even lengths, two of them back to back: every exported frame
 * outside a transition shows the source frame the viewer shows at that time. Inside a dissolve
 * the first frame is the outgoing clip's own and the mix then moves on every frame (both sides
 * count upwards here), so a frame dropped or shown twice at either end of it shows too.
 */
describe.skipIf(!existsSync(FFMPEG))('a frame counter across cuts and transitions', () => {
  let dir = '';
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'mirvane-counter-'));
  });
  afterAll(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const W = 320;
  const H = 180;

  /** A clip in frames: where it starts, where it reads from, how long it lasts, and its transition in. */
  type Cut = readonly [start: number, inAt: number, duration: number, transition?: readonly [kind: string, frames: number]];
  // Short clips with transitions of odd and even lengths, two of them back to back; and five-second
  // clips with a 0.8 s dissolve and a cut at 10 s, where the cut used to land a frame late.
  const SHORT: readonly Cut[] = [[0, 10, 40], [40, 80, 36, ['cross-dissolve', 16]], [76, 20, 32], [108, 100, 36, ['cover-left', 15]], [144, 150, 30, ['cross-dissolve', 10]], [174, 5, 14]];
  const LONG: readonly Cut[] = [[0, 0, 150], [150, 180, 150, ['cross-dissolve', 24]], [300, 20, 60]];

  it.each([
    ['short clips at 30 frames a second', 30, SHORT],
    ['short clips at 25 frames a second', 25, SHORT],
    ['five-second clips at 30 frames a second', 30, LONG],
  ] as const)('%s', async (name, rate, cuts) => {
    const fps = { num: rate, den: 1 };
    // Two files of the same count, the clips taking turns, as clips of two files usually are.
    const sources = ['odd', 'even'].map((id) => join(dir, `${id}-${rate}.mkv`));
    for (const source of sources)
      // The count starts again every 200 frames, so that it stays within the studio range.
      if (!existsSync(source)) await ffmpeg(['-f', 'lavfi', '-i', `color=c=black:s=${W}x${H}:r=${rate},trim=end_frame=400,format=yuv444p,geq=lum='16+mod(N,200)':cb=128:cr=128`, '-c:v', 'ffv1', source]);
    const assets = sources.map((path, i): Asset => ({ id: `n${i}`, kind: 'video', name: 'n', path, hash: path, size: 1, duration: 400 / rate, hasAudio: false, width: W, height: H, fps }));
    const at = (frames: number) => frames / rate;
    const clips = cuts.map(([start, inAt, duration, tr], i) =>
      createClip({ start: at(start), duration: at(duration), assetId: `n${i % 2}`, in: at(inAt), out: at(inAt + duration), ...(tr ? { transitionIn: { kind: tr[0], duration: at(tr[1]) } } : {}) }, env),
    );
    const last = cuts[cuts.length - 1]!;
    const total = last[0] + last[2];
    const base = createProject('Counter', { width: W, height: H, fps }, env);
    const [track, ...rest] = base.tracks;
    const p: Project = { ...base, assets, tracks: [{ ...track!, clips }, ...rest] };
    const s: ExportSettings = { ...settingsFromPreset('custom', p), width: W, height: H, fps, audioCodec: 'none' };
    const job = buildExportJob(p, s, { text: {} }, { output: join(dir, 'unused.mp4'), encoders: ['libx264'], filters: [], tempDir: dir });
    const stem = name.replace(/[^a-z0-9]+/g, '-');
    const script = join(dir, `filter-${stem}.txt`);
    writeFileSync(script, job.filterScript);
    const label = job.args[job.args.indexOf('-map') + 1]!;
    const raw = join(dir, `frames-${stem}.yuv`);
    const inputs = job.args.slice(job.args.indexOf('-y') + 1, job.args.indexOf('-/filter_complex'));
    await ffmpeg([...inputs, '-filter_complex_script', script, '-map', label, '-frames:v', '400', '-f', 'rawvideo', '-pix_fmt', 'yuv420p', raw]);
    const bytes = readFileSync(raw);
    const size = (W * H * 3) / 2;
    const luma = (k: number) => bytes[k * size + (H / 2) * W + W / 2]! - 16;
    expect(bytes.length / size).toBe(total);

    // The transitions' windows in frames: they start half their length before the cut.
    const windows = clips.flatMap((c, i) => {
      const tr = c.transitionIn;
      if (!tr) return [];
      const from = Math.round((c.start - tr.duration / 2) * rate);
      return [{ from, to: from + Math.round(tr.duration * rate), kind: tr.kind, before: clips[i - 1]! }];
    });
    const wrong: string[] = [];
    for (let k = 0; k < total; k++) {
      const w = windows.find((x) => k >= x.from && k < x.to);
      if (w) {
        if (w.kind !== 'cross-dissolve') continue;
        // Past its cut the outgoing clip plays on into the media beyond it.
        const outgoing = Math.round((w.before.out + at(k) - (w.before.start + w.before.duration)) * rate) % 200;
        if (k === w.from && luma(k) !== outgoing) wrong.push(`frame ${k} opens a dissolve on ${luma(k)}, not ${outgoing}`);
        if (k > w.from && !(luma(k) > luma(k - 1))) wrong.push(`frame ${k} in a dissolve repeats or goes back: ${luma(k - 1)} then ${luma(k)}`);
        continue;
      }
      const t = at(k);
      const c = clips.find((x) => t >= x.start - 1e-9 && t < x.start + x.duration - 1e-9)!;
      const shown = Math.round(mediaTimeAt(c, t) * rate) % 200;
      if (luma(k) !== shown) wrong.push(`frame ${k}: source frame ${luma(k)}, not ${shown}`);
    }
    expect(wrong).toEqual([]);
  }, TIMEOUT);
});

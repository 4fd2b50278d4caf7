/// <reference types="node" />
// Preview sounds like export: a small project is played through the preview's pool in an offline
// audio context in headless Chromium, and the same project goes through the export graph in the
// machine's ffmpeg; the two renderings are compared sample by sample.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { type Server, createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  type Asset,
  type Clip,
  type EngineEnv,
  type Project,
  type Track,
  createClip,
  createProject,
  exporting,
  projectDuration,
  sound,
} from '@mirvane/engine';
import { type Browser, type Page, chromium } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ChainRequest, RenderRequest } from './offlineRender.test-helper';

const FFMPEG = '/usr/bin/ffmpeg';
const RATE = 48000;
const HERE = dirname(fileURLToPath(import.meta.url));
const PUBLIC = join(HERE, '../../../public');

function run(args: readonly string[]): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    execFile(FFMPEG, ['-nostdin', ...args], { timeout: 100_000, maxBuffer: 64 << 20, encoding: 'buffer' }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${err.message}\n${String(stderr)}`));
      else resolve(stdout);
    });
  });
}

const floats = (bytes: Buffer): Float32Array => new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));

let ids = 0;
const env: EngineEnv = { now: () => 0, newId: (prefix) => `${prefix}_${String(++ids).padStart(12, '0')}` };

const dir = mkdtempSync(join(tmpdir(), 'mirvane-audio-graph-'));
const source = join(dir, 'tone.wav');
let server: Server;
let browser: Browser;
let page: Page;

/** A project with one audio track holding one clip of the source. */
function project(clip: Partial<Clip>, track: Partial<Track> = {}): Project {
  const base = createProject('Sound', { width: 64, height: 36, fps: { num: 4, den: 1 } }, env);
  const asset: Asset = { id: 'asset_000000000001', kind: 'audio', name: 'tone', path: source, hash: 'tone', size: 1, duration: 3, hasAudio: true };
  const c = createClip({ start: 0.25, duration: 2, in: 0.8, out: 2.8, assetId: asset.id, ...clip }, env);
  const t: Track = { id: 'track_000000000001', kind: 'audio', name: 'A', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: [c], ...track };
  return { ...base, assets: [asset], tracks: [...base.tracks, t] };
}

/** The one-clip project with a second audio track whose clip starts later, from the media's start. */
function twoTracks(first: Partial<Track>, second: Partial<Track>): Project {
  const p = project({ volume: 0.6 }, first);
  const c = createClip({ start: 1, duration: 1.25, in: 0, out: 1.25, assetId: p.assets[0]!.id, pan: 0.5 }, env);
  const t: Track = { ...p.tracks[p.tracks.length - 1]!, id: 'track_000000000002', name: 'B', clips: [c], ...second };
  return { ...p, tracks: [...p.tracks, t] };
}

const fx = (kind: string, values: Record<string, unknown> = {}) => sound.createSoundEffect(kind, values, `afx_${String(++ids).padStart(12, '0')}`);

interface Case {
  readonly name: string;
  readonly project: Project;
  /** The largest difference allowed in any sample, full scale being 1. */
  readonly tolerance: number;
  /** What this machine measured (ffmpeg 5.1.9, Chromium 156), for the reader; the test prints it again. */
  readonly measured: number;
}

// The export writes 16-bit samples (a step of 3e-5). Gains that change over time are written by
// the preview once per pass (here every 32 samples, without the live viewer's smoothing), and
// ffmpeg's volume filter holds a keyed volume for each audio frame of 1024 samples: a case whose
// gain moves carries the larger of those staircases, its steepest slope times the samples held
// times the peak, in its tolerance. Reverb is not in the table: ffmpeg 5.1's afir scales the
// convolution by 2 with the export's options and drops the stream's last partial block.
const CASES: readonly Case[] = [
  { name: 'a plain clip, cut from inside its media', project: project({ volume: 0.8 }), tolerance: 5e-5, measured: 1.2e-5 },
  // 1 / 0.5 s x 32 samples x 0.35: 4.7e-4.
  { name: 'fades in and out', project: project({ fadeIn: 0.5, fadeOut: 0.75 }), tolerance: 6e-4, measured: 4.8e-4 },
  {
    name: 'volume keyframes with easing',
    project: project({ keyframes: { volume: [{ t: 0, v: 1, ease: 'linear' }, { t: 1.2, v: 0.4, ease: 'easeInOut' }, { t: 2, v: 0.7, ease: 'linear' }] } }),
    // The steepest slope, 0.3 x 3 / 0.8 s, held for 1024 samples at a peak of 0.35: 8.4e-3.
    tolerance: 1e-2,
    measured: 7.7e-3,
  },
  { name: 'two tracks mixed', project: twoTracks({}, { gainDb: -6 }), tolerance: 5e-5, measured: 1.5e-5 },
  { name: 'a soloed track silences the other', project: twoTracks({}, { solo: true }), tolerance: 5e-5, measured: 1.5e-5 },
  { name: 'clip and track pan with track gain', project: project({ pan: -0.4 }, { pan: 0.3, gainDb: -4 }), tolerance: 5e-5, measured: 1.5e-5 },
  {
    name: 'a sound effect chain: equaliser, low cut, echo, widening and gain',
    project: project({
      audioEffects: [
        fx('eq-3', { low: 6, mid: -4, high: 3, midFreq: 1500 }),
        fx('high-pass', { freq: 120 }),
        fx('echo', { delay: 50, feedback: 0.5, mix: 0.4 }),
        fx('stereo-widen', { width: 1.6 }),
        fx('gain', { db: -3 }),
      ],
    }),
    tolerance: 1e-4,
    measured: 2.7e-5,
  },
  {
    name: 'a shaped fade effect after a low cut',
    project: project({ audioEffects: [fx('low-pass', { freq: 3000 }), fx('fade', { fadeIn: 0.4, fadeOut: 0.3, curve: 'qsin' })] }),
    // The quarter sine is steepest where the fade-out ends: pi / 2 / 0.3 s x 32 samples x 0.35: 1.2e-3.
    tolerance: 1.5e-3,
    measured: 1.2e-3,
  },
];

async function exported(c: Case, index: number): Promise<Float32Array> {
  const tempDir = join(dir, `job-${index}`);
  mkdirSync(tempDir, { recursive: true });
  const output = join(dir, `export-${index}.wav`);
  const settings = { ...exporting.settingsFromPreset('custom', c.project), container: 'wav' as const, videoCodec: 'none' as const, audioCodec: 'pcm' as const };
  const job = exporting.buildExportJob(c.project, settings, { text: {} }, { output, encoders: ['pcm_s16le'], filters: [], tempDir });
  writeFileSync(join(tempDir, 'filter.txt'), job.filterScript);
  await run(job.args.map((a) => (a === '-/filter_complex' ? '-filter_complex_script' : a)));
  return floats(await run(['-v', 'error', '-i', output, '-f', 'f32le', '-ac', '2', '-ar', String(RATE), '-']));
}

async function previewed(c: Case): Promise<Float32Array> {
  const req: RenderRequest = { project: c.project, seconds: projectDuration(c.project), lead: 0.125, pass: 32 / RATE };
  const text = await page.evaluate((s) => (globalThis as unknown as { mirvaneRender: (s: RenderRequest) => Promise<string> }).mirvaneRender(s), req);
  return floats(Buffer.from(text, 'base64'));
}

/** The largest difference of any sample, and where it is. */
function compare(a: Float32Array, b: Float32Array): { error: number; at: number; peak: number } {
  let error = 0;
  let at = -1;
  let peak = 0;
  for (let i = 0; i < Math.min(a.length, b.length); i++) {
    const d = Math.abs(a[i]! - b[i]!);
    if (d > error) {
      error = d;
      at = i;
    }
    peak = Math.max(peak, Math.abs(b[i]!));
  }
  return { error, at, peak };
}

beforeAll(async () => {
  // Three seconds of stereo: a tone on the left, a tone under seeded noise on the right, so
  // that any shift in time or mix-up of channels shows.
  await run([
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `aevalsrc=exprs='0.35*sin(2*PI*440*t)|0.2*sin(2*PI*1250*t+1)':s=${RATE}:d=3`,
    '-f', 'lavfi', '-i', `anoisesrc=r=${RATE}:a=0.15:d=3:c=white:s=7`,
    '-filter_complex', '[1]pan=stereo|c0=0*c0|c1=c0[n];[0][n]amix=inputs=2:normalize=0',
    '-c:a', 'pcm_s16le', source,
  ]);
  const bundleDir = join(dir, 'bundle');
  await build({
    configFile: false,
    logLevel: 'silent',
    root: HERE,
    build: {
      outDir: bundleDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(HERE, 'offlineRender.test-helper.ts'), formats: ['es'], fileName: () => 'page.js' },
    },
  });
  const bundle = readFileSync(join(bundleDir, 'page.js'));
  server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>sound</title><script type="module" src="/page.js"></script>');
    } else if (url.pathname === '/page.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' }).end(bundle);
    } else if (url.pathname.startsWith('/worklets/')) {
      res.writeHead(200, { 'content-type': 'text/javascript' }).end(readFileSync(join(PUBLIC, url.pathname)));
    } else if (url.pathname === '/tone.wav') {
      res.writeHead(200, { 'content-type': 'audio/wav' }).end(readFileSync(source));
    } else if (url.pathname === '/pcm') {
      // What the back end's decoder runs, with the same arguments.
      const q = url.searchParams;
      const start = Number(q.get('start'));
      const args = ['-v', 'error', ...(start > 0 ? ['-ss', start.toFixed(4)] : []), '-i', q.get('path') ?? '', '-vn', '-ac', q.get('channels') ?? '2', '-ar', q.get('rate') ?? '', '-t', Number(q.get('duration')).toFixed(4), '-f', 'f32le', '-'];
      run(args).then(
        (bytes) => res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(bytes),
        (err: Error) => res.writeHead(500).end(err.message),
      );
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${address.port}/`);
  await page.waitForFunction(() => 'mirvaneRender' in globalThis);
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  rmSync(dir, { recursive: true, force: true });
});

describe('the preview mixes what the export writes', () => {
  it.each(CASES.map((c, i) => [c.name, c, i] as const))('%s', async (_name, c, index) => {
    const [preview, exportedSound] = await Promise.all([previewed(c), exported(c, index)]);
    const frames = Math.round(projectDuration(c.project) * RATE);
    expect(exportedSound.length).toBe(frames * 2);
    expect(preview.length).toBe(frames * 2);
    const { error, at, peak } = compare(preview, exportedSound);
    console.log(`${c.name}: largest difference ${error.toExponential(2)} at sample ${Math.floor(at / 2)} channel ${at % 2} (peak ${peak.toFixed(3)}, tolerance ${c.tolerance}, measured before ${c.measured})`);
    // A silent result would agree with anything: the clip must be heard.
    expect(peak).toBeGreaterThan(0.1);
    expect(error).toBeLessThanOrEqual(c.tolerance);
  }, 120_000);
});

async function chained(req: ChainRequest): Promise<Float32Array> {
  const text = await page.evaluate((s) => (globalThis as unknown as { mirvaneChain: (s: ChainRequest) => Promise<string> }).mirvaneChain(s), req);
  return floats(Buffer.from(text, 'base64'));
}

const tone = (steps: readonly sound.SoundStep[], fields: Partial<ChainRequest> = {}): ChainRequest => ({
  steps, amplitude: 0.5, frequency: 440, seconds: 0.5, worklets: true, ...fields,
});

const peakOf = (x: Float32Array, from = 0): number => x.subarray(from).reduce((m, v) => Math.max(m, Math.abs(v)), 0);

/** Upward zero crossings per second over the samples from an index on. */
function crossings(x: Float32Array, from: number): number {
  let n = 0;
  for (let i = from + 1; i < x.length; i++) if (x[i - 1]! < 0 && x[i]! >= 0) n++;
  return (n * RATE) / (x.length - from);
}

describe("the preview's own sound processors", () => {
  it('crush a tone to few levels held over several samples', async () => {
    const out = await chained(tone([{ op: 'crusher', bits: 3, hold: 4 }]));
    // Three bits give levels in quarters; each value is held for four samples.
    for (const v of out) expect(Math.abs(v * 4 - Math.round(v * 4))).toBeLessThan(1e-6);
    for (let i = 0; i + 4 <= out.length; i += 4) expect(new Set(out.subarray(i, i + 4)).size).toBe(1);
    expect(new Set(out).size).toBeGreaterThan(3);
  });

  it.each([
    ['passes a tone above the threshold', 0.5, 0.5],
    ['turns a tone below the threshold down by its range', 0.01, 0.01 * 0.01],
  ])('gate %s', async (_name, amplitude, expected) => {
    const out = await chained(tone([{ op: 'gate', threshold: -20, ratio: 4, attack: 1, release: 20, range: -40 }], { amplitude }));
    // The envelope settles within a few release times; the last fifth of the tone is steady.
    expect(peakOf(out, Math.floor(out.length * 0.8))).toBeCloseTo(expected, amplitude > 0.1 ? 3 : 5);
  });

  it('shifts a tone up an octave', async () => {
    const out = await chained(tone([{ op: 'pitch', semitones: 12 }]));
    expect(crossings(out, Math.floor(out.length / 2))).toBeGreaterThan(860);
    expect(crossings(out, Math.floor(out.length / 2))).toBeLessThan(900);
  });

  it.each<[string, sound.SoundStep, number]>([
    ['a phaser, whose stages feed back into themselves', { op: 'phaser', rate: 0.5, depth: 0.7, feedback: 0.5 }, 0.6],
    ['a flanger with feedback', { op: 'flanger', delay: 1, depth: 2, regen: 0.4, rate: 0.5, mix: 0.7 }, 0.3],
  ])('%s sounds its wet side, not only its dry one', async (_name, step, dry) => {
    const out = await chained(tone([step]));
    let wet = 0;
    for (let i = out.length / 2; i < out.length; i++) wet = Math.max(wet, Math.abs(out[i]! - dry * 0.5 * Math.sin((2 * Math.PI * 440 * i) / RATE)));
    expect(wet).toBeGreaterThan(0.1);
  });

  it('leaves the operations out when the worklet module has not loaded', async () => {
    const out = await chained(tone([{ op: 'crusher', bits: 2, hold: 8 }, { op: 'gain', db: -6 }, { op: 'pitch', semitones: 5 }], { worklets: false }));
    const expected = Array.from({ length: 256 }, (_, i) => 0.5 * 10 ** (-6 / 20) * Math.sin((2 * Math.PI * 440 * i) / RATE));
    expect(Math.max(...expected.map((v, i) => Math.abs(v - out[i]!)))).toBeLessThan(1e-5);
  });
});

describe("a voice's effect chain", () => {
  it('is built again once when the effects change, and not when they stay', async () => {
    const p = project({ audioEffects: [fx('gain', { db: -3 })] });
    const builds = await page.evaluate(
      (s) => (globalThis as unknown as { mirvaneChainBuilds: (p: Project) => Promise<boolean[]> }).mirvaneChainBuilds(s),
      p,
    );
    expect(builds).toEqual([true, false, false, true, false]);
  });
});

describe('the pool', () => {
  it('meters the master and each bus while its context runs, and nothing once it is gone', async () => {
    const p = project({ pan: -0.5 });
    const read = (await page.evaluate(
      (s) => (globalThis as unknown as { mirvaneMeters: (p: Project) => Promise<unknown> }).mirvaneMeters(s),
      p,
    )) as { during: [number, number]; tracks: Record<string, [number, number]>; disposed: null };
    // A full-scale tone panned half left: the right side plays at half.
    expect(read.during[0]).toBeCloseTo(1, 2);
    expect(read.during[1]).toBeCloseTo(0.5, 2);
    expect(read.tracks['track_000000000001']![0]).toBeCloseTo(1, 2);
    expect(read.tracks['track_000000000001']![1]).toBeCloseTo(0.5, 2);
    expect(read.disposed).toBeNull();
  });

  it('takes a voice apart only after 600 passes without it', async () => {
    const life = await page.evaluate((s) => (globalThis as unknown as { mirvaneVoiceLife: (n: number[]) => Promise<boolean[]> }).mirvaneVoiceLife(s), [
      600, 601, 1,
    ]);
    // Each entry takes the voice in one pass and then runs that many passes without it; a voice
    // taken apart is made afresh when it is wanted again.
    expect(life).toEqual([true, false, true]);
  });

  it("takes an element's sound through one source node, whichever voice it feeds", async () => {
    const result = await page.evaluate(() => (globalThis as unknown as { mirvaneFeeds: (u: string) => boolean[] }).mirvaneFeeds('/tone.wav'));
    expect(result).toEqual([true, true, true]);
  });
});

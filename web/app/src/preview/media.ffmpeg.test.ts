/// <reference types="node" />
// The media pool with a real <video> in headless Chromium: a tiny H.264 file whose every frame has
// its own brightness is served with byte ranges on 127.0.0.1, and the pool must seek the clip's
// element to the exact frame at the playhead and report it ready, and roll it with the playback
// clock. The viewer's JPEG thumbnail is checked on the same page.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const TIMEOUT = 120_000;
const FPS = 25;
const here = fileURLToPath(new URL('.', import.meta.url));
let dir = '';
let server: Server;
let browser: Browser;
let page: Page;
let base = '';

function ffmpeg(args: readonly string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    execFile('ffmpeg', ['-hide_banner', '-nostdin', '-v', 'error', ...args], { timeout: 100_000 }, (err, _out, stderr) =>
      err ? reject(new Error(`ffmpeg failed: ${String(stderr)}`)) : resolve(),
    );
  });
}

// The page: the pool over a one-clip project, synchronised on every redraw as the viewer does.
const ENTRY = `
import { createClip, createProject } from '@mirvane/engine';
import { MediaPool } from ${JSON.stringify(join(here, 'media.ts'))};
import { PlaybackClock } from ${JSON.stringify(join(here, 'viewer/clock.ts'))};
import { createStats } from ${JSON.stringify(join(here, 'stats.ts'))};
import { captureThumbnail } from ${JSON.stringify(join(here, 'viewer/thumbnail.ts'))};

// A thumbnail of a solid picture, decoded again to check its size and colour.
window.thumbnail = async () => {
  const solid = (w, h) => {
    const px = new Uint8Array(w * h * 4);
    for (let i = 0; i < px.length; i += 4) px.set([200, 40, 90, 255], i);
    return px;
  };
  const jpeg = await captureThumbnail(solid, 1920, 1080);
  const bitmap = await createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' }));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  const centre = [...ctx.getImageData(240, 135, 1, 1).data];
  return { magic: [jpeg[0], jpeg[1]], width: bitmap.width, height: bitmap.height, centre, none: await captureThumbnail(() => null, 1920, 1080) };
};

function oneClip() {
  const fps = { num: ${FPS}, den: 1 };
  const asset = { id: 'asset_v', kind: 'video', name: 'v', path: '/v.mp4', hash: 'h', size: 1, duration: 2, hasAudio: false, fps };
  const clip = createClip({ id: 'clip_c', start: 1, duration: 2, in: 0, out: 2, assetId: asset.id });
  const base = createProject('Browser', { id: 'project_b', fps, width: 64, height: 36 });
  return { asset, clip, project: { ...base, assets: [asset], tracks: [{ ...base.tracks[0], clips: [clip] }] } };
}

// Plays from the clip's start with the clock driving the pool on every animation frame, as the
// viewer does, until the element rolls with frame callbacks; then pauses.
window.playFrom = (address, t) => new Promise((resolve, reject) => {
  const { asset, clip, project } = oneClip();
  let state = { project, playhead: t, playing: false, rate: 1, inPoint: null, outPoint: null };
  const editor = { get: () => state, setView: (f) => { state = { ...state, ...f }; } };
  let pool;
  const clock = new PlaybackClock({ editor });
  pool = new MediaPool({ redraw: () => undefined, unplayable: (id) => reject(new Error('unplayable ' + id)), address: () => address, clock, stats: createStats() });
  clock.rolling = () => pool.allRolling;
  clock.stopped = () => pool.pauseAll();
  const seen = { startedRolling: false, pausing: false, keys: [] };
  clock.frame = () => {
    pool.sync(state.project, state.playhead, state.playing, state.rate);
    const el = pool.element(clip, asset, false);
    seen.keys.push(pool.frameKey(el));
    if (!clock.starting && pool.allRolling && pool.rollingWanted > 0) seen.startedRolling = true;
    if (!seen.pausing && seen.startedRolling && pool.entryOf(el).frame !== undefined && state.playhead > t + 0.2) {
      seen.pausing = true;
      clock.pause();
      // The paused frame's key once its picture is shown: a seek to the whole frame shows the
      // last played picture until then.
      const shown = () => {
        pool.sync(state.project, state.playhead, state.playing, state.rate);
        if (pool.holding(el)) return void requestAnimationFrame(shown);
        resolve({ ...seen, keys: seen.keys.slice(-3), paused: el.paused, playhead: state.playhead, pausedKey: pool.frameKey(el) });
        pool.dispose();
      };
      shown();
    }
  };
  clock.play(1);
});

window.seekTo = (address, t) => new Promise((resolve) => {
  const fps = { num: ${FPS}, den: 1 };
  const asset = { id: 'asset_v', kind: 'video', name: 'v', path: '/v.mp4', hash: 'h', size: 1, duration: 2, hasAudio: false, fps };
  const clip = createClip({ id: 'clip_c', start: 1, duration: 2, in: 0, out: 2, assetId: asset.id });
  const base = createProject('Browser', { id: 'project_b', fps, width: 64, height: 36 });
  const project = { ...base, assets: [asset], tracks: [{ ...base.tracks[0], clips: [clip] }] };
  const unplayable = [];
  let pool;
  let settledAt;
  let done = false;
  const check = () => {
    if (done) return;
    pool.sync(project, t, false, 1);
    const el = pool.element(clip, asset, false);
    const wanted = t - clip.start;
    const near = (time) => Math.abs(time - wanted) <= 0.5 / ${FPS} + 0.001;
    if (el.readyState >= 2 && !el.seeking && near(el.currentTime)) {
      // A paused element's picture arrives with its frame callback, which may come a little after
      // the seek ends on a busy machine: read the pixels once it says the wanted frame is shown.
      const frame = pool.entryOf(el)?.frame;
      if (frame === undefined || !near(frame.mediaTime)) {
        settledAt ??= performance.now();
        if (performance.now() - settledAt < 5000) {
          setTimeout(check, 20);
          return;
        }
      }
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 36;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(el, 0, 0);
      const px = ctx.getImageData(32, 18, 1, 1).data;
      const result = { currentTime: el.currentTime, key: pool.frameKey(el), live: pool.stats.media.size, seeks: pool.stats.seeks, red: px[0], unplayable };
      done = true;
      pool.dispose();
      resolve(result);
    }
  };
  pool = new MediaPool({ redraw: () => setTimeout(check, 0), unplayable: (id) => unplayable.push(id), address: () => address, stats: createStats() });
  check();
});
`;

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'mirvane-pool-'));
  // Frame n has luma 16 + 4n, so that neighbouring frames differ clearly after decoding.
  await ffmpeg([
    '-f', 'lavfi', '-i', `nullsrc=s=64x36:r=${FPS}:d=2,geq=lum='16+4*N':cb=128:cr=128`,
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '12', '-bf', '2', '-movflags', '+faststart', '-y', join(dir, 'v.mp4'),
  ]);
  await writeFile(join(dir, 'entry.js'), ENTRY);
  await writeFile(join(dir, 'index.html'), '<!doctype html><title>pool</title><script type="module" src="./entry.js"></script>');
  await build({
    root: dir,
    configFile: false,
    logLevel: 'silent',
    // The page is built outside the workspace, so the engine is named by its place.
    resolve: { alias: { '@mirvane/engine': join(here, '../../../engine/src/index.ts') } },
    build: { outDir: join(dir, 'dist'), emptyOutDir: true, target: 'es2022' },
  });
  server = createServer((request, response) => void serve(request.url ?? '/', request.headers.range, response));
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  base = `http://127.0.0.1:${address.port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  page = await browser.newPage();
  await page.goto(`${base}/`);
  await page.waitForFunction(() => 'seekTo' in window, undefined, { timeout: 30_000 });
}, TIMEOUT);

afterAll(async () => {
  await browser?.close();
  if (server) await new Promise((resolve) => server.close(resolve));
  if (dir) await rm(dir, { recursive: true, force: true });
}, TIMEOUT);

/** Serves the built page, and the video with one byte range per request as the media server does. */
async function serve(url: string, range: string | undefined, response: import('node:http').ServerResponse): Promise<void> {
  const path = new URL(url, 'http://127.0.0.1').pathname;
  const root = path === '/v.mp4' ? dir : join(dir, 'dist');
  const file = normalize(join(root, path === '/' ? 'index.html' : path));
  if (!file.startsWith(dir)) {
    response.writeHead(403).end();
    return;
  }
  try {
    const size = (await stat(file)).size;
    const body = await readFile(file);
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.mp4': 'video/mp4' }[extname(file)] ?? 'application/octet-stream';
    const m = range !== undefined ? /^bytes=(\d*)-(\d*)$/.exec(range) : null;
    if (m === null) {
      response.writeHead(200, { 'content-type': type, 'content-length': size, 'accept-ranges': 'bytes' }).end(body);
      return;
    }
    const from = m[1] === '' ? Math.max(0, size - Number(m[2])) : Number(m[1]);
    const to = m[1] !== '' && m[2] !== '' ? Math.min(size - 1, Number(m[2])) : size - 1;
    if (from > to || from >= size) {
      response.writeHead(416, { 'content-range': `bytes */${size}` }).end();
      return;
    }
    response
      .writeHead(206, { 'content-type': type, 'content-length': to - from + 1, 'content-range': `bytes ${from}-${to}/${size}`, 'accept-ranges': 'bytes' })
      .end(body.subarray(from, to + 1));
  } catch {
    response.writeHead(404).end();
  }
}

interface Seen {
  readonly currentTime: number;
  readonly key: string;
  readonly live: number;
  readonly seeks: number;
  readonly red: number;
  readonly unplayable: string[];
}

describe('the media pool with a real video element, and the thumbnail', () => {
  it.each([
    // Playhead, frame of the file: the clip starts at 1 s on the timeline.
    [1.68, 17],
    [2.0, 25],
    [1.04, 1],
    [2.96, 49],
  ])(
    'at %d s seeks the clip to frame %d exactly and reports it ready',
    async (t, frame) => {
      const seen = await page.evaluate<Seen, [string, number]>(
        ([address, at]) => (window as unknown as { seekTo(a: string, t: number): Promise<Seen> }).seekTo(address, at),
        [`${base}/v.mp4`, t],
      );
      expect(seen.unplayable).toEqual([]);
      expect(Math.round(seen.currentTime * FPS)).toBe(frame);
      expect(seen.seeks).toBe(1);
      expect(seen.live).toBe(1);
      expect(seen.key).toMatch(/^\d+:\d/);
      // Limited-range luma 16 + 4n comes back as about 4.66 n in full-range red.
      expect(Math.abs(seen.red - (frame * 4 * 255) / 219)).toBeLessThan(2.5);
    },
    TIMEOUT,
  );

  it(
    'captures a JPEG thumbnail of the picture at 480 pixels wide',
    async () => {
      const seen = await page.evaluate(() => (window as unknown as { thumbnail(): Promise<{ magic: number[]; width: number; height: number; centre: number[]; none: null }> }).thumbnail());
      expect(seen.magic).toEqual([0xff, 0xd8]);
      expect([seen.width, seen.height]).toEqual([480, 270]);
      seen.centre.slice(0, 3).forEach((v, i) => expect(Math.abs(v - [200, 40, 90][i]!)).toBeLessThan(6));
      expect(seen.none).toBeNull();
    },
    TIMEOUT,
  );

  it(
    'rolls with the playback clock, keys its frames by presented count and pauses with it',
    async () => {
      const seen = await page.evaluate<{ startedRolling: boolean; keys: string[]; paused: boolean; playhead: number; pausedKey: string }, [string, number]>(
        ([address, at]) => (window as unknown as { playFrom(a: string, t: number): Promise<never> }).playFrom(address, at),
        [`${base}/v.mp4`, 1.2],
      );
      expect(seen.startedRolling).toBe(true);
      expect(seen.keys.some((k) => /^\d+:f\d+:p\d+$/.test(k))).toBe(true);
      expect(seen.paused).toBe(true);
      expect(seen.pausedKey).toMatch(/^\d+:\d/);
      // Paused on a whole frame of the project.
      expect(Math.abs(seen.playhead * FPS - Math.round(seen.playhead * FPS))).toBeLessThan(1e-6);
    },
    TIMEOUT,
  );
});

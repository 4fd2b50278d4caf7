/// <reference types="node" />
// End to end: a small project built into a job here, run by the back end's start_export (through
// mirvane-cli, with the real ffmpeg), and the results measured with ffprobe. Runs when
// MIRVANE_BIN_DIR names the folder holding mirvane-cli, ffmpeg and ffprobe (the C++ test
// binary sets it when it runs this file).
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createPictureEffect } from '../effects/chain';
import type { EngineEnv } from '../ids';
import { createClip, createProject } from '../project/model';
import type { Asset, Clip, Project } from '../project/types';
import { type Overlays, buildExportJob } from './graph';
import { type ExportSettings, settingsFromPreset } from './presets';

const BIN = process.env.MIRVANE_BIN_DIR ?? '';
const enabled = BIN !== '' && existsSync(join(BIN, 'mirvane-cli'));
const TIMEOUT = 240_000;

interface Run {
  readonly code: number;
  readonly stdout: string;
  readonly stderr: string;
}

function run(program: string, args: readonly string[], env: NodeJS.ProcessEnv = process.env): Promise<Run> {
  return new Promise((resolve) => {
    execFile(program, args, { env, timeout: 200_000, maxBuffer: 64 << 20, encoding: 'latin1' }, (err, stdout, stderr) => {
      const code = err ? (typeof err.code === 'number' ? err.code : 1) : 0;
      resolve({ code, stdout: String(stdout), stderr: String(stderr) });
    });
  });
}

let root = '';
let env: NodeJS.ProcessEnv = {};

async function ffmpeg(args: readonly string[]): Promise<void> {
  const r = await run(join(BIN, 'ffmpeg'), ['-hide_banner', '-nostdin', '-v', 'error', '-y', ...args]);
  if (r.code !== 0) throw new Error(r.stderr);
}

/** One back-end call through mirvane-cli: the answer's value, or a thrown error record. */
async function cli(command: string, args: unknown, extra: readonly string[] = []): Promise<{ value: unknown; events: unknown[] }> {
  const r = await run(join(BIN, 'mirvane-cli'), [...extra, command, ...(args === null ? [] : [JSON.stringify(args)])], env);
  const lines = r.stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l) as Record<string, unknown>);
  const answer = lines.find((l) => l.call === command);
  if (!answer || !('ok' in answer)) throw new Error(`${command}: ${JSON.stringify(answer?.error ?? r.stderr)}`);
  return { value: answer.ok, events: lines.filter((l) => 'event' in l) };
}

async function probe(path: string, extra: readonly string[] = []): Promise<Record<string, any>> {
  const r = await run(join(BIN, 'ffprobe'), ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', ...extra, path]);
  if (r.code !== 0) throw new Error(r.stderr);
  return JSON.parse(r.stdout) as Record<string, any>;
}

/** The RGB bytes of one pixel of the frame at time t. */
async function pixel(path: string, t: number, x: number, y: number): Promise<number[]> {
  const r = await run(join(BIN, 'ffmpeg'), ['-v', 'error', '-ss', String(t), '-i', path, '-frames:v', '1', '-vf', `crop=1:1:${x}:${y},format=rgb24`, '-f', 'rawvideo', '-']);
  return [...Buffer.from(r.stdout, 'latin1')].slice(0, 3);
}

async function meanVolume(path: string): Promise<number> {
  const r = await run(join(BIN, 'ffmpeg'), ['-hide_banner', '-nostats', '-i', path, '-af', 'volumedetect', '-f', 'null', '-']);
  const m = /mean_volume: (-?[\d.]+) dB/.exec(r.stderr);
  return m ? Number(m[1]) : -999;
}

function asset(id: string, path: string): Asset {
  return { id, kind: 'video', name: id, path, hash: id, size: 1, duration: 2, hasAudio: true, width: 320, height: 180, fps: { num: 30, den: 1 } };
}

let ids = 0;
const env0: EngineEnv = { now: () => 0, newId: (prefix) => `${prefix}${++ids}` };

/** Two clips on the main track (the first inverted, the second coming in by a cross-dissolve)
 *  and a title over the middle. */
function project(a: string, b: string): Project {
  const base = createProject('E2E', { width: 320, height: 180, fps: { num: 30, den: 1 } }, env0);
  const first: Clip = { ...createClip({ start: 0, duration: 2, assetId: 'a', name: 'red' }, env0), effects: [createPictureEffect('invert', { amount: 1 }, 'fx1')] };
  // A grade gives the job two LUT side files for the back end to place and check.
  const grade = { lift: { r: 0, g: 0, b: 0, y: 0.05 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 }, hsl: { red: { hue: 20, saturation: 0, lightness: 0 } }, curves: {} };
  const second: Clip = { ...createClip({ start: 2, duration: 2, assetId: 'b', name: 'blue' }, env0), transitionIn: { kind: 'cross-dissolve', duration: 0.5 }, grade };
  // The title fades in by keyframes over its first quarter second, and slides a little.
  const titleKeys = { opacity: [{ t: 0, v: 0, ease: 'linear' as const }, { t: 0.25, v: 1, ease: 'linear' as const }], x: [{ t: 0, v: -4, ease: 'easeOut' as const }, { t: 0.25, v: 0, ease: 'linear' as const }] };
  const title = createClip({ start: 1, duration: 2, name: 'title', keyframes: titleKeys, text: { text: 'Hi', style: {} as never, animIn: 'none', animOut: 'none', animInDuration: 0, animOutDuration: 0 } }, env0);
  const [main, audio] = base.tracks as [Project['tracks'][0], Project['tracks'][0]];
  // Grey for half a second near the end, by an adjustment clip on a track of its own.
  const grey: Clip = { ...createClip({ start: 3, duration: 0.5, adjustment: true, name: 'grey' }, env0), colourAdjust: { ...first.colourAdjust, saturation: -1 } };
  return {
    ...base,
    assets: [asset('a', a), asset('b', b)],
    tracks: [{ ...main, clips: [first, second] }, { ...audio, clips: [] }, { id: 'text1', kind: 'text', name: 'Titles', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: [title] }, { id: 'fx1', kind: 'video', name: 'Adjust', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: [grey] }],
  };
}

const ENCODERS = ['libx264', 'aac', 'png', 'gif', 'pcm_s16le', 'flac'];

async function exportWith(p: Project, settings: ExportSettings, name: string, title: string): Promise<{ output: string; events: unknown[] }> {
  const temp = (await cli('export_temp_dir', {})).value as string;
  const written = (await cli('write_overlay_png', null, ['--body', title, '--header', `x-dir:${temp}`, '--header', `x-name:${p.tracks[2]!.clips[0]!.id}.png`])).value as string;
  const overlays: Overlays = { text: { [p.tracks[2]!.clips[0]!.id]: { kind: 'still', path: written } } };
  const output = join(root, 'out', name);
  const job = buildExportJob(p, settings, overlays, { output, encoders: ENCODERS, filters: [], tempDir: temp });
  if (settings.videoCodec !== 'none') expect(job.files?.length).toBe(2);
  // The tables are too long for a command line: they travel as files to copy (the other form of
  // a side file), which the back end checks and places the same way.
  const allow: string[] = [];
  const files = (job.files ?? []).map((file) => {
    const copy = join(root, `${name}-${file.name}`);
    writeFileSync(copy, file.text);
    allow.push('--allow-read', copy);
    return { name: file.name, copyFrom: copy };
  });
  const sent = { ...job, ...(files.length ? { files } : {}) };
  const r = await cli('start_export', { jobId: name, job: sent, tempDir: temp }, [...allow, '--allow-read', p.assets[0]!.path, '--allow-read', p.assets[1]!.path, '--allow-write', output]);
  expect(existsSync(temp)).toBe(false);
  return { output: r.value as string, events: r.events };
}

describe.skipIf(!enabled)('export through the back end with the real ffmpeg', () => {
  let a = '';
  let b = '';
  let title = '';

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'mirvane-e2e-'));
    env = { ...process.env, HOME: join(root, 'home'), XDG_CACHE_HOME: join(root, 'cache'), XDG_DATA_HOME: join(root, 'data'), XDG_CONFIG_HOME: join(root, 'config') };
    await run('mkdir', ['-p', join(root, 'home', 'Videos'), join(root, 'out')]);
    a = join(root, 'red.mp4');
    b = join(root, 'blue.mp4');
    title = join(root, 'title.png');
    for (const [path, colour, freq] of [[a, 'red', 440], [b, 'blue', 660]] as const)
      await ffmpeg(['-f', 'lavfi', '-i', `color=c=${colour}:s=320x180:r=30:d=2`, '-f', 'lavfi', '-i', `sine=f=${freq}:d=2`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path]);
    await ffmpeg(['-f', 'lavfi', '-i', 'color=c=white:s=40x40,format=rgba,pad=320:180:140:70:color=black@0', '-frames:v', '1', title]);
  }, TIMEOUT);

  afterAll(() => {
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('writes an H.264 video with every frame, the effect, the title and the sound', async () => {
    const p = project(a, b);
    const settings: ExportSettings = { ...settingsFromPreset('custom', p), width: 320, height: 180 };
    const { output, events } = await exportWith(p, settings, 'movie.mp4', title);
    expect(output).toBe(join(root, 'out', 'movie.mp4'));
    expect(events.length).toBeGreaterThan(0);
    const info = await probe(output, ['-count_frames']);
    const video = info.streams.find((s: any) => s.codec_type === 'video');
    const sound = info.streams.find((s: any) => s.codec_type === 'audio');
    expect(video.codec_name).toBe('h264');
    expect([video.width, video.height]).toEqual([320, 180]);
    expect(video.r_frame_rate).toBe('30/1');
    expect(Number(video.nb_read_frames)).toBe(120);
    expect(Number(info.format.duration)).toBeCloseTo(4, 1);
    expect(sound.codec_name).toBe('aac');
    // Red inverted is cyan; the blue clip is blue at the end; the title is white in the middle.
    const [r, g, bl] = await pixel(output, 0.5, 10, 10);
    expect(r).toBeLessThan(60);
    expect(g).toBeGreaterThan(200);
    expect(bl).toBeGreaterThan(200);
    const end = await pixel(output, 3.8, 10, 10);
    expect(end[2]).toBeGreaterThan(200);
    expect(end[0]).toBeLessThan(60);
    const greyed = await pixel(output, 3.25, 10, 10);
    expect(Math.max(...greyed) - Math.min(...greyed)).toBeLessThan(30);
    const middle = await pixel(output, 1.5, 160, 90);
    expect(Math.min(...middle)).toBeGreaterThan(220);
    expect(await meanVolume(output)).toBeGreaterThan(-40);
  }, TIMEOUT);

  it('writes a GIF', async () => {
    const p = project(a, b);
    const settings: ExportSettings = { ...settingsFromPreset('gif', p), width: 160, height: 90 };
    const { output } = await exportWith(p, settings, 'loop.gif', title);
    const info = await probe(output, ['-count_frames']);
    expect(info.streams[0].codec_name).toBe('gif');
    expect([info.streams[0].width, info.streams[0].height]).toEqual([160, 90]);
    expect(Number(info.streams[0].nb_read_frames)).toBe(60);
  }, TIMEOUT);

  it('writes a numbered PNG sequence into a folder of its own', async () => {
    const p = project(a, b);
    const settings: ExportSettings = { ...settingsFromPreset('custom', p), width: 160, height: 90, fps: { num: 10, den: 1 }, container: 'png', videoCodec: 'png', audioCodec: 'none' };
    const { output } = await exportWith(p, settings, 'Frames.png', title);
    const folder = join(root, 'out', 'Frames');
    expect(output).toBe(join(folder, 'Frames-00001.png'));
    expect(readdirSync(folder).length).toBe(40);
  }, TIMEOUT);

  it('writes sound only', async () => {
    const p = project(a, b);
    const settings: ExportSettings = { ...settingsFromPreset('custom', p), container: 'wav', videoCodec: 'none', audioCodec: 'pcm' };
    const { output } = await exportWith(p, settings, 'sound.wav', title);
    const info = await probe(output);
    expect(info.streams.length).toBe(1);
    expect(info.streams[0].codec_name).toBe('pcm_s16le');
    expect(Number(info.format.duration)).toBeCloseTo(4, 2);
    expect(await meanVolume(output)).toBeGreaterThan(-40);
  }, TIMEOUT);
});

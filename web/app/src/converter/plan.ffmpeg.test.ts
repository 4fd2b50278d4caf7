/// <reference types="node" />
// Each recipe's plan run through the machine's ffmpeg on tiny generated files, the results
// measured with ffprobe.
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, rm, stat, writeFile, copyFile, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Capabilities } from './capabilities';
import type { ConvertFile } from './checks';
import type { AudioStreamInfo, MediaFileInfo, VideoStreamInfo } from './info';
import { estimateBytes } from './estimate';
import { planConversion, type ConvertPlan } from './plan';
import { applyPreset, DEFAULT_SETTINGS, type ConvertSettings, type Operation } from './settings';

const TIMEOUT = 180_000;

interface Ran {
  readonly code: number;
  readonly stdout: string;
  readonly stderr: string;
}

function run(program: string, args: readonly string[], cwd?: string): Promise<Ran> {
  return new Promise((resolve) => {
    execFile(program, args, { cwd, timeout: 150_000, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      const code = err ? (typeof err.code === 'number' ? err.code : 1) : 0;
      resolve({ code, stdout: String(stdout), stderr: String(stderr) });
    });
  });
}

async function ffmpeg(args: readonly string[], cwd?: string, loglevel = 'error'): Promise<Ran> {
  const r = await run('ffmpeg', ['-hide_banner', '-nostdin', '-y', '-loglevel', loglevel, ...args], cwd);
  if (r.code !== 0) throw new Error(`ffmpeg ${args.join(' ')}\n${r.stderr}`);
  return r;
}

async function capabilities(): Promise<Capabilities> {
  const names = (text: string, flagsWidth: number) => text.split('\n')
    .map((l) => l.trim().split(/\s+/))
    .filter((w) => w.length > 2 && (w[0] ?? '').length === flagsWidth && !(w[0] ?? '').includes('='))
    .map((w) => w[1] ?? '');
  const enc = await run('ffmpeg', ['-hide_banner', '-encoders']);
  const fil = await run('ffmpeg', ['-hide_banner', '-filters']);
  // Encoder detection lists only encoders whose test encode worked; this machine has no
  // graphics chip, so its chip encoders are left out as detection would leave them out.
  const chip = /_(nvenc|qsv|amf|vaapi|videotoolbox|v4l2m2m|mf|omx)$/;
  return { encoders: names(enc.stdout, 6).filter((e) => !chip.test(e)), filters: names(fil.stdout, 3) };
}

interface Probe {
  readonly format: { format_name?: string; duration?: string; size?: string; bit_rate?: string };
  readonly streams: readonly {
    index: number; codec_type?: string; codec_name?: string; profile?: string; width?: number; height?: number;
    pix_fmt?: string; avg_frame_rate?: string; r_frame_rate?: string; field_order?: string; sample_rate?: string;
    channels?: number; bit_rate?: string; nb_read_frames?: string; color_transfer?: string; disposition?: { attached_pic?: number };
  }[];
}

async function probe(path: string, countFrames = false): Promise<Probe> {
  const r = await run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', ...(countFrames ? ['-count_frames'] : []), path]);
  if (r.code !== 0) throw new Error(r.stderr);
  return JSON.parse(r.stdout) as Probe;
}

const ratio = (text: string | undefined) => {
  const [a, b] = (text ?? '').split('/').map(Number);
  return a && b ? a / b : undefined;
};

/** Just enough of the media info reader for the planner. */
async function describeFile(path: string): Promise<ConvertFile> {
  const p = await probe(path);
  const keys = await run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time,flags', '-of', 'csv=p=0', path]);
  const keyframes = keys.stdout.split('\n').filter((l) => l.includes('K')).map((l) => Number(l.split(',')[0])).filter(Number.isFinite).sort((a, b) => a - b);
  const v = p.streams.find((s) => s.codec_type === 'video' && s.disposition?.attached_pic !== 1);
  const a = p.streams.find((s) => s.codec_type === 'audio');
  const video: VideoStreamInfo | undefined = v && {
    index: v.index, codec: v.codec_name ?? 'unknown', width: v.width ?? 0, height: v.height ?? 0,
    displayWidth: v.width ?? 0, displayHeight: v.height ?? 0, pixFmt: v.pix_fmt ?? 'unknown', bitDepth: 8,
    fieldOrder: v.field_order === 'progressive' ? 'progressive' : v.field_order === 'tt' || v.field_order === 'tb' ? 'top first' : 'unknown',
    ...(v.profile ? { profile: v.profile } : {}),
    ...(ratio(v.avg_frame_rate) !== undefined ? { fps: ratio(v.avg_frame_rate) } : {}),
    ...(v.color_transfer === 'smpte2084' ? { hdr: 'hdr10' as const } : {}),
  };
  const audio: AudioStreamInfo | undefined = a && {
    index: a.index, codec: a.codec_name ?? 'unknown', sampleRate: Number(a.sample_rate ?? 0), channels: a.channels ?? 0,
    ...(a.bit_rate ? { bitrate: Number(a.bit_rate) } : {}),
  };
  const format = p.format.format_name ?? '';
  const image = !!v && (format.includes('image2') || format.endsWith('_pipe'));
  const info: MediaFileInfo = {
    path, name: path.split('/').pop() ?? path, size: Number(p.format.size ?? 0),
    duration: image ? 0 : Math.round(Number(p.format.duration ?? 0) * 1000) / 1000,
    kind: image ? 'image' : v ? 'video' : 'audio', format,
    subtitles: p.streams.filter((s) => s.codec_type === 'subtitle').map((s) => ({ index: s.index, codec: s.codec_name ?? '' })),
    keyframes,
    ...(keyframes.length > 1 ? { keyframeInterval: ((keyframes.at(-1) ?? 0) - (keyframes[0] ?? 0)) / (keyframes.length - 1) } : {}),
    ...(video ? { video } : {}), ...(audio ? { audio } : {}),
  };
  return { path, info };
}

/** The numbers loudnorm measured, in the form the back end writes into the second pass. */
function measuredText(stderr: string): string {
  const json = stderr.slice(stderr.lastIndexOf('{'), stderr.lastIndexOf('}') + 1);
  const m = JSON.parse(json) as Record<string, string>;
  const two = (k: string) => Number(m[k]).toFixed(2);
  return `measured_I=${two('input_i')}:measured_TP=${two('input_tp')}:measured_LRA=${two('input_lra')}:measured_thresh=${two('input_thresh')}:offset=${two('target_offset')}`;
}

let dir = '';
let caps: Capabilities = { encoders: [], filters: [] };
const fixtures: Record<string, ConvertFile> = {};
let jobCounter = 0;

/** Runs a plan's steps as the queue would: side files in the job folder, placeholders filled. */
async function runPlan(plan: ConvertPlan): Promise<string> {
  const job = join(dir, `job${jobCounter++}`);
  await mkdir(job);
  for (const f of plan.files) {
    if ('text' in f) await writeFile(join(job, f.name), f.text);
    else await copyFile(f.copyFrom, join(job, f.name));
  }
  const out = plan.sequence ? join(job, `out-%05d.${plan.extension}`) : join(job, `out.${plan.extension}`);
  let measured = '';
  for (const step of plan.steps) {
    const args = step.args.map((a) => (a === '{out}' ? out : a.replace('{loudnorm}', measured)));
    const r = await ffmpeg(args, job, step.measure ? 'info' : 'error');
    if (step.measure) measured = measuredText(r.stderr);
  }
  return plan.sequence ? job : out;
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'mirvane-convert-'));
  caps = await capabilities();
  const src = (name: string) => join(dir, name);
  const av = (size: string, seconds: number) => [
    '-f', 'lavfi', '-i', `testsrc2=s=${size}:r=25:d=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
  ];
  const h264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '96k', '-shortest'];
  await Promise.all([
    ffmpeg([...av('320x180', 4), ...h264, src('clip.mp4')]),
    ffmpeg([...av('320x180', 4), ...h264, src('clip2.mp4')]),
    ffmpeg([...av('240x180', 2), ...h264, src('small.mp4')]),
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=320x180:r=25:d=4', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', src('mute.mp4')]),
    ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=220:sample_rate=44100:duration=6', '-c:a', 'pcm_s16le', src('tone.wav')]),
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=160x120:d=1', '-frames:v', '1', src('a.png')]),
    ffmpeg(['-f', 'lavfi', '-i', 'smptebars=s=160x120:d=1', '-frames:v', '1', src('b.png')]),
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=320x180:r=25:d=2', '-c:v', 'libx265', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p10le',
      '-x265-params', 'log-level=error', '-color_primaries', 'bt2020', '-color_trc', 'smpte2084', '-colorspace', 'bt2020nc', src('hdr.mp4')]),
    writeFile(src('words.srt'), '1\n00:00:00,000 --> 00:00:03,500\nHello there\n'),
  ]);
  for (const name of ['clip.mp4', 'clip2.mp4', 'small.mp4', 'mute.mp4', 'tone.wav', 'a.png', 'b.png', 'hdr.mp4']) {
    fixtures[name] = await describeFile(src(name));
  }
}, TIMEOUT);

afterAll(async () => {
  if (dir) await rm(dir, { recursive: true, force: true });
});

interface Expect {
  readonly format: string;
  readonly width?: number;
  readonly height?: number;
  /** Seconds, within a tenth. */
  readonly duration?: number;
  readonly frames?: number;
  readonly noVideo?: boolean;
  readonly audio?: string;
  readonly video?: string;
  readonly subtitles?: number;
}

interface Recipe {
  readonly name: string;
  readonly op?: Operation;
  readonly files: readonly string[];
  readonly settings: (d: ConvertSettings) => ConvertSettings;
  readonly expect: Expect;
  /** Filters taken away, to plan the alternatives a smaller ffmpeg gets. */
  readonly without?: readonly string[];
}

const d = DEFAULT_SETTINGS;
const v = (s: ConvertSettings, over: Partial<ConvertSettings['video']>) => ({ ...s, video: { ...s.video, ...over } });
const copy = (s: ConvertSettings): ConvertSettings => ({ ...v(s, { codec: 'copy' }), audio: { codec: 'copy', kbps: 0 } });

const recipes: readonly Recipe[] = [
  { name: 'the defaults into H.264 and AAC', files: ['clip.mp4'], settings: (s) => s,
    expect: { format: 'mov,mp4', width: 320, height: 180, duration: 4, video: 'h264', audio: 'aac' } },
  { name: 'the smaller preset shrinking to a bound', files: ['clip.mp4'],
    settings: () => ({ ...applyPreset('smaller', d), size: { width: 160, height: 160, fit: 'fit' } }),
    expect: { format: 'mov,mp4', width: 160, height: 90, duration: 4, video: 'hevc' } },
  { name: 'the social preset on a blurred copy with even sound', files: ['clip.mp4'],
    settings: () => ({ ...applyPreset('social', d), size: { width: 90, height: 160, fit: 'smart' } }),
    expect: { format: 'mov,mp4', width: 90, height: 160, duration: 4, frames: 120, audio: 'aac' } },
  { name: 'a crop fit after a turn and flips', files: ['clip.mp4'],
    settings: (s) => ({ ...s, rotate: 90, flipH: true, size: { width: 100, height: 100, fit: 'crop' } }),
    expect: { format: 'mov,mp4', width: 100, height: 100, duration: 4 } },
  { name: 'bars, a crop of the source and smooth frames', files: ['clip.mp4'],
    settings: (s) => ({ ...s, crop: { x: 10, y: 10, width: 200, height: 150 }, size: { width: 160, height: 160, fit: 'bars' }, fps: { rate: { num: 10, den: 1 }, smooth: true } }),
    expect: { format: 'mov,mp4', width: 160, height: 160, frames: 40 } },
  { name: 'deinterlacing, strong denoising and steadying', files: ['small.mp4'],
    settings: (s) => ({ ...s, deinterlace: 'on', denoise: 'strong', stabilise: true }),
    expect: { format: 'mov,mp4', width: 240, height: 180, duration: 2 } },
  { name: 'triple speed through atempo', files: ['clip.mp4'], settings: (s) => ({ ...s, speed: 3, trim: { start: 0.5, end: 3.5 } }),
    without: ['rubberband'], expect: { format: 'mov,mp4', duration: 1 } },
  { name: 'double speed through rubberband', files: ['clip.mp4'], settings: (s) => ({ ...s, speed: 2 }),
    expect: { format: 'mov,mp4', duration: 2 } },
  { name: 'the simpler deinterlacer, denoiser and stabiliser', files: ['small.mp4'],
    settings: (s) => ({ ...s, deinterlace: 'on', denoise: 'strong', stabilise: true }),
    without: ['bwdif', 'nlmeans', 'vidstabdetect'], expect: { format: 'mov,mp4', width: 240, height: 180, duration: 2 } },
  { name: 'an exact cut with burned subtitles', files: ['clip.mp4'],
    settings: (s) => ({ ...s, trim: { start: 1, end: 3 }, subtitles: { path: join(dir, 'words.srt'), mode: 'burn' } }),
    expect: { format: 'mov,mp4', duration: 2, frames: 50 } },
  { name: 'subtitles added as a track in MKV', files: ['clip.mp4'],
    settings: (s) => ({ ...s, container: 'mkv', subtitles: { path: join(dir, 'words.srt'), mode: 'add', language: 'eng' } }),
    expect: { format: 'matroska', subtitles: 1, duration: 4 } },
  { name: 'sound from another file', files: ['mute.mp4'], settings: (s) => ({ ...s, replaceAudio: join(dir, 'tone.wav') }),
    expect: { format: 'mov,mp4', duration: 4, audio: 'aac' } },
  { name: 'a size target in two passes', files: ['clip.mp4'],
    settings: (s) => ({ ...v(s, { quality: { mode: 'size', megabytes: 0.25 } }), audio: { codec: 'aac', kbps: 64 } }),
    expect: { format: 'mov,mp4', duration: 4 } },
  { name: 'an HEVC size target in two passes', files: ['clip.mp4'],
    settings: (s) => ({ ...v(s, { codec: 'hevc', quality: { mode: 'size', megabytes: 0.25 } }), audio: { codec: 'aac', kbps: 64 } }),
    expect: { format: 'mov,mp4', duration: 4, video: 'hevc' } },
  { name: 'VP9 and Opus in WebM in two passes', files: ['clip.mp4'],
    settings: (s) => ({ ...v({ ...s, container: 'webm' }, { codec: 'vp9', speed: 'fast', quality: { mode: 'size', megabytes: 0.3 } }), audio: { codec: 'opus', kbps: 64 } }),
    expect: { format: 'matroska,webm', video: 'vp9', audio: 'opus', duration: 4 } },
  { name: 'AV1 through SVT', files: ['small.mp4'], settings: (s) => v(s, { codec: 'av1', speed: 'fast' }),
    expect: { format: 'mov,mp4', video: 'av1', width: 240, height: 180 } },
  { name: 'the ProRes preset', files: ['clip.mp4'], settings: () => applyPreset('prores', d),
    expect: { format: 'mov,mp4', video: 'prores', audio: 'pcm_s24le', duration: 4 } },
  { name: 'DNxHR in MXF', files: ['small.mp4'],
    settings: (s) => ({ ...v({ ...s, container: 'mxf' }, { codec: 'dnxhr', dnxhr: 'lb' }), audio: { codec: 'pcm16', kbps: 0 }, size: { width: 256, height: 144, fit: 'stretch' } }),
    expect: { format: 'mxf', video: 'dnxhd', width: 256, height: 144 } },
  { name: 'CineForm and Motion JPEG', files: ['small.mp4'], settings: (s) => ({ ...v({ ...s, container: 'mov' }, { codec: 'cineform' }), audio: { codec: 'alac', kbps: 0 } }),
    expect: { format: 'mov,mp4', video: 'cfhd', audio: 'alac' } },
  { name: 'Motion JPEG in AVI', files: ['small.mp4'], settings: (s) => ({ ...v({ ...s, container: 'avi' }, { codec: 'mjpeg' }), audio: { codec: 'mp3', kbps: 128 } }),
    expect: { format: 'avi', video: 'mjpeg', audio: 'mp3' } },
  { name: 'the archive preset with stripped tags', files: ['clip.mp4'], settings: () => ({ ...applyPreset('archive', d), metadata: 'strip' }),
    expect: { format: 'matroska', video: 'ffv1', audio: 'flac', duration: 4 } },
  { name: 'an HDR file tone mapped to 8-bit H.264', files: ['hdr.mp4'], settings: (s) => s,
    expect: { format: 'mov,mp4', video: 'h264', width: 320, height: 180, duration: 2 } },
  { name: 'FLAC sound in MP4', files: ['clip.mp4'], settings: (s) => ({ ...s, audio: { codec: 'flac', kbps: 0 } }),
    expect: { format: 'mov,mp4', video: 'h264', audio: 'flac', duration: 4 } },
  { name: 'the GIF preset', files: ['clip.mp4'], settings: () => ({ ...applyPreset('gif', d), size: { width: 160, height: 0, fit: 'fit' } }),
    expect: { format: 'gif', width: 160, height: 90, frames: 60 } },
  { name: 'an animated WebP', files: ['small.mp4'], settings: (s) => ({ ...s, container: 'webp', video: { ...s.video, codec: 'none' }, audio: { codec: 'none', kbps: 0 } }),
    expect: { format: 'webp_pipe', noVideo: false } },
  { name: 'an animated PNG', files: ['small.mp4'], settings: (s) => ({ ...s, container: 'apng', video: { ...s.video, codec: 'none' }, audio: { codec: 'none', kbps: 0 }, fps: { rate: { num: 5, den: 1 }, smooth: false } }),
    expect: { format: 'apng', width: 240, height: 180, frames: 10 } },
  { name: 'the sound-only preset', files: ['clip.mp4'], settings: () => applyPreset('audio', d),
    expect: { format: 'mov,mp4', noVideo: true, audio: 'aac', duration: 4 } },
  { name: 'WAV with even loudness', files: ['clip.mp4'],
    settings: (s) => ({ ...s, container: 'wav', video: { ...s.video, codec: 'none' }, audio: { codec: 'pcm16', kbps: 0 }, loudness: { target: -23, truePeak: -2 } }),
    expect: { format: 'wav', noVideo: true, audio: 'pcm_s16le', duration: 4 } },
  { name: 'AIFF at half speed', files: ['tone.wav'], settings: (s) => ({ ...s, container: 'aiff', video: { ...s.video, codec: 'none' }, audio: { codec: 'pcm24', kbps: 0 }, speed: 0.5 }),
    expect: { format: 'aiff', audio: 'pcm_s24be', duration: 12 } },
  { name: 'MP3 copied out of a cut', files: ['tone.wav'], settings: (s) => ({ ...s, container: 'mp3', video: { ...s.video, codec: 'none' }, audio: { codec: 'mp3', kbps: 128 }, trim: { start: 1, end: 3 } }),
    expect: { format: 'mp3', audio: 'mp3', duration: 2 } },
  { name: 'a fast cut from the keyframe before', files: ['clip.mp4'], settings: (s) => ({ ...copy(s), trim: { start: 1.5, end: 3 }, cut: 'fast' }),
    expect: { format: 'mov,mp4', video: 'h264', duration: 2 } },
  { name: 'a smart cut', files: ['clip.mp4'], settings: (s) => ({ ...copy(s), trim: { start: 0.52, end: 3.48 }, cut: 'smart' }),
    expect: { format: 'mov,mp4', video: 'h264', width: 320, height: 180, frames: 74 } },
  { name: 'joining copies of matching files', op: 'merge', files: ['clip.mp4', 'clip2.mp4'], settings: copy,
    expect: { format: 'mov,mp4', duration: 8, video: 'h264' } },
  { name: 'joining different sizes and a file without sound', op: 'merge', files: ['clip.mp4', 'small.mp4', 'mute.mp4'],
    settings: (s) => ({ ...s, loudness: { target: -16, truePeak: -1 } }),
    expect: { format: 'mov,mp4', width: 320, height: 180, duration: 10, audio: 'aac' } },
  { name: 'joining sounds', op: 'merge', files: ['tone.wav', 'clip.mp4'],
    settings: (s) => ({ ...s, container: 'flac', video: { ...s.video, codec: 'none' }, audio: { codec: 'flac', kbps: 0 } }),
    expect: { format: 'flac', noVideo: true, duration: 10 } },
  { name: 'a JPEG poster of the best frame', op: 'poster', files: ['clip.mp4'], settings: (s) => ({ ...s, container: 'jpg' }),
    expect: { format: 'image2', width: 320, height: 180 } },
  { name: 'a small PNG poster at a time', op: 'poster', files: ['clip.mp4'],
    settings: (s) => ({ ...s, container: 'png', still: { at: 2.5 }, size: { width: 160, height: 0, fit: 'fit' }, rotate: 90 }),
    expect: { format: 'png_pipe', width: 160, height: 284 } },
  { name: 'a WebP poster', op: 'poster', files: ['clip.mp4'], settings: (s) => ({ ...s, container: 'webp' }),
    expect: { format: 'webp_pipe', width: 320, height: 180 } },
  { name: 'a contact sheet', op: 'sheet', files: ['clip.mp4'], settings: (s) => ({ ...s, container: 'jpg', sheet: { columns: 2, rows: 2, tileWidth: 100 } }),
    expect: { format: 'image2', width: 2 * 100 + 8 + 2 * 16, height: 2 * 56 + 8 + 2 * 16 } },
  { name: 'pictures into a video', op: 'images', files: ['a.png', 'b.png'],
    settings: (s) => ({ ...s, images: { fps: { num: 2, den: 1 } } }),
    expect: { format: 'mov,mp4', width: 160, height: 120, frames: 2 } },
  { name: 'pictures into a GIF', op: 'images', files: ['a.png', 'b.png', 'a.png'],
    settings: (s) => ({ ...s, container: 'gif', video: { ...s.video, codec: 'none' }, audio: { codec: 'none', kbps: 0 }, images: { fps: { num: 4, den: 1 } }, size: { width: 80, height: 80, fit: 'crop' } }),
    expect: { format: 'gif', width: 80, height: 80, frames: 3 } },
];

describe('planned steps run through ffmpeg', () => {
  it.concurrent.each(recipes)('$name', async ({ op = 'convert', files, settings, expect: want, without = [] }) => {
    const fewer = { ...caps, filters: caps.filters.filter((f) => !without.includes(f)) };
    const plan = planConversion(op, files.map((f) => fixtures[f]!), settings(DEFAULT_SETTINGS), fewer);
    for (const name of without) expect(plan.steps.flatMap((s) => s.args).join(' ')).not.toContain(name);
    const out = await runPlan(plan);
    const p = await probe(out, want.frames !== undefined);
    expect(p.format.format_name?.split(',')).toEqual(expect.arrayContaining(want.format.split(',')));
    const video = p.streams.find((s) => s.codec_type === 'video');
    const audio = p.streams.find((s) => s.codec_type === 'audio');
    if (want.noVideo) expect(video).toBeUndefined();
    if (want.width !== undefined) expect([video?.width, video?.height]).toEqual([want.width, want.height]);
    if (want.video !== undefined) expect(video?.codec_name).toBe(want.video);
    if (want.audio !== undefined) expect(audio?.codec_name).toBe(want.audio);
    if (want.frames !== undefined) expect(Number(video?.nb_read_frames)).toBe(want.frames);
    if (want.subtitles !== undefined) expect(p.streams.filter((s) => s.codec_type === 'subtitle')).toHaveLength(want.subtitles);
    if (want.duration !== undefined) expect(Math.abs(Number(p.format.duration) - want.duration)).toBeLessThan(0.1);
  }, TIMEOUT);

  it('writes a frame sequence', async () => {
    const s = { ...DEFAULT_SETTINGS, container: 'png', video: { ...DEFAULT_SETTINGS.video, codec: 'none' as const }, audio: { codec: 'none' as const, kbps: 0 }, fps: { rate: { num: 5, den: 1 }, smooth: false } };
    const plan = planConversion('convert', [fixtures['small.mp4']!], s, caps);
    expect(plan.sequence).toBe(true);
    const folder = await runPlan(plan);
    const frames = (await readdir(folder)).filter((n) => n.endsWith('.png'));
    expect(frames).toHaveLength(10);
    expect(frames[0]).toBe('out-00001.png');
  }, TIMEOUT);

  it.concurrent.each([
    ['clip.mp4', 'h264', 0.2],
    ['hdr.mp4', 'hevc', 0.15],
    ['small.mp4', 'vp9', 0.1],
  ] as const)('lands a size target for %s in %s close to its mark', async (name, codec, megabytes) => {
    const s: ConvertSettings = {
      ...DEFAULT_SETTINGS, container: codec === 'vp9' ? 'webm' : 'mp4',
      video: { ...DEFAULT_SETTINGS.video, codec, speed: 'fast', quality: { mode: 'size', megabytes } },
      audio: codec === 'vp9' ? { codec: 'opus', kbps: 64 } : { codec: 'aac', kbps: 64 },
    };
    const out = await runPlan(planConversion('convert', [fixtures[name]!], s, caps));
    const bytes = (await stat(out)).size;
    expect(bytes).toBeLessThan(megabytes * 1e6 * 1.15);
    expect(bytes).toBeGreaterThan(megabytes * 1e6 * 0.6);
  }, TIMEOUT);
});

describe('size estimates against what ffmpeg writes', () => {
  // The estimate is a guess for any picture; on this one it must land within a factor of 1.6 of
  // the file ffmpeg writes, also when the wide picture is made upright on a blurred copy of itself
  // (where pricing the whole upright frame made it 2.6 times the file).
  it.concurrent.each([
    ['the defaults', () => d],
    ['the web preset', () => applyPreset('web', d)],
    ['the social preset, a wide picture on a blurred upright copy', () => applyPreset('social', d)],
  ] as const)('%s', async (_name, settings) => {
    const s = settings();
    const out = await runPlan(planConversion('convert', [fixtures['clip.mp4']!], s, caps));
    const ratio = estimateBytes('convert', [fixtures['clip.mp4']!], s) / (await stat(out)).size;
    expect(ratio).toBeGreaterThan(1 / 1.6);
    expect(ratio).toBeLessThan(1.6);
  }, TIMEOUT);
});

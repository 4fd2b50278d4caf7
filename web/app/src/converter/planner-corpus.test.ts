// The committed corpus of converter jobs is the one this planner builds, sent as the screen sends
// them; the back end's test runs every one through its real argument checks. Write it anew with
// MIRVANE_WRITE_CORPUS=1 after a change to the planner or a catalogue.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { Capabilities } from './capabilities';
import type { ConvertFile } from './checks';
import { ConvertError } from './errors';
import {
  applyPreset, DEFAULT_SETTINGS, PRESETS, type ConvertSettings, type Operation, type ProresProfile,
} from './settings';
import { jobRequest } from './state';
import { AUDIO_CODECS, CONTAINERS, VIDEO_CODECS } from './tables';
import { ALL_CAPS, audioStream, file, videoStream } from './testing';

const FIXTURE = fileURLToPath(new URL('../../../../tests/convert/fixtures/planner-corpus.json', import.meta.url));

// Paths below "/media/" are the user's files; the back end's test makes each one in a folder of
// its own scope.
const clip = file({ keyframes: [0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22] }, '/media/clip.mp4');
const second = file({}, '/media/second.mp4');
const interlaced = file({ video: videoStream({ fieldOrder: 'top first' }) }, '/media/tape.mov');
const song = file({ video: undefined, kind: 'audio', format: 'wav', audio: audioStream({ codec: 'pcm_s16le' }) }, '/media/song.wav');
const picture = (n: number): ConvertFile =>
  file({ kind: 'image', duration: 0, audio: undefined, video: videoStream({ codec: 'png', fps: 0 }), format: 'png_pipe' }, `/media/p${n}.png`);

const CHIP_CAPS: Capabilities = { ...ALL_CAPS, encoders: [...ALL_CAPS.encoders, 'h264_vaapi', 'hevc_vaapi', 'av1_vaapi'] };

export interface PlannerCorpusEntry {
  readonly name: string;
  readonly job: Record<string, unknown>;
}

function entry(name: string, op: Operation, files: readonly ConvertFile[], settings: ConvertSettings, caps: Capabilities): PlannerCorpusEntry | null {
  try {
    return { name, job: jobRequest('j1', name, op, files, settings, caps) };
  } catch (e) {
    if (e instanceof ConvertError) return null;
    throw e;
  }
}

const with_ = (s: ConvertSettings, over: Partial<ConvertSettings>): ConvertSettings => ({ ...s, ...over });
const video = (s: ConvertSettings, over: Partial<ConvertSettings['video']>): ConvertSettings => ({ ...s, video: { ...s.video, ...over } });

/** Every recipe the screen can make, each at least once: the catalogues crossed, then each setting on its own. */
export function plannerCorpus(): PlannerCorpusEntry[] {
  const out: PlannerCorpusEntry[] = [];
  const push = (e: PlannerCorpusEntry | null) => {
    if (e) out.push(e);
  };
  const software = video(DEFAULT_SETTINGS, { hardware: false });

  // Every container with every picture and sound codec it takes, from a film and from a song.
  for (const c of CONTAINERS) {
    for (const v of c.video) {
      for (const a of c.audio) {
        const s = with_(video(software, { codec: v }), { container: c.key, audio: { codec: a, kbps: 160 } });
        push(entry(`container ${c.key} ${v} ${a}`, 'convert', [clip], s, ALL_CAPS));
        if (c.kind === 'audio') push(entry(`container ${c.key} ${v} ${a} from a song`, 'convert', [song], s, ALL_CAPS));
      }
    }
  }
  for (const p of PRESETS) push(entry(`preset ${p.id}`, 'convert', [clip], applyPreset(p.id, DEFAULT_SETTINGS), ALL_CAPS));
  for (const p of PRESETS) push(entry(`preset ${p.id} on the chip`, 'convert', [clip], applyPreset(p.id, DEFAULT_SETTINGS), CHIP_CAPS));

  // Codec settings.
  for (const v of VIDEO_CODECS) {
    const base = video(with_(software, { container: 'mkv', audio: { codec: 'flac', kbps: 0 } }), { codec: v.key });
    for (const quality of [{ mode: 'crf', value: 28 }, { mode: 'bitrate', kbps: 4000 }, { mode: 'size', megabytes: 20 }] as const)
      for (const speed of ['fast', 'balanced', 'small'] as const)
        push(entry(`codec ${v.key} ${quality.mode} ${speed}`, 'convert', [clip], video(base, { quality, speed }), ALL_CAPS));
    push(entry(`codec ${v.key} ten-bit`, 'convert', [clip], video(base, { tenBit: true }), ALL_CAPS));
    push(entry(`codec ${v.key} alpha`, 'convert', [clip], video(base, { alpha: true, prores: '4444' }), ALL_CAPS));
    push(entry(`codec ${v.key} on the chip`, 'convert', [clip], video(base, { hardware: true }), CHIP_CAPS));
  }
  for (const prores of ['proxy', 'lt', 'standard', 'hq', '4444', '4444xq'] as ProresProfile[])
    push(entry(`codec prores ${prores}`, 'convert', [clip], video(with_(software, { container: 'mov' }), { codec: 'prores', prores }), ALL_CAPS));
  for (const dnxhr of ['lb', 'sq', 'hq', 'hqx', '444'] as const)
    push(entry(`codec dnxhr ${dnxhr}`, 'convert', [clip], video(with_(software, { container: 'mxf', audio: { codec: 'pcm24', kbps: 0 } }), { codec: 'dnxhr', dnxhr }), ALL_CAPS));
  for (const cineform of ['film', 'high', 'medium'] as const)
    push(entry(`codec cineform ${cineform}`, 'convert', [clip], video(with_(software, { container: 'mov' }), { codec: 'cineform', cineform }), ALL_CAPS));
  for (const a of AUDIO_CODECS)
    for (const more of [{}, { sampleRate: 44100, channels: 1 }])
      push(entry(`sound ${a.key} ${Object.keys(more).length ? 'resampled' : 'as is'}`, 'convert', [clip],
        with_(software, { container: 'mkv', audio: { codec: a.key, kbps: 128, ...more } }), ALL_CAPS));

  // Picture and sound changes, each on its own over an H.264 MP4, and on the chip.
  const changes: [string, Partial<ConvertSettings>][] = [
    ...(['fit', 'bars', 'blur', 'crop', 'smart', 'stretch'] as const).map((fit): [string, Partial<ConvertSettings>] =>
      [`size ${fit}`, { size: { width: 1280, height: 720, fit } }]),
    ['size width only', { size: { width: 640, height: 0, fit: 'fit' } }],
    ['upright smart', { size: { width: 1080, height: 1920, fit: 'smart' } }],
    ['crop', { crop: { x: 10, y: 20, width: 640, height: 360 } }],
    ...([90, 180, 270] as const).map((rotate): [string, Partial<ConvertSettings>] => [`rotate ${rotate}`, { rotate }]),
    ['flips', { flipH: true, flipV: true }],
    ['frame rate', { fps: { rate: { num: 24000, den: 1001 }, smooth: false } }],
    ['smooth frame rate', { fps: { rate: { num: 60, den: 1 }, smooth: true } }],
    ['deinterlace', { deinterlace: 'on' }],
    ['denoise light', { denoise: 'light' }],
    ['denoise strong', { denoise: 'strong' }],
    ['stabilise', { stabilise: true }],
    ['tone map', { toneMap: 'on' }],
    ...[0.25, 0.5, 2, 4].map((speed): [string, Partial<ConvertSettings>] => [`speed ${speed}`, { speed }]),
    ['trim', { trim: { start: 3, end: 9.5 } }],
    ['strip metadata', { metadata: 'strip' }],
    ['loudness', { loudness: { target: -16, truePeak: -1.5 } }],
    ['burned subtitles', { subtitles: { path: '/media/words.srt', mode: 'burn' } }],
    ['added subtitles', { subtitles: { path: '/media/words.srt', mode: 'add', language: 'eng' } }],
    ['added ass subtitles', { subtitles: { path: '/media/words.ass', mode: 'add' } }],
    ['replaced sound', { replaceAudio: '/media/song.wav' }],
  ];
  for (const [name, over] of changes) {
    push(entry(`change ${name}`, 'convert', [clip], with_(software, over), ALL_CAPS));
    push(entry(`change ${name} on the chip`, 'convert', [clip], with_(DEFAULT_SETTINGS, over), CHIP_CAPS));
  }
  push(entry('change interlaced source', 'convert', [interlaced], software, ALL_CAPS));
  push(entry('change everything at once', 'convert', [clip], with_(software, {
    size: { width: 1280, height: 720, fit: 'blur' }, rotate: 90, flipH: true, fps: { rate: { num: 30, den: 1 }, smooth: true },
    deinterlace: 'on', denoise: 'strong', stabilise: true, toneMap: 'on', speed: 1.5, trim: { start: 1, end: 20 },
    loudness: { target: -14, truePeak: -1 }, subtitles: { path: '/media/words.srt', mode: 'burn' }, metadata: 'strip',
  }), ALL_CAPS));

  // Cuts that copy the picture.
  const copy = with_(video(software, { codec: 'copy' }), { audio: { codec: 'copy', kbps: 0 }, trim: { start: 3, end: 9.5 } });
  for (const cut of ['fast', 'smart'] as const) {
    push(entry(`cut ${cut}`, 'convert', [clip], with_(copy, { cut }), ALL_CAPS));
    push(entry(`cut ${cut} into mkv`, 'convert', [clip], with_(copy, { cut, container: 'mkv' }), ALL_CAPS));
  }

  // Animations and frames.
  for (const dither of ['smooth', 'pattern', 'none'] as const)
    for (const loop of [true, false])
      push(entry(`animation gif ${dither} ${loop ? 'looping' : 'once'}`, 'convert', [clip],
        with_(applyPreset('gif', DEFAULT_SETTINGS), { gif: { colours: 64, dither, loop } }), ALL_CAPS));

  // The other operations.
  for (const container of ['jpg', 'png', 'webp']) {
    for (const at of ['best', 12.5] as const)
      push(entry(`poster ${container} ${at}`, 'poster', [clip], with_(DEFAULT_SETTINGS, { container, still: { at } }), ALL_CAPS));
    push(entry(`sheet ${container}`, 'sheet', [clip], with_(DEFAULT_SETTINGS, { container, sheet: { columns: 3, rows: 5, tileWidth: 240 } }), ALL_CAPS));
  }
  for (const container of ['mp4', 'mov', 'webm', 'gif', 'webp', 'apng'])
    push(entry(`images ${container}`, 'images', [picture(1), picture(2), picture(3)],
      with_(applyPreset('smaller', DEFAULT_SETTINGS), { container, video: { ...software.video, codec: container === 'webm' ? 'vp9' : container === 'mov' ? 'prores' : 'h264' } }), ALL_CAPS));
  for (const [name, settings, caps] of [
    ['merge', software, ALL_CAPS],
    ['merge copied', with_(video(software, { codec: 'copy' }), { audio: { codec: 'copy', kbps: 0 } }), ALL_CAPS],
    ['merge into hevc', applyPreset('smaller', DEFAULT_SETTINGS), ALL_CAPS],
    ['merge on the chip', DEFAULT_SETTINGS, CHIP_CAPS],
    ['merge with loudness', with_(software, { loudness: { target: -16, truePeak: -1 } }), ALL_CAPS],
    ['merge of songs', with_(software, { container: 'm4a', video: { ...software.video, codec: 'none' } }), ALL_CAPS],
  ] as const)
    push(entry(name, 'merge', name === 'merge of songs' ? [song, song] : [clip, second], settings, caps));
  return out;
}

const TIMEOUT = 120_000;

describe('the planner corpus fixture', () => {
  const corpus = plannerCorpus();

  it('holds exactly the jobs this planner builds', { timeout: TIMEOUT }, () => {
    const text = `${JSON.stringify(corpus, null, 1)}\n`;
    if (process.env.MIRVANE_WRITE_CORPUS === '1') writeFileSync(FIXTURE, text);
    expect(existsSync(FIXTURE)).toBe(true);
    expect(readFileSync(FIXTURE, 'utf8')).toBe(text);
  });

  it('covers every kind of job and every output format', () => {
    const names = corpus.map((e) => e.name);
    for (const prefix of ['container ', 'preset ', 'codec ', 'sound ', 'change ', 'cut ', 'animation ', 'poster ', 'sheet ', 'images ', 'merge'])
      expect(names.some((n) => n.startsWith(prefix)), prefix).toBe(true);
    const extensions = new Set(corpus.map((e) => e.job.extension));
    for (const c of CONTAINERS) expect(extensions.has(c.key === 'tiff' ? 'tif' : c.key), c.key).toBe(true);
    expect(corpus.some((e) => e.job.fallback !== undefined)).toBe(true);
    expect(corpus.some((e) => e.job.sequence === true)).toBe(true);
    expect(new Set(names).size).toBe(names.length);
  });
});

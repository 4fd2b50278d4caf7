import { describe, expect, it } from 'vitest';
import { normalise, outputExtension } from './capabilities';
import { ConvertError } from './errors';
import { applyPreset, DEFAULT_SETTINGS, PRESETS, type ConvertSettings } from './settings';
import { ALL_CAPS } from './testing';

const mine: ConvertSettings = {
  ...DEFAULT_SETTINGS,
  trim: { start: 1, end: 2 }, cut: 'fast', subtitles: { path: '/s.srt', mode: 'add' }, replaceAudio: '/a.wav',
  metadata: 'strip', rotate: 90, flipH: true, flipV: true, crop: { x: 0, y: 0, width: 10, height: 10 },
  speed: 2, denoise: 'strong',
};

describe('presets', () => {
  it.each(PRESETS.map((p) => p.id))('%s keeps what belongs to the file and resets the rest', (id) => {
    const s = applyPreset(id, mine);
    expect(s).toMatchObject({
      trim: mine.trim, cut: 'fast', subtitles: mine.subtitles, replaceAudio: '/a.wav', metadata: 'strip',
      rotate: 90, flipH: true, flipV: true, crop: mine.crop, speed: 1, denoise: 'off',
    });
  });

  it('sets the social look', () => {
    const s = applyPreset('social', DEFAULT_SETTINGS);
    expect([s.container, s.video.codec, s.video.quality, s.audio, s.size, s.fps, s.loudness]).toEqual([
      'mp4', 'h264', { mode: 'crf', value: 19 }, { codec: 'aac', kbps: 192 }, { width: 1080, height: 1920, fit: 'smart' },
      { rate: { num: 30, den: 1 }, smooth: false }, { target: -14, truePeak: -1 },
    ]);
  });

  it('refuses an unknown preset', () => {
    expect(() => applyPreset('tiny', DEFAULT_SETTINGS)).toThrow(new ConvertError('That preset does not exist.'));
  });
});

describe('normalising', () => {
  const caps = { ...ALL_CAPS, encoders: ALL_CAPS.encoders.filter((e) => e !== 'libsvtav1' && e !== 'libaom-av1') };

  it.each<[string, ConvertSettings, Partial<Record<string, unknown>>]>([
    ['moves a codec the container lacks to its first available one', { ...DEFAULT_SETTINGS, container: 'webm' }, { video: 'vp9', audio: 'opus' }],
    ['picks the first sound codec of a sound container', { ...DEFAULT_SETTINGS, container: 'wav' }, { video: 'none', audio: 'pcm16' }],
    ['clears 10-bit for an 8-bit codec', { ...DEFAULT_SETTINGS, container: 'mov', video: { ...DEFAULT_SETTINGS.video, codec: 'prores', tenBit: true } }, { tenBit: false }],
    ['clears transparency for H.264', { ...DEFAULT_SETTINGS, video: { ...DEFAULT_SETTINGS.video, alpha: true } }, { alpha: false }],
    ['keeps transparency for animated WebP', { ...DEFAULT_SETTINGS, container: 'webp', video: { ...DEFAULT_SETTINGS.video, codec: 'none', alpha: true } }, { alpha: true }],
    ['moves ProRes with transparency to 4444', { ...DEFAULT_SETTINGS, container: 'mov', video: { ...DEFAULT_SETTINGS.video, codec: 'prores', alpha: true } }, { prores: '4444' }],
    ['gives Opus a bit rate', { ...DEFAULT_SETTINGS, container: 'mkv', audio: { codec: 'opus', kbps: 0 } }, { kbps: 128 }],
  ])('%s', (_name, settings, want) => {
    const s = normalise(settings, caps);
    const seen: Record<string, unknown> = {
      video: s.video.codec, audio: s.audio.codec, tenBit: s.video.tenBit, alpha: s.video.alpha, prores: s.video.prores, kbps: s.audio.kbps,
    };
    for (const [k, value] of Object.entries(want)) expect(seen[k]).toEqual(value);
  });

  it('returns the same settings when nothing changes', () => {
    expect(normalise(DEFAULT_SETTINGS, caps)).toBe(DEFAULT_SETTINGS);
  });
});

describe('output extension', () => {
  it.each([
    ['poster', 'png', 'png'], ['poster', 'mp4', 'jpg'], ['sheet', 'webp', 'webp'], ['convert', 'tiff', 'tif'], ['merge', 'mkv', 'mkv'],
  ] as const)('%s into %s gives %s', (op, container, ext) => {
    expect(outputExtension(op, { ...DEFAULT_SETTINGS, container })).toBe(ext);
  });
});

import { describe, expect, it } from 'vitest';
import { estimateBytes } from './estimate';
import { applyPreset, DEFAULT_SETTINGS, type ConvertSettings } from './settings';
import { file, videoStream } from './testing';
import { outputLine, settingsSummary } from './texts';

const base = DEFAULT_SETTINGS;
const withVideo = (video: Partial<ConvertSettings['video']>): ConvertSettings => ({ ...base, video: { ...base.video, ...video } });

describe('size estimate', () => {
  // One minute of 1080p30 with AAC at 192 kb/s unless a case says otherwise.
  it.each([
    ['a size target, directly', 'convert', withVideo({ quality: { mode: 'size', megabytes: 25 } }), 25_000_000],
    ['a bitrate, with the sound', 'convert', withVideo({ quality: { mode: 'bitrate', kbps: 8000 } }), ((8000 + 192) * 1000 * 60) / 8],
    ['ProRes HQ at 1080p30', 'convert', { ...withVideo({ codec: 'prores', prores: 'hq' }), audio: { codec: 'none', kbps: 0 } }, (220_000 * 1000 * 60) / 8],
    ['a copied picture, from the source rate', 'convert', { ...withVideo({ codec: 'copy' }), audio: { codec: 'none', kbps: 0 } }, (5000 * 1000 * 60) / 8],
    ['half the length at double speed', 'convert', { ...withVideo({ quality: { mode: 'bitrate', kbps: 8000 } }), speed: 2 }, ((8000 + 192) * 1000 * 30) / 8],
    ['a cut of ten seconds', 'convert', { ...withVideo({ quality: { mode: 'bitrate', kbps: 8000 } }), trim: { start: 50, end: 70 } }, ((8000 + 192) * 1000 * 10) / 8],
    ['a JPEG poster', 'poster', { ...base, container: 'jpg' }, 1920 * 1080 * 0.35],
    ['a PNG contact sheet', 'sheet', { ...base, container: 'png' }, 1440 * ((360 * 4 * 9) / 16) * 1.6],
  ] as const)('%s', (_name, op, settings, bytes) => {
    const clip = file({ video: videoStream({ bitrate: 5_000_000 }) });
    expect(estimateBytes(op, [clip], settings)).toBeCloseTo(bytes, 0);
  });

  // A minute of crf 20 H.264 at 30 fps without sound, from a 1920×1080 source with no known bit
  // rate: 0.1 × 2^(1/6) bits a priced pixel. The picture a fit leaves smaller than the frame is
  // priced whole; the bars beside it cost nothing and a blurred copy a quarter.
  const crf20 = (pixels: number) => (pixels * 30 * 0.1 * 2 ** (1 / 6) * 60) / 8;
  const upright = (fit: 'bars' | 'blur' | 'smart' | 'crop' | 'stretch'): ConvertSettings => ({ ...base, audio: { codec: 'none', kbps: 0 }, size: { width: 1080, height: 1920, fit } });
  it.each([
    ['the whole frame, filled by stretching', upright('stretch'), crf20(1080 * 1920)],
    ['the whole frame, filled by trimming', upright('crop'), crf20(1080 * 1920)],
    ['the picture only, between black bars', upright('bars'), crf20(1080 * 608)],
    ['the picture and a quarter of the blurred sides', upright('blur'), crf20(1080 * 608 + 0.25 * 1080 * (1920 - 608))],
    ['the picture and a quarter of the blurred sides, when smart fit blurs them', upright('smart'), crf20(1080 * 608 + 0.25 * 1080 * (1920 - 608))],
  ] as const)('a wide source made upright prices %s', (_name, settings, bytes) => {
    expect(estimateBytes('convert', [file()], settings)).toBeCloseTo(bytes, 0);
  });

  it('caps a quality estimate by what the source holds', () => {
    const lean = file({ video: videoStream({ bitrate: 500_000 }) });
    const rich = file({ video: videoStream({ bitrate: 50_000_000 }) });
    expect(estimateBytes('convert', [lean], base)).toBeLessThan(estimateBytes('convert', [rich], base));
  });

  it('adds the lengths of joined files', () => {
    const s = withVideo({ quality: { mode: 'bitrate', kbps: 1000 } });
    expect(estimateBytes('merge', [file({ duration: 10 }), file({ duration: 20 })], s)).toBeCloseTo(((1000 + 192) * 1000 * 30) / 8, 0);
  });
});

describe('summary and output lines', () => {
  it.each([
    ['convert', applyPreset('smaller', base), 'MP4 · HEVC (H.265) · up to 1920×1080 · AAC 128 kb/s'],
    ['convert', applyPreset('social', base), 'MP4 · H.264 · 1080×1920 · 30 fps · AAC 192 kb/s · -14 LUFS'],
    ['convert', applyPreset('prores', base), 'MOV · ProRes 422 HQ · PCM 24-bit'],
    ['poster', { ...base, container: 'png' }, 'PNG picture, the best frame'],
    ['poster', { ...base, container: 'jpg', still: { at: 2.5 } }, 'JPG picture at 2.5 s'],
    ['sheet', { ...base, container: 'jpg' }, '4 by 4 contact sheet, JPG'],
  ] as const)('%s with %j', (op, s, want) => {
    expect(settingsSummary(op, s)).toBe(want);
  });

  it('says what a file becomes', () => {
    const clip = file({ video: videoStream({ width: 3840, height: 2160 }) });
    expect(outputLine('convert', clip, withVideo({ quality: { mode: 'size', megabytes: 25 } }))).toBe('MP4 · 3840×2160 · about 25 MB');
  });
});

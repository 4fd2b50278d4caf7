import { exporting } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import {
  bitrateText, cardSizeLine, chooseAlpha, chooseCodec, chooseFileType, chooseQualityMode, codecChoice, hardwareKind, headerLine, initialPreset,
  qualityLabel, shareFor, sideValue, VIDEO_CODECS,
} from './rules';
import { settingsOf, videoProject } from './testing';

type S = exporting.ExportSettings;
const base = (over: Partial<S> = {}): S => ({ ...settingsOf(videoProject()), presetId: 'youtube-1080', ...over });

describe('the custom settings', () => {
  it.each<[string, Partial<S>, (s: S) => S, Partial<S>]>([
    ['H.264 in MOV to HEVC keeps MOV and AAC', { container: 'mov' }, (s) => chooseCodec(s, 'hevc'), { videoCodec: 'hevc', container: 'mov', audioCodec: 'aac' }],
    ['H.264 in MP4 to VP9 goes to WebM with Opus', {}, (s) => chooseCodec(s, 'vp9'), { videoCodec: 'vp9', container: 'webm', audioCodec: 'opus' }],
    ['MKV VP9 made transparent goes to WebM with Opus', { container: 'mkv', videoCodec: 'vp9' }, (s) => chooseAlpha(s, true), { alpha: true, container: 'webm', audioCodec: 'opus' }],
    ['ProRes from MP4 goes to MOV, HQ, AAC kept', {}, (s) => chooseCodec(s, 'prores'), { container: 'mov', proresProfile: 'hq', audioCodec: 'aac' }],
    ['transparent ProRes is 4444', { container: 'mov', videoCodec: 'prores', proresProfile: 'lt' }, (s) => chooseAlpha(s, true), { alpha: true, proresProfile: '4444' }],
    ['transparent PNG frames to ProRes become 4444', { container: 'png', videoCodec: 'png', audioCodec: 'none', alpha: true }, (s) => chooseCodec(s, 'prores'), { alpha: true, proresProfile: '4444', container: 'mov', audioCodec: 'aac' }],
    ['transparent VP9 to H.264 drops transparency', { container: 'webm', videoCodec: 'vp9', audioCodec: 'opus', alpha: true }, (s) => chooseCodec(s, 'h264'), { alpha: undefined, container: 'mp4', audioCodec: 'aac' }],
    ['10-bit HEVC to AV1 keeps ten bits', { videoCodec: 'hevc', tenBit: true }, (s) => chooseCodec(s, 'av1'), { tenBit: true, container: 'mp4' }],
    ['10-bit HEVC to H.264 drops ten bits', { videoCodec: 'hevc', tenBit: true }, (s) => chooseCodec(s, 'h264'), { tenBit: undefined }],
    ['DNxHR keeps a set profile', { dnxhrProfile: 'lb' }, (s) => chooseCodec(s, 'dnxhr'), { dnxhrProfile: 'lb', container: 'mov' }],
    ['DNxHR is HQ unless set', {}, (s) => chooseCodec(s, 'dnxhr'), { dnxhrProfile: 'hq', container: 'mov' }],
    ['DNxHR in MXF takes PCM', { videoCodec: 'dnxhr', container: 'mov' }, (s) => chooseFileType(s, 'mxf'), { audioCodec: 'pcm' }],
    ['GIF has no sound', {}, (s) => chooseCodec(s, 'gif'), { container: 'gif', audioCodec: 'none' }],
    ['Sound only from GIF brings AAC back in M4A', { videoCodec: 'gif', container: 'gif', audioCodec: 'none' }, (s) => chooseCodec(s, 'none'), { container: 'm4a', audioCodec: 'aac' }],
    ['Sound only as WAV is PCM', { videoCodec: 'none', container: 'm4a' }, (s) => chooseFileType(s, 'wav'), { audioCodec: 'pcm' }],
    ['By bitrate starts at 12000', { quality: { mode: 'crf', value: 30 } }, (s) => chooseQualityMode(s, 'bitrate'), { quality: { mode: 'bitrate', kbps: 12000 } }],
    ['By quality starts at crf 20', { quality: { mode: 'bitrate', kbps: 5000 } }, (s) => chooseQualityMode(s, 'crf'), { quality: { mode: 'crf', value: 20 } }],
  ])('%s', (_, from, change, expected) => {
    const after = change(base(from));
    const entries = Object.entries(expected);
    expect(after).toMatchObject({ ...Object.fromEntries(entries.filter(([, v]) => v !== undefined)), presetId: 'custom' });
    for (const [key, value] of entries) if (value === undefined) expect(after).not.toHaveProperty(key);
    // Whatever the user picks, the settings the dialog offers pass the checks.
    expect(exporting.checkSettings(after)).toEqual([]);
    expect(codecChoice(after.videoCodec).types).toContain(after.container);
  });

  it('offers only file types and sounds that every codec takes', () => {
    for (const { codec, types } of VIDEO_CODECS)
      for (const type of types) {
        const s = chooseFileType(chooseCodec(base(), codec), type);
        expect(exporting.checkSettings(s), `${codec} in ${type}`).toEqual([]);
      }
  });

  it.each([
    [15, 'width', 16], [7681, 'width', 7680], [1081, 'width', 1082], [5000, 'height', 4320], [Number.NaN, 'height', 16],
  ] as const)('holds %d as a %s to %d', (n, side, expected) => expect(sideValue(n, side)).toBe(expected));

  it.each([[39, 'Best'], [35, 'Best'], [34, 'High'], [30, 'High'], [29, 'Good'], [25, 'Good'], [24, 'Small file'], [16, 'Small file']])(
    'calls quality %d "%s"',
    (slider, label) => expect(qualityLabel(slider)).toBe(label),
  );
});

describe('the dialog texts', () => {
  it('writes the header and card lines', () => {
    expect(headerLine(base({ width: 1920, height: 1080, fps: { num: 30, den: 1 } }))).toBe('1920×1080 · 30 fps · H.264');
    expect(headerLine(base({ videoCodec: 'hevc', tenBit: true, fps: { num: 30000, den: 1001 } }))).toBe('320×180 · 10-bit · 29.97 fps · HEVC (H.265)');
    expect(headerLine(base({ videoCodec: 'vp9', alpha: true }))).toBe('320×180 · transparent · 10 fps · VP9');
    expect(headerLine(base({ videoCodec: 'none' }))).toBe('Sound only');
    const card = (id: string) => cardSizeLine(exporting.presetById(id)!);
    expect([card('custom'), card('tiktok'), card('gif'), card('master')]).toEqual(['Your settings', '1080×1920', '480 wide', 'Project size']);
    expect(bitrateText(12500)).toBe('12.5 Mb/s');
  });

  it('finds the graphics chip from the encoder list', () => {
    expect(hardwareKind(['libx264', 'h264_vaapi', 'hevc_nvenc'])).toBe('vaapi');
    expect(hardwareKind(['libx264', 'hevc_nvenc'])).toBe('nvenc');
    expect(hardwareKind(['libx264', 'nvenc'])).toBe('none');
    // An answer that is not a list of names offers no chip.
    expect(hardwareKind(null as never)).toBe('none');
    expect(hardwareKind([3, 'h264_qsv'] as never)).toBe('qsv');
  });

  it('opens with the share target, then the project, then the preference', () => {
    const p = videoProject();
    expect(initialPreset(shareFor('tiktok'), p, 'gif')).toBe('tiktok');
    expect(initialPreset(undefined, { ...p, settings: { ...p.settings, presetId: 'reels' } }, 'gif')).toBe('reels');
    expect(initialPreset(undefined, { ...p, settings: { ...p.settings, presetId: 'nope' } }, 'gif')).toBe('gif');
  });
});

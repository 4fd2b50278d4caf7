import { describe, expect, it } from 'vitest';
import type { Json } from '../backend/types';
import { bitrateLabel, codecLabel, fpsLabel, formatLabel, infoCards, keyframesLabel, lengthLabel, sizeLabel } from './facts';
import { pixelAlpha, pixelChroma, pixelDepth, readMediaInfo } from './probe';
import { jobMeta, queueStatus, timeLeft } from './texts';

const video = (over: Record<string, Json> = {}): Record<string, Json> => ({
  index: 0, codec_type: 'video', codec_name: 'h264', width: 1920, height: 1080, pix_fmt: 'yuv420p',
  avg_frame_rate: '30/1', r_frame_rate: '30/1', ...over,
});
const sound = (over: Record<string, Json> = {}): Record<string, Json> => ({ index: 1, codec_type: 'audio', codec_name: 'aac', sample_rate: '48000', channels: 2, ...over });

function read(streams: Record<string, Json>[], format: Record<string, Json> = {}, keyframes: number[] = [], path = '/m/clip.mp4') {
  return readMediaInfo(path, {
    probe: { format: { format_name: 'mov,mp4,m4a,3gp,3g2,mj2', duration: '10', ...format }, streams },
    keyframes, size: 1000,
  });
}

const rows = (file: ReturnType<typeof read>, title: string) => Object.fromEntries(infoCards(file).find((c) => c.title === title)?.rows ?? []);

describe('reading a report', () => {
  it('takes a PNG for a picture with no length, and a one-frame MJPEG with sound for a video', () => {
    const png = read([video({ codec_name: 'png', pix_fmt: 'rgba' })], { format_name: 'png_pipe', duration: '0.04' }, [], '/m/a.png');
    expect(png).toMatchObject({ kind: 'image', duration: 0 });
    expect(png.video?.alpha).toBe(true);
    const mjpeg = read([video({ codec_name: 'mjpeg', nb_frames: '1' }), sound()], { format_name: 'avi', duration: '0.04' });
    expect(mjpeg.kind).toBe('video');
  });

  it('turns a side-data rotation of -90 into 90 and swaps the shown size', () => {
    const file = read([video({ side_data_list: [{ side_data_type: 'Display Matrix', rotation: -90 }] })]);
    expect(file.video).toMatchObject({ rotation: 90, displayWidth: 1080, displayHeight: 1920 });
  });

  it('counts a cover picture as another stream, never as a picture', () => {
    const file = read([sound({ index: 0 }), video({ index: 1, codec_name: 'mjpeg', disposition: { attached_pic: 1 } })], { format_name: 'mp3' }, [], '/m/song.mp3');
    expect(file).toMatchObject({ kind: 'audio', otherStreams: 1, coverArt: true, videos: [] });
    expect(rows(file, 'File')['Cover art']).toBe('Yes');
  });

  it('reads 0/0 with 30000/1001 as 29.97 fps and not variable', () => {
    const file = read([video({ avg_frame_rate: '0/0', r_frame_rate: '30000/1001' })]);
    expect(file.video?.variableFps).toBe(false);
    expect(rows(file, 'Picture')['Frame rate']).toBe('29.97 fps');
  });

  it('shows key frames at 0, 2, 4 and 6 s as every 2 s', () => {
    expect(rows(read([video()], {}, [6, 0, 4, 2, Number.NaN]), 'Picture').Keyframes).toBe('Every 2 s');
  });

  it('reads HDR10 with its mastering and light levels', () => {
    const file = read([video({
      color_transfer: 'smpte2084', color_primaries: 'bt2020', pix_fmt: 'yuv420p10le',
      side_data_list: [
        { side_data_type: 'Mastering display metadata', max_luminance: '10000000/10000', min_luminance: '50/10000' },
        { side_data_type: 'Content light level metadata', max_content: 1000, max_average: 400 },
      ],
    })]);
    expect(file.video).toMatchObject({ hdr: 'hdr10', bitDepth: 10, masteringDisplay: '1000 nits peak, 0.0050 black' });
    expect(rows(file, 'Picture')).toMatchObject({ Colour: 'Rec. 2020', Transfer: 'PQ (HDR10)', 'Dynamic range': 'HDR10', 'Light level': '1000 nits peak, 400 nits average' });
  });

  it('reads tags and languages named like built-in members as plain text', () => {
    const file = read(
      [video({ tags: { language: 'constructor' } }), sound({ tags: { language: 'toString' }, channel_layout: 'constructor' })],
      { tags: { __proto__: 'x', constructor: 'y', TITLE: 'Trip' } as Record<string, Json> },
    );
    expect(rows(file, 'Sound')).toMatchObject({ Language: 'toString', Channels: '2 channels (constructor)' });
    expect(rows(file, 'Details')).toEqual({ Title: 'Trip' });
    expect(file.tags.constructor).toBe('y');
  });

  it('survives a report with nothing it expects', () => {
    for (const probe of [null, 'text', [], { streams: 'x', format: 5 }, { streams: [null, 3, { codec_type: 'video', width: 'wide' }] }] as Json[]) {
      const file = readMediaInfo('C:\\m\\odd.bin', { probe, keyframes: [], size: -1 });
      expect(file.name).toBe('odd.bin');
      expect(Number.isFinite(file.duration) && Number.isFinite(file.size)).toBe(true);
    }
  });
});

describe('pixel formats', () => {
  it.each([
    ['yuv420p', 8, '4:2:0', false], ['yuv420p10le', 10, '4:2:0', false], ['p010le', 10, '4:2:0', false],
    ['yuva444p12be', 12, '4:4:4', true], ['v210', 10, '4:2:2', false], ['rgba64le', 16, '4:4:4', true],
    ['gray', 8, '4:0:0', false], ['nv12', 8, '4:2:0', false], ['gbrpf32le', 32, '4:4:4', false], ['pal8', 8, 'unknown', true],
  ] as const)('%s is %i-bit %s', (fmt, depth, chroma, alpha) => {
    expect([pixelDepth(fmt), pixelChroma(fmt), pixelAlpha(fmt)]).toEqual([depth, chroma, alpha]);
  });
});

describe('labels', () => {
  it.each([
    [codecLabel('hevc', 'Main 10'), 'HEVC (H.265) Main 10'],
    [codecLabel('prores', 'HQ'), 'ProRes HQ'],
    [codecLabel('dnxhd', 'DNXHR HQX'), 'DNxHR  HQX'],
    [codecLabel('theora'), 'THEORA'],
    [formatLabel('mov,mp4,m4a,3gp,3g2,mj2', 'a.MOV'), 'QuickTime (MOV)'],
    [formatLabel('mov,mp4,m4a,3gp,3g2,mj2', 'a.m4a'), 'MPEG-4 (M4A)'],
    [formatLabel('matroska,webm', 'a.webm'), 'WebM'],
    [formatLabel('matroska,webm', 'a.mkv'), 'Matroska (MKV)'],
    [formatLabel('mpegts', 'a.ts'), 'MPEG transport stream'],
    [bitrateLabel(undefined), 'Unknown'], [bitrateLabel(640_000), '640 kb/s'], [bitrateLabel(8_450_000), '8.5 Mb/s'], [bitrateLabel(150_000_000), '150 Mb/s'],
    [fpsLabel(25), '25 fps'], [fpsLabel(24000 / 1001), '23.976 fps'],
    [lengthLabel(75.9), '1:15'], [lengthLabel(3725), '1:02:05'],
    [sizeLabel(200), '1 KB'], [sizeLabel(6_250_000), '6 MB'], [sizeLabel(2_345_000_000), '2.3 GB'],
    [keyframesLabel(0.5), 'Every 0.50 s'], [keyframesLabel(2.0), 'Every 2 s'], [keyframesLabel(2.25), 'Every 2.3 s'],
    [timeLeft(undefined), 'Working out the time left'], [timeLeft(3), 'Almost done'], [timeLeft(12), 'About 10 seconds left'],
    [timeLeft(61), 'About 1 minute left'], [timeLeft(1500), 'About 25 minutes left'], [timeLeft(3900), 'About 1 h 5 min left'],
  ])('%s', (got, want) => {
    expect(got).toBe(want);
  });

  const job = { id: 'j', name: 'a.mp4', state: 'running', fraction: 0.5, speed: 1.5, step: 'Encoding', output: '/o/a.mp4', sequence: false, fellBack: false, eta: 90 } as const;

  it.each([
    [job, 'Encoding · 50% · 1.5x · About 2 minutes left'],
    [{ ...job, state: 'paused' }, 'Paused at 50%'],
    [{ ...job, state: 'queued' }, 'Waiting'],
    [{ ...job, state: 'failed', error: null }, "It didn't finish."],
    [{ ...job, state: 'done', bytes: 3_000_000, fellBack: true }, '3 MB · made in software'],
  ] as const)('a %s job reads %s', (view, want) => {
    expect(jobMeta(view)).toBe(want);
  });

  it('words the queue by what runs, waits or is held', () => {
    expect(queueStatus([job, { ...job, id: 'k', state: 'queued' }], false)).toBe('1 converting, 1 waiting · about 2 minutes left');
    expect(queueStatus([{ ...job, state: 'queued' }], true)).toBe('Paused');
    expect(queueStatus([{ ...job, state: 'done' }, { ...job, state: 'failed' }], false)).toBe('1 of 2 done');
  });
});

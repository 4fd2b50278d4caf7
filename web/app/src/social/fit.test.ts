import { describe, expect, it } from 'vitest';
import type { MediaInfo, Platform } from '../backend/types';
import type { FileFacts } from './checks';
import { createBackend } from '../backend/facade';
import { fakeTransport } from '../backend/testing';
import { factsFromMedia, fitFraction, fitPreset, followExport } from './fit';

const wide: FileFacts = { width: 1920, height: 1080, duration: 60 };
const tallShort: FileFacts = { width: 1080, height: 1920, duration: 60 };
const tallLong: FileFacts = { width: 1080, height: 1920, duration: 181 };

describe('the preset that makes a file fit', () => {
  it.each<[Platform, FileFacts, boolean, string]>([
    ['youtube', tallShort, false, 'shorts'],
    ['youtube', tallLong, false, 'youtube-1080'],
    ['youtube', wide, false, 'youtube-1080'],
    ['youtube', { width: 1080, height: 1080, duration: 30 }, false, 'youtube-1080'],
    ['tiktok', wide, false, 'tiktok'],
    ['instagram', wide, false, 'reels'],
    ['facebook', wide, false, 'facebook'],
    ['facebook', wide, true, 'reels'],
    ['facebook', tallLong, false, 'reels'],
    ['x', tallShort, false, 'x'],
    ['linkedin', tallShort, false, 'linkedin'],
  ])('%s with %o (as a Reel: %s) uses %s', (platform, facts, asReel, preset) => {
    expect(fitPreset(platform, facts, asReel)).toBe(preset);
  });
});

describe('facts of a probed file', () => {
  const info = (over: Partial<MediaInfo>): MediaInfo => ({
    path: '/v/Trip.MOV', name: 'Trip.MOV', kind: 'video', hash: 'h', size: 5000, duration: 12.5, hasAudio: true,
    width: 1920, height: 1080, fps: { num: 30000, den: 1001 }, codec: 'hevc', ...over,
  });

  it('swaps the sides of a picture turned a quarter, and reads the container from the name', () => {
    expect(factsFromMedia(info({ rotation: 90 }))).toEqual({
      duration: 12.5, width: 1080, height: 1920, bytes: 5000, videoCodec: 'hevc', container: 'mov', fps: 30000 / 1001,
    });
    expect(factsFromMedia(info({ rotation: 180 }))).toMatchObject({ width: 1920, height: 1080 });
  });

  it('leaves out what the probe did not say', () => {
    const f = factsFromMedia(info({ width: undefined, height: undefined, fps: undefined, codec: undefined, path: '/v/noext' }));
    expect(f).toEqual({ duration: 12.5, bytes: 5000, container: '' });
  });
});

describe('progress of a re-export', () => {
  it.each<['text' | 'encode', number, number]>([
    ['text', 0, 0],
    ['text', 0.5, 0.04],
    ['text', 1, 0.08],
    ['encode', 0, 0.08],
    ['encode', 0.5, 0.54],
    ['encode', 1, 1],
    ['encode', 7, 1],
    ['encode', Number.NaN, 0.08],
  ])('%s at %s is %s of the whole', (stage, fraction, whole) => {
    expect(fitFraction(stage, fraction)).toBeCloseTo(whole, 10);
  });
});

describe('following a re-export', () => {
  it('passes on the progress of its own job while it runs, and nothing after', async () => {
    const fake = fakeTransport();
    const backend = createBackend(fake.transport, { mediaBase: null });
    const heard: [string, number][] = [];
    let finish!: (path: string) => void;
    const done = followExport(backend.onExportProgress, 'fit-x-1', (stage, f) => heard.push([stage, f]), () => new Promise((r) => (finish = r)));
    await Promise.resolve();
    fake.emit('export-progress', { jobId: 'fit-x-1', fraction: 0.25, outTime: 1, speed: 1, eta: 3 });
    fake.emit('export-progress', { jobId: '1700000000000', fraction: 0.9, outTime: 1, speed: 1, eta: 3 });
    finish('/v/a X.mp4');
    await expect(done).resolves.toBe('/v/a X.mp4');
    fake.emit('export-progress', { jobId: 'fit-x-1', fraction: 0.5, outTime: 1, speed: 1, eta: 3 });
    expect(heard).toEqual([['encode', 0.25]]);
    expect(fake.unlistenCount()).toBe(1);
  });

  it('stops listening when the export fails', async () => {
    const fake = fakeTransport();
    const backend = createBackend(fake.transport, { mediaBase: null });
    await expect(followExport(backend.onExportProgress, 'j', () => undefined, () => Promise.reject(new Error('stopped')))).rejects.toThrow('stopped');
    expect(fake.unlistenCount()).toBe(1);
  });
});

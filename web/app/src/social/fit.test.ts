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

const progressOf = (jobId: string, fraction: number) => ({ jobId, fraction, outTime: 1, speed: 1, eta: 3 });

/** A back end whose start_export the test settles by hand, and whose cancel_job answers `took` in turn. */
function exportBackend(took: boolean[] = []) {
  let finish!: (outcome: { path: string } | { error: unknown }) => void;
  const fake = fakeTransport((call) => {
    if (call.command === 'start_export')
      return new Promise((resolve, reject) => (finish = (o) => ('path' in o ? resolve(o.path) : reject(o.error))));
    if (call.command === 'cancel_job') return took.shift() ?? true;
    return null;
  });
  const backend = createBackend(fake.transport, { mediaBase: null });
  const sent = (command: string) => fake.calls.filter((c) => c.command === command).map((c) => c.args);
  return { fake, backend, sent, finish: (o: { path: string } | { error: unknown }) => finish(o) };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const job = { args: [], duration: 1, output: '/v/a X.mp4' };

describe('following a re-export', () => {
  it('passes on the progress of its own job while it runs, and nothing after', async () => {
    const fake = fakeTransport();
    const backend = createBackend(fake.transport, { mediaBase: null });
    const heard: [string, number][] = [];
    let finish!: (path: string) => void;
    const done = followExport(backend, 'fit-x-1', (stage, f) => heard.push([stage, f]), new AbortController().signal, () => new Promise((r) => (finish = r)));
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
    await expect(followExport(backend, 'j', () => undefined, new AbortController().signal, () => Promise.reject(new Error('stopped')))).rejects.toThrow('stopped');
    expect(fake.unlistenCount()).toBe(1);
  });
});

describe('stopping a re-export', () => {
  it('never starts ffmpeg when stopped while the pictures are drawn', async () => {
    const { backend, sent } = exportBackend();
    const stop = new AbortController();
    let drawn!: () => void;
    const done = followExport(backend, 'fit-x-1', () => undefined, stop.signal, async (startExport) => {
      await new Promise<void>((r) => (drawn = r));
      return startExport('fit-x-1', job, '/cache/export-tmp');
    });
    await settle();
    stop.abort();
    drawn();
    await expect(done).rejects.toMatchObject({ code: 'cancelled' });
    expect(sent('start_export')).toEqual([]);
    expect(sent('cancel_job')).toEqual([]);
  });

  it('cancels a running ffmpeg through the export job, once the back end has taken it', async () => {
    const { fake, backend, sent, finish } = exportBackend([true]);
    const stop = new AbortController();
    const heard: number[] = [];
    const done = followExport(backend, 'fit-x-1', (_stage, f) => heard.push(f), stop.signal, (startExport) => startExport('fit-x-1', job, '/t'));
    await settle();
    fake.emit('export-progress', progressOf('fit-x-1', 0.3));
    stop.abort();
    await settle();
    fake.emit('export-progress', progressOf('fit-x-1', 0.4));
    await settle();
    finish({ error: { code: 'cancelled', message: 'Cancelled.' } });
    await expect(done).rejects.toMatchObject({ code: 'cancelled' });
    expect(sent('cancel_job')).toEqual([{ id: 'export:fit-x-1' }]);
    expect(heard).toEqual([0.3]);
  });

  it('asks again on the first progress when the cancel came before the back end had registered the run', async () => {
    const { fake, backend, sent, finish } = exportBackend([false, true]);
    const stop = new AbortController();
    const done = followExport(backend, 'fit-x-1', () => undefined, stop.signal, (startExport) => startExport('fit-x-1', job, '/t'));
    await settle();
    stop.abort();
    await settle();
    expect(sent('cancel_job')).toHaveLength(1);
    fake.emit('export-progress', progressOf('fit-x-1', 0.1));
    await settle();
    fake.emit('export-progress', progressOf('fit-x-1', 0.2));
    await settle();
    expect(sent('cancel_job')).toEqual([{ id: 'export:fit-x-1' }, { id: 'export:fit-x-1' }]);
    finish({ error: { code: 'cancelled', message: 'Cancelled.' } });
    await expect(done).rejects.toMatchObject({ code: 'cancelled' });
  });

  it('keeps a run that finished before the stop', async () => {
    const { backend, sent, finish } = exportBackend();
    const stop = new AbortController();
    const done = followExport(backend, 'fit-x-1', () => undefined, stop.signal, (startExport) => startExport('fit-x-1', job, '/t'));
    await settle();
    finish({ path: '/v/a X.mp4' });
    await expect(done).resolves.toBe('/v/a X.mp4');
    stop.abort();
    await settle();
    expect(sent('cancel_job')).toEqual([]);
  });
});

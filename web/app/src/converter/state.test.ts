import { describe, expect, it, vi } from 'vitest';
import { createBackend } from '../backend/facade';
import { fakeTransport, type Call } from '../backend/testing';
import type { ConvertJobIn, ConvertJobView, MediaInfoReport } from '../backend/types';
import { planConversion } from './plan';
import { readMediaInfo } from './probe';
import { applyPreset, DEFAULT_SETTINGS } from './settings';
import { createConverter, currentSettings, JOINED, problems } from './state';
import { ALL_CAPS } from './testing';

const NOW = 1_765_600_000_000;

/** A minimal ffprobe answer for a 1080p H.264 clip with AAC sound. */
function report(over: { duration?: number; keyframes?: number[] } = {}): MediaInfoReport {
  return {
    probe: {
      format: { format_name: 'mov,mp4,m4a,3gp,3g2,mj2', duration: String(over.duration ?? 60), bit_rate: '8000000', size: '60000000' },
      streams: [
        { index: 0, codec_type: 'video', codec_name: 'h264', profile: 'High', width: 1920, height: 1080, pix_fmt: 'yuv420p', avg_frame_rate: '30/1', r_frame_rate: '30/1', field_order: 'progressive' },
        { index: 1, codec_type: 'audio', codec_name: 'aac', sample_rate: '48000', channels: 2, bit_rate: '128000' },
      ],
      chapters: [],
    },
    keyframes: over.keyframes ?? [0, 2, 4],
    size: 60_000_000,
  };
}

function view(id: string, over: Partial<ConvertJobView> = {}): ConvertJobView {
  return { id, name: id, state: 'queued', fraction: 0, speed: 0, step: 'Waiting', output: `/out/${id}.mp4`, sequence: false, fellBack: false, ...over };
}

function setup(answers: Record<string, (call: Call) => unknown> = {}) {
  const sent: ConvertJobIn[] = [];
  const fake = fakeTransport((call) => {
    const answer = answers[call.command];
    if (answer) return answer(call);
    switch (call.command) {
      case 'detect_encoders': return ALL_CAPS.encoders;
      case 'detect_filters': return ALL_CAPS.filters;
      case 'media_info': return report();
      case 'filmstrip': return ['data:image/jpeg;base64,AAAA'];
      case 'convert_list': return [];
      case 'convert_add': {
        const jobs = (call.args as { jobs: ConvertJobIn[] }).jobs;
        sent.push(...jobs);
        return jobs.map((j) => view(j.id, { name: j.name }));
      }
      default: return null;
    }
  });
  const backend = createBackend(fake.transport, { mediaBase: null });
  const converter = createConverter({ backend, now: () => NOW });
  const calls = (command: string) => fake.calls.filter((c) => c.command === command).map((c) => c.args as Record<string, unknown>);
  return { converter, fake, sent, calls, state: () => converter.store.get() };
}

describe('adding files', () => {
  it('lists a file dropped twice once, with its description and thumbnail', async () => {
    const t = setup();
    await t.converter.addPaths(['/m/a.mp4', '/m/a.mp4']);
    await t.converter.addPaths(['/m/a.mp4']);
    const items = t.state().items;
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ path: '/m/a.mp4', name: 'a.mp4', thumb: 'data:image/jpeg;base64,AAAA' });
    expect(items[0]!.info?.video?.width).toBe(1920);
    expect(t.calls('media_info')).toEqual([{ path: '/m/a.mp4' }]);
    expect(t.calls('detect_encoders')).toHaveLength(1);
    expect(t.state().adding).toBe(false);
  });

  it('stays busy until the last of two overlapping drops is read', async () => {
    const waits: (() => void)[] = [];
    const t = setup({ media_info: () => new Promise((resolve) => waits.push(() => resolve(report()))) });
    const first = t.converter.addPaths(['/m/a.mp4']);
    const second = t.converter.addPaths(['/m/b.mp4']);
    await vi.waitFor(() => expect(waits).toHaveLength(2), { timeout: 60_000 });
    waits[0]!();
    await first;
    expect(t.state().adding).toBe(true);
    waits[1]!();
    await second;
    expect(t.state().adding).toBe(false);
  });

  it('keeps the back end\'s message on a file it could not read', async () => {
    const t = setup({ media_info: () => Promise.reject({ code: 'not_found', message: 'That file is missing.' }) });
    await t.converter.addPaths(['/m/gone.mp4']);
    expect(t.state().items[0]).toMatchObject({ error: 'That file is missing.' });
    expect(t.state().items[0]!.info).toBeUndefined();
  });
});

describe('adding to the queue', () => {
  it('sends one request per file, built from its plan, with ids from the time and a counter', async () => {
    const t = setup();
    await t.converter.addPaths(['/m/a.mp4', '/m/b.clip.mov']);
    const added = await t.converter.addToQueue();
    expect(added).toBe(2);
    const settings = t.state().settings;
    const plan = planConversion('convert', [{ path: '/m/a.mp4', info: readMediaInfo('/m/a.mp4', report()) }], settings, ALL_CAPS);
    const [a, b] = t.sent;
    expect(a).toEqual({
      id: expect.stringMatching(new RegExp(`^j${NOW.toString(36)}[0-9a-z]+$`)),
      name: 'a.mp4', steps: plan.steps, files: plan.files, extension: 'mp4', sequence: false, stem: 'a',
    });
    expect(b).toMatchObject({ name: 'b.clip.mov', stem: 'b.clip' });
    expect(a!.id).not.toBe(b!.id);
    expect(Object.keys(t.state().requests)).toEqual([a!.id, b!.id]);
    expect(t.state().jobs.map((j) => j.id)).toEqual([a!.id, b!.id]);
  });

  it('joins all files into one request named for them, sent to the chosen folder', async () => {
    const t = setup({ convert_pick_folder: () => '/exports' });
    await t.converter.addPaths(['/m/a.mp4', '/m/b.mp4', '/m/c.mp4']);
    t.converter.chooseOperation('merge');
    await t.converter.pickFolder();
    expect(await t.converter.addToQueue()).toBe(1);
    expect(t.sent).toHaveLength(1);
    expect(t.sent[0]).toMatchObject({ name: 'Join 3 files', stem: 'a and 2 more', folder: '/exports' });
  });

  it('keeps a file\'s refusal against it and sends only the others', async () => {
    const t = setup({ media_info: (c) => ((c.args as { path: string }).path.includes('still') ? { ...report(), probe: { format: { format_name: 'wav' }, streams: [{ index: 0, codec_type: 'audio', codec_name: 'pcm_s16le', sample_rate: '48000', channels: 1 }] } } : report()) });
    await t.converter.addPaths(['/m/a.mp4', '/m/still.wav']);
    t.converter.chooseOperation('poster');
    expect(await t.converter.addToQueue()).toBe(1);
    const stillId = t.state().items[1]!.id;
    expect(t.state().refused[stillId]).toBe('This file has no picture.');
    expect(t.sent.map((j) => j.stem)).toEqual(['a poster']);
  });

  it('sends nothing when nothing can be planned', async () => {
    const t = setup();
    await t.converter.addPaths(['/m/a.mp4']);
    t.converter.chooseOperation('merge');
    expect(problems(t.state())[JOINED]).toBe('Joining needs two files or more.');
    expect(await t.converter.addToQueue()).toBe(0);
    expect(t.calls('convert_add')).toHaveLength(0);
    expect(t.state().refused[JOINED]).toBe('Joining needs two files or more.');
  });

  it('asks for the key frames 30 s around a fast cut before planning', async () => {
    const t = setup({ media_keyframes: () => [18, 48, 50] });
    await t.converter.addPaths(['/m/a.mp4']);
    t.converter.changeSettings((s) => ({
      ...s, container: 'mp4', size: undefined, video: { ...s.video, codec: 'copy' }, audio: { codec: 'copy', kbps: 0 },
      trim: { start: 20, end: 55 }, cut: 'fast',
    }));
    expect(await t.converter.addToQueue()).toBe(1);
    expect(t.calls('media_keyframes')).toEqual([{ path: '/m/a.mp4', from: 0, to: 85 }]);
    // The fast cut starts at the key frame before the start, which only the wider list holds.
    expect(t.sent[0]!.steps[0]!.args.join(' ')).toContain('-ss 18 ');
  });
});

describe('settings and operations', () => {
  it('goes back to the smaller preset when leaving a poster for a video', async () => {
    const t = setup();
    await t.converter.detect();
    t.converter.chooseOperation('poster');
    expect(t.state().settings.container).toBe('jpg');
    t.converter.chooseOperation('convert');
    expect(t.state().settings.container).toBe('mp4');
    expect(t.state().presetId).toBe('smaller');
  });

  it('writes a selected file\'s own settings and leaves the shared ones alone', async () => {
    const t = setup();
    await t.converter.addPaths(['/m/a.mp4', '/m/b.mp4']);
    const shared = t.state().settings;
    const a = t.state().items[0]!.id;
    t.converter.giveOwnSettings(a);
    t.converter.choosePreset('web');
    expect(t.state().settings).toBe(shared);
    expect(t.state().presetId).toBe('smaller');
    expect(currentSettings(t.state()).video.codec).toBe('h264');
    t.converter.useShared(a);
    expect(t.state().items[0]!.own).toBeUndefined();
    expect(t.state().selected).toBeNull();
    t.converter.changeSettings((s) => ({ ...s, speed: 2 }));
    expect(t.state().presetId).toBeNull();
  });

  it('moves files up and down, and not past the ends', async () => {
    const t = setup();
    await t.converter.addPaths(['/m/a.mp4', '/m/b.mp4', '/m/c.mp4']);
    const [a, b, c] = t.state().items.map((i) => i.id);
    t.converter.move(a!, -1);
    t.converter.move(c!, 1);
    expect(t.state().items.map((i) => i.id)).toEqual([a, b, c]);
    t.converter.move(a!, 1);
    expect(t.state().items.map((i) => i.id)).toEqual([b, a, c]);
  });

  it('starts from the smaller preset on the defaults', () => {
    const t = setup();
    expect(t.state().settings).toEqual(applyPreset('smaller', DEFAULT_SETTINGS));
  });
});

describe('the queue view', () => {
  it('replaces or appends a job on each progress event, after filling from the list', async () => {
    const t = setup({ convert_list: () => [view('j1'), view('j2')] });
    await t.converter.listen();
    await t.converter.listen();
    expect(t.fake.listeners('convert-progress')).toBe(1);
    t.fake.emit('convert-progress', view('j2', { state: 'running', fraction: 0.5 }));
    t.fake.emit('convert-progress', view('j3'));
    expect(t.state().jobs.map((j) => [j.id, j.state, j.fraction])).toEqual([
      ['j1', 'queued', 0], ['j2', 'running', 0.5], ['j3', 'queued', 0],
    ]);
  });

  it.each([
    ['pause', (c: ReturnType<typeof setup>['converter']) => c.pause('j1'), 'convert_pause', { id: 'j1' }],
    ['resume', (c: ReturnType<typeof setup>['converter']) => c.resume('j1'), 'convert_resume', { id: 'j1' }],
    ['cancel', (c: ReturnType<typeof setup>['converter']) => c.cancel('j1'), 'convert_cancel', { id: 'j1' }],
    ['reveal', (c: ReturnType<typeof setup>['converter']) => c.reveal('j1'), 'convert_reveal', { id: 'j1' }],
    ['open', (c: ReturnType<typeof setup>['converter']) => c.open('j1'), 'convert_open', { id: 'j1' }],
    ['hold', (c: ReturnType<typeof setup>['converter']) => c.hold(true), 'convert_hold', { held: true }],
    ['remove', (c: ReturnType<typeof setup>['converter']) => c.removeJob('j1'), 'convert_remove', { id: 'j1' }],
    ['concurrency', (c: ReturnType<typeof setup>['converter']) => c.setConcurrency(3), 'convert_set_concurrency', { n: 3 }],
    ['clear', (c: ReturnType<typeof setup>['converter']) => c.clearFinished(), 'convert_clear', {}],
  ] as const)('%s calls %s', async (_name, act, command, args) => {
    const t = setup({ convert_set_concurrency: () => 3, convert_clear: () => [] });
    await act(t.converter);
    expect(t.fake.calls.map((c) => [c.command, c.args])).toEqual([[command, args]]);
  });

  it('keeps the limit the queue puts in force, and the list the queue leaves after clearing', async () => {
    const t = setup({ convert_set_concurrency: () => 8, convert_clear: () => [view('j9')] });
    await t.converter.setConcurrency(20);
    expect(t.state().concurrency).toBe(8);
    await t.converter.clearFinished();
    expect(t.state().jobs.map((j) => j.id)).toEqual(['j9']);
  });

  it('retries a failed job with the same steps under a new id, in place of the old row', async () => {
    const t = setup();
    await t.converter.addPaths(['/m/a.mp4']);
    await t.converter.addToQueue();
    const first = t.sent[0]!;
    t.fake.emit('convert-progress', view(first.id, { state: 'failed', error: 'ffmpeg stopped.' }));
    await t.converter.retry(first.id);
    const again = t.sent[1]!;
    expect(again.id).not.toBe(first.id);
    expect({ ...again, id: first.id }).toEqual(first);
    expect(t.calls('convert_remove')).toEqual([{ id: first.id }]);
    expect(t.state().jobs.map((j) => j.id)).toEqual([again.id]);
    expect(Object.keys(t.state().requests)).toEqual([again.id]);
  });

  it('drops a removed job even when the queue no longer knows it', async () => {
    const t = setup({ convert_list: () => [view('j1')], convert_remove: () => Promise.reject({ code: 'not_found', message: 'No such job.' }) });
    await t.converter.listen();
    await t.converter.removeJob('j1');
    expect(t.state().jobs).toEqual([]);
  });
});

// @vitest-environment happy-dom
import { effects, findClip, fixedEnv, projectDuration, sound, transitions, type Project } from '@mirvane/engine';
import { METHOD_NAMES } from '@mirvane/mcp/methods';
import { describe, expect, it } from 'vitest';
import type { Call } from '../backend/testing';
import type { ControlReply, MediaOutcome } from '../backend/types';
import { brokenInvariants, sample, track } from '../editor/fixtures.test-helper';
import { memoryStorage, projectText, testApp, type Answers } from '../root/testing';
import { assistantContext, runCall, startAssistant } from './bridge';
import { NO_PROJECT } from './methods';

const NOW = Date.UTC(2026, 11, 14, 9, 0, 0);
const tick = () => new Promise((r) => setTimeout(r, 0));

/** A whole app with the sample project open in the editor, and the bridge's context over it. */
function open(answers: Answers = {}, project: Project = sample()) {
  const t = testApp({
    recent_projects: () => [{ path: '/p/trip.mirvane', id: 'project_trip', name: 'Trip', modified: 1700000000 }],
    ...answers,
  });
  t.app.editor.open(project, '/p.mirvane');
  t.app.nav.go('editor');
  const ctx = assistantContext(t.app, { env: fixedEnv(NOW, 1), now: () => NOW, export: { ensureFonts: async () => undefined } });
  const call = (method: string, params: unknown = {}) => runCall(ctx, method, params);
  const notices = () => t.app.notices.store.get().map((n) => n.text);
  return { ...t, ctx, call, notices, project: () => t.app.editor.get().project! };
}

type Opened = ReturnType<typeof open>;
const result = (reply: ControlReply) => {
  if (!reply.ok) throw new Error(`refused: ${reply.error}`);
  return reply.result as never;
};
const clipOf = (p: Project, id: string) => findClip(p, id)?.clip;
const media = (path: string, duration: number): MediaOutcome => ({
  ok: { path, name: path.split('/').pop()!, kind: 'video', hash: `h-${path}`, size: 10, duration, width: 640, height: 360, hasAudio: true },
});

/** A second of clicks at 120 beats a minute, as decode_pcm sends mono samples. */
function clickTrack(seconds: number, rate = 22050): ArrayBuffer {
  const samples = new Float32Array(seconds * rate);
  for (let beat = 0; beat < seconds * 2; beat++) {
    const at = Math.round(beat * 0.5 * rate);
    for (let i = 0; i < 400 && at + i < samples.length; i++) samples[at + i] = Math.sin(i * 0.3) * (1 - i / 400);
  }
  return samples.buffer;
}

type Check = (answer: never, project: Project, t: Opened) => void;

const firstEffect = effects.offeredPictureEffects()[0]!.kind;
const firstSound = sound.SOUND_EFFECTS[0]!.kind;
const firstTransition = transitions.TRANSITIONS[0]!.id;

const GOOD: readonly (readonly [string, Record<string, unknown>, Check])[] = [
  ['app.status', {}, (a: { screen: string; project: unknown }) => {
    expect(a.screen).toBe('editor');
    expect(a.project).toEqual({ name: 'Sample', duration: projectDuration(sample()) });
  }],
  ['catalogue.list', { kind: 'looks' }, (a: unknown[]) => expect(a).toContainEqual({ id: 'noir', name: 'Noir' })],
  ['project.list', {}, (a: unknown) => expect(a).toEqual([{ name: 'Trip', path: '/p/trip.mirvane', modified: 1700000000 }])],
  ['project.new', { format: '9:16', width: 'ignored', name: `  ${'R'.repeat(130)}  ` }, (a: { name: string; format: unknown; path: unknown }, p) => {
    expect(a.format).toEqual({ width: 1080, height: 1920, fps: 30 });
    expect(a.name).toBe('R'.repeat(120));
    expect(a.path).toBeNull();
    expect(p.name).toBe('R'.repeat(120));
  }],
  ['project.open', { path: '/p/trip.mirvane' }, (a: { name: string; path: string }, _p, t) => {
    expect(a).toMatchObject({ name: 'Trip', path: '/p/trip.mirvane' });
    expect(t.calls('open_project')).toEqual([{ path: '/p/trip.mirvane' }]);
  }],
  ['project.save', {}, (a: unknown, _p, t) => {
    expect(a).toEqual({ path: '/p.mirvane' });
    expect(t.calls('save_project').map((c) => c['path'])).toEqual(['/p.mirvane']);
  }],
  ['project.summary', {}, (a: { format: unknown; tracks: { clips: { id: string; kind: string; end: number }[] }[]; media: unknown[]; captions: unknown[] }) => {
    expect(a.format).toEqual({ width: 1920, height: 1080, fps: 30 });
    expect(a.tracks.map((t) => t.clips.map((c) => `${c.id}:${c.kind}`))).toEqual([['title:text'], ['ov:media'], ['m1:media', 'm2:media', 'm3:media'], ['music:media']]);
    expect(a.media).toHaveLength(4);
    expect(a.captions).toEqual([]);
  }],
  ['media.import', { paths: ['/clips/beach.mp4'] }, (a: { id: string }[], p) => {
    expect(a).toEqual([{ id: expect.any(String), name: 'beach.mp4', kind: 'video', duration: 4 }]);
    expect(p.assets.find((x) => x.id === a[0]!.id)?.hash).toBe('h-/clips/beach.mp4');
  }],
  ['media.list', {}, (a: { id: string; beatsFound: boolean }[]) => expect(a.filter((m) => m.beatsFound).map((m) => m.id)).toEqual(['song'])],
  ['timeline.add', { assetId: 'vid', in: 1, out: '3' }, (a: { start: number; duration: number; mainTrack: boolean }[]) => {
    expect(a).toHaveLength(1);
    expect(a[0]).toMatchObject({ start: 6, duration: 2, end: 8, mainTrack: true, assetId: 'vid', kind: 'media' });
  }],
  ['timeline.add', { assetId: 'pic', mode: 'connect', at: 1 }, (a: { mainTrack: boolean; start: number }[]) => expect(a[0]).toMatchObject({ mainTrack: false, start: 1 })],
  ['timeline.split', { at: 1 }, (_a, p) => expect(p.tracks[2]!.clips.map((c) => c.start)).toEqual([0, 1, 2, 5])],
  ['timeline.trim', { clipId: 'm1', end: 1.5 }, (_a, p) => expect(clipOf(p, 'm1')!.duration).toBeCloseTo(1.5)],
  ['timeline.trim', { clipId: 'm1' }, (a: unknown[], _p, t) => {
    expect(a).toHaveLength(4);
    expect(t.app.editor.get().canUndo).toBe(false);
  }],
  ['timeline.move', { clipIds: ['title'], delta: '1' }, (_a, p) => expect(clipOf(p, 'title')!.start).toBeCloseTo(3.5)],
  ['timeline.delete', { clipIds: ['m3'] }, (_a, p) => expect(clipOf(p, 'm3')).toBeUndefined()],
  ['clip.update', { clipId: 'm1', speed: 2, volume: 0.5, name: 'Fast' }, (_a, p) => expect(clipOf(p, 'm1')).toMatchObject({ speed: 2, volume: 0.5, name: 'Fast' })],
  ['clip.effect', { clipId: 'm1', kind: firstEffect }, (a: { clips: { id: string; effects: string[] }[] }[]) =>
    expect(a.flatMap((t) => t.clips).find((c) => c.id === 'm1')!.effects).toEqual([firstEffect])],
  ['clip.audioEffect', { clipId: 'music', kind: firstSound }, (_a, p) => expect(clipOf(p, 'music')!.audioEffects?.map((e) => e.kind)).toEqual([firstSound])],
  ['clip.look', { clipId: 'm1', look: 'noir', strength: '0.4' }, (_a, p) => expect(clipOf(p, 'm1')!.grade?.lut).toEqual({ kind: 'look', id: 'noir', strength: 0.4 })],
  ['clip.look', { clipId: 'm1', look: 'noir', strength: 3 }, (_a, p) => expect(clipOf(p, 'm1')!.grade?.lut).toEqual({ kind: 'look', id: 'noir', strength: 1 })],
  ['clip.transition', { clipId: 'm2', kind: firstTransition }, (_a, p) => expect(clipOf(p, 'm2')!.transitionIn).toMatchObject({ kind: firstTransition, duration: 0.5 })],
  ['text.add', { text: 'Hello', at: 1 }, (a: unknown[]) => expect(a).toEqual([expect.objectContaining({ kind: 'text', text: 'Hello', start: 1, duration: 3 })])],
  ['shape.add', { kind: 'ellipse' }, (_a, p) => expect(p.tracks.flatMap((t) => t.clips).filter((c) => c.shape?.kind === 'ellipse')).toHaveLength(1)],
  ['sticker.add', { stickerId: '1f600' }, (_a, p) => expect(p.tracks.flatMap((t) => t.clips).find((c) => c.sticker)?.sticker).toMatchObject({ set: 'twemoji', id: '1f600' })],
  ['captions.add', { captions: [{ start: 0, end: '1', text: 'Hi' }], language: 'fr' }, (a: unknown, p) => {
    expect(a).toEqual([{ id: expect.any(String), name: 'Captions', language: 'fr', lines: 1 }]);
    expect(p.captions[0]!.captions).toEqual([{ id: `ai-${NOW}-0`, start: 0, end: 1, text: 'Hi' }]);
  }],
  ['captions.add', { srt: '1\n00:00:01,000 --> 00:00:02,500\nHello\n', name: 'Subs' }, (a: unknown) => expect(a).toEqual([expect.objectContaining({ name: 'Subs', lines: 1 })])],
  ['beats.cut', { musicClipId: 'music', every: 2 }, (a: { bpm: number }, p) => {
    expect(a.bpm).toBe(120);
    expect(p.tracks[2]!.clips.every((c) => Math.abs(c.start - Math.round(c.start)) < 1e-6)).toBe(true);
  }],
  ['export.start', { output: '/out/trip.mp4' }, (a: unknown) => expect(a).toEqual({ jobId: `ai-${NOW}`, output: '/out/trip.mp4', preset: 'youtube-1080' })],
];

const BACKEND: Answers = {
  open_project: () => ({ path: '/p/trip.mirvane', json: projectText('Trip'), missing: [] }),
  import_media: (c: Call) => (c.args as { paths: string[] }).paths.map((p) => media(p, 4)),
  export_temp_dir: () => '/tmp/mirvane-export',
  detect_encoders: () => ['libx264', 'aac', 'libvpx-vp9', 'libopus'],
  detect_filters: () => [],
  start_export: () => new Promise(() => undefined),
};

describe('each method on the open project', () => {
  it.each(GOOD)('%s %j answers and changes the project as asked', async (method, params, check) => {
    const t = open(BACKEND);
    const answer = result(await t.call(method, params));
    const p = t.project();
    check(answer, p, t);
    expect(brokenInvariants(p)).toEqual([]);
    expect(t.notices()).toEqual([]);
    // The answer goes back over the channel as JSON, so it must survive being written as JSON.
    expect(JSON.parse(JSON.stringify(answer ?? null))).toEqual(answer ?? null);
  });

  it('covers every method of the shared table, in its order', () => {
    const named = new Set(GOOD.map(([m]) => m));
    expect(METHOD_NAMES.filter((m) => !named.has(m))).toEqual(['export.status', 'export.cancel']);
    expect(METHOD_NAMES).toHaveLength(27);
  });

  it.each(['effects', 'transitions', 'looks', 'audioEffects', 'presets', 'formats', 'shapes', 'stickerSets'])('catalogue.list of %s lists ids and names', async (kind) => {
    const list = result(await open().call('catalogue.list', { kind })) as { id: string; name: string }[];
    expect(list.length).toBeGreaterThan(1);
    for (const entry of list) expect(entry).toEqual(expect.objectContaining({ id: expect.any(String), name: expect.any(String) }));
  });
});

const BAD: readonly (readonly [string, unknown, string])[] = [
  ['catalogue.list', {}, 'Say which catalogue: effects, transitions, looks, audioEffects, presets, formats, shapes or stickerSets.'],
  ['catalogue.list', { kind: 'fonts' }, 'Ask for effects, transitions, looks, audioEffects, presets, formats, shapes or stickerSets.'],
  ['project.new', { format: 'cinema', width: 'wide' }, 'width must be a number.'],
  ['project.new', { width: 8 }, 'The smallest size is 16 by 16.'],
  ['project.open', { path: '' }, 'Say the project file path.'],
  ['timeline.add', null, 'Say which media (assetId).'],
  ['timeline.add', { assetId: 'vid', mode: 'sideways' }, 'mode is append, insert, overwrite or connect.'],
  ['timeline.add', { assetId: 'vid', mode: 'overwrite', at: 1 }, 'Say which track (trackId).'],
  ['timeline.add', { assetId: 'vid', mode: 'insert' }, 'at must be a number.'],
  ['timeline.add', { assetId: 'nothing' }, 'That media is not in the project.'],
  ['timeline.add', { assetId: 'song' }, 'Sound goes on an audio track.'],
  ['timeline.split', { at: 'soon' }, 'at must be a number.'],
  ['timeline.trim', {}, 'Say which clip (clipId).'],
  ['timeline.trim', { clipId: 'm1', start: {} }, 'start must be a number.'],
  ['timeline.move', { clipIds: [], delta: 1 }, 'Say which clips (clipIds).'],
  ['timeline.move', { clipIds: ['m1'] }, 'Say delta (seconds).'],
  ['timeline.move', { clipIds: ['m1'], delta: 'later' }, 'delta (seconds) must be a number.'],
  ['timeline.delete', { clipIds: 'm1' }, 'Say which clips (clipIds).'],
  ['clip.update', { clipId: 'm1', volume: 'loud' }, 'volume must be a number.'],
  ['clip.update', { clipId: 'm1', speed: 99 }, 'Speed goes from 0.1x to 16x.'],
  ['clip.effect', { clipId: 'm1' }, 'Say which effect (kind).'],
  ['clip.effect', { clipId: 'm1', kind: 'sparkle' }, 'That effect is not in this version of Mirvane.'],
  ['clip.audioEffect', { clipId: 'music', kind: '' }, 'Say which sound effect (kind).'],
  ['clip.look', { clipId: 'm1' }, 'Say which look.'],
  ['clip.look', { clipId: 'm1', look: 'sparkly' }, 'There is no look called sparkly. Ask catalogue.list for looks.'],
  ['clip.transition', { clipId: 'm2' }, 'Say which transition (kind).'],
  ['text.add', { text: 5 }, 'Say the text.'],
  ['sticker.add', { set: '', stickerId: '1f600' }, 'Say which sticker set.'],
  ['sticker.add', {}, 'Say which sticker (stickerId).'],
  ['captions.add', {}, 'Say srt text or a captions list.'],
  ['captions.add', { captions: [] }, 'There were no captions to add.'],
  ['captions.add', { srt: 'no cues in here' }, 'There were no captions to add.'],
  ['beats.cut', {}, 'Say which music clip (musicClipId).'],
  ['beats.cut', { musicClipId: 'nowhere' }, 'That music clip is not on the timeline.'],
  ['export.start', { output: '/o.mp4', preset: 'vhs' }, 'There is no export preset called vhs. Ask catalogue.list for presets.'],
  ['export.start', {}, 'Say where to save (output).'],
  ['export.start', { output: '/o.mp4', settings: { fps: 'fast' } }, 'The export setting fps is not usable.'],
  ['export.start', { output: '/o.mp4', settings: { width: '1920,drawtext' } }, 'The export setting width is not usable.'],
  ['export.status', {}, 'Say which export (jobId).'],
  ['export.status', { jobId: 'ai-1' }, 'There is no export with that id.'],
  ['export.cancel', { jobId: '1765700000000' }, 'There is no export with that id.'],
  ['timeline.explode', {}, `Mirvane has no timeline.explode. Known: ${METHOD_NAMES.join(', ')}.`],
];

describe('refusals', () => {
  it.each(BAD)('%s %j is refused with %j, and nothing changes or shows', async (method, params, error) => {
    const t = open(BACKEND);
    const before = t.project();
    expect(await t.call(method, params)).toEqual({ ok: false, error });
    expect(t.project()).toBe(before);
    expect(t.app.editor.get().canUndo).toBe(false);
    expect(t.notices()).toEqual([]);
    expect(t.calls('cancel_job')).toEqual([]);
  });

  it.each([
    'project.save', 'project.summary', 'media.import', 'media.list', 'timeline.add', 'timeline.split', 'timeline.trim', 'timeline.move', 'timeline.delete',
    'clip.update', 'clip.effect', 'clip.audioEffect', 'clip.look', 'clip.transition', 'text.add', 'shape.add', 'sticker.add', 'captions.add', 'beats.cut', 'export.start',
  ])('%s needs the editor to show a project', async (method) => {
    const t = open(BACKEND);
    t.app.nav.go('home');
    expect(await t.call(method, {})).toEqual({ ok: false, error: NO_PROJECT });
    t.app.editor.close();
    t.app.nav.go('editor');
    expect(await t.call(method, {})).toEqual({ ok: false, error: NO_PROJECT });
  });

  it('a project that fails to open is shown to the user, and the assistant hears that none is open', async () => {
    const t = testApp({ open_project: () => Promise.reject({ code: 'not_found', message: 'That project file is missing.' }) });
    const ctx = assistantContext(t.app, { now: () => NOW });
    expect(await runCall(ctx, 'project.open', { path: '/gone.mirvane' })).toEqual({ ok: false, error: NO_PROJECT });
    expect(t.app.notices.store.get().map((n) => n.text)).toEqual(['That project file is missing.']);
  });

  it('a thrown value that is not an error answers with the shared fallback sentence', async () => {
    const t = open({ recent_projects: () => Promise.reject(42) });
    expect(await t.call('project.list')).toEqual({ ok: false, error: 'Something went wrong.' });
  });
});

describe('undo after an assistant edit', () => {
  it('each edit is one labelled step that undo takes back whole, and redo brings back', async () => {
    const t = open();
    const before = t.project();
    result(await t.call('clip.update', { clipId: 'm1', speed: 2, volume: 0.5, fadeIn: 0.25 }));
    const after = t.project();
    expect(t.app.editor.get().undoLabel).toBe('Change clip');
    t.app.editor.undo();
    expect(t.project()).toBe(before);
    expect(t.app.editor.get().canUndo).toBe(false);
    t.app.editor.redo();
    expect(t.project()).toBe(after);
    expect(brokenInvariants(after)).toEqual([]);
    t.app.editor.undo();
    expect(t.project()).toBe(before);
  });

  it.each([
    ['timeline.trim', { clipId: 'm1', start: 0.5, end: 1.5 }, 'Trim'],
    ['timeline.delete', { clipIds: ['m1', 'm2'], ripple: false }, 'Delete'],
    ['text.add', { text: 'Hi' }, 'Add text'],
    ['timeline.add', { assetId: 'vid' }, 'Add to the timeline'],
    ['clip.look', { clipId: 'm1', look: 'noir' }, 'Look'],
  ])('%s is undone in one step labelled %s', async (method, params, label) => {
    const t = open();
    const before = t.project();
    result(await t.call(method, params));
    expect(t.app.editor.get().undoLabel).toBe(label);
    t.app.editor.undo();
    expect(t.project()).toBe(before);
    expect(t.app.editor.get().canUndo).toBe(false);
  });

  it('a trim or change with nothing to change makes no step', async () => {
    const t = open();
    result(await t.call('timeline.trim', { clipId: 'm1' }));
    result(await t.call('clip.update', { clipId: 'm1' }));
    expect(t.app.editor.get().canUndo).toBe(false);
  });

  it('cutting to a beat that was not found yet finds it first, as a step of its own', async () => {
    const quiet = sample();
    const project = { ...quiet, assets: quiet.assets.map((a) => (a.id === 'song' ? { ...a, beats: undefined } : a)) };
    const t = open({ decode_pcm: () => clickTrack(12) }, project as Project);
    const answer = result(await t.call('beats.cut', { musicClipId: 'music' })) as { bpm: number };
    expect(answer.bpm).toBeGreaterThan(110);
    expect(answer.bpm).toBeLessThan(130);
    expect(t.calls('decode_pcm')).toEqual([{ path: '/media/song.wav', sampleRate: 22050, start: null, duration: null, channels: null }]);
    expect(t.app.editor.get().undoLabel).toBe('Cut to the beat');
    t.app.editor.undo();
    expect(t.app.editor.get().undoLabel).toBe('Find the beat');
    expect(t.project().assets.find((a) => a.id === 'song')!.beats).toBeDefined();
  });

  it('a picture has no beat to find', async () => {
    const t = open();
    expect(await t.call('beats.cut', { musicClipId: 'ov' })).toEqual({ ok: false, error: 'This media has no sound.' });
  });
});

describe('exports an assistant starts', () => {
  const plain = () => ({ ...sample(), tracks: sample().tracks.filter((tr) => tr.id === 'Main' || tr.id === 'Audio 1') });

  function exporting() {
    let finish: (outcome: { output: string } | { error: unknown }) => void = () => undefined;
    const t = open(
      {
        ...BACKEND,
        start_export: () =>
          new Promise((resolve, reject) => {
            finish = (o) => ('output' in o ? resolve(o.output) : reject(o.error));
          }),
        cancel_job: () => {
          finish({ error: { code: 'cancelled', message: 'Export cancelled.' } });
          return true;
        },
      },
      plain(),
    );
    return { ...t, finish: (o: { output: string } | { error: unknown }) => finish(o) };
  }

  const started = async (t: Opened, params: Record<string, unknown> = { output: '/out/a.mp4' }) => {
    const { jobId } = result(await t.call('export.start', params)) as { jobId: string };
    for (let i = 0; i < 20 && t.calls('start_export').length === 0; i++) await tick();
    return jobId;
  };

  it('runs in the background: running at once, progress mapped, done with the written file', async () => {
    const t = exporting();
    const jobId = await started(t);
    expect(result(await t.call('export.status', { jobId }))).toEqual({ state: 'running', fraction: 0, output: '/out/a.mp4' });
    const [job] = t.calls('start_export');
    expect(job).toMatchObject({ jobId, tempDir: '/tmp/mirvane-export' });
    expect((job!['job'] as { args: string[] }).args.at(-1)).toBe('/out/a.mp4');
    t.fake.emit('export-progress', { jobId, fraction: 0.5, outTime: 1, speed: 1, eta: 3 });
    t.fake.emit('export-progress', { jobId: 'someone-else', fraction: 0.9, outTime: 1, speed: 1, eta: 3 });
    expect(result(await t.call('export.status', { jobId }))).toMatchObject({ state: 'running', fraction: 0.54 });
    t.finish({ output: '/out/a (1).mp4' });
    await tick();
    expect(result(await t.call('export.status', { jobId }))).toEqual({ state: 'done', fraction: 1, output: '/out/a (1).mp4' });
  });

  it('cancel stops its own export, whose status then reads cancelled', async () => {
    const t = exporting();
    const jobId = await started(t);
    expect(result(await t.call('export.cancel', { jobId }))).toEqual({ cancelled: true });
    expect(t.calls('cancel_job')).toEqual([{ id: `export:${jobId}` }]);
    await tick();
    expect(result(await t.call('export.status', { jobId }))).toEqual({ state: 'cancelled', fraction: 0, output: '/out/a.mp4', error: 'Export cancelled.' });
  });

  it('a failed run keeps its message; settings laid over the preset reach the job', async () => {
    const t = exporting();
    const jobId = await started(t, { output: '/out/a.webm', preset: 'custom', settings: { container: 'webm', videoCodec: 'vp9', audioCodec: 'opus', width: 640, height: 360 } });
    const args = (t.calls('start_export')[0]!['job'] as { args: string[] }).args;
    expect(args.join(' ')).toContain('libvpx-vp9');
    t.finish({ error: { code: 'io', message: 'The disk is full.' } });
    await tick();
    expect(result(await t.call('export.status', { jobId }))).toEqual({ state: 'failed', fraction: 0, output: '/out/a.webm', error: 'The disk is full.' });
  });

  it('settings the preset cannot take fail the run with the same words as the export dialog', async () => {
    const t = exporting();
    const jobId = await started(t, { output: '/out/a.mp4', settings: { videoCodec: 'vp9' } });
    await tick();
    const status = result(await t.call('export.status', { jobId })) as { state: string; error: string };
    expect(status.state).toBe('failed');
    expect(status.error).toContain('MP4 takes');
    expect(t.calls('start_export')).toEqual([]);
  });
});

describe('the bridge on the page', () => {
  function started(prefs: string | null = null) {
    const t = testApp({}, memoryStorage(prefs ? { 'mirvane.prefs': prefs } : {}));
    return { ...t, stop: startAssistant(t.app, { now: () => NOW, export: { ensureFonts: async () => undefined } }) };
  }

  it('answers each call through control_reply with the call id', async () => {
    const t = started();
    await t.stop;
    t.fake.emit('control-call', { id: 'c1', method: 'app.status', params: null });
    t.fake.emit('control-call', { id: 'c2', method: 'project.summary', params: {} });
    t.fake.emit('control-call', { id: 'c3', method: 'nope', params: {} });
    for (let i = 0; i < 10 && t.calls('control_reply').length < 3; i++) await tick();
    const replies = Object.fromEntries(t.calls('control_reply').map((c) => [c['id'], c['answer']]));
    expect(replies['c1']).toEqual({ ok: true, result: { screen: 'home', workspace: t.app.editor.get().workspace, project: null } });
    expect(replies['c2']).toEqual({ ok: false, error: NO_PROJECT });
    expect((replies['c3'] as { error: string }).error).toMatch(/^Mirvane has no nope\. Known: app\.status, catalogue\.list, .*, export\.cancel\.$/);
  });

  it('sets AI access from the preference at start, and again at once when it changes', async () => {
    const t = started(JSON.stringify({ aiAccess: true }));
    const unlisten = await t.stop;
    expect(t.calls('control_set_enabled')).toEqual([{ on: true }]);
    t.app.prefs.set('clickSound', true);
    t.app.prefs.set('aiAccess', false);
    expect(t.calls('control_set_enabled')).toEqual([{ on: true }, { on: false }]);
    t.app.prefs.set('aiAccess', true);
    expect(t.calls('control_set_enabled')).toEqual([{ on: true }, { on: false }, { on: true }]);
    unlisten();
    t.app.prefs.set('aiAccess', false);
    expect(t.calls('control_set_enabled')).toHaveLength(3);
  });

  it('listens before it lets assistants in, and ignores a channel that fails', async () => {
    const order: string[] = [];
    const t = testApp({ control_set_enabled: () => (order.push('enabled'), Promise.reject('no channel')), control_reply: () => Promise.reject('gone') });
    const listen = t.fake.transport.listen;
    t.fake.transport.listen = (event, handler) => (order.push(`listen ${event}`), listen(event, handler));
    await startAssistant(t.app, { now: () => NOW });
    expect(order).toEqual(['listen control-call', 'enabled']);
    t.fake.emit('control-call', { id: 'c1', method: 'app.status', params: {} });
    await tick();
    expect(t.calls('control_reply')).toHaveLength(1);
  });
});

describe('tracks without a main project', () => {
  it('text.add onto an empty project puts the title on a text track of its own', async () => {
    const t = open({}, { ...sample(), tracks: [track('Main', 'video', [], { main: true })] });
    const [clip] = result(await t.call('text.add', { text: 'Solo', duration: '2' })) as { trackKind: string; duration: number }[];
    expect(clip).toMatchObject({ trackKind: 'text', duration: 2 });
  });
});

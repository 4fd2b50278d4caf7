import { type Clip, DEFAULT_CLIP_TEXT, NEUTRAL_GRADE, createClip, exporting, fixedEnv } from '@mirvane/engine';
import { afterEach, describe, expect, it } from 'vitest';
import { creditsCardText, exportsRunning, runExport, withCreditsCard, type ExportStage } from './driver';
import { CUBE, ENCODERS, TEMP, blankPainter, credit, exportBackend, settingsOf, videoProject } from './testing';

const title = (id: string, start: number, animated = false): Clip =>
  createClip({ id, start, duration: 1, text: { ...DEFAULT_CLIP_TEXT, text: id, ...(animated ? { animIn: 'fade' as const } : {}) } });

function graded(path: string) {
  const p = videoProject(2, { above: [title('t1', 0, true), title('t2', 1)] });
  const [main, ...rest] = p.tracks;
  const clip = { ...main!.clips[0]!, grade: { ...NEUTRAL_GRADE, lut: { kind: 'file' as const, path, name: 'look', strength: 1 } } };
  return { ...p, tracks: [{ ...main!, clips: [clip] }, ...rest] };
}

afterEach(() => expect(exportsRunning()).toBe(false));

describe('the export driver', () => {
  it('asks the back end in order and hands it the built job', async () => {
    const { backend, calls } = exportBackend();
    const project = graded('/luts/look.cube');
    const stages: [ExportStage, number][] = [];
    const out = await runExport(project, settingsOf(project), '/v/out.mp4', '1700000000000', (s, f) => stages.push([s, f]), { creditsCard: false }, { backend, painter: blankPainter });

    expect(out).toBe('/v/out.mp4');
    expect(calls.map((c) => c.command)).toEqual([
      'export_temp_dir',
      ...Array(11).fill('write_overlay_png'),
      'read_lut',
      'detect_encoders',
      'detect_filters',
      'start_export',
    ]);
    const names = calls.filter((c) => c.command === 'write_overlay_png').map((c) => c.headers);
    expect(names[0]).toEqual({ 'x-dir': TEMP, 'x-name': 't1__00000.png' });
    expect(names[9]).toEqual({ 'x-dir': TEMP, 'x-name': 't1__00009.png' });
    expect(names[10]).toEqual({ 'x-dir': TEMP, 'x-name': 't2.png' });
    expect(calls.find((c) => c.command === 'read_lut')!.args).toEqual({ path: '/luts/look.cube' });

    const start = calls.at(-1)!.args as { jobId: string; job: exporting.FfmpegJob; tempDir: string };
    const expected = exporting.buildExportJob(
      project,
      settingsOf(project),
      {
        text: { t1: { kind: 'sequence', pattern: `${TEMP}/t1/%05d.png`, frames: 10 }, t2: { kind: 'still', path: `${TEMP}/t2.png` } },
        drawn: {},
        transitions: {},
        captions: {},
        luts: { '/luts/look.cube': CUBE },
      },
      { output: '/v/out.mp4', encoders: ENCODERS, filters: ['xfade', 'lut3d'], tempDir: TEMP },
    );
    expect(start).toEqual({ jobId: '1700000000000', job: expected, tempDir: TEMP });
    expect(start.job.args).toContain(`${TEMP}/t2.png`);

    expect(stages[0]).toEqual(['text', 0]);
    expect(stages.at(-2)).toEqual(['text', 1]);
    expect(stages.at(-1)).toEqual(['encode', 0]);
    const fractions = stages.slice(0, -1).map(([, f]) => f);
    expect(fractions).toEqual([...fractions].sort((a, b) => a - b));
  });

  it('takes answers that are not lists of names as no names', async () => {
    const { backend, calls } = exportBackend((call) => (call.command === 'detect_encoders' ? { x: 1 } : call.command === 'detect_filters' ? [null, 'xfade'] : undefined));
    const project = videoProject();
    await expect(runExport(project, settingsOf(project), '/v/o.mp4', '1', () => undefined, { creditsCard: false }, { backend, painter: blankPainter })).rejects.toMatchObject({
      message: 'This copy of ffmpeg cannot write H.264.',
    });
    expect(calls.at(-1)!.command).toBe('detect_filters');
  });

  it('reads each LUT file once and takes a failed filter list as none', async () => {
    const { backend, calls } = exportBackend((call) => (call.command === 'detect_filters' ? Promise.reject({ code: 'ffmpeg', message: 'no' }) : undefined));
    const base = graded('/luts/look.cube');
    const [main, ...rest] = base.tracks;
    const twice = { ...main!, clips: [...main!.clips, { ...main!.clips[0]!, id: 'v2', start: 2 }] };
    const project = { ...base, tracks: [twice, ...rest] };
    await runExport(project, settingsOf(project), '/v/out.mp4', '1', () => undefined, { creditsCard: false }, { backend, painter: blankPainter });
    expect(calls.filter((c) => c.command === 'read_lut')).toHaveLength(1);
    expect(calls.at(-1)!.command).toBe('start_export');
  });

  it('passes refusals of the builder and of the back end on and stops', async () => {
    const project = videoProject();
    const cases = [
      { answer: undefined, settings: settingsOf(project, { container: 'webm' }), message: 'WebM takes VP9 or AV1 with Opus sound.', last: 'detect_filters' },
      { answer: { code: 'invalid', message: 'That isn\u2019t a PNG.' }, settings: settingsOf(project), message: 'That isn\u2019t a PNG.', last: 'write_overlay_png' },
    ];
    for (const c of cases) {
      const { backend, calls } = exportBackend((call) => (call.command === 'write_overlay_png' && c.answer ? Promise.reject(c.answer) : undefined));
      const withTitle = videoProject(2, { above: [title('t', 0)] });
      await expect(runExport(withTitle, c.settings, '/v/o.mp4', '1', () => undefined, { creditsCard: false }, { backend, painter: blankPainter })).rejects.toMatchObject({ message: c.message });
      expect(calls.at(-1)!.command).toBe(c.last);
    }
  });

  it('adds the credits card only when asked and when something is credited', async () => {
    const credited = videoProject(2, { asset: { credit: credit('1') } });
    for (const [project, card, titles] of [
      [credited, true, 40],
      [credited, false, 0],
      [videoProject(), true, 0],
    ] as const) {
      const { backend, calls } = exportBackend();
      await runExport(project, settingsOf(project), '/v/o.mp4', '1', () => undefined, { creditsCard: card }, { backend, painter: blankPainter, env: fixedEnv(0, 0) });
      const job = (calls.at(-1)!.args as { job: exporting.FfmpegJob }).job;
      expect(calls.filter((c) => c.command === 'write_overlay_png')).toHaveLength(titles);
      expect(job.duration).toBe(titles ? 6 : 2);
    }
  });
});

describe('the credits card', () => {
  const many = (n: number) => {
    const p = videoProject(2);
    const assets = Array.from({ length: n }, (_, i) => ({ ...p.assets[0]!, id: `a${i}`, credit: credit(String(i)) }));
    const clips = assets.map((a, i) => createClip({ id: `c${i}`, start: i, duration: 1, assetId: a.id }));
    return { ...p, assets, tracks: [{ ...p.tracks[0]!, clips }, ...p.tracks.slice(1)] };
  };

  it.each([
    [3, 3, Math.round(180 / 24), null],
    [7, 7, Math.round(180 / 34), null],
    [15, 12, Math.round(180 / 34), 'and 3 more'],
  ])('with %i credits lists %i names at size %i', (n, listed, size, more) => {
    const p = many(n);
    const card = withCreditsCard(p, fixedEnv(0, 0));
    const clip = card.tracks.flatMap((t) => t.clips).find((c) => c.text)!;
    const lines = clip.text!.text.split('\n');
    expect(lines.slice(0, 2)).toEqual(['Credits', '']);
    expect(lines.slice(2, 2 + listed)).toEqual(Array.from({ length: listed }, (_, i) => `Clip ${i} by A`));
    expect(lines[2 + listed]).toBe(more ?? undefined);
    expect(clip.start).toBe(n);
    expect(clip.duration).toBe(4);
    expect(clip.text!.style).toMatchObject({ size, weight: 500, align: 'centre', lineHeight: 1.35, colour: '#FFFFFF' });
    expect(creditsCardText(p)).toBe(clip.text!.text);
  });
});

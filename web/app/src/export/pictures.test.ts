import {
  type Caption,
  type CaptionTrack,
  type Clip,
  DEFAULT_CLIP_TEXT,
  type Project,
  type Track,
  createClip,
  createProject,
  exporting,
  fixedEnv,
  transitions,
} from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { createBackend } from '../backend/facade';
import { fakeTransport } from '../backend/testing';
import { type Painter, type PictureJob, type TransitionFrames, drawPictures } from './pictures';

const DIR = '/cache/export-tmp';
const SHADER = transitions.TRANSITIONS.find((t) => 'frames' in t.export)!.id;
const XFADE = transitions.TRANSITIONS.find((t) => 'xfade' in t.export)!.id;

const clip = (id: string, fields: Partial<Clip> = {}): Clip => createClip({ id, start: 0, duration: 2, ...fields });
const title = (id: string, fields: Partial<Clip> = {}, animated = false): Clip =>
  clip(id, { text: { ...DEFAULT_CLIP_TEXT, text: id, ...(animated ? { animIn: 'fade' as const } : {}) }, ...fields });
const track = (id: string, clips: Clip[], fields: Partial<Track> = {}): Track => ({
  id, kind: 'video', name: id, main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips, ...fields,
});
const cue = (id: string, start: number, end: number): Caption => ({ id, start, end, text: id });
const captions = (id: string, burnIn: boolean, cues: Caption[]): CaptionTrack => ({
  id, name: id, language: 'en', burnIn, style: DEFAULT_CLIP_TEXT.style, position: 0.85, captions: cues,
});

function project(tracks: Track[], captionTracks: CaptionTrack[] = []): Project {
  const base = createProject('P', { id: 'project_000000000001' }, fixedEnv(0, 0));
  return { ...base, settings: { ...base.settings, width: 640, height: 360 }, tracks, captions: captionTracks };
}

function settings(p: Project, over: Partial<exporting.ExportSettings> = {}): exporting.ExportSettings {
  return { ...exporting.settingsFromPreset('custom', p), width: 320, height: 180, fps: { num: 10, den: 1 }, burnInCaptions: true, ...over };
}

/** A painter that records what it was asked to draw and answers a few bytes per picture. */
function fakePainter(fail?: (job: PictureJob) => Error | undefined): Painter & { jobs: string[]; sizes: string[] } {
  const jobs: string[] = [];
  const sizes: string[] = [];
  return {
    jobs,
    sizes,
    sticker: async (set, id) => {
      if (id === 'missing') throw new Error('That sticker could not be loaded.');
      return { width: 72, height: 72, set } as unknown as CanvasImageSource;
    },
    paint: async (job, W, H, projectWidth) => {
      const error = fail?.(job);
      if (error) throw error;
      sizes.push(`${W}x${H}/${projectWidth}`);
      jobs.push(job.kind === 'caption' ? `caption:${job.cue.id}` : job.kind === 'shape' ? `shape:${job.clip.id}` : `${job.kind}:${job.clip.id}@${job.t.toFixed(2)}`);
      return new Uint8Array([137, 80, 78, 71]);
    },
  };
}

function fakeWriter(): { write: (dir: string, name: string, bytes: Uint8Array) => Promise<string>; names: string[] } {
  const names: string[] = [];
  return {
    names,
    write: async (dir, name, bytes) => {
      expect(bytes.length).toBeGreaterThan(0);
      names.push(name);
      const [stem, rest] = name.split('__');
      return rest === undefined ? `${dir}/${name}` : `${dir}/${stem}/${rest}`;
    },
  };
}

describe('the picture step', () => {
  it('writes a still or a numbered sequence for each graphic and a picture for each burned-in cue', async () => {
    const p = project(
      [
        track('Titles', [
          title('still'),
          title('moving', { start: 1, duration: 2 }, true),
          // 0.7 s at 10 frames per second is 7.000000000000001 frames in floating point.
          title('short', { start: 3, duration: 0.7 }, true),
        ]),
        track('Graphics', [
          clip('shape', { shape: { kind: 'rect', width: 100, height: 50, cornerRadius: 0, points: 5, innerRadius: 0.45, seed: 1 } }),
          clip('calm', { sticker: { set: 'twemoji', id: '1f600', size: 120 } }),
          clip('spin', { sticker: { set: 'twemoji', id: '1f600', size: 120, animated: true, animation: 'spin' } }),
        ]),
        track('Hidden', [title('unseen')], { hidden: true }),
      ],
      [captions('shown', true, [cue('c1', 0, 1), cue('c2', 1, 2)]), captions('kept', false, [cue('c3', 0, 1)])],
    );
    const painter = fakePainter();
    const writer = fakeWriter();
    const fractions: string[] = [];
    const out = await drawPictures(p, settings(p), DIR, { write: writer.write, painter, progress: (stage, f) => fractions.push(`${stage} ${f.toFixed(4)}`) });

    const frames = (id: string, n: number) => Array.from({ length: n }, (_, i) => exporting.frameName(id, i));
    expect(writer.names).toEqual([
      'still.png', ...frames('moving', 20), ...frames('short', 7), 'shape.png', 'calm.png', ...frames('spin', 10), 'cap-c1.png', 'cap-c2.png',
    ]);
    expect(writer.names).toContain('moving__00019.png');
    expect(out).toEqual({
      text: {
        still: { kind: 'still', path: `${DIR}/still.png` },
        moving: { kind: 'sequence', pattern: `${DIR}/moving/%05d.png`, frames: 20 },
        short: { kind: 'sequence', pattern: `${DIR}/short/%05d.png`, frames: 7 },
      },
      drawn: {
        shape: { kind: 'still', path: `${DIR}/shape.png` },
        calm: { kind: 'still', path: `${DIR}/calm.png` },
        spin: { kind: 'sequence', pattern: `${DIR}/spin/%05d.png`, frames: 10, loop: true },
      },
      transitions: {},
      captions: { c1: `${DIR}/cap-c1.png`, c2: `${DIR}/cap-c2.png` },
    });
    // Frames are drawn at i / fps in the clip; every picture at the output size, scaled from the project's width.
    expect(painter.jobs.slice(0, 4)).toEqual(['title:still@0.00', 'title:moving@0.00', 'title:moving@0.10', 'title:moving@0.20']);
    expect(painter.jobs).toContain('sticker:spin@0.90');
    expect(new Set(painter.sizes)).toEqual(new Set(['320x180/640']));

    const total = writer.names.length;
    expect(fractions).toEqual(['text 0.0000', ...Array.from({ length: total }, (_, i) => `text ${((i + 1) / total).toFixed(4)}`)]);
  });

  it.each<[string, Partial<typeof DEFAULT_CLIP_TEXT>, string[], string | null]>([
    // Fading in and out over 0.3 s: three frames of each fade and one resting picture between.
    ['a title that fades in and out', { animIn: 'fade', animOut: 'fade', animInDuration: 0.3, animOutDuration: 0.3 }, ['0.00', '0.10', '0.20', '0.30', '1.80', '1.90'], '0.30'],
    ['a title that only rises in', { animIn: 'rise', animInDuration: 0.5 }, ['0.00', '0.10', '0.20', '0.30', '0.40', '0.50'], '0.50'],
    ['a title whose entrance lasts the whole clip', { animIn: 'typewriter', animInDuration: 2 }, Array.from({ length: 20 }, (_, i) => (i / 10).toFixed(2)), null],
  ])('draws the resting picture of %s once and writes it for each of its frames', async (_name, text, drawnAt, rest) => {
    const clipText = { ...DEFAULT_CLIP_TEXT, text: 'Hello', ...text };
    const p = project([track('Titles', [clip('t', { text: clipText })])]);
    const drawn: string[] = [];
    const painter: Painter = {
      sticker: async () => ({}) as CanvasImageSource,
      paint: async (job) => {
        const at = job.kind === 'title' ? job.t.toFixed(2) : '?';
        drawn.push(at);
        return new TextEncoder().encode(`PNG@${at}`);
      },
    };
    const written: string[] = [];
    const out = await drawPictures(p, settings(p), DIR, {
      painter,
      write: async (dir, name, bytes) => {
        written.push(`${name}=${new TextDecoder().decode(bytes)}`);
        return `${dir}/${name}`;
      },
    });
    expect(drawn).toEqual(drawnAt);
    expect(out.text.t).toEqual({ kind: 'sequence', pattern: `${DIR}/t/%05d.png`, frames: 20 });
    // Every frame is written; a frame between the entrance and the exit carries the resting picture.
    expect(written).toHaveLength(20);
    written.forEach((entry, i) => {
      const own = (i / 10).toFixed(2);
      expect(entry).toBe(`${exporting.frameName('t', i)}=PNG@${drawnAt.includes(own) ? own : rest}`);
    });
  });

  it('draws only what overlaps the range, and no cue when captions are not burned in', async () => {
    const p = project(
      [track('Titles', [title('before', { start: 0, duration: 1 }), title('inside', { start: 0.5, duration: 3 }), title('after', { start: 4, duration: 1 })])],
      [captions('shown', true, [cue('early', 0, 1), cue('late', 2, 3)])],
    );
    const writer = fakeWriter();
    await drawPictures(p, settings(p, { range: { start: 1, end: 4 } }), DIR, { write: writer.write, painter: fakePainter() });
    expect(writer.names).toEqual(['inside.png', 'cap-late.png']);

    const plain = fakeWriter();
    await drawPictures(p, settings(p, { burnInCaptions: false }), DIR, { write: plain.write, painter: fakePainter() });
    expect(plain.names).toEqual(['before.png', 'inside.png', 'after.png']);
  });

  it('writes the frames of shader transitions when given a drawer, and counts them in the progress', async () => {
    const a = clip('a', { colour: '#FF0000' });
    const b = clip('b', { start: 2, colour: '#00FF00', transitionIn: { kind: SHADER, duration: 0.5 } });
    const c = clip('c', { start: 4, colour: '#0000FF', transitionIn: { kind: XFADE, duration: 0.5 } });
    const p = project([track('Main', [a, b, c], { main: true })]);
    const asked: string[] = [];
    const transitionFrames: TransitionFrames = async function* (request) {
      asked.push(`${request.before.id}>${request.clip.id}:${request.frames}@${request.fps}:${request.width}x${request.height}`);
      for (let i = 0; i < request.frames; i++) yield new Uint8Array([i + 1]);
    };
    const writer = fakeWriter();
    const fractions: string[] = [];
    const out = await drawPictures(p, settings(p), DIR, { write: writer.write, painter: fakePainter(), transitionFrames, progress: (stage, f) => fractions.push(`${stage} ${f.toFixed(4)}`) });
    expect(asked).toEqual(['a>b:5@10:320x180']);
    expect(writer.names).toEqual(Array.from({ length: 5 }, (_, i) => exporting.frameName('tr-b', i)));
    expect(out.transitions).toEqual({ b: { pattern: `${DIR}/tr-b/%05d.png`, frames: 5 } });
    expect(fractions).toEqual(['text 0.0000', 'text 0.2000', 'text 0.4000', 'text 0.6000', 'text 0.8000', 'text 1.0000']);

    const short: TransitionFrames = async function* () {
      yield new Uint8Array([1]);
    };
    await expect(drawPictures(p, settings(p), DIR, { write: fakeWriter().write, painter: fakePainter(), transitionFrames: short })).rejects.toThrow('A transition gave 1 of its 5 frames.');
  });

  it("hands each picture to the back end's write_overlay_png as a raw body with its folder and name", async () => {
    const fake = fakeTransport((call) => `${call.headers?.['x-dir']}/${call.headers?.['x-name']}`);
    const backend = createBackend(fake.transport, { mediaBase: null });
    const p = project([track('Titles', [title('still')])], [captions('shown', true, [cue('c1', 0, 1)])]);
    const out = await drawPictures(p, settings(p), DIR, { write: backend.writeOverlayPng, painter: fakePainter() });
    expect(fake.calls.map((c) => [c.command, c.headers])).toEqual([
      ['write_overlay_png', { 'x-dir': DIR, 'x-name': 'still.png' }],
      ['write_overlay_png', { 'x-dir': DIR, 'x-name': 'cap-c1.png' }],
    ]);
    expect(out.text.still).toEqual({ kind: 'still', path: `${DIR}/still.png` });
  });

  it.each<[string, (p: Project) => Promise<unknown>, string]>([
    [
      'a title that cannot be drawn',
      (p) => drawPictures(p, settings(p), DIR, { write: fakeWriter().write, painter: fakePainter((job) => (job.kind === 'title' && job.t > 0.25 ? new Error('The picture could not be encoded.') : undefined)) }),
      'The picture could not be encoded.',
    ],
    [
      'a sticker that cannot be loaded',
      (p) => drawPictures({ ...p, tracks: [track('S', [clip('s', { sticker: { set: 'twemoji', id: 'missing', size: 100 } })])] }, settings(p), DIR, { write: fakeWriter().write, painter: fakePainter() }),
      'That sticker could not be loaded.',
    ],
    [
      'a picture the back end refuses',
      (p) => drawPictures(p, settings(p), DIR, { write: async () => Promise.reject(new Error("That isn't a PNG.")), painter: fakePainter() }),
      "That isn't a PNG.",
    ],
  ])('stops on %s instead of leaving it out', async (_name, run, message) => {
    const p = project([track('Titles', [title('moving', {}, true)])]);
    await expect(run(p)).rejects.toThrow(message);
  });
});

import { describe, expect, it } from 'vitest';
import { fixedEnv } from '../ids';
import { clip, deepFreeze, sample, track } from '../testing/fixtures';
import { ProjectError } from './errors';
import { changeSettings, clipsAt, createProject, findClip, mainTrack, mediaTimeAt, projectDuration, type PresetLookup } from './model';

const presets: PresetLookup = (id) =>
  ({ tiktok: { width: 1080, height: 1920, fps: { num: 30, den: 1 } }, gif: { width: 0, height: 0 }, pal: { width: 720, height: 576, fps: { num: 25, den: 1 } } })[id];

describe('creating projects', () => {
  it.each<[string, Parameters<typeof createProject>[1], [number, number, number]]>([
    ['with no preset known', {}, [1920, 1080, 30]],
    ['from a preset', { presetId: 'pal' }, [720, 576, 25]],
    ['a preset without a size', { presetId: 'gif' }, [1920, 1080, 30]],
    ['the given size and rate win', { presetId: 'tiktok', width: 640, fps: { num: 24, den: 1 } }, [640, 1920, 24]],
  ])('%s', (_, options, [w, h, fps]) => {
    const p = createProject('New', options, fixedEnv(Date.UTC(2026, 0, 2), 0), presets);
    expect([p.settings.width, p.settings.height, p.settings.fps.num / p.settings.fps.den]).toEqual([w, h, fps]);
    expect(p.settings.presetId).toBe(options?.presetId ?? 'youtube-1080');
    expect(p.created).toBe('2026-01-02T00:00:00.000Z');
    expect(p.modified).toBe(p.created);
    expect(p.tracks.map((t) => [t.kind, t.name, t.main])).toEqual([
      ['video', 'Main', true],
      ['audio', 'Audio 1', false],
    ]);
  });
});

describe('questions asked of a project', () => {
  it('finds clips, the clips under a time and the duration', () => {
    const p = sample();
    expect(findClip(p, 'm2')).toMatchObject({ index: 1, track: { id: 'Main' } });
    expect(findClip(p, 'nope')).toBeUndefined();
    expect(clipsAt(p, 2.5).map((x) => x.clip.id)).toEqual(['title', 'm2', 'music']);
    expect(clipsAt(p, 6).map((x) => x.clip.id)).toEqual(['ov']);
    expect(projectDuration(p)).toBe(6.5);
    const hidden = deepFreeze({ ...p, tracks: p.tracks.map((t) => (t.id === 'Titles' ? { ...t, hidden: true } : t)) });
    expect(clipsAt(hidden, 2.5).map((x) => x.clip.id)).toEqual(['m2', 'music']);
  });

  it('refuses a project without a main track', () => {
    const p = sample({ tracks: [track('A', 'audio', [])] });
    expect(() => mainTrack(p)).toThrow(ProjectError);
    expect(() => mainTrack(p)).toThrow('This project has no main track.');
  });

  it.each<[string, Parameters<typeof clip>[0], number, number]>([
    ['a forward clip', { id: 'a', start: 10, duration: 2, in: 5, out: 9, speed: 2 }, 11, 7],
    ['past its end', { id: 'a', start: 10, duration: 2, in: 5, out: 9, speed: 2 }, 20, 9],
    ['before its start', { id: 'a', start: 10, duration: 2, in: 5, out: 9, speed: 2 }, 0, 5],
    ['a reversed clip', { id: 'a', start: 10, duration: 2, in: 5, out: 9, speed: 2, reverse: true }, 11, 7],
    ['a reversed clip near its end', { id: 'a', start: 10, duration: 2, in: 5, out: 9, speed: 2, reverse: true }, 11.5, 6],
    ['a freeze frame', { id: 'a', start: 10, duration: 2, in: 5, out: 5, freeze: true }, 11.5, 5],
  ])('maps timeline to media time for %s', (_, fields, t, m) => {
    expect(mediaTimeAt(clip(fields), t)).toBe(m);
  });
});

describe('changing settings', () => {
  it('a new rate puts every clip on the new grid, at least one frame long', () => {
    const base = sample({ tracks: [track('Main', 'video', [clip({ id: 'a', start: 0, duration: 0.01, colour: '#000000' }), clip({ id: 'b', start: 0.01, duration: 1.02, colour: '#000000' })], { main: true })] });
    const p = changeSettings(base, { width: 1080, height: 1920, presetId: 'tiktok', fps: { num: 25, den: 1 } }, fixedEnv(5000, 0));
    expect(p.tracks[0]!.clips.map((c) => [c.start, c.duration])).toEqual([
      [0, 0.04],
      [0.04, 1],
    ]);
    expect(p.settings).toMatchObject({ width: 1080, height: 1920, presetId: 'tiktok', fps: { num: 25, den: 1 } });
    expect(p.modified).toBe('1970-01-01T00:00:05.000Z');
    const same = changeSettings(base, { width: 640, height: 360, presetId: 'custom' }, fixedEnv());
    expect(same.tracks).toBe(base.tracks);
  });

  it('clips that touched still touch on the new grid', () => {
    // Snapping each length alone would end the first clip a frame inside the second.
    const base = sample({ tracks: [track('Main', 'video', [clip({ id: 'a', start: 0.53, duration: 0.53, colour: '#000000' }), clip({ id: 'b', start: 1.06, duration: 1, colour: '#000000' })], { main: true })] });
    const [a, b] = changeSettings(base, { width: 640, height: 360, presetId: 'custom', fps: { num: 24, den: 1 } }, fixedEnv()).tracks[0]!.clips;
    expect(a!.start + a!.duration).toBe(b!.start);
    expect(b!.start).toBeCloseTo(25 / 24, 9);
  });
});

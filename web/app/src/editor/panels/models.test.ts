import { describe, expect, it } from 'vitest';
import { createClip, createProject, fixedEnv, type Asset, type Caption, type Clip, type Marker, type Project, type Track } from '@mirvane/engine';
import { charactersPerSecond, importCaptions, newCaptionAt, shiftCaptions, splitCaption, trackNameOf } from './captions';
import { chapterList, currentMarker, nextColour, nextMarker, previousMarker } from './markers';
import { estimatedMasterLevel, estimatedTrackLevel, faderDb, faderPosition, isSilent, levelPercent, masterMeterStep, soundTracks, trackMeterStep, stepGain, stripNames, RESTING } from './mixer';
import { SOUND_PRESETS, applyPreset, duckKeys, presetMatches, speechRanges } from './sound';
import { age, follow, startList, stepIcon } from './history';
import { trackHistory } from './HistoryPanel';
import { editorWith } from '../fixtures.test-helper';

const cap = (start: number, end: number, text = 'a b c d', id = `cap_${start}`): Caption => ({ id, start, end, text });
const env = () => fixedEnv(0, 1);

describe('captions', () => {
  it('a new caption lasts two seconds, stops at the next caption, and never lasts under 0.3 s', () => {
    expect(newCaptionAt([], 3, env())).toMatchObject({ start: 3, end: 5, text: 'New caption' });
    expect(newCaptionAt([cap(4, 6)], 3, env()).end).toBe(4);
    expect(newCaptionAt([cap(10.1, 12)], 10, env()).end).toBeCloseTo(10.3, 9);
  });

  it.each([
    ['four words at the midpoint', cap(0, 4, 'one two three four'), 2, ['one two', 'three four']],
    ['one word keeps the word in both halves', cap(0, 4, 'hello'), 2, ['hello', 'hello']],
    ['a cut near the start still leaves a word first', cap(0, 4, 'one two three four'), 0.2, ['one', 'two three four']],
  ])('splitting %s', (_name, c, t, texts) => {
    const parts = splitCaption(c, t, env())!;
    expect(parts.map((p) => p.text)).toEqual(texts);
    expect(parts[0]).toMatchObject({ id: c.id, start: c.start, end: t });
    expect(parts[1]).toMatchObject({ start: t, end: c.end });
    expect(parts[1].id).not.toBe(c.id);
  });

  it('refuses a split within 0.1 s of either end', () => {
    expect(splitCaption(cap(0, 4), 3.95)).toBeNull();
    expect(splitCaption(cap(0, 4), 0.05)).toBeNull();
  });

  it('moving all earlier drops a caption that would start before 0', () => {
    expect(shiftCaptions([cap(0.2, 1), cap(2, 3)], -0.5)).toEqual([{ ...cap(2, 3), start: 1.5, end: 2.5 }]);
  });

  it('reads speed from the text with runs of space made single', () => {
    expect(charactersPerSecond(cap(0, 0.5, 'abcdefghij  klmnopqr '))).toBeCloseTo(38, 9);
    expect(charactersPerSecond(cap(0, 0.5, '12345678901234567890'))).toBe(40);
  });

  it.each([
    ['Interview.SRT', 'Interview'],
    ['talk.vtt', 'talk'],
    ['notes.srt.txt', 'notes.srt.txt'],
  ])('names the track after %s', (file, name) => expect(trackNameOf(file)).toBe(name));

  it('imports SRT and WebVTT through the reader, and refuses a file with no captions', () => {
    const project = createProject('P', { id: 'project_p' }, env());
    const srt = importCaptions({ name: 'a.srt', text: '1\n00:00:01,000 --> 00:00:02,500\nHello\n' }, {}, env());
    const vtt = importCaptions({ name: 'b.VTT', text: '  WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi\n' }, {}, env());
    for (const read of [srt, vtt]) {
      expect(read.kind).toBe('ok');
      if (read.kind !== 'ok') continue;
      const next = read.edit(project) as Project;
      expect(next.captions).toHaveLength(1);
      expect(next.captions[0]).toMatchObject({ language: 'en' });
    }
    expect(importCaptions({ name: 'x.srt', text: 'nothing here' })).toEqual({ kind: 'refused', message: 'That file has no captions Mirvane can read. Try an .srt or .vtt file.' });
  });
});

const marker = (t: number, name = '', id = `marker_${t}`): Marker => ({ id, t, name, colour: 'ember' });

describe('markers', () => {
  it('cycles colours through red, gold, green, blue, grey and back', () => {
    const seen = ['ember'] as Marker['colour'][];
    for (let i = 0; i < 5; i++) seen.push(nextColour(seen.at(-1)!));
    expect(seen).toEqual(['ember', 'gold', 'green', 'blue', 'grey', 'ember']);
  });

  it('finds the markers either side of the playhead, ignoring one within a millisecond', () => {
    const ms = [marker(5), marker(1), marker(3)];
    expect(nextMarker(ms, 3)?.t).toBe(5);
    expect(previousMarker(ms, 3.0005)?.t).toBe(1);
    expect(nextMarker(ms, 5)).toBeUndefined();
    expect(currentMarker(ms, 4)?.t).toBe(3);
  });

  it.each([
    ['two named markers', [marker(0, 'Intro'), marker(75, ' Middle '), marker(80)], '0:00 Intro\n1:15 Middle\n'],
    ['a first chapter after a second adds a start', [marker(5, 'Hi')], '0:00 Start\n0:05 Hi\n'],
    ['hours', [marker(0.4, 'A'), marker(3725, 'B')], '0:00 A\n1:02:05 B\n'],
    ['no named markers', [marker(4, '  ')], ''],
  ])('chapters from %s', (_name, ms, text) => expect(chapterList(ms)).toBe(text));
});

const asset = (id: string, fields: Partial<Asset> = {}): Asset => ({ id, kind: 'video', name: id, path: `/m/${id}.mp4`, hash: '', size: 1, duration: 30, hasAudio: true, ...fields });
const tr = (id: string, kind: Track['kind'], clips: Clip[], fields: Partial<Track> = {}): Track => ({ id, kind, name: id, main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips, ...fields });

function project(tracks: Track[]): Project {
  return { ...createProject('P', { id: 'project_p' }, env()), assets: [asset('v'), asset('silent', { hasAudio: false }), asset('song', { kind: 'audio' })], tracks };
}

describe('mixer', () => {
  it.each([
    [0.35, -12],
    [1, 12],
    [0, -60],
    [0.5, faderDb(0.5)],
  ])('a fader at %s reads %s dB', (position, db) => {
    expect(faderDb(position)).toBe(db);
    expect(faderDb(faderPosition(db))).toBe(db);
  });

  it('keys step half a decibel, three with shift, within -60..12', () => {
    expect(stepGain(10, true, true)).toBe(12);
    expect(stepGain(-59.8, false, false)).toBe(-60);
    expect(stepGain(0, true, false)).toBe(0.5);
  });

  it('shows levels from -60 to 0 dB', () => {
    expect(levelPercent(1)).toBe(100);
    expect(levelPercent(0)).toBe(0);
    expect(levelPercent(0.1)).toBeCloseTo(66.667, 2);
  });

  it('lists tracks with sound in reverse order and names them', () => {
    const p = project([
      tr('main', 'video', [createClip({ id: 'a', start: 0, duration: 1, assetId: 'v' })], { main: true }),
      tr('quiet', 'video', [createClip({ id: 'b', start: 0, duration: 1, assetId: 'silent' })]),
      tr('a1', 'audio', []),
      tr('a2', 'audio', []),
    ]);
    const tracks = soundTracks(p);
    expect(tracks.map((t) => t.id)).toEqual(['a2', 'a1', 'main']);
    expect(stripNames(tracks)).toEqual(['A1', 'A2', 'Main']);
  });

  // Which tracks are silent for each combination of mute and solo on two tracks.
  it.each([
    [{}, {}, [false, false]],
    [{ muted: true }, {}, [true, false]],
    [{ solo: true }, {}, [false, true]],
    [{ solo: true }, { solo: true }, [false, false]],
    [{ solo: true, muted: true }, {}, [true, true]],
    [{ muted: true }, { solo: true }, [true, false]],
  ] as const)('mute and solo %o %o', (x, y, silent) => {
    const p = project([tr('x', 'audio', [], x as Partial<Track>), tr('y', 'audio', [], y as Partial<Track>)]);
    expect(p.tracks.map((t) => isSilent(p, t))).toEqual(silent);
  });

  it('estimates levels from waveform peaks with the clip and track pan laws, silent tracks giving none', () => {
    const peaks = Array.from({ length: 500 }, (_, i) => i / 1000);
    const song = createClip({ id: 's', start: 2, duration: 4, in: 1, out: 5, assetId: 'song', volume: 0.5, pan: -0.5 });
    const music = tr('a1', 'audio', [song], { gainDb: 6, pan: 0.5 });
    const p = project([music, tr('a2', 'audio', [])]);
    // At 3 s the source is 2 s in: peak index 100, so 0.1 × 0.5 × 10^(6/20).
    const value = 0.1 * 0.5 * 10 ** (6 / 20);
    const [l, r] = estimatedTrackLevel(p, music, 3, () => peaks);
    expect(l).toBeCloseTo(value * 1 * 0.5, 9);
    expect(r).toBeCloseTo(value * 0.5 * 1, 9);
    expect(estimatedMasterLevel(p, 3, () => peaks)[0]).toBeCloseTo(value, 9);
    expect(estimatedTrackLevel(p, music, 7, () => peaks)).toEqual([0, 0]);
    expect(estimatedTrackLevel(p, music, 3, () => undefined)).toEqual([0, 0]);
    const soloed = project([music, tr('a2', 'audio', [], { solo: true })]);
    expect(estimatedTrackLevel(soloed, soloed.tracks[0]!, 3, () => peaks)).toEqual([0, 0]);
  });

  it('master meters fall by a tenth, hold the peak and rest when stopped', () => {
    let s = masterMeterStep(RESTING, [0.8, 0.4], true, 100);
    expect(s).toEqual({ shown: [0.8, 0.4], hold: [0.8, 0.4], holdAt: 100 });
    s = masterMeterStep(s, [0, 0], true, 200);
    expect(s.shown[0]).toBeCloseTo(0.72, 9);
    expect(s.hold).toEqual([0.8, 0.4]);
    s = masterMeterStep({ shown: [0.0005, 0], hold: [0.3, 0.3], holdAt: 0 }, [0, 0], false, 2000);
    expect(s).toEqual({ shown: [0, 0], hold: [0, 0], holdAt: 0 });
  });

  it('master meters come to rest within a few seconds of stopping, whatever they showed', () => {
    for (const level of [1, 0.5, 0.002, 0]) {
      let now = 10000;
      let s = masterMeterStep(RESTING, [level, level], true, now);
      let frames = 0;
      for (;;) {
        now += 16;
        const next = masterMeterStep(s, [0, 0], false, now);
        if (next === s || frames > 1000) break;
        s = next;
        frames++;
      }
      expect(s).toEqual({ ...s, shown: [0, 0], hold: [0, 0] });
      // At 60 frames a second: the fall, then at most the hold.
      expect(frames).toBeLessThan(200);
    }
  });

  it('track meters rise at once, fall by an eighth and come to rest at exactly 0 below -60 dB', () => {
    let shown = trackMeterStep([0, 0], [0.7, 0.2]);
    expect(shown).toEqual([0.7, 0.2]);
    shown = trackMeterStep(shown, [0, 0.5]);
    expect(shown[0]).toBeCloseTo(0.616, 9);
    expect(shown[1]).toBe(0.5);
    let frames = 0;
    while ((shown[0] !== 0 || shown[1] !== 0) && frames < 1000) {
      shown = trackMeterStep(shown, [0, 0]);
      frames++;
    }
    expect(shown).toEqual([0, 0]);
    // Some 0.9 s of frames at 60 a second, not the minute and a half of falling through denormals.
    expect(frames).toBeLessThan(60);
  });
});

describe('sound', () => {
  const preset = (id: string) => SOUND_PRESETS.find((p) => p.id === id)!;

  it('Podcast replaces every sound effect, reverb included, with new ids', () => {
    const c = createClip({ id: 'clip_a', start: 0, duration: 2, assetId: 'v', audioEffects: [{ id: 'afx_old', kind: 'reverb', params: {}, enabled: true }] });
    const p = project([tr('main', 'video', [c], { main: true })]);
    const next = applyPreset(preset('dialogue-podcast'), ['clip_a'], env())(p) as Project;
    const after = next.tracks[0]!.clips[0]!;
    expect(after.audioEffects!.map((e) => e.kind)).toEqual(['high-pass', 'eq-3', 'compressor', 'limiter', 'normalise']);
    expect(after.audioEffects![2]!.params).toMatchObject({ threshold: -24, ratio: 4, makeup: 5 });
    expect(after.audioEffects!.every((e) => e.id.startsWith('afx'))).toBe(true);
    expect(presetMatches(preset('dialogue-podcast'), after)).toBe(true);
    expect(presetMatches(preset('dialogue-clear'), after)).toBe(false);
  });

  it.each([
    [0.2, 1],
    [0.3, 2],
  ])('speech clips %s s apart make %s ranges', (gap, count) => {
    const p = project([
      tr('main', 'video', [createClip({ id: 'a', start: 0, duration: 1, assetId: 'v' }), createClip({ id: 'b', start: 1 + gap, duration: 1, assetId: 'v' })], { main: true }),
    ]);
    expect(speechRanges(p)).toHaveLength(count);
  });

  it('ducking a clip that starts inside speech clamps the first keys to 0 and keeps the lower value', () => {
    const music = createClip({ id: 'm', start: 1, duration: 10, assetId: 'song' });
    const keys = duckKeys(music, [[0, 3]], -12, { num: 30, den: 1 });
    const low = 10 ** (-12 / 20);
    // The ramp's end lands on the nearest frame: 2.35 s is frame 70.5 at 30 fps, so frame 71.
    expect(keys.map((k) => Math.round(k.t * 30))).toEqual([0, 60, 71]);
    expect(keys[0]!.v).toBeCloseTo(low, 9);
    expect(keys[1]!.v).toBeCloseTo(low, 9);
    expect(keys[2]).toMatchObject({ v: 1, ease: 'easeInOut' });
  });
});

describe('history list', () => {
  const p0 = createProject('P', { id: 'project_p' }, env());
  const p1 = { ...p0, name: 'one' };
  const p2 = { ...p0, name: 'two' };

  it('starts with the opened project, appends steps, merges quick repeats and moves on undo', () => {
    let list = startList(p0, 1, 0);
    list = follow(list, { project: p1, rev: 2, undoLabel: 'Track pan' }, 100);
    list = follow(list, { project: p2, rev: 3, undoLabel: 'Track pan' }, 300);
    expect(list.entries.map((e) => e.label)).toEqual(['Open project', 'Track pan']);
    expect(list.entries[1]!.project).toBe(p2);
    list = follow(list, { project: p0, rev: 4, undoLabel: '' }, 400);
    expect(list.current).toBe(0);
    const p3 = { ...p0, name: 'three' };
    list = follow(list, { project: p3, rev: 5, undoLabel: '' }, 2000);
    expect(list.entries.map((e) => e.label)).toEqual(['Open project', 'Edit']);
    expect(follow(list, { project: p3, rev: 1, undoLabel: '' }, 2100).entries).toHaveLength(1);
  });

  it('after a rewrite of the history keeps one row per step, and a click goes to that step', () => {
    const { editor } = editorWith();
    let clock = 0;
    const tracker = trackHistory(editor, () => (clock += 1000));
    editor.apply((p) => ({ ...p, name: 'one' }), 'Rename');
    editor.apply((p) => ({ ...p, name: 'two' }), 'Retitle');
    expect(tracker.get().entries.map((e) => e.label)).toEqual(['Open project', 'Rename', 'Retitle']);
    // An import completing its clips rewrites every step.
    editor.rewriteHistory((p) => ({ ...p, description: 'imported' }) as Project);
    expect(tracker.get().entries.map((e) => e.label)).toEqual(['Open project', 'Rename', 'Retitle']);
    tracker.goTo(1);
    expect(editor.get().project!.name).toBe('one');
    expect(editor.get().canUndo).toBe(true);
    tracker.stop();
  });

  it.each([1, 2, 3])('after a rewrite of only the undone steps, a click on row %s goes to that step', (row) => {
    const { editor } = editorWith();
    const tracker = trackHistory(editor, () => 0);
    const names = ['one', 'two', 'three'];
    for (const name of names) editor.apply((p) => ({ ...p, name }), `Rename ${name}`);
    for (let i = 0; i < 3; i++) editor.undo();
    const opened = editor.get().project;
    editor.rewriteHistory((p) => (names.includes(p.name) ? ({ ...p, description: 'imported' } as Project) : p));
    expect(editor.get().project).toBe(opened);
    tracker.goTo(row);
    expect(editor.get().project).toMatchObject({ name: names[row - 1], description: 'imported' });
    expect(tracker.get().current).toBe(row);
    tracker.stop();
  });

  it.each([
    [0, 'now'],
    [59_000, 'now'],
    [90_000, '2 min'],
    [7_200_000, '2 h'],
  ])('an age of %s ms reads %s', (ms, text) => expect(age(ms, 0)).toBe(text));

  it.each([
    ['Open project', 'folder-open'],
    ['Split caption', 'split'],
    ['Delete marker', 'trash'],
    ['Caption style', 'captions'],
    ['Duck music', 'volume'],
    ['Add marker', 'marker'],
    ['Something', 'dot'],
  ])('%s shows the %s icon', (label, icon) => expect(stepIcon(label)).toBe(icon));
});

import { type Clip, type Project, createClip, createProject } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { createStore } from '../../kit/store';
import { createStats } from '../stats';
import type { FrameRenderer } from './contracts';
import { type FrameState, type HistogramState, ViewerFrames, drawScale, fontKey, frameInputs, histogram, stageBox, wantHistogram } from './frames';

describe('sizes', () => {
  it.each([
    ['full quality shown at full size', 'full', 1920, 1],
    ['full quality shown at half size', 'full', 960, 0.5],
    ['half quality shown large', 'half', 3840, 0.5],
    ['quarter quality', 'quarter', 1920, 0.25],
    ['a tiny canvas keeps a quarter', 'full', 100, 0.25],
    ['an unknown quality is full', 'ultra', 1920, 1],
  ])('%s draws at scale %s', (_name, quality, shown, scale) => {
    expect(drawScale(quality, shown, 1920)).toBe(scale);
  });

  it.each([
    ['a wide stage is height-limited', 1224, 424, { width: 711, height: 400 }],
    ['a tall stage is width-limited', 424, 1224, { width: 400, height: 225 }],
  ])('%s', (_name, w, h, box) => {
    expect(stageBox(w, h, 1920, 1080)).toEqual(box);
  });
});

describe('the histogram', () => {
  it.each([
    ['black', [0, 0, 0], 0],
    ['white', [255, 255, 255], 63],
    ['mid grey', [128, 128, 128], 32],
    ['pure green', [0, 255, 0], 45],
  ])('puts %s in bin %d, relative to the fullest bin', (_name, rgb, bin) => {
    const pixels = new Uint8Array([...rgb, 255, ...rgb, 255, 0, 0, 0, 255]);
    const h = histogram(pixels);
    expect(h).toHaveLength(64);
    expect(h[bin]).toBe(1);
    expect(h[0]).toBe(bin === 0 ? 1 : 0.5);
    expect(h.filter((v) => v > 0)).toHaveLength(bin === 0 ? 1 : 2);
  });
});

describe('the font key', () => {
  it('changes with fonts and characters, not with order or repeats', () => {
    const base = createProject('Fonts', { id: 'project_fonts' });
    const style = { font: 'Inter', weight: 700, italic: false, size: 72, colour: '#FFFFFF', align: 'centre' as const, lineHeight: 1.15, letterSpacing: 0 };
    const title = (text: string) => ({ text, style, animIn: 'none' as const, animOut: 'none' as const, animInDuration: 0, animOutDuration: 0 });
    const withTitles = (...texts: string[]) => ({
      ...base,
      tracks: [{ ...base.tracks[0]!, clips: texts.map((t, i) => ({ ...base.tracks[0]!.clips[0]!, id: `c${i}`, start: i, duration: 1, in: 0, out: 1, speed: 1, text: title(t) }) as never) }],
    });
    expect(fontKey(withTitles('ba', 'ab'))).toBe('Inter|700|false#ab');
    expect(fontKey(withTitles('ab'))).toBe(fontKey(withTitles('ba', 'b')));
    expect(fontKey(withTitles('abc'))).not.toBe(fontKey(withTitles('ab')));
  });
});

function setUp(state: Partial<FrameState> = {}) {
  let s: FrameState = { project: createProject('Frames', { id: 'project_frames', fps: { num: 25, den: 1 } }), playhead: 0, playing: false, rate: 1, quality: 'full', ...state };
  const page = { time: 0, frames: [] as (() => void)[] };
  const builds: { t: number; width: number; still: boolean }[] = [];
  const renderer: FrameRenderer & { waiting: number; inexact: number; reads: number } = {
    fps: 30,
    waiting: 0,
    inexact: 0,
    reads: 0,
    resize: () => undefined,
    build: (_p, t, width, _h, _c, still) => (builds.push({ t, width, still }), {}),
    render: () => undefined,
    readSmall: () => (renderer.reads++, new Uint8Array(96 * 54 * 4)),
    dispose: () => undefined,
  };
  const syncs: number[] = [];
  const histogramStore = createStore<HistogramState>({ wanted: 0, histogram: [] });
  const stats = createStats();
  const frames = new ViewerFrames({
    renderer,
    pool: { sync: (_p, t) => syncs.push(t) },
    state: () => s,
    shownWidth: () => 960,
    stats,
    now: () => page.time,
    requestFrame: (run) => page.frames.push(run),
    cancelFrame: () => (page.frames.length = 0),
    histogram: histogramStore,
  });
  const runFrames = () => {
    const due = page.frames.splice(0);
    for (const run of due) run();
  };
  return { frames, renderer, builds, syncs, stats, page, runFrames, histogramStore, set: (f: Partial<FrameState>) => (s = { ...s, ...f }) };
}

describe('drawing frames', () => {
  it('coalesces requests into one draw on the next animation frame, at the shown size', () => {
    const { frames, builds, runFrames } = setUp();
    frames.request();
    frames.request();
    frames.request();
    runFrames();
    expect(builds).toEqual([{ t: 0, width: 960, still: true }]);
  });

  it('rebuilds while playing at most once per project frame', () => {
    const { frames, builds, syncs, set } = setUp({ playing: true });
    for (const t of [0, 0.01, 0.019, 0.04, 0.05]) {
      set({ playhead: t });
      frames.draw();
    }
    expect(builds.map((b) => b.t)).toEqual([0, 0.04]);
    expect(builds.every((b) => !b.still)).toBe(true);
    // The media are kept in step on every frame all the same.
    expect(syncs).toHaveLength(5);
  });

  it('at rest at the project\'s very end shows its last frame; before it, the playhead\'s', () => {
    const base = createProject('End', { id: 'project_end', fps: { num: 25, den: 1 } });
    const project: Project = { ...base, tracks: [{ ...base.tracks[0]!, clips: [createClip({ start: 0, duration: 4 })] }] };
    const { frames, builds, syncs, set } = setUp({ project, playhead: 4 });
    frames.draw();
    set({ playhead: 3.5 });
    frames.draw();
    expect(builds.map((b) => b.t)).toEqual([3.96, 3.5]);
    expect(syncs).toEqual([3.96, 3.5]);
  });

  it('rebuilds the same frame when asked while paused (an element finished seeking)', () => {
    const { frames, builds, runFrames } = setUp();
    frames.draw();
    frames.draw();
    frames.request();
    runFrames();
    expect(builds).toHaveLength(2);
  });

  it('times the first picture and the first exact picture after the playhead moves', () => {
    const { frames, renderer, stats, page, set } = setUp();
    frames.draw();
    page.time = 1000;
    set({ playhead: 2 });
    renderer.waiting = 1;
    frames.draw();
    page.time = 1040;
    renderer.waiting = 0;
    renderer.inexact = 1;
    frames.request();
    frames.draw();
    page.time = 1100;
    renderer.inexact = 0;
    frames.request();
    frames.draw();
    frames.request();
    frames.draw();
    expect(stats.pictureMs).toEqual([0, 40]);
    expect(stats.exactMs).toEqual([0, 100]);
    expect(stats.renders).toBe(5);
  });

  it('shows the placeholder until nothing waits, or for at most four seconds', () => {
    const { frames, renderer, page } = setUp();
    renderer.waiting = 2;
    frames.draw();
    expect(frames.placeholder.get().preparing).toBe(true);
    page.time = 4000;
    frames.request();
    frames.draw();
    expect(frames.placeholder.get().preparing).toBe(false);
  });

  it('tells when the canvas shows the playhead\'s picture whole: drawn for this state with nothing waiting', () => {
    const base = createProject('Whole', { id: 'project_whole', fps: { num: 25, den: 1 } });
    const project: Project = { ...base, tracks: [{ ...base.tracks[0]!, clips: [createClip({ start: 0, duration: 4, colour: '#ff0000' })] }] };
    const { frames, renderer, runFrames, set } = setUp({ project, playhead: 4 });
    let drawn = 0;
    frames.onDrawn(() => drawn++);
    expect(frames.wholePicture()).toBeNull();
    renderer.waiting = 1;
    frames.draw();
    expect([frames.wholePicture(), drawn]).toEqual([null, 1]);
    // A stand-in for the exact frame is not the picture either.
    renderer.waiting = 0;
    renderer.inexact = 1;
    frames.request();
    runFrames();
    expect([frames.wholePicture(), drawn]).toEqual([null, 2]);
    renderer.inexact = 0;
    frames.request();
    runFrames();
    // At the very end the canvas shows the last frame.
    expect(frames.wholePicture()).toEqual({ project, t: 3.96 });
    // A new project that draws the same frame (a rename) is as good as drawn; a moved playhead is not.
    const renamed = { ...project, name: 'Renamed' };
    set({ project: renamed });
    frames.stateChanged();
    expect(frames.wholePicture()).toEqual({ project: renamed, t: 3.96 });
    set({ playhead: 1 });
    frames.stateChanged();
    expect(frames.wholePicture()).toBeNull();
    runFrames();
    expect(frames.wholePicture()).toEqual({ project: renamed, t: 1 });
    frames.close();
    expect([frames.wholePicture(), drawn]).toEqual([null, 5]);
  });

  it('reads the histogram back only while wanted, at most every 250 ms', () => {
    const { frames, renderer, page, histogramStore } = setUp();
    frames.draw();
    expect(renderer.reads).toBe(0);
    const stopA = wantHistogram(histogramStore);
    const stopB = wantHistogram(histogramStore);
    stopB();
    stopB();
    expect(histogramStore.get().wanted).toBe(1);
    for (const time of [0, 100, 249, 250, 400, 500]) {
      page.time = time;
      frames.draw();
    }
    expect(renderer.reads).toBe(3);
    expect(histogramStore.get().histogram[0]).toBe(1);
    stopA();
    page.time = 1000;
    frames.draw();
    expect(renderer.reads).toBe(3);
  });
});

describe('what makes the viewer draw', () => {
  /** Twenty two-second clips on the main track; the playhead at 15 s sits in the eighth (index 7). */
  const timeline = (): Project => {
    const base = createProject('Long', { id: 'project_long', fps: { num: 25, den: 1 } });
    const clips = Array.from({ length: 20 }, (_, i) => createClip({ start: i * 2, duration: 2, colour: '#123456' }));
    return { ...base, tracks: [{ ...base.tracks[0]!, clips }, ...base.tracks.slice(1)] };
  };
  const withClip = (p: Project, index: number, fields: Partial<Clip>): Project => ({
    ...p,
    tracks: p.tracks.map((t, ti) => (ti === 0 ? { ...t, clips: t.clips.map((c, i) => (i === index ? { ...c, ...fields } : c)) } : t)),
  });

  it.each<[string, (p: Project) => Project, { syncs: number; builds: number }]>([
    ['an edit far from the playhead draws nothing', (p) => withClip(p, 19, { volume: 0.5 }), { syncs: 0, builds: 0 }],
    ['an edit of the clip under the playhead rebuilds the picture', (p) => withClip(p, 7, { volume: 0.5 }), { syncs: 1, builds: 1 }],
    ['an edit of a clip just ahead keeps the media in step but not the picture', (p) => withClip(p, 9, { volume: 0.5 }), { syncs: 1, builds: 0 }],
    ['a transition reaching back over the playhead rebuilds the picture', (p) => withClip(p, 8, { transitionIn: { kind: 'cross-dissolve', duration: 4 } }), { syncs: 1, builds: 1 }],
    ['hiding the track rebuilds the picture', (p) => ({ ...p, tracks: p.tracks.map((t, i) => (i === 0 ? { ...t, hidden: true } : t)) }), { syncs: 1, builds: 1 }],
    ['a new project of the same clips draws nothing', (p) => ({ ...p, name: 'Renamed' }), { syncs: 0, builds: 0 }],
  ])('%s', (_name, change, expected) => {
    const project = timeline();
    const { frames, builds, syncs, runFrames, set } = setUp({ project, playhead: 15 });
    frames.stateChanged();
    runFrames();
    expect({ syncs: syncs.length, builds: builds.length }).toEqual({ syncs: 1, builds: 1 });
    set({ project: change(project) });
    frames.stateChanged();
    runFrames();
    expect({ syncs: syncs.length - 1, builds: builds.length - 1 }).toEqual(expected);
  });

  it('draws again for the playhead, playback and quality even when the project stayed', () => {
    const { frames, builds, runFrames, set } = setUp({ project: timeline(), playhead: 15 });
    frames.stateChanged();
    runFrames();
    frames.stateChanged();
    runFrames();
    expect(builds).toHaveLength(1);
    for (const change of [{ playhead: 15.04 }, { quality: 'half' }, { rate: 2 }]) {
      set(change);
      frames.stateChanged();
      runFrames();
    }
    expect(builds).toHaveLength(4);
  });

  it('answers the clips at a cut on both sides, and the clip before a transition into the next', () => {
    const p = withClip(timeline(), 8, { transitionIn: { kind: 'cross-dissolve', duration: 1 } });
    const clips = p.tracks[0]!.clips;
    const shown = (t: number) => clips.filter((c) => frameInputs(p, t).picture.includes(c)).map((c) => clips.indexOf(c));
    expect(shown(13)).toEqual([6]);
    expect(shown(14)).toEqual([6, 7]);
    expect(shown(15.6)).toEqual([7, 8]);
    expect(shown(16.4)).toEqual([7, 8]);
  });
});

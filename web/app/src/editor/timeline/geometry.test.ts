import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { clip, editorWith, sample, track } from '../fixtures.test-helper';
import { clampScroll, clipBarPlace, contentHeight, drawWindow, fitZoom, isMajorTick, layoutLanes, markerRoom, rulerBeats, rulerLabel, rulerSteps, sameBeatsOr, sliderToZoom, wheelAction, zoomAbout, zoomToSlider } from './geometry';
import { timelineHandlers } from './handlers';
import { effectiveTool } from './tools';

describe('lanes', () => {
  it.each([
    ['rorivev', [['Titles', 10, 30], ['Overlay', 48, 30], ['Main', 86, 86], ['Audio 1', 180, 34]], 238],
    ['zaviduv', [['Titles', 6, 34], ['Overlay', 43, 50], ['Main', 96, 64], ['Audio 1', 168, 50]], 242],
  ] as const)('in %s every track but sound comes first', (workspace, expected, height) => {
    const lanes = layoutLanes(sample(), workspace);
    expect(lanes.map((l) => [l.track.id, l.top, l.height])).toEqual(expected);
    expect(contentHeight(lanes)).toBe(height);
  });

  it('the lane with keyframe rows grows by 18 px a row plus 2', () => {
    const lanes = layoutLanes(sample(), 'zaviduv', { trackId: 'Main', rows: 2 });
    expect(lanes.map((l) => l.height)).toEqual([34, 50, 102, 50]);
    expect(contentHeight([])).toBe(200);
  });
});

describe('zoom', () => {
  const long: Project = { ...sample(), tracks: [track('Main', 'video', [clip({ id: 'a', start: 0, duration: 100, colour: '#000000' })], { main: true })] };
  it.each([
    [sample(), 1100, 1020 / 6.5],
    [long, 1100, 10.2],
    [long, null, 10.2],
    [long, 200, 4],
    [{ ...sample(), tracks: [] }, 2500, 400],
  ] as const)('fits a project into a lane width of %#', (project, width, zoom) => {
    expect(fitZoom(project as Project, width)).toBeCloseTo(zoom, 9);
  });

  it('the slider maps zoom = 2 × 400^value both ways', () => {
    for (const z of [2, 80, 800]) expect(sliderToZoom(zoomToSlider(z))).toBeCloseTo(z, 9);
    expect(zoomToSlider(2)).toBe(0);
  });

  it('zooming about the pointer keeps the time under it; zoom stays within 2..800', () => {
    const out = zoomAbout(80, 2, 400, 100);
    expect((400 + out.scrollX) / out.zoom).toBeCloseTo((400 + 100) / 80, 9);
    expect(zoomAbout(700, 2, 0, 0).zoom).toBe(800);
    expect(zoomAbout(3, 0.1, 0, 0).zoom).toBe(2);
  });

  it('scroll stays within the content plus 40 px', () => {
    expect(clampScroll(5000, 3000, 1000)).toBe(2040);
    expect(clampScroll(-5, 3000, 1000)).toBe(0);
  });

  it('the drawn window moves only by whole chunks', () => {
    expect(drawWindow(0, 800, 80)).toEqual(drawWindow(150, 800, 80));
    expect(drawWindow(200, 800, 80)).toEqual({ from: 200 / 80 - 2, to: (200 + 800 + 400) / 80 + 2 });
  });

  it('zoom commands step by 1.4 and fit uses the lane width', () => {
    const { editor, deps } = editorWith();
    const run = timelineHandlers({ ...deps, laneWidth: () => 620 });
    editor.setView({ zoom: 80 });
    run['tl.zoomIn']!();
    expect(editor.get().zoom).toBeCloseTo(112, 9);
    run['tl.zoomOut']!();
    expect(editor.get().zoom).toBeCloseTo(80, 9);
    run['tl.fit']!();
    expect(editor.get().zoom).toBeCloseTo(540 / 6.5, 9);
  });
});

describe('ruler', () => {
  it.each([
    [80, 2, 1],
    [10, 10, 5],
    [1000, 0.1, 1 / 30],
    [0.01, 3600, 1800],
  ])('at zoom %d the major step is %d s and the minor %d s', (zoom, major, minor) => {
    expect(rulerSteps(zoom)).toEqual({ major, minor });
  });

  it.each([
    [75.5, 0.5, '1:15.5'],
    [5.25, 0.05, '0:05.25'],
    [125, 5, '2:05'],
    [3725, 60, '1:02:05'],
    [59.9996, 1, '1:00'],
  ])('%d s with a major step of %d s reads %s', (t, step, label) => {
    expect(rulerLabel(t, step)).toBe(label);
  });

  const beat = (t: number, downbeat = false) => ({ t, downbeat });
  it.each([
    ['the same beats in new records', [beat(1, true), beat(1.5)], [beat(1, true), beat(1.5)], true],
    ['no beats before and after', [], [], true],
    ['a beat moved', [beat(1, true), beat(1.5)], [beat(1, true), beat(1.6)], false],
    ['a beat that became a downbeat', [beat(1), beat(1.5)], [beat(1, true), beat(1.5)], false],
    ['a beat more', [beat(1)], [beat(1), beat(2)], false],
    ['every beat gone', [beat(1)], [], false],
  ])('the ruler keeps its earlier beats only when they are the same: %s', (_name, previous, next, kept) => {
    expect(sameBeatsOr(previous, next)).toBe(kept ? previous : next);
  });

  it('a tick is major on whole multiples within 1e-6', () => {
    expect(isMajorTick(0.3 * 3, 0.3)).toBe(true);
    expect(isMajorTick(0.35, 0.1)).toBe(false);
  });
});

describe('timeline commands', () => {
  it('tools, toggles and picked media run through the store; the simple workspace only selects', () => {
    const { editor, deps } = editorWith();
    const run = timelineHandlers(deps);
    run['tool.blade']!();
    expect(editor.get().tool).toBe('blade');
    expect(effectiveTool('blade', 'rorivev')).toBe('select');
    const snapping = editor.get().snapping;
    run['tl.snapping']!();
    expect(editor.get().snapping).toBe(!snapping);
    run['tl.append']!();
    expect(editor.get().canUndo).toBe(false);
    editor.setView({ browserAsset: 'vid' });
    run['tl.append']!();
    expect(editor.get().undoLabel).toBe('Add clip');
    run['seq.addAudio']!();
    expect(editor.get().project!.tracks.at(-1)!.kind).toBe('audio');
    expect(editor.get().undoLabel).toBe('Add track');
  });
});

describe('wheel, markers and the clip bar', () => {
  it.each([
    [{ ctrlKey: true, metaKey: false, shiftKey: false, deltaX: 0, deltaY: 100 }, { kind: 'zoom', factor: Math.exp(-1) }],
    [{ ctrlKey: false, metaKey: true, shiftKey: false, deltaX: 0, deltaY: -50 }, { kind: 'zoom', factor: Math.exp(0.5) }],
    [{ ctrlKey: false, metaKey: false, shiftKey: true, deltaX: 0, deltaY: 30 }, { kind: 'scroll', dx: 30 }],
    [{ ctrlKey: false, metaKey: false, shiftKey: false, deltaX: 40, deltaY: 10 }, { kind: 'scroll', dx: 40 }],
    [{ ctrlKey: false, metaKey: false, shiftKey: false, deltaX: 5, deltaY: 40 }, null],
  ])('wheel %o does %o', (event, action) => {
    expect(wheelAction(event)).toEqual(action);
  });

  it('a marker name shows only with 28 px of room before the next marker', () => {
    const times = [1, 1.5, 10];
    expect(markerRoom(times, 0, 80)).toBe(24);
    expect(markerRoom(times, 1, 80)).toBe(160);
    expect(markerRoom(times, 2, 80)).toBe(160);
  });

  it('the clip bar floats above the lane, or below it near the top, inside the view', () => {
    expect(clipBarPlace(96, 86, 2, 2, 80, 0, 1000)).toEqual({ x: 240, y: 48 });
    expect(clipBarPlace(10, 86, 0, 1, 80, 0, 1000)).toEqual({ x: 170, y: 104 });
    expect(clipBarPlace(96, 86, 20, 1, 80, 0, 1000)).toEqual({ x: 830, y: 48 });
  });
});

describe('beats on the ruler', () => {
  const beats = [
    { t: 0, downbeat: true },
    { t: 0.5, downbeat: false },
    { t: 2, downbeat: true },
    { t: 9, downbeat: false },
  ];
  it.each([
    [10, 0, 100, [0, 2]],
    [12, 0, 100, [0, 0.5, 2, 9]],
    [80, 0.4, 3, [0.5, 2]],
  ])('at zoom %d between %d s and %d s', (zoom, from, to, times) => {
    expect(rulerBeats(beats, zoom, from, to).map((b) => b.t)).toEqual(times);
  });
});

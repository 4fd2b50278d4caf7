import { describe, expect, it } from 'vitest';
import { addMarker, fixedEnv, type Project } from '@mirvane/engine';
import { byId, clip, clipsOf, editorWith, expectSound, sample, track, undoDepth } from '../fixtures.test-helper';
import { clipEdge } from './geometry';
import { dragBegan, dragStep, pressedEdit, pressSelection, startClipDrag, trackSelection, type DragSession, type EditMode } from './gestures';
import type { ToolId } from './tools';

const env = fixedEnv(0, 1);

function session(project: Project, clipId: string, mode: EditMode, fields: Partial<DragSession> = {}): DragSession {
  const edge = mode === 'trim-start' || (mode === 'roll' && fields.edit === undefined) ? 'start' : mode === 'trim-end' ? 'end' : 'body';
  const tool: ToolId = mode === 'roll' ? 'roll' : mode === 'slip' ? 'slip' : mode === 'slide' ? 'slide' : 'select';
  return {
    base: project,
    clipId,
    edit: pressedEdit(project, clipId, edge, tool, false),
    selection: [clipId],
    zoom: 80,
    snapping: false,
    playhead: 0,
    env,
    ...fields,
  };
}

/** Drags through the store and releases; answers the store's project and how many undo steps it took. */
function dragThrough(project: Project, s: Omit<DragSession, 'base'>, moves: readonly [number, number, string | null][]) {
  const { editor } = editorWith(project);
  const drag = startClipDrag(editor, { ...s, base: editor.get().project! });
  for (const [dx, dy, lane] of moves) {
    drag.step(dx, dy, lane);
    expectSound(editor.get().project!);
  }
  expect(undoDepth(editor)).toBe(0);
  drag.release();
  const after = editor.get().project!;
  expectSound(after);
  return { after, steps: undoDepth(editor), label: editor.get().undoLabel, editor };
}

describe('pressing a clip', () => {
  it.each([
    [5, 20, 'start'],
    [6, 20, 'body'],
    [15, 20, 'end'],
    [8, 200, 'start'],
    [9, 200, 'body'],
    [192, 200, 'end'],
  ] as const)('a press %d px into a clip %d px wide grabs its %s', (x, width, edge) => {
    expect(clipEdge(x, width)).toBe(edge);
  });

  it.each([
    ['roll', 'start', 'm2', false, 'roll'],
    ['roll', 'start', 'm1', false, 'trim-start'],
    ['select', 'end', 'm1', false, 'trim-end'],
    ['slip', 'body', 'm2', false, 'slip'],
    ['slip', 'body', 'm2', true, 'slide'],
    ['slide', 'body', 'm2', true, 'slip'],
    ['ripple', 'body', 'm2', false, 'move'],
  ] as const)('with the %s tool a press on the %s of %s (alt %s) starts %s', (tool, edge, id, alt, mode) => {
    expect(pressedEdit(sample(), id, edge, tool, alt).mode).toBe(mode);
  });

  it('roll finds the neighbour that touches the pressed edge', () => {
    expect(pressedEdit(sample(), 'm2', 'end', 'roll', false)).toEqual({ mode: 'roll', neighbourId: 'm3', ripple: false });
  });

  it('with Shift an already selected clip leaves the selection together with its linked clips', () => {
    const p: Project = {
      ...sample(),
      tracks: [track('Main', 'video', [clip({ id: 'v', start: 0, duration: 2, assetId: 'vid', in: 0, out: 2 })], { main: true }), track('A', 'audio', [clip({ id: 's', start: 0, duration: 2, assetId: 'vid', in: 0, out: 2, linkedTo: 'v' })])],
    };
    expect(pressSelection(p, [], 'v', { toggle: false, linking: true })).toEqual(['v', 's']);
    expect(pressSelection(p, ['v', 's', 'x'], 'v', { toggle: true, linking: true })).toEqual(['x']);
    expect(pressSelection(p, ['v', 's'], 'v', { toggle: false, linking: true })).toEqual(['v', 's']);
    expect(pressSelection(p, ['x'], 'v', { toggle: false, linking: false })).toEqual(['v']);
  });

  it('track select takes the clips from the pressed one on, on its track or with Shift on every unlocked track', () => {
    const p = sample();
    expect(trackSelection(p, 'm2', false)).toEqual(['m2', 'm3']);
    const locked: Project = { ...p, tracks: p.tracks.map((t) => (t.id === 'Overlay' ? { ...t, locked: true } : t)) };
    expect(trackSelection(locked, 'm2', true)).toEqual(['title', 'm2', 'm3']);
  });
});

describe('drag threshold', () => {
  it.each([
    ['move', 3, 3, false],
    ['move', 0, 4, true],
    ['trim-end', 0, 5, false],
    ['trim-end', 3, 4, true],
    ['slip', 2, 6, false],
  ] as const)('%s after (%d, %d) px has begun: %s', (mode, dx, dy, began) => {
    expect(dragBegan(mode, dx, dy)).toBe(began);
  });

  it('releasing a press that moved less than 4 px changes nothing and records nothing', () => {
    const p = sample();
    const { after, steps } = dragThrough(p, session(p, 'm1', 'move'), [[3, 2, 'Main']]);
    expect(after).toBe(p);
    expect(steps).toBe(0);
  });
});

describe('drags keep the timeline sound and record one step on release', () => {
  const p = sample();
  it.each([
    { name: 'moving the first main clip past its neighbours reorders the main track', s: session(p, 'm1', 'move'), moves: [[40, 0, 'Main'], [250, 0, 'Main']], label: 'Move', check: (q: Project) => expect(clipsOf(q, 'Main').map((c) => c.id)).toEqual(['m2', 'm1', 'm3']) },
    { name: 'a move before 0 stops at 0', s: session(p, 'ov', 'move'), moves: [[-2000, 0, 'Overlay']], label: 'Move', check: (q: Project) => expect(byId(q, 'ov')!.start).toBe(0) },
    { name: 'an audio clip over a video lane stays on its track', s: session(p, 'music', 'move'), moves: [[80, -200, 'Overlay']], label: 'Move', check: (q: Project) => expect(clipsOf(q, 'Audio 1').map((c) => c.id)).toEqual(['music']) },
    { name: 'trimming the end shortens the clip and ripples the main track', s: session(p, 'm2', 'trim-end'), moves: [[-80, 0, 'Main']], label: 'Trim', check: (q: Project) => expect([byId(q, 'm2')!.duration, byId(q, 'm3')!.start]).toEqual([2, 4]) },
    { name: 'trimming the start past the media stops at the media', s: session(p, 'm2', 'trim-start'), moves: [[-1000, 0, 'Main']], label: 'Trim', check: (q: Project) => expect(byId(q, 'm2')!.in).toBe(0) },
    { name: 'rolling moves the cut between two clips', s: session(p, 'm2', 'roll'), moves: [[40, 0, 'Main']], label: 'Roll', check: (q: Project) => expect([byId(q, 'm1')!.duration, byId(q, 'm2')!.duration]).toEqual([2.5, 2.5]) },
    { name: 'slipping changes the media range and not the place', s: session(p, 'm2', 'slip'), moves: [[80, 0, 'Main']], label: 'Slip', check: (q: Project) => expect([byId(q, 'm2')!.start, byId(q, 'm2')!.in]).toEqual([2, 2]) },
    { name: 'sliding moves a clip between its neighbours', s: session(p, 'm2', 'slide'), moves: [[-40, 0, 'Main']], label: 'Slide', check: (q: Project) => expect([byId(q, 'm1')!.duration, byId(q, 'm2')!.start, byId(q, 'm3')!.duration]).toEqual([1.5, 1.5, 1.5]) },
  ] as const)('$name', ({ s, moves, label, check }) => {
    const out = dragThrough(p, s, moves as unknown as [number, number, string | null][]);
    expect(out.steps).toBe(1);
    expect(out.label).toBe(label);
    check(out.after);
    out.editor.undo();
    expect(out.editor.get().project).toBe(p);
  });

  // A 4 s clip, a 5 s photo and a 1 s clip on the main track; the photo is dragged by dx pixels at
  // zoom 80. The lifted photo is drawn at its start plus the step's delta; released, it must land
  // where it was drawn, give or take the packing of the main track.
  const spine = sample({
    tracks: [
      track(
        'Main',
        'video',
        [
          clip({ id: 'four', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4 }),
          clip({ id: 'photo', start: 4, duration: 5, assetId: 'pic' }),
          clip({ id: 'one', start: 9, duration: 1, assetId: 'vid', in: 0, out: 1 }),
        ],
        { main: true },
      ),
    ],
  });
  it.each([
    ['dragged to the start', -320, false, 0, 0],
    ['dragged past the start', -600, false, 0, 0],
    ['dragged to 5 px from the start with snapping', -315, true, 0, 0],
    ['dragged a little way back', -80, false, 3, 4],
    ['dragged right over the last clip', 80, false, 5, 5],
  ])('a photo %s is drawn and lands in the same place', (_, dx, snapping, drawn, landed) => {
    const s = session(spine, 'photo', 'move', { snapping });
    const step = dragStep(s, dx, 'Main');
    expect(4 + step.delta!).toBeCloseTo(drawn, 6);
    const out = dragThrough(spine, s, [[dx, 0, 'Main']]);
    expect(byId(out.after, 'photo')!.start).toBeCloseTo(landed, 6);
  });

  it.each([
    ['after the next step', true],
    ['with no step after it', false],
  ])('an import finishing during a drag keeps the drag going, and the release keeps the import (%s)', (_when, stepAfter) => {
    const { editor } = editorWith(p);
    const drag = startClipDrag(editor, { ...session(p, 'ov', 'move'), base: editor.get().project! });
    expect(drag.step(80, 0, 'Overlay')).toBe(true);
    // The import completing its clips rewrites every step of the history, the present one included.
    editor.rewriteHistory((q) => ({ ...q, assets: q.assets.map((a) => (a.id === 'pic' ? { ...a, name: 'done.png' } : a)) }));
    if (stepAfter) {
      expect(drag.step(160, 0, 'Overlay')).toBe(true);
      expect(byId(editor.get().project!, 'ov')!.start).toBe(7.5);
    }
    expect(drag.release()).toBe(true);
    const after = editor.get().project!;
    expect(byId(after, 'ov')!.start).toBe(stepAfter ? 7.5 : 6.5);
    expect(after.assets.find((a) => a.id === 'pic')!.name).toBe('done.png');
    expect(undoDepth(editor)).toBe(1);
  });

  it('an undo during a drag still ends it with nothing recorded', () => {
    const { editor } = editorWith(p);
    editor.apply((q) => ({ ...q, name: 'renamed' }), 'Rename');
    const drag = startClipDrag(editor, { ...session(p, 'ov', 'move'), base: editor.get().project! });
    drag.step(80, 0, 'Overlay');
    editor.undo();
    expect(drag.step(160, 0, 'Overlay')).toBe(false);
    expect(drag.release()).toBe(false);
    expect(editor.get().project).toBe(p);
  });

  it('a step the edit refuses keeps the last good preview, and a drag with none commits nothing', () => {
    const out = dragThrough(p, session(p, 'title', 'slip'), [[80, 0, 'Titles']]);
    expect(out.after).toBe(p);
    expect(out.steps).toBe(0);
  });

  it('random drags from seeded starts never break the timeline', () => {
    const modes: EditMode[] = ['move', 'trim-start', 'trim-end', 'roll', 'slip', 'slide'];
    const ids = ['m1', 'm2', 'm3', 'title', 'ov', 'music'];
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let i = 0; i < 120; i++) {
      const mode = modes[Math.floor(rand() * modes.length)]!;
      const id = ids[Math.floor(rand() * ids.length)]!;
      const lanes = [null, 'Titles', 'Overlay', 'Main', 'Audio 1'];
      const s = session(p, id, mode, { snapping: rand() < 0.5, zoom: 2 + rand() * 300, playhead: rand() * 8 });
      const step = dragStep(s, (rand() - 0.5) * 4000, lanes[Math.floor(rand() * lanes.length)] ?? null);
      if (!(step.result instanceof Error)) expectSound(step.result);
    }
  });
});

describe('snapping during a trim', () => {
  const base: Project = {
    ...sample(),
    tracks: [track('Main', 'video', [clip({ id: 'a', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4 })], { main: true })],
  };
  const withMarker = addMarker(base, { time: 2 }, env) as Project;

  it.each([
    [7, 2],
    [-7, 2],
  ])('a trim %d px from a marker at zoom 80 lands on it', (px, expected) => {
    const dx = (2 + px / 80 - 4) * 80;
    const step = dragStep(session(withMarker, 'a', 'trim-end', { snapping: true }), dx, 'Main');
    expect(byId(step.result as Project, 'a')!.duration).toBe(expected);
    expect(step.snapAt).toBe(2);
  });

  it('at 9 px it does not, and with snapping off neither does 7 px', () => {
    const far = dragStep(session(withMarker, 'a', 'trim-end', { snapping: true }), (2 + 9 / 80 - 4) * 80, 'Main');
    expect(byId(far.result as Project, 'a')!.duration).not.toBe(2);
    const off = dragStep(session(withMarker, 'a', 'trim-end', { snapping: false }), (2 + 7 / 80 - 4) * 80, 'Main');
    expect(byId(off.result as Project, 'a')!.duration).not.toBe(2);
  });
});

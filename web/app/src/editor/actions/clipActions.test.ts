import { describe, expect, it } from 'vitest';
import { findClip, type Project } from '@mirvane/engine';
import { byId, clip, clipsOf, editorWith, expectSound, sample, track, undoDepth } from '../fixtures.test-helper';
import { clipActionHandlers, MAIN_NUDGE_REFUSED, START_NUDGE_REFUSED } from './clipActions';
import { createClipboard, paste, pasteAttributes } from './clipboard';

function setup(project: Project = sample(), prefs = {}) {
  const t = editorWith(project, prefs);
  const board = createClipboard();
  const run = clipActionHandlers(t.deps, board);
  return { ...t, board, run: (id: string) => run[id]!() };
}

const trackOf = (p: Project, id: string) => findClip(p, id)!.track;

describe('clip actions', () => {
  it.each([
    { name: 'split with nothing selected cuts only clips on unlocked tracks', command: 'edit.split', playhead: 3, selection: [], lock: 'Titles', label: 'Split', check: (p: Project) => expect([clipsOf(p, 'Titles').length, clipsOf(p, 'Main').length]).toEqual([1, 4]) },
    { name: 'split with a selection cuts only the selected clip', command: 'edit.split', playhead: 3, selection: ['m2'], label: 'Split', check: (p: Project) => expect([clipsOf(p, 'Main').length, clipsOf(p, 'Audio 1').length]).toEqual([4, 1]) },
    { name: 'delete leaves a gap off the main track', command: 'edit.delete', playhead: 0, selection: ['title'], label: 'Delete', check: (p: Project) => expect(clipsOf(p, 'Titles')).toEqual([]) },
    { name: 'duplicate puts a copy after the clip', command: 'edit.duplicate', playhead: 0, selection: ['m3'], label: 'Duplicate', check: (p: Project) => expect(clipsOf(p, 'Main').length).toBe(4) },
    { name: 'trim end to the playhead trims the picture over the sound', command: 'edit.trimEnd', playhead: 1, selection: [], label: 'Trim end', check: (p: Project) => expect(byId(p, 'm1')!.duration).toBe(1) },
    { name: 'fade in and out is a quarter of a short clip', command: 'clip.fadeInOut', playhead: 0, selection: ['m3'], label: 'Fade in and out', check: (p: Project) => expect([byId(p, 'm3')!.fadeIn, byId(p, 'm3')!.fadeOut]).toEqual([0.25, 0.25]) },
    { name: 'a title is added at the playhead and selected', command: 'add.title', playhead: 1, selection: [], label: 'Add text', check: (p: Project) => expect(p.tracks.flatMap((t) => t.clips).some((c) => c.text?.text === 'Your title' && c.text.style.size === 120 && c.text.style.weight === 800)).toBe(true) },
    { name: 'a rectangle is named and selected', command: 'gfx.rect', playhead: 1, selection: [], label: 'Add rectangle', check: (p: Project) => expect(p.tracks.flatMap((t) => t.clips).some((c) => c.name === 'Rectangle' && c.shape?.kind === 'roundRect')).toBe(true) },
    { name: 'a cross dissolve joins the clip to the one before', command: 'edit.dissolve', playhead: 0, selection: ['m2'], label: 'Add transition', check: (p: Project) => expect(byId(p, 'm2')!.transitionIn).toEqual({ kind: 'cross-dissolve', duration: 0.8 }) },
  ])('$name', ({ command, playhead, selection, lock, label, check }) => {
    const base = sample();
    const project = lock ? { ...base, tracks: base.tracks.map((t) => (t.id === lock ? { ...t, locked: true } : t)) } : base;
    const { editor, run, toasts } = setup(project);
    editor.setPlayhead(playhead);
    editor.select(selection);
    run(command);
    expect(toasts.filter((t) => t.tone === 'error')).toEqual([]);
    const after = editor.get().project!;
    expectSound(after);
    check(after);
    expect(undoDepth(editor)).toBe(1);
    expect(editor.get().undoLabel).toBe(label);
    editor.undo();
    expect(editor.get().project).toBe(project);
  });

  it.each([
    ['clip.nudgeForward', 2.5 + 1 / 30],
    ['clip.nudgeBack', 2.5 - 1 / 30],
    ['clip.nudgeForwardSecond', 3.5],
    ['clip.nudgeBackSecond', 1.5],
  ])('%s moves the selected title by its step, as one step to undo', (command, start) => {
    const project = sample();
    const { editor, run } = setup(project);
    editor.select(['title']);
    run(command);
    expect(byId(editor.get().project!, 'title')!.start).toBeCloseTo(start, 9);
    expect([undoDepth(editor), editor.get().undoLabel, editor.get().selection]).toEqual([1, 'Move', ['title']]);
    expectSound(editor.get().project!);
    editor.undo();
    expect(editor.get().project).toBe(project);
    editor.redo();
    expect(byId(editor.get().project!, 'title')!.start).toBeCloseTo(start, 9);
  });

  // The main track holds m1 (2 s), m2 (3 s) and m3 (1 s) end to end; the overlay clip starts at 0.
  it.each([
    ['m2 forward a frame', ['m2'], 'clip.nudgeForward', ['m1', 'm2', 'm3'], MAIN_NUDGE_REFUSED],
    ['m2 back a second', ['m2'], 'clip.nudgeBackSecond', ['m1', 'm2', 'm3'], MAIN_NUDGE_REFUSED],
    ['m1 back a frame', ['m1'], 'clip.nudgeBack', ['m1', 'm2', 'm3'], MAIN_NUDGE_REFUSED],
    ['m2 forward a second, past the 1 s clip after it', ['m2'], 'clip.nudgeForwardSecond', ['m1', 'm3', 'm2'], null],
    ['m3 back a second, past nothing', ['m3'], 'clip.nudgeBackSecond', ['m1', 'm2', 'm3'], MAIN_NUDGE_REFUSED],
  ])('a main-track clip nudged: %s', (_, selection, command, order, notice) => {
    const project = sample();
    const { editor, run, toasts } = setup(project);
    editor.select(selection);
    run(command);
    expect(clipsOf(editor.get().project!, 'Main').map((c) => c.id)).toEqual(order);
    expect(toasts).toEqual(notice === null ? [] : [{ text: notice, tone: 'info' }]);
    expect(undoDepth(editor)).toBe(notice === null ? 1 : 0);
  });

  it('an overlay clip at the start nudged back says it is at the start and records nothing', () => {
    const project = sample();
    const { editor, run, toasts } = setup({ ...project, tracks: project.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => (c.id === 'ov' ? { ...c, start: 0 } : c)) })) });
    editor.select(['ov']);
    run('clip.nudgeBack');
    expect(toasts).toEqual([{ text: START_NUDGE_REFUSED, tone: 'info' }]);
    expect(undoDepth(editor)).toBe(0);
  });

  it('a move back by a second stops at the start, and nothing selected moves nothing', () => {
    const { editor, run } = setup();
    editor.select(['ov']);
    for (let i = 0; i < 7; i++) run('clip.nudgeBackSecond');
    expect(byId(editor.get().project!, 'ov')!.start).toBe(0);
    const depth = undoDepth(editor);
    editor.select([]);
    run('clip.nudgeForward');
    expect(undoDepth(editor)).toBe(depth);
  });

  it('ripple delete closes the gap on its track and clears the selection', () => {
    const p: Project = { ...sample(), tracks: [track('Main', 'video', [], { main: true }), track('V', 'video', [clip({ id: 'a', start: 0, duration: 1, colour: '#FF0000' }), clip({ id: 'b', start: 2, duration: 1, colour: '#00FF00' })])] };
    const { editor, run } = setup(p);
    editor.select(['a']);
    run('edit.rippleDelete');
    expectSound(editor.get().project!);
    expect(clipsOf(editor.get().project!, 'V').map((c) => [c.id, c.start])).toEqual([['b', 1]]);
    expect([editor.get().selection, editor.get().undoLabel, undoDepth(editor)]).toEqual([[], 'Ripple delete', 1]);
  });

  it('adding a title selects it', () => {
    const { editor, run } = setup();
    run('add.title');
    const [id] = editor.get().selection;
    expect(byId(editor.get().project!, id!)?.text?.text).toBe('Your title');
  });

  it.each([
    ['clip.speedUp', 12, 16],
    ['clip.slowDown', 0.15, 0.1],
    ['clip.normalSpeed', 3, 1],
  ])('%s at speed %d sets %d', (command, from, to) => {
    const p: Project = { ...sample(), tracks: [track('Main', 'video', [clip({ id: 'a', start: 0, duration: 0.5, assetId: 'vid', in: 0, out: 0.5 * from, speed: from })], { main: true })] };
    const { editor, run } = setup(p);
    editor.select(['a']);
    run(command);
    expect(byId(editor.get().project!, 'a')!.speed).toBe(to);
  });

  it('without a selection the selection commands change nothing and record nothing', () => {
    const { editor, run, toasts } = setup();
    for (const id of ['edit.delete', 'edit.rippleDelete', 'edit.duplicate', 'edit.freeze', 'edit.detachAudio', 'clip.speedUp', 'clip.resetColour']) run(id);
    expect(undoDepth(editor)).toBe(0);
    expect(toasts).toEqual([]);
  });

  it('trimming with nothing under the playhead is refused with its sentence', () => {
    const { editor, run, toasts } = setup();
    editor.setPlayhead(50);
    run('edit.trimStart');
    expect(toasts).toEqual([{ text: 'There is nothing to trim here.', tone: 'error' }]);
  });

  it('a freeze frame needs the playhead over the clip', () => {
    const { editor, run, toasts } = setup();
    editor.select(['m1']);
    editor.setPlayhead(4);
    run('edit.freeze');
    expect(toasts).toEqual([{ text: 'Put the playhead over a clip to freeze a frame.', tone: 'info' }]);
    editor.setPlayhead(1);
    run('edit.freeze');
    expect(editor.get().undoLabel).toBe('Freeze frame');
    expectSound(editor.get().project!);
  });

  it('a transition without a selection asks for one', () => {
    const { run, toasts } = setup();
    run('edit.dissolve');
    expect(toasts).toEqual([{ text: 'Select a clip on the main track first.', tone: 'info' }]);
  });

  it.each([
    ['the first clip alone, which has no cut before it', ['m1'], [], 'A transition needs a clip on each side.'],
    ['two later clips', ['m2', 'm3'], ['m2', 'm3'], null],
    ['every main clip, the first one passed over', ['m1', 'm2', 'm3'], ['m2', 'm3'], null],
  ])('a transition set on %s goes on each selected clip that can take one', (_, selection, withTransition, error) => {
    const { run, editor, toasts } = setup();
    editor.select(selection);
    run('edit.dissolve');
    const main = editor.get().project!.tracks.find((t) => t.id === 'Main')!;
    expect(main.clips.filter((c) => c.transitionIn).map((c) => c.id)).toEqual(withTransition);
    expect(toasts).toEqual(error === null ? [] : [{ text: error, tone: 'error' }]);
    expect(editor.get().canUndo).toBe(withTransition.length > 0);
  });

  it('select all leaves locked tracks out; deselect also returns to the select tool', () => {
    const base = sample();
    const { editor, run } = setup({ ...base, tracks: base.tracks.map((t) => (t.id === 'Audio 1' ? { ...t, locked: true } : t)) });
    run('edit.selectAll');
    expect(editor.get().selection).toEqual(['title', 'ov', 'm1', 'm2', 'm3']);
    editor.setView({ tool: 'blade' });
    run('edit.deselect');
    expect([editor.get().selection, editor.get().tool]).toEqual([[], 'select']);
  });
});

describe('clipboard', () => {
  it('copying two clips 3 s apart and pasting at 10 s places them at 10 s and 13 s on tracks of their kinds', () => {
    const { editor, run, toasts } = setup();
    editor.select(['title', 'ov']);
    run('edit.copy');
    expect(toasts).toEqual([{ text: '2 clips copied.', tone: 'info' }]);
    editor.setPlayhead(10);
    run('edit.paste');
    const p = editor.get().project!;
    expectSound(p);
    const added = editor.get().selection.map((id) => ({ start: findClip(p, id)!.clip.start, kind: trackOf(p, id).kind, text: findClip(p, id)!.clip.text?.text, asset: findClip(p, id)!.clip.assetId }));
    expect(added).toEqual([
      { start: 10, kind: 'text', text: 'Hi', asset: undefined },
      { start: 13, kind: 'video', text: undefined, asset: 'pic' },
    ]);
    expect(editor.get().undoLabel).toBe('Paste clips');
    expect(undoDepth(editor)).toBe(1);
  });

  it('a main-track clip pastes into the main track with its range, speed and direction', () => {
    const p: Project = { ...sample(), tracks: [track('Main', 'video', [clip({ id: 'a', start: 0, duration: 2, assetId: 'vid', in: 2, out: 6, speed: 2, reverse: true, volume: 0.5 })], { main: true })] };
    const { editor, run } = setup(p);
    editor.select(['a']);
    run('edit.copy');
    editor.setPlayhead(2);
    run('edit.paste');
    const after = editor.get().project!;
    expectSound(after);
    const pasted = findClip(after, editor.get().selection[0]!)!;
    expect(pasted.track.main).toBe(true);
    expect(pasted.clip).toMatchObject({ start: 2, in: 2, out: 6, speed: 2, reverse: true, volume: 0.5, duration: 2 });
    expect(editor.get().undoLabel).toBe('Paste clip');
  });

  it('pasting a clip whose media left the project skips it, in another project too', () => {
    const first = setup();
    first.editor.select(['m1', 'title']);
    first.run('edit.copy');
    const other: Project = { ...sample(), assets: [], tracks: [track('Main', 'video', [], { main: true })] };
    first.editor.open(other, null);
    first.editor.setPlayhead(0);
    first.run('edit.paste');
    const p = first.editor.get().project!;
    expect(p.tracks.flatMap((t) => t.clips).map((c) => c.text?.text ?? c.assetId)).toEqual(['Hi']);
  });

  it('an empty clipboard asks for a copy first', () => {
    const { run, toasts, editor } = setup();
    run('edit.paste');
    editor.select(['m1']);
    run('edit.pasteAttributes');
    expect(toasts.map((t) => t.text)).toEqual(['Copy a clip first.', 'Copy a clip first, then select the clips to change.']);
  });

  it('cut shows "Clip copied." and deletes the clip without closing the gap', () => {
    const p: Project = { ...sample(), tracks: [track('Main', 'video', [], { main: true }), track('V', 'video', [clip({ id: 'a', start: 0, duration: 1, colour: '#FF0000' }), clip({ id: 'b', start: 2, duration: 1, colour: '#00FF00' })])] };
    const { editor, run, toasts } = setup(p);
    editor.select(['a']);
    run('edit.cut');
    expect(toasts.map((t) => t.text)).toEqual(['Clip copied.']);
    expect(clipsOf(editor.get().project!, 'V').map((c) => [c.id, c.start])).toEqual([['b', 2]]);
    expect(editor.get().selection).toEqual([]);
  });

  it('paste attributes changes every selected clip but the copied one, fades held to half the target', () => {
    const p: Project = {
      ...sample(),
      tracks: [
        track('Main', 'video', [
          clip({ id: 'src', start: 0, duration: 10, assetId: 'vid', in: 0, out: 10, fadeIn: 4, fadeOut: 4, volume: 0.3, keyframes: { volume: [{ t: 0, v: 1, ease: 'linear' }] } }),
          clip({ id: 'dst', start: 10, duration: 5, assetId: 'vid', in: 0, out: 5 }),
        ], { main: true }),
      ],
    };
    const { editor, toasts, board, deps } = setup(p);
    editor.select(['src']);
    expect(pasteAttributes(deps, undefined, board)).toBe(false);
    board.replace([{ clip: byId(p, 'src')!, offset: 0, main: true, kind: 'video' }]);
    editor.select(['src', 'dst']);
    expect(pasteAttributes(deps, ['audio'], board)).toBe(true);
    const after = editor.get().project!;
    expectSound(after);
    expect(byId(after, 'src')).toBe(byId(p, 'src'));
    expect(byId(after, 'dst')).toMatchObject({ fadeIn: 2.5, fadeOut: 2.5, volume: 0.3 });
    expect(byId(after, 'dst')!.keyframes.volume).toEqual([{ t: 0, v: 1, ease: 'linear' }]);
    expect(toasts.at(-1)!.text).toBe('Pasted audio onto the clip.');
  });

  it('paste attributes with every default group says "attributes"', () => {
    const { editor, toasts, board, deps } = setup();
    const source = { ...byId(sample(), 'm1')!, volume: 0.5, transform: { ...byId(sample(), 'm1')!.transform, x: 40, opacity: 0.5 } };
    board.replace([{ clip: source, offset: 0, main: true, kind: 'video' }]);
    editor.select(['m2', 'm3']);
    expect(pasteAttributes(deps, undefined, board)).toBe(true);
    expect(toasts.at(-1)!.text).toBe('Pasted attributes onto 2 clips.');
    expect(byId(editor.get().project!, 'm3')).toMatchObject({ volume: 0.5, transform: { x: 40, opacity: 0.5 } });
    expect(paste(deps, board)).toBe(true);
    expectSound(editor.get().project!);
  });
});

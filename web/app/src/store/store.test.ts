import { describe, expect, it } from 'vitest';
import { addMarker, addText, createProject, EditError, fixedEnv, type Project } from '@mirvane/engine';
import type { Timers } from '../kit/timers';
import { createEditorStore, fittedZoom, initialEditorState, stateIgnoring, statePicking } from './editor';
import { applyLook, createPreferences, DEFAULT_PREFS, PREFS_KEY, readPrefs, startWorkspace, type LookTarget } from './prefs';
import type { KeyValueStorage } from './storage';

function memory(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

function fakeTimers() {
  let now = 0;
  const pending = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const timers: Timers = {
    now: () => now,
    setTimeout: (run, ms) => {
      pending.set(next, { at: now + ms, run });
      return next++;
    },
    clearTimeout: (h) => void pending.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...pending]) if (t.at <= now) {
      pending.delete(id);
      t.run();
    }
  };
  return { timers, advance };
}

function setup() {
  const env = fixedEnv(0, 1);
  const storage = memory();
  const errors: string[] = [];
  let redraws = 0;
  const clock = fakeTimers();
  const editor = createEditorStore({ prefs: () => DEFAULT_PREFS, storage, notifyError: (m) => errors.push(m), redraw: () => redraws++, timers: clock.timers });
  const project = createProject('P', { id: 'project_p' }, env);
  editor.open(project, '/p.mirvane');
  return { editor, env, errors, storage, clock, project, redraws: () => redraws };
}

const title = (time: number) => (p: Project) => addText(p, { time }, fixedEnv(time * 1000, 1));

describe('editor store', () => {
  it('coalesces edits with the same key within 600 ms into one step with the first label', () => {
    const { editor, env, clock } = setup();
    editor.apply((p) => addMarker(p, { time: 1 }, env), 'Add marker', 'prop:x');
    clock.advance(500);
    editor.apply((p) => addMarker(p, { time: 2 }, env), 'Move marker', 'prop:x');
    expect(editor.get()).toMatchObject({ undoLabel: 'Add marker', canUndo: true });
    clock.advance(700);
    editor.apply((p) => addMarker(p, { time: 3 }, env), 'Later', 'prop:x');
    expect(editor.get().undoLabel).toBe('Later');
    editor.undo();
    expect(editor.get().project!.markers).toHaveLength(2);
    editor.undo();
    expect(editor.get()).toMatchObject({ canUndo: false, canRedo: true, redoLabel: 'Add marker' });
  });

  it('an edit that changes nothing does not mark the project unsaved', () => {
    const { editor } = setup();
    expect(editor.apply((p) => p, 'Nothing')).toBe(false);
    expect(editor.isUnsaved()).toBe(false);
    editor.apply(title(0), 'Add title');
    expect(editor.isUnsaved()).toBe(true);
    editor.markSaved('/q.mirvane');
    expect([editor.isUnsaved(), editor.get().path]).toEqual([false, '/q.mirvane']);
  });

  it('shows refusals and failures as error notices and changes nothing', () => {
    const { editor, errors } = setup();
    const before = editor.get();
    expect(editor.apply(() => new EditError('Nope.'), 'A')).toBe(false);
    expect(
      editor.apply(() => {
        throw new Error('');
      }, 'B'),
    ).toBe(false);
    expect(errors).toEqual(['Nope.', 'That edit is not possible.']);
    expect(editor.get()).toBe(before);
  });

  it('after 250 edits allows 200 undos', () => {
    const { editor, env } = setup();
    for (let i = 0; i < 250; i++) editor.apply((p) => addMarker(p, { time: i }, env), `Edit ${i}`);
    let undos = 0;
    const counts: number[] = [];
    while (editor.get().canUndo) {
      editor.undo();
      undos++;
      counts.push(editor.get().project!.markers.length);
    }
    expect(undos).toBe(200);
    // The opened project stays the first step; the oldest edits after it are the ones forgotten.
    expect(counts.slice(-2)).toEqual([51, 0]);
  });

  it('drops selected ids that are no longer clips', () => {
    const { editor } = setup();
    editor.apply(title(0), 'Add title');
    const id = editor.get().project!.tracks[0]!.clips[0]!.id;
    editor.select([id, 'gone']);
    editor.select(['x', id], true);
    expect(editor.get().selection).toEqual(['gone', 'x']);
    editor.select([id]);
    editor.undo();
    expect(editor.get().selection).toEqual([]);
  });

  it('seeks on the frame grid within the project and redraws once after the last seek', () => {
    const { editor, clock, redraws } = setup();
    editor.apply(title(0), 'Add title');
    editor.seek(-3);
    expect(editor.playhead.get()).toBe(0);
    editor.seek(1.01);
    expect(editor.get().playhead).toBeCloseTo(1, 9);
    editor.seek(99);
    expect(editor.get().playhead).toBe(3);
    clock.advance(90);
    expect(redraws()).toBe(1);
    editor.seek(1, 0);
    expect(redraws()).toBe(2);
  });

  it('commits a dragged project only when it differs', () => {
    const { editor, env } = setup();
    const present = editor.get().project!;
    const moved = addMarker(present, { time: 1 }, env) as Project;
    editor.replaceProject(moved);
    expect(editor.get().project).toBe(moved);
    editor.commit(present, 'Drag');
    expect([editor.get().project, editor.get().canUndo]).toEqual([present, false]);
    editor.commit(moved, 'Drag');
    expect(editor.get().undoLabel).toBe('Drag');
  });

  it('keeps the workspace in local storage and fits the zoom to the project', () => {
    const { editor, storage, project } = setup();
    editor.setWorkspace('zaviduv');
    expect(storage.data.get('mirvane.workspace')).toBe('zaviduv');
    expect(editor.get().zoom).toBe(fittedZoom(project));
    expect(fittedZoom(project)).toBe(204);
    editor.close();
    expect(editor.get()).toMatchObject({ project: null, path: null, workspace: 'zaviduv' });
  });
});

describe('preferences', () => {
  it.each<[string, Record<string, string>, Partial<typeof DEFAULT_PREFS>]>([
    ['nothing stored', {}, {}],
    ['a text that is not JSON', { [PREFS_KEY]: '{oops' }, {}],
    ['a list', { [PREFS_KEY]: '[1]' }, {}],
    ['only a vivid accent', { [PREFS_KEY]: '{"accent":"vivid"}' }, { accent: 'vivid' }],
  ])('%s', (_, stored, over) => {
    expect(readPrefs(memory(stored))).toEqual({ ...DEFAULT_PREFS, ...over });
  });

  it('writes the whole record, applies the look, and resets to the defaults', () => {
    const storage = memory();
    const calls: string[] = [];
    const root: LookTarget = {
      style: { setProperty: (n, v) => calls.push(`${n}=${v}`) },
      setAttribute: (n, v) => calls.push(`${n}=${v}`),
      removeAttribute: (n) => calls.push(`-${n}`),
    };
    const prefs = createPreferences(storage, () => root);
    prefs.set('reduceMotion', true);
    prefs.set('accent', 'soft');
    expect(JSON.parse(storage.data.get(PREFS_KEY)!)).toEqual({ ...DEFAULT_PREFS, reduceMotion: true, accent: 'soft' });
    expect(calls.slice(-3)).toEqual(['--m-accent-strength=0.55', 'data-accent=soft', 'data-reduce-motion=']);
    prefs.reset();
    expect([storage.data.has(PREFS_KEY), prefs.get()]).toEqual([false, DEFAULT_PREFS]);
    applyLook(DEFAULT_PREFS, root);
    expect(calls.slice(-3)).toEqual(['--m-accent-strength=1', 'data-accent=standard', '-data-reduce-motion']);
  });

  it('ignores storage that refuses writes', () => {
    const prefs = createPreferences({ getItem: () => null, setItem: () => { throw new Error('full'); }, removeItem: () => undefined }, () => undefined);
    prefs.set('clickSound', true);
    expect(prefs.get().clickSound).toBe(true);
  });

  it.each<[string, string | undefined, string]>([
    ['rorivev', 'zaviduv', 'rorivev'],
    ['last', 'zaviduv', 'zaviduv'],
    ['last', 'advanced', 'zaviduv'],
    ['last', 'other', 'rorivev'],
    ['last', undefined, 'rorivev'],
  ])('start workspace %s with %s stored gives %s', (start, stored, workspace) => {
    const storage = memory(stored === undefined ? {} : { 'mirvane.workspace': stored });
    expect(startWorkspace({ ...DEFAULT_PREFS, startWorkspace: start }, storage)).toBe(workspace);
  });
});

describe('a selector that ignores fields', () => {
  const start = initialEditorState('zaviduv');
  it.each([
    ['only the playhead moved', { playhead: 4 }, true],
    ['the playhead moved and playback started', { playhead: 4, playing: true }, false],
    ['the selection changed', { selection: ['a'] }, false],
    ['the zoom changed', { zoom: 12 }, false],
    ['nothing changed but the record', {}, true],
  ])('keeps its earlier answer when %s: %s', (_name, fields, kept) => {
    const select = stateIgnoring(['playhead']);
    expect(select(start)).toBe(start);
    const next = { ...start, ...fields };
    expect(select(next)).toBe(kept ? start : next);
  });
});

describe('a selector that picks fields', () => {
  const start = initialEditorState('zaviduv');
  it.each([
    ['only the playhead moved', { playhead: 4 }, true],
    ['the project changed', { project: createProject('Other') }, true],
    ['the selection changed', { selection: ['a'] }, false],
    ['the undo label changed', { undoLabel: 'Move' }, false],
    ['nothing changed but the record', {}, true],
  ])('keeps its earlier answer when %s', (_name, fields, kept) => {
    const select = statePicking(['selection', 'undoLabel']);
    const first = select(start);
    expect(first).toEqual({ selection: start.selection, undoLabel: '' });
    const next = select({ ...start, ...fields });
    if (kept) expect(next).toBe(first);
    else expect(next).toEqual({ selection: next.selection, undoLabel: next.undoLabel, ...fields });
  });
});

// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { effects as fx, looks, sound, type Asset, type Project } from '@mirvane/engine';
import { byId, editorWith, expectSound, sample, undoDepth } from '../editor/fixtures.test-helper';
import { EffectRows } from './EffectRows';
import { EffectTiles } from './EffectTiles';
import { LibraryPanel } from './LibraryPanel';
import {
  ALL,
  addEffectToSelection,
  categoriesOf,
  effectEntries,
  filterEntries,
  groupByCategory,
  previewFrame,
  setSelectionLut,
  setSelectionLutStrength,
  setTransitionOnSelection,
  transitionEntries,
  transitionHint,
  type FxEntry,
} from './fx';
import { LookTiles } from './LookTiles';
import { LibraryTile } from './LibraryTile';
import { createPreviewPictures, type PreviewJob } from './previewPictures';
import { createLutImports } from './lutImports';
import { memoryStorage } from '../root/testing';
import { gradeFromKey, lookGrade } from './previewRenderer';
import { TransitionTiles } from './TransitionTiles';
import { useDomRoot } from '../testing/domRoot.test-helper';

const entry = (id: string, category: string, name = id): FxEntry => ({ id, name, category, categoryName: category.toUpperCase() });

describe('filters of the tiles', () => {
  const list = [entry('a', 'blur', 'Soft Glow'), entry('b', 'light', 'Light leak'), entry('c', 'blur', 'Motion blur'), entry('d', 'retro', 'VHS')];

  it.each([
    { query: '', category: ALL, ids: ['a', 'b', 'c', 'd'] },
    { query: 'GLOW', category: ALL, ids: ['a'] },
    { query: '  blur ', category: ALL, ids: ['c'] },
    { query: '', category: 'blur', ids: ['a', 'c'] },
    { query: 'l', category: 'blur', ids: ['a', 'c'] },
    { query: 'leak', category: 'blur', ids: [] },
  ])('"$query" under $category keeps $ids', ({ query, category, ids }) => {
    expect(filterEntries(list, query, category).map((e) => e.id)).toEqual(ids);
  });

  it('groups entries under their category names in order of first appearance', () => {
    expect(groupByCategory(list).map((g) => [g.name, g.entries.map((e) => e.id)])).toEqual([
      ['BLUR', ['a', 'c']],
      ['LIGHT', ['b']],
      ['RETRO', ['d']],
    ]);
  });

  it('lists each category once, in order of first appearance, by its name', () => {
    expect(categoriesOf(list)).toEqual([
      { id: 'blur', name: 'BLUR' },
      { id: 'light', name: 'LIGHT' },
      { id: 'retro', name: 'RETRO' },
    ]);
  });

  it('offers every offered effect and every transition, each with a named category', () => {
    expect(effectEntries().map((e) => e.id)).toEqual(fx.offeredPictureEffects().map((e) => e.kind));
    expect(transitionEntries().length).toBeGreaterThan(100);
    for (const e of [...effectEntries(), ...transitionEntries()]) expect(e.categoryName).not.toBe('');
  });

  it('credits a transition author in its hint only when there is one', () => {
    expect(transitionHint(entry('x', 'wipe', 'Wipe'))).toBe('Wipe: drop on a cut, or click to add to the selected clip');
    expect(transitionHint({ ...entry('x', 'wipe', 'Cube'), author: 'Ann' })).toBe('Cube by Ann: drop on a cut, or click to add to the selected clip');
  });
});

describe('the preview frame', () => {
  const strips: Record<string, readonly string[]> = { vid: ['v0', 'v1', 'v2', 'v3'], pic: ['p0'] };
  const filmstrip = (a: Asset) => strips[a.id] ?? null;
  const noVideo = (): Project => ({ ...sample(), tracks: sample().tracks.filter((t) => t.id !== 'Main') });

  it.each([
    { name: 'the first selected clip with a picture', project: sample(), selection: ['music', 'ov', 'm1'], frame: 'p0' },
    { name: 'the first video clip when the selection is only sound', project: sample(), selection: ['music'], frame: 'v2' },
    { name: 'the first video clip when nothing is selected', project: sample(), selection: [], frame: 'v2' },
    { name: 'nothing when no clip shows a video', project: noVideo(), selection: [], frame: null },
    { name: 'nothing without a project', project: null, selection: [], frame: null },
  ])('is the middle filmstrip picture of $name', ({ project, selection, frame }) => {
    expect(previewFrame(project, selection, filmstrip)).toBe(frame);
  });

  it('is nothing while the clip has no filmstrip', () => {
    expect(previewFrame(sample(), ['m1'], () => null)).toBeNull();
  });
});

describe('applying from the tiles', () => {
  it('adds an effect at its defaults to the first selected clip only, as one undo step', () => {
    const { editor, deps, toasts } = editorWith();
    const def = fx.offeredPictureEffects()[0]!;
    const before = editor.get().project!;
    editor.select(['m2', 'm1']);
    expect(addEffectToSelection(deps, def.kind)).toBe(true);
    const after = editor.get().project!;
    expectSound(after);
    expect(byId(after, 'm2')!.effects?.map((e) => [e.kind, e.params, e.enabled])).toEqual([[def.kind, fx.normaliseParams(def.params, {}), true]]);
    expect(byId(after, 'm1')!.effects ?? []).toEqual([]);
    expect(undoDepth(editor)).toBe(1);
    expect(editor.get().undoLabel).toBe(`Add ${def.name.toLowerCase()}`);
    expect(toasts.at(-1)).toEqual({ text: `${def.name} added.`, tone: 'info' });
    editor.undo();
    expect(editor.get().project).toBe(before);
  });

  it('adds a sound effect to the first selected clip as one undo step', () => {
    const { editor, deps } = editorWith();
    const def = sound.SOUND_EFFECTS[0]!;
    editor.select(['music']);
    expect(addEffectToSelection(deps, def.kind, true)).toBe(true);
    expect(byId(editor.get().project!, 'music')!.audioEffects?.map((e) => e.kind)).toEqual([def.kind]);
    expect(undoDepth(editor)).toBe(1);
    expect(editor.get().undoLabel).toBe(`Add ${def.name.toLowerCase()}`);
  });

  it('asks for a clip when an effect is clicked with nothing selected, and changes nothing', () => {
    const { editor, deps, toasts } = editorWith();
    const before = editor.get().project;
    expect(addEffectToSelection(deps, fx.offeredPictureEffects()[0]!.kind)).toBe(false);
    expect(editor.get().project).toBe(before);
    expect(toasts).toEqual([{ text: 'Select a clip, or drag the effect onto one.', tone: 'info' }]);
  });

  it('gives the selected picture clips a look, keeps their grade, then sets its strength and takes it away', () => {
    const { editor, deps } = editorWith();
    editor.select(['m1', 'music', 'ov']);
    const lut = { kind: 'look', id: looks.LOOKS[0].id, strength: 1 } as const;
    expect(setSelectionLut(deps, lut)).toBe(true);
    let p = editor.get().project!;
    expectSound(p);
    expect([byId(p, 'm1')!.grade?.lut, byId(p, 'ov')!.grade?.lut, byId(p, 'music')!.grade]).toEqual([lut, lut, undefined]);
    expect(editor.get().undoLabel).toBe('Look');
    expect(setSelectionLutStrength(deps, 0.25)).toBe(true);
    p = editor.get().project!;
    expect(byId(p, 'm1')!.grade?.lut?.strength).toBe(0.25);
    expect(setSelectionLut(deps, null)).toBe(true);
    p = editor.get().project!;
    expect(byId(p, 'm1')!.grade?.lut).toBeUndefined();
    expect(editor.get().undoLabel).toBe('Remove look');
    expect(undoDepth(editor)).toBe(3);
  });

  it('refuses a look with nothing selected, telling the user why', () => {
    const { editor, deps, toasts } = editorWith();
    const before = editor.get().project;
    expect(setSelectionLut(deps, { kind: 'look', id: looks.LOOKS[0].id, strength: 1 })).toBe(false);
    expect(editor.get().project).toBe(before);
    expect(toasts).toEqual([{ text: 'Select a clip to give it a look.', tone: 'info' }]);
  });

  it('sets a transition on the selected clip at the default length, as one undo step', () => {
    const { editor, deps } = editorWith(sample(), { transitionSeconds: 0.6 });
    editor.select(['m2']);
    const kind = transitionEntries()[3]!.id;
    expect(setTransitionOnSelection(deps, kind)).toBe(true);
    expect(byId(editor.get().project!, 'm2')!.transitionIn).toEqual({ kind, duration: 0.6 });
    expect(undoDepth(editor)).toBe(1);
    expect(editor.get().undoLabel).toBe('Add transition');
  });
});

describe('look preview keys', () => {
  it('name a grade that reads back whole, LUT file included', () => {
    for (const lut of [{ kind: 'look', id: 'noir', strength: 0.3 }, { kind: 'file', path: '/l/a.cube', name: 'a', strength: 1 }] as const) {
      const grade = lookGrade(lut);
      expect(gradeFromKey(looks.gradeKey(grade))).toEqual(grade);
    }
  });

  it.each(['', 'not json', '[]', '{"a":1}', '[1,2,3,4,5,6,7]'])('refuse the text %j', (key) => {
    expect(gradeFromKey(key)).toBeNull();
  });
});

describe('the tiles on screen', () => {
  const dom = useDomRoot();

  const type = (text: string) => {
    const input = dom.host.querySelector<HTMLInputElement>('input[role="searchbox"]')!;
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  const tiles = () => [...dom.host.querySelectorAll<HTMLButtonElement>('.m-fx-tile')];

  it('narrow the effects as the user types, and a click adds the effect to the selected clip', () => {
    const { editor, deps } = editorWith();
    editor.select(['m1']);
    dom.render(<EffectTiles deps={deps} pictures={null} frame={null} />);
    expect(tiles().length).toBe(fx.offeredPictureEffects().length);
    const first = fx.offeredPictureEffects()[0]!;
    type(first.name.toUpperCase());
    expect(tiles().map((t) => t.getAttribute('aria-label'))).toContain(first.name);
    expect(tiles().every((t) => t.getAttribute('aria-label')!.toLowerCase().includes(first.name.toLowerCase()))).toBe(true);
    act(() => tiles().find((t) => t.getAttribute('aria-label') === first.name)!.click());
    expect(byId(editor.get().project!, 'm1')!.effects?.map((e) => e.kind)).toEqual([first.kind]);
    let depth = 0;
    act(() => void (depth = undoDepth(editor)));
    expect(depth).toBe(1);
  });

  it('count the transitions in the search field and mark the selected clip\'s one', () => {
    const { editor, deps } = editorWith();
    const kind = transitionEntries()[0]!.id;
    editor.select(['m2']);
    setTransitionOnSelection(deps, kind);
    dom.render(<TransitionTiles deps={deps} pictures={null} />);
    expect(dom.host.querySelector('input')!.placeholder).toBe(`Search ${transitionEntries().length} transitions`);
    expect(tiles().filter((t) => t.getAttribute('aria-pressed') === 'true').map((t) => t.getAttribute('aria-label'))).toEqual([transitionEntries()[0]!.name]);
  });

  it('mark "None" until a look is chosen, then that look, and show its strength', () => {
    const { editor, deps } = editorWith();
    editor.select(['m1']);
    dom.render(<LookTiles deps={deps} pictures={null} frame={null} />);
    const active = () => tiles().filter((t) => t.getAttribute('aria-pressed') === 'true').map((t) => t.getAttribute('aria-label'));
    expect(active()).toEqual(['None']);
    act(() => tiles().find((t) => t.getAttribute('aria-label') === looks.LOOKS[1].name)!.click());
    expect(active()).toEqual([looks.LOOKS[1].name]);
    expect(dom.host.textContent).toContain('Strength');
    let depth = 0;
    act(() => void (depth = undoDepth(editor)));
    expect(depth).toBe(1);
  });

  it('group the effect rows under category names and narrow them by the search', () => {
    const { deps } = editorWith();
    dom.render(<EffectRows deps={deps} audio />);
    const groups = () => [...dom.host.querySelectorAll('.m-fx-group')].map((g) => g.getAttribute('aria-label'));
    expect(groups()).toEqual([...new Set(sound.SOUND_EFFECTS.map((e) => sound.SOUND_CATEGORIES.find((c) => c.id === e.category)!.name))]);
    expect(dom.host.querySelector('input')!.placeholder).toBe('Search audio effects');
    type('zzzz');
    expect(dom.host.textContent).toContain('No effects match “zzzz”.');
  });

  it('keep the Library panel on the tab the store remembers', () => {
    const { editor, deps } = editorWith();
    dom.render(<LibraryPanel deps={deps} previews={null} />);
    expect(dom.host.querySelector('input')!.placeholder).toBe('Search effects');
    act(() => editor.setView({ fxTab: 'transitions' }));
    expect(dom.host.querySelector('input')!.placeholder).toBe(`Search ${transitionEntries().length} transitions`);
    act(() => editor.setView({ fxTab: 'audio' }));
    expect(dom.host.querySelector('input')!.placeholder).toBe('Search audio effects');
  });

  it('import a LUT file, offer it as a tile and give it to the selection, and refuse a file that is not a LUT', async () => {
    const { editor, deps, toasts } = editorWith();
    const files: Record<string, string> = { '/l/Warm.cube': 'LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n', '/l/bad.cube': 'LUT_3D_SIZE 2\n0 0 0\n' };
    let picked = '/l/Warm.cube';
    const luts = createLutImports({ pickLut: async () => picked, readLut: async (path) => files[path]! }, memoryStorage());
    editor.select(['m1']);
    dom.render(<LookTiles deps={deps} pictures={null} frame={null} luts={luts} />);
    const click = async (name: string) => {
      await act(async () => {
        tiles().find((t) => t.getAttribute('aria-label') === name)!.click();
        await new Promise((r) => setTimeout(r, 0));
      });
    };
    await click('Import LUT');
    expect(toasts.at(-1)).toEqual({ text: 'Warm is ready to use.', tone: 'info' });
    expect(byId(editor.get().project!, 'm1')!.grade?.lut).toEqual({ kind: 'file', path: '/l/Warm.cube', name: 'Warm', strength: 1 });
    expect(tiles().filter((t) => t.getAttribute('aria-pressed') === 'true').map((t) => t.getAttribute('aria-label'))).toEqual(['Warm']);
    picked = '/l/bad.cube';
    const before = editor.get().project;
    await click('Import LUT');
    expect(toasts.at(-1)?.tone).toBe('error');
    expect(editor.get().project).toBe(before);
    expect(luts.imported().map((f) => f.name)).toEqual(['Warm']);
  });

  it('want their picture only while in view, so a tile scrolled past before its turn is never drawn', async () => {
    const observers: { readonly target: Element[]; readonly report: (inView: boolean) => void }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        readonly target: Element[] = [];
        constructor(private readonly callback: (entries: { isIntersecting: boolean }[]) => void) {
          observers.push({ target: this.target, report: (inView) => callback([{ isIntersecting: inView }]) });
        }
        observe(el: Element) {
          this.target.push(el);
        }
        disconnect() {}
      },
    );
    try {
      const drawn: string[] = [];
      const pictures = createPreviewPictures({
        renderer: { render: async (job) => (drawn.push(job.kind === 'effect' ? job.effectId : ''), `data:image/jpeg;${drawn.length}`), sample: async () => 'data:image/jpeg;sample' },
        kv: { kvRead: async () => null, kvWrite: async () => null },
        version: '1.4.0',
        yieldToPage: () => new Promise((r) => setTimeout(r, 0)),
      });
      const job = (effectId: string): PreviewJob => ({ kind: 'effect', effectId, frame: null });
      dom.render(
        <>
          <LibraryTile name="A" hint="" pictures={pictures} job={job('a')} onApply={() => undefined} />
          <LibraryTile name="B" hint="" pictures={pictures} job={job('b')} onApply={() => undefined} />
        </>,
      );
      expect(drawn).toEqual([]);
      // Both come into view; B leaves again before its turn.
      act(() => observers.forEach((o) => o.report(true)));
      act(() => observers[1]!.report(false));
      await act(async () => {
        for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
      });
      expect(drawn).toEqual(['a']);
      expect(tiles().map((t) => t.querySelector('img')?.getAttribute('src') ?? null)).toEqual(['data:image/jpeg;1', null]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

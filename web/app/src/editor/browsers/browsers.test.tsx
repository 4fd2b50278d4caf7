// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SHAPE_KIND_IDS, stickerLibrary, type Clip, type Project, type StickerEntry } from '@mirvane/engine';
import { editorWith, expectSound } from '../fixtures.test-helper';
import { filterShapes, filterStickers, shapePalette, stickerCategories } from './catalogue';
import { ShapeBrowser } from './ShapeBrowser';
import { StickerBrowser } from './StickerBrowser';
import { TitleBrowser } from './TitleBrowser';
import shippedIndex from '../../../stickers/stickers.json';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
});

const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const button = (text: string) => {
  const el = [...host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
  if (!el) throw new Error(`no button ${text}`);
  return el;
};
function search(value: string) {
  const el = host.querySelector<HTMLInputElement>('input[role="searchbox"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const flush = () => act(async () => {});
const shown = (attr: string) => [...host.querySelectorAll(`[${attr}]`)].map((e) => e.getAttribute(attr));

/** The clips `after` has that `before` had not. */
const addedClips = (before: Project, after: Project): Clip[] => {
  const old = new Set(before.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  return after.tracks.flatMap((t) => t.clips).filter((c) => !old.has(c.id));
};

/** Places something at the playhead and checks it is one step that undo takes back whole. */
function insertOnce(setupAt: number, run: () => void) {
  const s = editorWith();
  act(() => s.editor.setPlayhead(setupAt));
  const before = s.editor.get().project!;
  let selected: readonly string[] = [];
  return {
    s,
    selected: () => selected,
    check(label: string) {
      run.call(null);
      const after = s.editor.get().project!;
      expectSound(after);
      const added = addedClips(before, after);
      // What the insertion selected, read before undo drops it.
      selected = s.editor.get().selection;
      expect(s.editor.get().undoLabel).toBe(label);
      act(() => s.editor.undo());
      expect(s.editor.get().project).toBe(before);
      expect(s.editor.get().canUndo).toBe(false);
      act(() => s.editor.redo());
      expect(s.editor.get().project).toBe(after);
      return added;
    },
  };
}

describe('title browser', { timeout: 10000 }, () => {
  it.each([
    ['', 'All', 16],
    ['count', 'All', 1],
    ['', 'Outros', 2],
    ['', 'Social', 4],
    ['chapter', 'Social', 2],
    ['zebra', 'All', 0],
  ])('the search "%s" in %s shows %i cards', (query, chip, count) => {
    const { deps } = editorWith();
    act(() => root.render(<TitleBrowser deps={deps} />));
    click(button(chip));
    search(query);
    expect(shown('data-template')).toHaveLength(count);
    expect(host.textContent?.includes('No titles match.')).toBe(count === 0);
  });

  it('places a title at the playhead as one undoable step', () => {
    const run = insertOnce(3, () => click(host.querySelector('[data-template="big-title"]')!));
    act(() => root.render(<TitleBrowser deps={run.s.deps} />));
    const added = run.check('Template: Big title');
    expect(added).toHaveLength(1);
    expect(added[0]).toMatchObject({ start: 3, duration: 3, name: 'BIG MOMENT' });
    expect(added[0]!.text).toMatchObject({ text: 'BIG MOMENT', animIn: 'pop', animOut: 'fade' });
    expect(added[0]!.text!.style).toMatchObject({ size: 150, weight: 900, letterSpacing: 2 });
  });
});

describe('shape browser', { timeout: 10000 }, () => {
  it('shows every shape kind as a drawn preview and filters them by name', () => {
    const { deps } = editorWith();
    act(() => root.render(<ShapeBrowser deps={deps} />));
    expect(shown('data-kind')).toEqual([...SHAPE_KIND_IDS]);
    for (const img of host.querySelectorAll('img')) expect(img.getAttribute('src')).toMatch(/^data:image\/svg\+xml;utf8,%3Csvg/);
    search('rect');
    expect(shown('data-kind')).toEqual(['rect', 'roundRect']);
    search('speech bubble');
    expect(shown('data-kind')).toEqual(['speech']);
    search('square');
    expect(host.textContent).toContain('No shapes match.');
  });

  it('adds the clicked shape at the playhead as one step and selects it', () => {
    const run = insertOnce(1.5, () => click(host.querySelector('[data-kind="star"]')!));
    act(() => root.render(<ShapeBrowser deps={run.s.deps} />));
    const added = run.check('Add star');
    expect(added).toHaveLength(1);
    expect(added[0]).toMatchObject({ start: 1.5, name: 'Star' });
    expect(added[0]!.shape!.kind).toBe('star');
    expect(run.selected()).toEqual([added[0]!.id]);
  });

  it('filters the palette by every word of the query', () => {
    expect(filterShapes(shapePalette(), '').map((s) => s.kind)).toEqual([...SHAPE_KIND_IDS]);
    expect(filterShapes(shapePalette(), 'ROUNDED rect').map((s) => s.kind)).toEqual(['roundRect']);
  });
});

const entry = (id: string, name: string, category: string, keywords: string[] = []): StickerEntry => ({ id, set: 'twemoji', name, category, keywords, src: `/stickers/twemoji/${id}.svg` });
const STICKERS: readonly StickerEntry[] = [
  entry('1f600', 'Grinning face', 'Smileys', ['grin', 'happy']),
  entry('1f601', 'Beaming face with smiling eyes', 'Smileys', ['grin', 'eye']),
  entry('1f436', 'Dog face', 'Animals and nature', ['pet']),
  entry('1f355', 'Pizza', 'Food and drink', ['cheese']),
];

describe('sticker browser', { timeout: 10000 }, () => {
  it.each([
    ['', 'All', ['1f600', '1f601', '1f436', '1f355']],
    ['grin face', 'All', ['1f600', '1f601']],
    ['FACE', 'Animals and nature', ['1f436']],
    ['', 'Food and drink', ['1f355']],
    ['cheese dog', 'All', []],
  ])('the search "%s" in %s shows %j', async (query, chip, ids) => {
    const { deps } = editorWith();
    act(() => root.render(<StickerBrowser deps={deps} source={async () => [...STICKERS]} />));
    await flush();
    expect(shown('data-sticker')).toHaveLength(4);
    click(button(chip));
    search(query);
    expect(shown('data-sticker')).toEqual(ids);
    for (const img of host.querySelectorAll('[data-sticker] img')) expect(img.getAttribute('src')).toMatch(/^\/stickers\/twemoji\/[0-9a-f]+\.svg$/);
  });

  it('adds the clicked sticker at the playhead as one step with its set, id and name', async () => {
    const run = insertOnce(2, () => click(host.querySelector('[data-sticker="1f436"]')!));
    act(() => root.render(<StickerBrowser deps={run.s.deps} source={async () => [...STICKERS]} />));
    await flush();
    const added = run.check('Add dog face');
    expect(added).toHaveLength(1);
    expect(added[0]).toMatchObject({ start: 2, name: 'Dog face', sticker: { set: 'twemoji', id: '1f436', size: 320 } });
  });

  it('reads the other set when it is chosen, and tries a failed set again on request', async () => {
    const asked: string[] = [];
    let failures = 1;
    const source = stickerLibrary(async (set) => {
      asked.push(set);
      if (set === 'fluent' && failures-- > 0) throw new Error('offline');
      return { stickers: [{ id: set === 'fluent' ? '1f355' : '1f600', name: 'One', category: 'Smileys' }] };
    });
    const { deps } = editorWith();
    act(() => root.render(<StickerBrowser deps={deps} source={source} />));
    await flush();
    expect(shown('data-sticker')).toEqual(['1f600']);
    click(button('Fluent Emoji'));
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toContain('The stickers could not be loaded.');
    click(button('Try again'));
    await flush();
    expect(shown('data-sticker')).toEqual(['1f355']);
    click(button('Twemoji'));
    await flush();
    expect(asked).toEqual(['twemoji', 'fluent', 'fluent']);
  });
});

describe('sticker search over the shipped index', { timeout: 10000 }, () => {
  const shipped = (shippedIndex as { id: string; name: string; keywords: string[]; category: string }[]).map((s) =>
    entry(s.id, s.name, s.category, s.keywords),
  );

  it('finds the grinning faces for "grin face"', () => {
    const names = filterStickers(shipped, 'grin face', 'all').map((s) => s.name);
    expect(names).toContain('Grinning face');
    expect(names.length).toBeGreaterThan(1);
    for (const name of names) expect(`${name} ${shipped.find((s) => s.name === name)!.keywords.join(' ')}`.toLowerCase()).toMatch(/grin/);
  });

  it('lists the eight categories in their order of first appearance', () => {
    expect(stickerCategories(shipped)).toHaveLength(8);
    expect(stickerCategories(shipped)[0]).toBe('Smileys');
  });
});

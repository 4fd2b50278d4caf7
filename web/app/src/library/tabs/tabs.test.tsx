// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_TEXT_STYLE, findClip, type Clip, type Project, type StickerEntry } from '@mirvane/engine';
import { createDragAndDrop, type DragState } from '../../editor/dnd/drag';
import { editorWith, expectSound, memoryStorage } from '../../editor/fixtures.test-helper';
import { createTaskList } from '../../fonts/tasks';
import type { FontInfo } from '../../fonts/types';
import { createPreferences } from '../../store/prefs';
import { FontsTab, type FontSourceManager } from './FontsTab';
import { filterFonts, fontItems, fontLine, type FontChip } from './fontList';
import { StickersTab } from './StickersTab';
import { TitleStyles } from './TitleStyles';
import { TITLE_STYLES } from './titleStyles';
import { useDomRoot } from '../../testing/domRoot.test-helper';

afterEach(() => {
  vi.restoreAllMocks();
});

const dom = useDomRoot();

beforeEach(() => {
  // The test page lays nothing out: the windowed lists get a box to fill.
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, x: 0, y: 0, width: 300, height: 2000, right: 300, bottom: 2000, toJSON: () => ({}) });
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
const button = (text: string) => {
  const el = [...dom.host.querySelectorAll<HTMLElement>('button, [role="radio"]')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
  if (!el) throw new Error(`no button ${text}`);
  return el;
};
function search(value: string) {
  const el = dom.host.querySelector<HTMLInputElement>('input[role="searchbox"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const shown = (attr: string) => [...dom.host.querySelectorAll(`[${attr}]`)].map((e) => e.getAttribute(attr));
const added = (before: Project, after: Project): Clip[] => {
  const old = new Set(before.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  return after.tracks.flatMap((t) => t.clips).filter((c) => !old.has(c.id));
};

/** Presses and moves past the drag threshold, then releases over nothing: answers what was carried. */
function dragOut(el: Element, dnd: ReturnType<typeof createDragAndDrop>): DragState {
  let seen: DragState | null = null;
  const stop = dnd.state.subscribe(() => {
    seen = dnd.state.get() ?? seen;
  });
  act(() => void el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: 10, clientY: 10 })));
  act(() => void window.dispatchEvent(new PointerEvent('pointermove', { clientX: 40, clientY: 40 })));
  act(() => void window.dispatchEvent(new PointerEvent('pointerup', { clientX: 40, clientY: 40 })));
  stop();
  if (seen === null) throw new Error('no drag');
  return seen;
}

const prefsWith = (values: Record<string, unknown> = {}) => {
  const storage = memoryStorage();
  storage.setItem('mirvane.prefs', JSON.stringify(values));
  return createPreferences(storage, () => undefined);
};

describe('title styles', () => {
  it('lists the nine styles in order', () => {
    const { deps } = editorWith();
    dom.render(<TitleStyles deps={deps} />);
    expect(shown('data-title-style')).toEqual(['Title', 'Subtitle', 'Lower third', 'Bold caption', 'Golden', 'Sky glow', 'Quiet', 'Label', 'Soft shadow']);
    expect(dom.host.querySelector('[data-title-style="Golden"]')!.getAttribute('data-tooltip')).toBe('Golden: click to add at the playhead');
  });

  it.each(TITLE_STYLES.map((s) => [s.name, s] as const))('%s adds its text and look at the playhead as one step', (name, entry) => {
    const s = editorWith();
    act(() => s.editor.setPlayhead(2));
    const before = s.editor.get().project!;
    dom.render(<TitleStyles deps={s.deps} />);
    click(dom.host.querySelector(`[data-title-style="${name}"]`)!);
    const after = s.editor.get().project!;
    expectSound(after);
    const clips = added(before, after);
    expect(clips).toHaveLength(1);
    expect(clips[0]!.start).toBe(2);
    expect(clips[0]!.text!.text).toBe(entry.text);
    expect(clips[0]!.text!.style).toMatchObject(entry.style);
    act(() => s.editor.undo());
    expect(s.editor.get().project).toBe(before);
  });

  it('drags a text payload carrying the whole style', () => {
    const s = editorWith();
    const dnd = createDragAndDrop({ events: window });
    dom.render(<TitleStyles deps={s.deps} dnd={dnd} />);
    const before = s.editor.get().project;
    const drag = dragOut(dom.host.querySelector('[data-title-style="Lower third"]')!, dnd);
    expect(drag.payload).toEqual({
      kind: 'text',
      text: 'Name Surname',
      style: { ...DEFAULT_TEXT_STYLE, size: 54, weight: 600, align: 'left', background: { colour: '#0A0B0D', opacity: 0.75, radius: 10, padding: 22 } },
    });
    // A drag that nothing took adds nothing.
    expect(s.editor.get().project).toBe(before);
  });
});

const font = (family: string, category: FontInfo['category'], origin: FontInfo['origin'], weights: number[] = [400]): FontInfo => ({
  id: family.toLowerCase(),
  family,
  category,
  origin,
  weights,
  styles: ['normal'],
  subsets: ['latin'],
  defSubset: 'latin',
  variable: false,
});

const FONTS: FontInfo[] = [
  font('Inter', 'sans-serif', 'bundled', [100, 400, 700, 900]),
  font('Playfair Display', 'serif', 'bundled', [400, 700]),
  font('Lobster', 'display', 'bundled'),
  font('My Hand', 'other', 'imported', [400]),
  font('Roboto Mono', 'monospace', 'fontsource', [400, 700]),
  font('Caveat', 'handwriting', 'bundled', [400, 700]),
  font('DejaVu Sans', 'other', 'system', [400, 700]),
];

describe('font list filters', () => {
  const items = fontItems(FONTS, new Set());
  it.each<[string, FontChip, string[], string[]]>([
    ['', 'all', [], ['Inter', 'Playfair Display', 'Lobster', 'My Hand', 'Roboto Mono', 'Caveat', 'DejaVu Sans']],
    ['', 'sans', [], ['Inter']],
    ['', 'serif', [], ['Playfair Display']],
    ['', 'display', [], ['Lobster']],
    ['', 'mono', [], ['Roboto Mono']],
    ['', 'script', [], ['Caveat']],
    ['A', 'all', [], ['Playfair Display', 'My Hand', 'Caveat', 'DejaVu Sans']],
    ['  play ', 'all', [], ['Playfair Display']],
    ['', 'all', ['inter', 'Caveat'], ['Playfair Display', 'Lobster', 'My Hand', 'Roboto Mono', 'DejaVu Sans']],
    ['o', 'display', ['Lobster'], []],
  ])('the query "%s" under %s hiding %j shows %j', (query, chip, hidden, families) => {
    expect(filterFonts(items, { query, chip, hidden }).map((f) => f.family)).toEqual(families);
  });

  it.each([
    ['Inter', 'Sans · 4 weights · Built in'],
    ['Lobster', 'Display · 1 weight · Built in'],
    ['My Hand', 'Other · 1 weight · Yours'],
    ['Roboto Mono', 'Mono · 2 weights · Free'],
    ['Caveat', 'Script · 2 weights · Built in'],
    ['DejaVu Sans', 'Other · 2 weights · On this computer'],
  ])('the row of %s reads "%s"', (family, line) => {
    expect(fontLine(items.find((f) => f.family === family)!)).toBe(line);
  });

  it('counts only a catalogue font not yet fetched as not installed', () => {
    expect(items.filter((f) => !f.installed).map((f) => f.family)).toEqual(['Roboto Mono']);
    expect(fontItems(FONTS, new Set(['roboto mono'])).every((f) => f.installed)).toBe(true);
  });
});

function manager(overrides: Partial<FontSourceManager> = {}) {
  const loads: [string, number][] = [];
  const inits: boolean[] = [];
  const m: FontSourceManager = {
    init: async (refresh) => void inits.push(refresh === true),
    all: () => FONTS,
    load: async (family, weight = 400) => {
      loads.push([family, weight]);
      return true;
    },
    importFonts: async () => [],
    ...overrides,
  };
  return { m, loads, inits };
}

describe('font list', () => {
  it('counts the fonts in its search field and says when none match', async () => {
    const { deps } = editorWith();
    const { m, loads } = manager();
    dom.render(<FontsTab deps={deps} fonts={m} prefs={prefsWith()} dense />);
    expect(dom.host.querySelector('input')!.getAttribute('placeholder')).toBe('Search fonts');
    await flush();
    expect(dom.host.querySelector('input')!.getAttribute('placeholder')).toBe('Search 7 fonts');
    expect(shown('data-font')).toHaveLength(7);
    // The rows shown are written in their own faces: built-in and imported ones are loaded once each.
    expect(loads).toEqual([['Inter', 400], ['Playfair Display', 400], ['Lobster', 400], ['My Hand', 400], ['Caveat', 400]]);
    search('zzz');
    expect(dom.host.textContent).toContain('No fonts match “zzz”.');
  });

  it('lists what the manager has when its sources could not be read', async () => {
    const { deps } = editorWith();
    const { m } = manager({ init: () => Promise.reject(new Error('offline')), all: () => FONTS.slice(0, 2) });
    dom.render(<FontsTab deps={deps} fonts={m} prefs={prefsWith()} dense />);
    await flush();
    expect(shown('data-font')).toEqual(['Inter', 'Playfair Display']);
  });

  it('adds a title in an installed font when no title is selected, loading it at weight 700', async () => {
    const s = editorWith();
    act(() => s.editor.setPlayhead(1));
    const { m, loads } = manager();
    dom.render(<FontsTab deps={s.deps} fonts={m} prefs={prefsWith()} dense />);
    await flush();
    const before = s.editor.get().project!;
    click(dom.host.querySelector('[data-font="Lobster"] .m-fonts__use')!);
    await flush();
    expect(loads.filter(([, weight]) => weight === 700)).toEqual([['Lobster', 700]]);
    const clips = added(before, s.editor.get().project!);
    expect(clips).toHaveLength(1);
    expect(clips[0]!.text).toMatchObject({ text: 'Your title', style: { font: 'Lobster', size: 110, weight: 700 } });
  });

  it('sets the font of the selected title and checks its row', async () => {
    const s = editorWith();
    const { m } = manager();
    dom.render(<FontsTab deps={s.deps} fonts={m} prefs={prefsWith()} dense />);
    await flush();
    click(dom.host.querySelector('[data-font="Lobster"] .m-fonts__use')!);
    await flush();
    const titleId = s.editor.get().selection[0]!;
    click(dom.host.querySelector('[data-font="Caveat"] .m-fonts__use')!);
    await flush();
    expect(findClip(s.editor.get().project!, titleId)!.clip.text!.style.font).toBe('Caveat');
    expect(s.editor.get().undoLabel).toBe('Font');
    expect(dom.host.querySelector('[data-font="Caveat"] .m-fonts__check')).not.toBeNull();
    expect(dom.host.querySelector('[data-font="Lobster"] .m-fonts__check')).toBeNull();
    expect(dom.host.querySelector('[data-font="Lobster"] .m-fonts__use')!.getAttribute('data-tooltip')).toBe('Use Lobster for the selected text');
  });

  it('says so when an installed font cannot be loaded, and changes nothing', async () => {
    const s = editorWith();
    const { m } = manager({ load: async () => false });
    dom.render(<FontsTab deps={s.deps} fonts={m} prefs={prefsWith()} dense />);
    await flush();
    const before = s.editor.get().project;
    click(dom.host.querySelector('[data-font="Inter"] .m-fonts__use')!);
    await flush();
    expect(s.toasts).toEqual([{ text: 'Inter couldn’t be loaded.', tone: 'error' }]);
    expect(s.editor.get().project).toBe(before);
  });

  it.each([
    [true, 'Roboto Mono is ready to use.', 'done'],
    [false, 'Roboto Mono couldn’t be downloaded.', 'failed'],
  ])('gets a free font (loads: %s) with its progress in the task list', async (ok, toast, state) => {
    const s = editorWith();
    let finish!: (ok: boolean) => void;
    const { m, inits } = manager({ load: () => new Promise<boolean>((resolve) => (finish = resolve)) });
    const tasks = createTaskList(() => 1000);
    dom.render(<FontsTab deps={s.deps} fonts={m} prefs={prefsWith()} tasks={tasks} dense />);
    await flush();
    const get = () => dom.host.querySelector('[data-font="Roboto Mono"] [data-tooltip="Download this free font"]')!;
    expect(dom.host.querySelectorAll('[data-tooltip="Download this free font"]')).toHaveLength(1);
    click(get());
    expect(get().textContent).toBe('Getting');
    expect(tasks.get()).toMatchObject([{ kind: 'download', label: 'Getting Roboto Mono', state: 'running' }]);
    await act(async () => finish(ok));
    await flush();
    expect(s.toasts.map((t) => t.text)).toEqual([toast]);
    expect(tasks.get()[0]!.state).toBe(state);
    // Once fetched, the row uses the font; a failure leaves the Get button to try again.
    expect(dom.host.querySelectorAll('[data-tooltip="Download this free font"]')).toHaveLength(ok ? 0 : 1);
    expect(inits).toEqual(ok ? [false, true] : [false]);
  });

  it('offers the hidden fonts back in the drawer only', async () => {
    const { deps } = editorWith();
    const prefs = prefsWith({ hiddenFonts: ['Inter', 'Lobster'] });
    dom.render(<FontsTab deps={deps} fonts={manager().m} prefs={prefs} dense />);
    await flush();
    expect(shown('data-font')).toHaveLength(5);
    expect(dom.host.textContent).not.toContain('hidden font');
    dom.render(<FontsTab deps={deps} fonts={manager().m} prefs={prefs} dense={false} />);
    await flush();
    click(button('Show 2 hidden fonts'));
    await flush();
    expect(prefs.get().hiddenFonts).toEqual([]);
    expect(shown('data-font')).toHaveLength(7);
  });

  it('imports fonts through the font command and lists them', async () => {
    const s = editorWith();
    const list = [...FONTS];
    const { m, inits } = manager({
      all: () => list,
      importFonts: async () => {
        list.push(font('Fresh', 'other', 'imported'));
        return [{ font: { id: 'f', family: 'Fresh', file: '/f.ttf', format: 'ttf', weight: 400, italic: false, originalName: 'f.ttf' } }, { name: 'bad.ttf', error: { code: 'bad', message: 'Not a font.' } as never }];
      },
    });
    dom.render(<FontsTab deps={s.deps} fonts={m} prefs={prefsWith()} dense />);
    await flush();
    click(button('Import fonts'));
    await flush();
    expect(s.toasts).toEqual([{ text: '1 font added.', tone: 'success' }]);
    expect(inits).toEqual([false, true]);
    expect(shown('data-font')).toContain('Fresh');
  });
});

const entry = (id: string, name: string, category: string, set = 'twemoji'): StickerEntry => ({ id, set, name, category, keywords: [], src: `/stickers/${set}/${id}.svg` });

describe('sticker list', () => {
  const source = async (set: string) => (set === 'twemoji' ? [entry('1f600', 'Grinning face', 'Smileys'), entry('1f436', 'Dog face', 'Animals and nature')] : [entry('1f355', 'Pizza', 'Food and drink', set)]);

  it('opens on the stored set, shows its attribution, and stores a newly chosen set', async () => {
    const { deps } = editorWith();
    const prefs = prefsWith({ stickerSet: 'fluent' });
    dom.render(<StickersTab deps={deps} prefs={prefs} source={source} />);
    await flush();
    expect([...dom.host.querySelectorAll('[role="radio"]')].map((b) => b.textContent)).toEqual(['Twemoji', 'Fluent', 'Shapes']);
    expect(shown('data-sticker')).toEqual(['1f355']);
    expect(dom.host.textContent).toContain('Fluent Emoji © Microsoft Corporation');
    click(button('Twemoji'));
    await flush();
    expect(prefs.get().stickerSet).toBe('twemoji');
    expect(shown('data-sticker')).toEqual(['1f600', '1f436']);
    search('cat');
    expect(dom.host.textContent).toContain('No stickers match “cat”.');
  });

  it('shows the shapes without changing the stored set, and adds one at the playhead', async () => {
    const s = editorWith();
    act(() => s.editor.setPlayhead(1));
    const prefs = prefsWith({ stickerSet: 'fluent' });
    dom.render(<StickersTab deps={s.deps} prefs={prefs} source={source} />);
    await flush();
    click(button('Shapes'));
    expect(prefs.get().stickerSet).toBe('fluent');
    expect(shown('data-kind').length).toBeGreaterThan(3);
    const before = s.editor.get().project!;
    click(dom.host.querySelector('[data-kind="star"]')!);
    const clips = added(before, s.editor.get().project!);
    expect(clips).toHaveLength(1);
    expect(clips[0]).toMatchObject({ start: 1, shape: { kind: 'star' } });
  });

  it.each([
    ['sticker', '[data-sticker="1f436"]', { kind: 'sticker', set: 'twemoji', stickerId: '1f436', name: 'Dog face' }],
    ['shape', '[data-kind="star"]', { kind: 'shape', shape: 'star', name: 'Star' }],
  ])('drags a %s payload', async (what, selector, payload) => {
    const { deps } = editorWith();
    const dnd = createDragAndDrop({ events: window });
    dom.render(<StickersTab deps={deps} prefs={prefsWith()} dnd={dnd} source={source} />);
    await flush();
    if (what === 'shape') click(button('Shapes'));
    expect(dragOut(dom.host.querySelector(selector)!, dnd).payload).toEqual(payload);
  });

  it('adds a clicked sticker, and offers to try again after a failed read', async () => {
    const s = editorWith();
    let fail = true;
    const flaky = async (set: string) => {
      if (fail) {
        fail = false;
        throw new Error('offline');
      }
      return source(set);
    };
    dom.render(<StickersTab deps={s.deps} prefs={prefsWith()} source={flaky} />);
    await flush();
    expect(dom.host.querySelector('[role="alert"]')!.textContent).toContain('The stickers could not be loaded.');
    click(button('Try again'));
    await flush();
    const before = s.editor.get().project!;
    click(dom.host.querySelector('[data-sticker="1f600"]')!);
    expect(added(before, s.editor.get().project!)[0]).toMatchObject({ name: 'Grinning face', sticker: { set: 'twemoji', id: '1f600' } });
  });
});

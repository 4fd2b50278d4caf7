// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { createClip, createProject, type Project } from '@mirvane/engine';
import { forgetMenuSent } from '../commands/menu';
import { memoryStorage, testApp } from '../root/testing';
import { committedName, EditorScreen, inOutSpan, loopPlayback, saveStatus } from './EditorScreen';
import { PANELS_KEY } from './layout/sizes';
import { whereInGroup } from './layout/tabDrag';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  forgetMenuSent();
});

const dom = useDomRoot();

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const rename = (name: string) => (p: Project) => ({ ...p, name });
const separator = (label: string) => $(`[role="separator"][aria-label="${label}"]`)!;
const pointer = (el: Element, type: string, init: PointerEventInit) => act(() => void el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, ...init })));

function mount(workspace: 'rorivev' | 'zaviduv' = 'rorivev', storage = memoryStorage()) {
  const t = testApp({}, storage);
  t.app.editor.setWorkspace(workspace);
  t.app.editor.open(createProject('Trip'), '/p/trip.mirvane');
  dom.render(<EditorScreen app={t.app} viewer={<div data-testid="viewer" />} timeline={<div data-testid="timeline" />} panels={{ inspector: <div data-testid="inspector" /> }} />);
  return t;
}

describe('editor frame', () => {
  it('puts the slots in their places for each workspace', () => {
    const t = mount('zaviduv');
    expect($('.m-editor__viewer [data-testid="viewer"]')).not.toBeNull();
    expect($('.m-editor__timeline [data-testid="timeline"]')).not.toBeNull();
    expect($('.m-editor__right [data-testid="inspector"]')).not.toBeNull();
    expect([...document.querySelectorAll('.m-editor__left [role="tab"]')].map((b) => b.textContent)).toEqual(['Media', 'Library', 'Markers', 'History']);
    expect($('.m-editor__left .m-dock__empty')?.textContent).toBe('Project media, Photos, files, stock, fonts and stickers');
    act(() => t.app.editor.setWorkspace('rorivev'));
    expect($('.m-dock')).toBeNull();
    expect($('.m-editor__status')).toBeNull();
    expect($('[data-testid="viewer"]')).not.toBeNull();
  });

  it('sends the menu bar on mount and runs the keyboard through the registry', async () => {
    const t = mount();
    await flush();
    expect(t.calls('menu_set')).toHaveLength(1);
    act(() => void t.app.editor.apply(rename('B'), 'Rename'));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true })));
    expect(t.app.editor.get().project!.name).toBe('Trip');
    // Tab is left to move the focus; Ctrl+2 picks the full workspace.
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })));
    expect(t.app.editor.get().workspace).toBe('rorivev');
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: '2', ctrlKey: true, bubbles: true, cancelable: true })));
    expect(t.app.editor.get().workspace).toBe('zaviduv');
    dom.unmount();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: '1', ctrlKey: true, bubbles: true, cancelable: true })));
    expect(t.app.editor.get().workspace).toBe('zaviduv');
  });

  it('toggles a docked panel from its command, switching to the full workspace', () => {
    const t = mount('rorivev');
    act(() => void t.app.commands.run('window.inspector'));
    expect(t.app.editor.get().workspace).toBe('zaviduv');
    expect($('[data-testid="inspector"]')).toBeNull();
    act(() => void t.app.commands.run('window.inspector'));
    expect($('[data-testid="inspector"]')).not.toBeNull();
  });
});

describe('group head', () => {
  it.each([
    ['the filler', '.m-dock__fill'],
    ['the head itself', '.m-dock__head'],
    ['the space around the tabs', '.m-dock__tabs'],
  ])('a double click on %s collapses the group and another expands it', (_where, selector) => {
    const t = mount('zaviduv');
    const collapsed = () => Boolean(t.app.layout.get().current.left.groups[0]!.collapsed);
    const dbl = () => act(() => void $(`.m-editor__left ${selector}`)!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(collapsed()).toBe(false);
    dbl();
    expect(collapsed()).toBe(true);
    dbl();
    expect(collapsed()).toBe(false);
  });

  it('a double click on a tab does not collapse the group', () => {
    const t = mount('zaviduv');
    act(() => void $('.m-editor__left .m-dock__tab')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(Boolean(t.app.layout.get().current.left.groups[0]!.collapsed)).toBe(false);
  });
});

describe('dragging a panel tab', () => {
  function drag(t: ReturnType<typeof mount>, tabText: string, over: () => Element | null, y: number, finish: 'drop' | 'escape') {
    const tab = [...document.querySelectorAll('.m-dock__tab')].find((b) => b.textContent === tabText)!;
    const realFromPoint = document.elementFromPoint;
    document.elementFromPoint = () => over();
    try {
      pointer(tab, 'pointerdown', { clientX: 10, clientY: 10 });
      act(() => void window.dispatchEvent(new PointerEvent('pointermove', { clientX: 13, clientY: 12 })));
      expect(document.documentElement.classList.contains('is-dragging-tab')).toBe(false);
      act(() => void window.dispatchEvent(new PointerEvent('pointermove', { clientX: 40, clientY: y })));
      act(() => void window.dispatchEvent(new PointerEvent('pointermove', { clientX: 41, clientY: y })));
      expect(document.documentElement.classList.contains('is-dragging-tab')).toBe(true);
      expect($('.m-dock__ghost')?.textContent).toBe(tabText);
      if (finish === 'drop') act(() => void window.dispatchEvent(new PointerEvent('pointerup', { clientX: 40, clientY: y })));
      else act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    } finally {
      document.elementFromPoint = realFromPoint;
    }
    expect($('.m-dock__ghost')).toBeNull();
    expect(document.documentElement.classList.contains('is-dragging-tab')).toBe(false);
    return t.app.layout.get().current;
  }

  it('drops a tab into the group under the pointer, and Escape leaves everything in place', () => {
    const t = mount('zaviduv');
    const before = t.app.layout.get().current;
    const same = drag(t, 'Inspector', () => $('.m-editor__left .m-dock__head'), 20, 'escape');
    expect(same).toBe(before);
    const after = drag(t, 'Inspector', () => $('.m-editor__left .m-dock__head'), 20, 'drop');
    expect(after.left.groups[0]!.tabs).toEqual(['browser', 'inspector']);
    expect(after.right.groups[0]!.tabs).toEqual(['captions']);
  });

  it('offers an empty dock as a drop area while a tab is dragged', () => {
    const t = mount('zaviduv');
    act(() => {
      void t.app.commands.run('window.inspector');
      void t.app.commands.run('window.captions');
    });
    expect($('.m-editor__right .m-dock')).toBeNull();
    const after = drag(t, 'History', () => $('[data-drop-zone="right"]'), 20, 'drop');
    expect(after.right.groups.map((g) => g.tabs)).toEqual([['history']]);
  });

  it.each([
    [5, 'tab'],
    [40, 'above'],
    [150, 'tab'],
    [250, 'below'],
  ])('a pointer %s px into a 300 px group drops as %s', (y, where) => {
    expect(whereInGroup(0, 300, 34, y)).toBe(where);
  });
});

describe('command palette', () => {
  it('opens with Ctrl+K, keeps other keys from the editor, and runs the chosen command', async () => {
    const t = mount();
    const press = (target: EventTarget, key: string, init: KeyboardEventInit = {}) =>
      act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })));
    press(window, 'k', { ctrlKey: true });
    const field = $<HTMLInputElement>('.m-palette__search')!;
    expect(document.activeElement).toBe(field);
    press(window, 'Tab');
    expect(t.app.editor.get().workspace).toBe('rorivev');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, 'zaviduv');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect($('.m-palette__row.m-selected .m-palette__label')?.textContent).toBe('Zaviduv workspace');
    press(field, 'Enter');
    expect($('.m-palette')).toBeNull();
    await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    expect(t.app.editor.get().workspace).toBe('zaviduv');
    press(window, 'k', { ctrlKey: true });
    press(window, 'Escape');
    expect($('.m-palette')).toBeNull();
  });
});

describe('simple workspace splitters', () => {
  it('stops the timeline at 560 px, stores it when the drag ends, and a double click resets it', () => {
    const storage = memoryStorage();
    mount('rorivev', storage);
    const s = separator('Resize the timeline');
    expect(s.getAttribute('aria-valuenow')).toBe('262');
    pointer(s, 'pointerdown', { clientY: 500 });
    expect(document.documentElement.classList.contains('is-resizing')).toBe(true);
    pointer(s, 'pointermove', { clientY: 0 });
    expect(s.getAttribute('aria-valuenow')).toBe('560');
    expect(storage.data.has(PANELS_KEY)).toBe(false);
    pointer(s, 'pointerup', { clientY: 0 });
    expect(document.documentElement.classList.contains('is-resizing')).toBe(false);
    expect(JSON.parse(storage.data.get(PANELS_KEY)!)).toEqual({ 'rorivev.timeline': 560 });
    act(() => void s.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(s.getAttribute('aria-valuenow')).toBe('262');
    expect(storage.data.has(PANELS_KEY)).toBe(false);
    act(() => void s.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true })));
    expect(s.getAttribute('aria-valuenow')).toBe('278');
  });
});

describe('full workspace splitters', () => {
  it('clamps zone widths, keeps them in the layout and resets on double click', () => {
    const t = mount('zaviduv');
    const left = separator('Resize the left panels');
    pointer(left, 'pointerdown', { clientX: 330 });
    pointer(left, 'pointermove', { clientX: 2000 });
    pointer(left, 'pointerup', { clientX: 2000 });
    expect(t.app.layout.get().current.left.width).toBe(640);
    const right = separator('Resize the right panels');
    act(() => void right.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true })));
    expect(t.app.layout.get().current.right.width).toBe(336);
    act(() => void left.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(t.app.layout.get().current.left.width).toBe(320);
    t.clock.advance(200);
    expect(JSON.parse(t.storage.data.get('mirvane.layout')!).layouts.editing.left.width).toBe(320);
  });
});

describe('loop playback', () => {
  it.each<[string, boolean, number, number | null, boolean]>([
    ['stopping at the out point loops', true, 4, 4, true],
    ['stopping at the end loops', true, 2, null, true],
    ['stopping early does not', true, 1, null, false],
    ['the preference off does not', false, 2, null, false],
  ])('%s', (_, on, playhead, outPoint, restarted) => {
    const t = testApp();
    const p = createProject('P');
    t.app.editor.open({ ...p, tracks: [{ ...p.tracks[0]!, clips: [createClip({ id: 'clip_000000000001', start: 0, duration: 2 })] }, p.tracks[1]!] }, null);
    t.app.prefs.set('loopPlayback', on);
    const runs: string[] = [];
    t.app.commands.register({ 'play.toggle': () => void runs.push('toggle') });
    const ticks: (() => void)[] = [];
    const stop = loopPlayback(t.app, (run) => ticks.push(run));
    t.app.editor.setView({ playing: true, outPoint });
    t.app.editor.setView({ playing: false, playhead });
    for (const tick of ticks) tick();
    expect(runs).toEqual(restarted ? ['toggle'] : []);
    stop();
  });
});

describe('format rail', () => {
  it('presses the project\'s shape and changes it as one undo step, keeping the preset', () => {
    const t = mount('rorivev');
    const card = (id: string) => [...document.querySelectorAll('.m-rail__card')].find((b) => b.textContent === id)!;
    expect(card('16:9').getAttribute('aria-pressed')).toBe('true');
    act(() => void card('9:16').dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(t.app.editor.get().project!.settings).toMatchObject({ width: 1080, height: 1920, presetId: 'youtube-1080' });
    expect(t.app.editor.get().undoLabel).toBe('Format');
    expect(card('9:16').getAttribute('aria-pressed')).toBe('true');
    const rev = t.app.editor.get().rev;
    act(() => void card('9:16').dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(t.app.editor.get().rev).toBe(rev);
  });
});

describe('title and status', () => {
  it.each<[string, { saving?: boolean; error?: string | null; savedAt?: number | null }, string | null, boolean, string]>([
    ['a failed save', { error: 'disk full' }, '/p', false, 'Not saved. Try Save as.'],
    ['saving', { saving: true }, '/p', true, 'Saving'],
    ['no file', {}, null, true, 'Not saved yet'],
    ['unsaved changes', {}, '/p', true, 'Edited'],
    ['saved this run', { savedAt: new Date(2026, 0, 1, 9, 5).getTime() }, '/p', false, 'Saved 09:05'],
    ['saved before', {}, '/p', false, 'Saved'],
  ])('the save status after %s reads right', (_, save, path, unsaved, text) => {
    expect(saveStatus({ saving: false, error: null, savedAt: null, ...save }, path, unsaved).text).toBe(text);
  });

  it.each([
    ['  ', 'Trip', null],
    ['Trip', 'Trip', null],
    ['  New  ', 'Trip', 'New'],
    ['x'.repeat(200), 'Trip', 'x'.repeat(120)],
  ])('a typed name %j over %s stores %j', (typed, current, stored) => {
    expect(committedName(typed, current)).toBe(stored);
  });

  it('renames through one undo step when the field is left', () => {
    const t = mount();
    const field = $<HTMLInputElement>('input[aria-label="Project name"]')!;
    act(() => field.focus());
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(field, 'Holiday');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => field.blur());
    expect(t.app.editor.get()).toMatchObject({ undoLabel: 'Rename project', project: { name: 'Holiday' } });
  });

  it.each([
    [null, null, 10, 10],
    [2, null, 10, 8],
    [null, 4, 10, 4],
    [6, 4, 10, 0],
  ])('in %s and out %s over %s s span %s s', (i, o, end, span) => {
    expect(inOutSpan(i, o, end)).toBe(span);
  });
});

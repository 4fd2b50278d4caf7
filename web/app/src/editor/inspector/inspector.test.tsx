// @vitest-environment happy-dom
import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_CLIP_TEXT,
  createClip,
  createProject,
  createTrack,
  defaultShape,
  findClip,
  fixedEnv,
  transitions,
  type Asset,
  type Clip,
  type Project,
} from '@mirvane/engine';
import { manualTimers } from '../../kit/testing';
import { createEditorStore, type EditorStore } from '../../store/editor';
import { DEFAULT_PREFS } from '../../store/prefs';
import { ColourPanel, InspectorPanel, type InspectorProps } from './Inspector';
import { createDragAndDrop } from '../dnd/drag';
import { forgetOpenSections } from './parts';
import { useDomRoot } from '../../testing/domRoot.test-helper';

const FRAME = 1 / 30;
const dom = useDomRoot();

beforeEach(() => {
  forgetOpenSections();
});

function memory() {
  const data = new Map<string, string>();
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

const video = (id: string): Asset => ({ id, kind: 'video', name: id, path: `/m/${id}.mp4`, hash: 'a'.repeat(64), size: 1, duration: 20, hasAudio: true, width: 1920, height: 1080 });
const song = (id: string): Asset => ({ id, kind: 'audio', name: id, path: `/m/${id}.wav`, hash: 'b'.repeat(64), size: 1, duration: 20, hasAudio: true });

const A = 'clip_00000000000a';
const B = 'clip_00000000000b';
const T = 'clip_00000000000c';
const S = 'clip_00000000000d';
const M = 'clip_00000000000e';

/** Two video clips side by side on the main track, a title and a shape above, a song below. */
function fixture(change: (clips: Record<'a' | 'b' | 't' | 's' | 'm', Clip>) => Partial<Record<'a' | 'b' | 't' | 's' | 'm', Clip>> = () => ({})): Project {
  const env = fixedEnv(0, 1);
  const base = createProject('P', { id: 'project_p' }, env);
  const clips = {
    a: createClip({ id: A, name: 'Beach', start: 0, duration: 4, assetId: 'asset_v' }),
    b: createClip({ id: B, name: 'Pier', start: 4, duration: 4, in: 4, out: 8, assetId: 'asset_v' }),
    t: createClip({ id: T, start: 0, duration: 4, text: DEFAULT_CLIP_TEXT }),
    s: createClip({ id: S, name: 'Star', start: 0, duration: 4, shape: defaultShape('star') }),
    m: createClip({ id: M, name: 'Song', start: 0, duration: 8, assetId: 'asset_a' }),
  };
  const c = { ...clips, ...change(clips) };
  const [main, audio] = base.tracks;
  return {
    ...base,
    assets: [video('asset_v'), song('asset_a')],
    tracks: [
      { ...createTrack('text', 'Titles', false, env), clips: [c.t] },
      { ...createTrack('video', 'Overlay', false, env), clips: [c.s] },
      { ...main!, clips: [c.a, c.b] },
      { ...audio!, clips: [c.m] },
    ],
  };
}

function setup(project: Project, selection: readonly string[], playhead = 0, panel: 'inspector' | 'colour' = 'inspector', extra: Partial<InspectorProps> = {}) {
  const errors: string[] = [];
  const notes: string[] = [];
  const clock = manualTimers();
  const editor = createEditorStore({ prefs: () => DEFAULT_PREFS, storage: memory(), notifyError: (m) => errors.push(m), redraw: () => {}, timers: clock.timers });
  editor.open(project, null);
  editor.select(selection);
  editor.setPlayhead(playhead);
  const storage = memory();
  const Panel = panel === 'inspector' ? InspectorPanel : ColourPanel;
  const notify = (text: string, tone: 'info' | 'error' = 'info') => void notes.push(`${tone}: ${text}`);
  dom.render(<Panel editor={editor} storage={storage} notify={notify} {...extra} />);
  return { editor, errors, clock, storage, notes };
}

/** How many undo steps the history holds; undoes them all. */
function steps(editor: EditorStore): number {
  let n = 0;
  while (editor.get().canUndo) {
    act(() => editor.undo());
    n++;
  }
  return n;
}

const clipOf = (editor: EditorStore, id: string) => findClip(editor.get().project!, id)!.clip;

function slider(label: string): HTMLElement {
  const el = [...document.querySelectorAll<HTMLElement>('[role="slider"]')].find((e) => e.getAttribute('aria-label') === label);
  if (!el) throw new Error(`no slider ${label}`);
  return el;
}

const valueText = (label: string) => slider(label).getAttribute('aria-valuetext');

function key(target: Element, name: string, init: KeyboardEventInit = {}) {
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init })));
}

function click(target: Element) {
  act(() => void target.dispatchEvent(new MouseEvent('click', { bubbles: true })));
}

function button(label: string): HTMLElement {
  const el = [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent === label);
  if (!el) throw new Error(`no button ${label}`);
  return el;
}

const box = (left: number, width: number) => ({ left, width, top: 0, height: 18, right: left + width, bottom: 18, x: left, y: 0, toJSON: () => ({}) }) as DOMRect;

/** A drag of `moves` pointer moves along an element, the clock moving on between them. */
function drag(el: HTMLElement, from: number, to: number, moves: number, advance: (ms: number) => void) {
  el.getBoundingClientRect = () => box(0, 400);
  const pointer = (type: string, clientX: number) => act(() => void el.dispatchEvent(new PointerEvent(type, { clientX, button: 0, pointerId: 1, bubbles: true })));
  pointer('pointerdown', from);
  for (let i = 1; i <= moves; i++) {
    advance(100);
    pointer('pointermove', from + ((to - from) * i) / moves);
  }
  pointer('pointerup', to);
}

const sectionIds = () => [...document.querySelectorAll('[data-section]')].map((s) => s.getAttribute('data-section'));

describe('inspector layout', () => {
  it.each([
    ['a video clip on the main track, not the first', [B], ['transform', 'crop', 'effects', 'colour', 'audio', 'speed', 'transition']],
    ['the first clip of the main track', [A], ['transform', 'crop', 'effects', 'colour', 'audio', 'speed']],
    ['a title', [T], ['text', 'transform', 'effects']],
    ['a shape', [S], ['shape', 'transform', 'effects', 'colour']],
    ['a song', [M], ['audio', 'speed']],
  ] as const)('%s shows its own sections in order', (_name, selection, ids) => {
    setup(fixture(), selection);
    expect(sectionIds()).toEqual(ids);
  });

  it('shows the project and the hint with nothing selected', () => {
    setup(fixture(), []);
    expect(sectionIds()).toEqual(['project']);
    expect(dom.host.textContent).toContain('Select a clip to see its controls here.');
    expect(dom.host.textContent).toContain('30 fps');
    expect(dom.host.textContent).toContain('2 files');
    expect(dom.host.textContent).toContain('5 clips');
  });

  it.each([
    ['one file and one clip', 1, ['30 fps', '1 file', '1 clip']],
    ['nothing', 0, ['30 fps', '0 files', '0 clips']],
  ] as const)('counts the project facts in agreement with %s', (_name, keep, facts) => {
    const full = fixture();
    // Keeps the first clip of the main track (and its file), or nothing at all.
    const project: Project = { ...full, assets: full.assets.slice(0, keep), tracks: full.tracks.map((t, i) => ({ ...t, clips: i === 2 ? t.clips.slice(0, keep) : [] })) };
    setup(project, []);
    expect([...document.querySelectorAll('.m-insp__facts dd')].map((d) => d.textContent)).toEqual(facts);
  });

  it('changes the project format and background and opens its sheets', () => {
    const sheets: string[] = [];
    const { editor } = setup(fixture(), [], 0, 'inspector', { openSheet: (s) => sheets.push(s) });
    const format = document.querySelector<HTMLSelectElement>('select[aria-label="Format"]')!;
    expect(format.options[format.selectedIndex]!.textContent).toBe('Landscape 16:9, 1920×1080');
    act(() => {
      format.value = '1';
      format.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(editor.get().project!.settings).toMatchObject({ width: 1080, height: 1920, presetId: 'youtube-1080' });
    const bg = document.querySelector<HTMLInputElement>('input[aria-label="Background"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(bg, '#ff8800');
      bg.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(editor.get().project!.settings.background).toBe('#FF8800');
    click(button('Sequence settings'));
    click(button('Media'));
    expect(sheets).toEqual(['sequence', 'media']);
    expect(steps(editor)).toBe(2);
  });

  it('names the inspected clip and counts a multiple selection', () => {
    setup(fixture(), [T, A]);
    expect(document.querySelector('.m-insp__name')!.textContent).toBe('Text');
    expect(document.querySelector('.m-insp__badge')!.textContent).toBe('2 clips');
  });

  it('remembers a toggled section in storage and opens it again from there', () => {
    const { storage } = setup(fixture(), [A]);
    const crop = document.querySelector('[data-section="crop"] .m-insp__section-toggle')!;
    expect(crop.getAttribute('aria-expanded')).toBe('false');
    click(crop);
    expect(JSON.parse(storage.data.get('mirvane.inspector.open')!)).toEqual({ crop: true });
    expect(() => slider('Top')).not.toThrow();
  });
});

describe('attributes menu', () => {
  const menuItems = () => [...document.querySelectorAll('[role="menuitem"]')];

  it.each([
    ['an empty clipboard disables the paste items', true],
    ['a filled clipboard enables them', false],
  ] as const)('%s', (_name, empty) => {
    const ran: string[] = [];
    setup(fixture(), [A], 0, 'inspector', { attributes: { run: (id) => ran.push(id), pasteOnly: (g) => ran.push(`only:${g}`), clipboardEmpty: () => empty } });
    click(button('Copy and paste attributes'));
    expect(menuItems().map((m) => m.querySelector('.m-menu__label')!.textContent)).toEqual([
      'Copy clip and attributes',
      'Paste all attributes',
      'Paste motion only',
      'Paste opacity only',
      'Paste colour only',
      'Paste effects only',
      'Paste audio only',
      'Paste speed only',
      'Reset position and size',
      'Reset colour',
    ]);
    expect(menuItems().filter((m) => m.getAttribute('aria-disabled') === 'true')).toHaveLength(empty ? 7 : 0);
    click(menuItems().find((m) => m.textContent?.includes('Paste colour only'))!);
    // A disabled item leaves the menu open; any other closes it.
    expect(menuItems().length > 0).toBe(empty);
    if (!empty) click(button('Copy and paste attributes'));
    click(menuItems().find((m) => m.textContent?.includes('Reset position and size'))!);
    expect(ran).toEqual(empty ? ['clip.resetTransform'] : ['only:Colour', 'clip.resetTransform']);
  });
});

describe('fonts and LUTs', () => {
  const deferred = () => {
    let settle!: { resolve: () => void; reject: (e: Error) => void };
    const promise = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
    return { promise, ...settle };
  };

  it.each([
    ['a font that loads is set after loading', true],
    ['a font that fails to load shows a notice and changes nothing', false],
  ] as const)('%s', async (_name, loads) => {
    const load = deferred();
    const asked: string[] = [];
    const fonts = { families: () => ['Inter', 'Lora'], load: (f: string, w: number) => (asked.push(`${f} ${w}`), load.promise) };
    const system = fixture((c) => ({ t: { ...c.t, text: { ...c.t.text!, style: { ...c.t.text!.style, font: 'system-ui' } } } }));
    const { editor, notes } = setup(system, [T], 0, 'inspector', { fonts });
    const list = document.querySelector<HTMLSelectElement>('select[aria-label="Font"]')!;
    expect([...list.options].map((o) => o.textContent)).toEqual(['System', 'Inter', 'Lora']);
    act(() => {
      list.value = '2';
      list.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(document.querySelector('[role="status"]')!.getAttribute('aria-label')).toBe('Loading the font');
    expect(asked).toEqual(['Lora 700']);
    await act(async () => {
      if (loads) load.resolve();
      else load.reject(new Error('no'));
      await load.promise.catch(() => {});
    });
    expect(clipOf(editor, T).text!.style.font).toBe(loads ? 'Lora' : 'system-ui');
    expect(notes).toEqual(loads ? [] : ['error: Lora couldn’t be loaded.']);
    expect(document.querySelector('[role="status"]')).toBeNull();
  });

  it('an imported LUT is applied to the clip; a refused one shows its reason', async () => {
    let answer: Promise<{ path: string; name: string } | null> = Promise.resolve({ path: '/l/teal.cube', name: 'teal' });
    const imported: { path: string; name: string }[] = [];
    const luts = { imported: () => imported, importLut: () => answer.then((f) => (f && imported.push(f), f)) };
    const { editor, notes } = setup(fixture(), [A], 0, 'inspector', { luts });
    await act(async () => {
      click(button('Import LUT'));
      await answer;
    });
    expect(clipOf(editor, A).grade!.lut).toEqual({ kind: 'file', path: '/l/teal.cube', name: 'teal', strength: 1 });
    expect([...document.querySelectorAll<HTMLOptionElement>('select[aria-label="LUT"] option')].map((o) => o.textContent)).toContain('teal (yours)');
    expect(valueText('LUT strength')).toBe('100%');
    answer = Promise.reject(new Error('The LUT teal could not be read.'));
    await act(async () => {
      click(button('Import LUT'));
      await answer.catch(() => {});
    });
    expect(notes).toEqual(['error: The LUT teal could not be read.']);
    expect(steps(editor)).toBe(1);
  });
});

describe('keyframed sliders', () => {
  const keyed = () =>
    fixture((c) => ({
      a: {
        ...c.a,
        keyframes: {
          opacity: [
            { t: 0, v: 0.2, ease: 'linear' },
            { t: 2, v: 0.6, ease: 'linear' },
          ],
        },
      },
    }));

  it('shows the value at the playhead, keyframes included', () => {
    setup(keyed(), [A], 1);
    expect(valueText('Opacity')).toBe('40%');
    expect(valueText('Scale')).toBe('100%');
  });

  it('without keyframes a move sets the value on every selected clip in one undo step', () => {
    const { editor } = setup(fixture(), [A, B]);
    key(slider('Opacity'), 'ArrowLeft', { shiftKey: true });
    expect(clipOf(editor, A).transform.opacity).toBeCloseTo(0.9, 9);
    expect(clipOf(editor, B).transform.opacity).toBeCloseTo(0.9, 9);
    expect(editor.get().undoLabel).toBe('Opacity');
    expect(steps(editor)).toBe(1);
    expect(clipOf(editor, B).transform.opacity).toBe(1);
  });

  it('with keyframes a move changes only the inspected clip’s key at the playhead', () => {
    const { editor } = setup(keyed(), [A, B], 2);
    key(slider('Opacity'), 'ArrowRight', { shiftKey: true });
    expect(clipOf(editor, A).keyframes.opacity!.map((k) => [k.t, Number(k.v.toFixed(6))])).toEqual([
      [0, 0.2],
      [2, 0.7],
    ]);
    expect(clipOf(editor, A).transform.opacity).toBe(1);
    expect(clipOf(editor, B).transform.opacity).toBe(1);
    expect(steps(editor)).toBe(1);
  });

  it('takes a key 0.4 frame from the playhead as current, and pressing the button removes it', () => {
    const { editor } = setup(keyed(), [A], 2 + 0.4 * FRAME);
    const toggle = document.querySelector('.m-slider__keys button[aria-label="Remove keyframe"]')!;
    expect(toggle).not.toBeNull();
    click(toggle);
    expect(clipOf(editor, A).keyframes.opacity!.map((k) => k.t)).toEqual([0]);
    expect(editor.get().undoLabel).toBe('Remove keyframe');
  });

  it('adds a key with the shown value where there is none, and seeks to the neighbours', () => {
    const { editor } = setup(keyed(), [A], 1);
    const keys = slider('Opacity').closest('.m-slider')!.querySelectorAll('.m-slider__keys button');
    click(keys[1]!);
    expect(clipOf(editor, A).keyframes.opacity!.map((k) => [k.t, Number(k.v.toFixed(6))])).toEqual([
      [0, 0.2],
      [1, 0.4],
      [2, 0.6],
    ]);
    click(slider('Opacity').closest('.m-slider')!.querySelectorAll('.m-slider__keys button')[2]!);
    expect(editor.get().playhead).toBe(2);
  });

  it('a refused edit shows the engine’s message and changes nothing', () => {
    const locked = fixture();
    const project = { ...locked, tracks: locked.tracks.map((t) => (t.main ? { ...t, locked: true } : t)) };
    const { editor, errors } = setup(project, [A]);
    key(slider('Opacity'), 'ArrowLeft');
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatch(/locked/i);
    expect(editor.get().project).toBe(project);
    expect(editor.get().canUndo).toBe(false);
  });
});

describe('one gesture, one undo step', () => {
  it('a drag of 40 pointer moves on the title’s Size slider is one step', () => {
    const { editor, clock } = setup(fixture(), [T]);
    drag(slider('Size'), 10, 300, 40, clock.advance);
    expect(clipOf(editor, T).text!.style.size).toBeGreaterThan(200);
    expect(editor.get().undoLabel).toBe('Text style');
    expect(steps(editor)).toBe(1);
    expect(clipOf(editor, T).text!.style.size).toBe(DEFAULT_CLIP_TEXT.style.size);
  });

  it('a drag on the Fade in number field is one step on every selected clip', () => {
    const { editor, clock } = setup(fixture(), [A, B]);
    const label = [...document.querySelectorAll('.m-number__label')].find((l) => l.textContent === 'Fade in') as HTMLElement;
    drag(label, 100, 140, 40, clock.advance);
    expect(clipOf(editor, A).fadeIn).toBeCloseTo(2, 6);
    expect(clipOf(editor, B).fadeIn).toBeCloseTo(2, 6);
    expect(steps(editor)).toBe(1);
  });

  it('moves more than 600 ms apart are two steps', () => {
    const { editor, clock } = setup(fixture(), [A]);
    key(slider('Pan'), 'ArrowRight');
    clock.advance(700);
    key(slider('Pan'), 'ArrowRight');
    expect(clipOf(editor, A).pan).toBeCloseTo(0.02, 9);
    expect(steps(editor)).toBe(2);
  });

  it('setting Points to 7.6 stores 8', () => {
    const { editor } = setup(fixture((c) => ({ s: { ...c.s, shape: { ...defaultShape('polygon'), points: 7 } } })), [S]);
    const points = slider('Points');
    points.getBoundingClientRect = () => box(0, 370);
    // 3 + (x / 370) × 37 = 7.6 at x = 46.
    act(() => void points.dispatchEvent(new PointerEvent('pointerdown', { clientX: 46, button: 0, pointerId: 1, bubbles: true })));
    expect(clipOf(editor, S).shape!.points).toBe(8);
  });
});

describe('graphics', () => {
  const toggle = (label: string) => {
    const input = [...document.querySelectorAll<HTMLInputElement>('input[role="switch"]')].find((i) => i.closest('label')!.textContent === label)!;
    act(() => input.click());
  };

  it.each([
    ['title outline on', T, 'Outline', (c: Clip) => c.text!.style.stroke, { colour: '#000000', width: 4 }],
    ['title shadow off', T, 'Shadow', (c: Clip) => c.text!.style.shadow, null],
    ['title background on', T, 'Background', (c: Clip) => c.text!.style.background, { colour: '#0A0B0D', opacity: 0.75, radius: 12, padding: 20 }],
    ['shape shadow on', S, 'Shadow', (c: Clip) => c.shape!.shadow, { colour: '#000000', blur: 24, x: 0, y: 8, opacity: 0.5 }],
    ['shape fill off', S, 'Fill', (c: Clip) => c.shape!.fill, undefined],
  ] as const)('%s', (_name, id, label, read, expected) => {
    const { editor } = setup(fixture(), [id]);
    toggle(label);
    expect(read(clipOf(editor, id))).toEqual(expected);
    expect(steps(editor)).toBe(1);
  });

  it('a title switched off leaves no outline field behind', () => {
    const outlined = fixture((c) => ({ t: { ...c.t, text: { ...c.t.text!, style: { ...c.t.text!.style, stroke: { colour: '#FF0000', width: 2 } } } } }));
    const { editor } = setup(outlined, [T]);
    toggle('Outline');
    expect('stroke' in clipOf(editor, T).text!.style).toBe(false);
  });

  it('a title animation keeps its length, takes 0 for None and 0.5 s after that', () => {
    const { editor } = setup(fixture(), [T]);
    const comes = document.querySelector<HTMLSelectElement>('select[aria-label="Comes in"]')!;
    const choose = (index: number) =>
      act(() => {
        comes.value = String(index);
        comes.dispatchEvent(new Event('change', { bubbles: true }));
      });
    choose(2);
    expect(clipOf(editor, T).text).toMatchObject({ animIn: 'rise', animInDuration: 0.3 });
    choose(0);
    expect(clipOf(editor, T).text).toMatchObject({ animIn: 'none', animInDuration: 0 });
    choose(1);
    expect(clipOf(editor, T).text).toMatchObject({ animIn: 'fade', animInDuration: 0.5 });
  });

  it('a sticker’s moves set the animation and its flag, and None removes both', () => {
    const sticker = fixture((c) => ({ s: { ...c.s, shape: undefined, name: 'Smile', sticker: { set: 'twemoji', id: '1f600', size: 320 } } }));
    const { editor } = setup(sticker, [S]);
    const moves = document.querySelector<HTMLSelectElement>('select[aria-label="Moves"]')!;
    const choose = (index: number) =>
      act(() => {
        moves.value = String(index);
        moves.dispatchEvent(new Event('change', { bubbles: true }));
      });
    choose(1);
    expect(clipOf(editor, S).sticker).toEqual({ set: 'twemoji', id: '1f600', size: 320, animation: 'bounce', animated: true });
    choose(0);
    expect(clipOf(editor, S).sticker).toEqual({ set: 'twemoji', id: '1f600', size: 320 });
  });
});

describe('sound, speed and transition', () => {
  it('shows volume in decibels and pan by side', () => {
    setup(fixture((c) => ({ m: { ...c.m, volume: 2, pan: -0.3 } })), [M]);
    expect(valueText('Volume')).toBe('6.0 dB');
    expect(valueText('Pan')).toBe('L 30');
  });

  it('a speed chip sets the speed on the selection keeping each clip’s pitch flag', () => {
    const { editor } = setup(fixture((c) => ({ b: { ...c.b, keepPitch: false } })), [A, B]);
    click(document.querySelector('[data-section="speed"] .m-insp__section-toggle')!);
    click(button('2x'));
    expect(clipOf(editor, A)).toMatchObject({ speed: 2, keepPitch: true, duration: 2 });
    expect(clipOf(editor, B)).toMatchObject({ speed: 2, keepPitch: false });
    expect(steps(editor)).toBe(1);
  });

  it('crop sides and keep pitch change every selected clip', () => {
    const { editor } = setup(fixture(), [A, B]);
    click(document.querySelector('[data-section="crop"] .m-insp__section-toggle')!);
    key(slider('Left'), 'ArrowRight', { shiftKey: true });
    expect([A, B].map((id) => clipOf(editor, id).transform.crop)).toEqual([
      { top: 0, right: 0, bottom: 0, left: 0.1 },
      { top: 0, right: 0, bottom: 0, left: 0.1 },
    ]);
    click(document.querySelector('[data-section="speed"] .m-insp__section-toggle')!);
    const pitch = [...document.querySelectorAll<HTMLInputElement>('input[role="switch"]')].find((i) => i.closest('label')!.textContent === 'Keep pitch')!;
    act(() => pitch.click());
    expect([A, B].map((id) => clipOf(editor, id).keepPitch)).toEqual([false, false]);
    expect(steps(editor)).toBe(2);
  });

  it('a shader transition shows its credit and settings, and a new kind clears them', () => {
    const def = transitions.transition('gl-angular')!;
    const param = def.params.find((p) => p.kind === 'number')!;
    const { editor } = setup(fixture((c) => ({ b: { ...c.b, transitionIn: { kind: 'gl-angular', duration: 1 } } })), [B]);
    expect(dom.host.textContent).toContain(`By ${def.author}, from gl-transitions.`);
    key(slider(param.name), 'ArrowRight', { shiftKey: true });
    expect(Object.keys(clipOf(editor, B).transitionIn!.params ?? {})).toEqual([param.key]);
    expect(editor.get().undoLabel).toBe('Transition setting');
    const kind = document.querySelector<HTMLSelectElement>('select[aria-label="Kind"]')!;
    act(() => {
      kind.value = String(transitions.TRANSITIONS.findIndex((t) => t.id === 'cross-dissolve'));
      kind.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(clipOf(editor, B).transitionIn).toEqual({ kind: 'cross-dissolve', duration: 1 });
    expect(steps(editor)).toBe(2);
  });

  it('adds a dissolve in front of the clip, then removes it', () => {
    const { editor } = setup(fixture(), [B]);
    click(document.querySelector('[data-section="transition"] .m-insp__section-toggle')!);
    click(button('Add a dissolve'));
    expect(clipOf(editor, B).transitionIn).toEqual({ kind: 'cross-dissolve', duration: 0.8 });
    click(button('Remove'));
    expect(clipOf(editor, B).transitionIn).toBeUndefined();
    expect(steps(editor)).toBe(2);
  });
});

describe('effects', () => {
  const withBlur = () => fixture((c) => ({ a: { ...c.a, effects: [{ id: 'fx_1', kind: 'gaussian-blur', params: { radius: 12 }, enabled: true }] } }));

  it('offers a drop area on a clip without effects', () => {
    setup(fixture(), [A]);
    expect(document.querySelector('[data-section="effects"] .m-insp__drop')!.textContent).toBe('Drop effects here');
    expect(document.querySelector('[data-section="audio"] .m-insp__drop')!.textContent).toBe('Drop audio effects here');
  });

  it('takes an effect of its own kind dropped on the stack and adds it to the clip', () => {
    const dnd = createDragAndDrop({ events: window });
    const { editor } = setup(fixture(), [A], 0, 'inspector', { dnd });
    const drop = (effectId: string, audio: boolean) => act(() => void dnd.drop({ payload: { kind: 'effect', effectId, audio }, label: effectId, hint: '', x: 0, y: 0 }));
    drop('gaussian-blur', false);
    expect(clipOf(editor, A).effects?.map((e) => e.kind)).toEqual(['gaussian-blur']);
    expect(editor.get().undoLabel).toBe('Add blur');
    // Dropped on the filled stack, a second one goes below the first.
    drop('gaussian-blur', false);
    expect(clipOf(editor, A).effects).toHaveLength(2);
  });

  it.each([
    ['inside', 100, 120, true],
    ['8 px above', 100, 92, true],
    ['8 px below', 100, 148, true],
    ['9 px above', 100, 91, false],
    ['9 px below', 100, 149, false],
    ['left of it', 9, 120, false],
  ])('an effect released %s the stack, at (%s, %s), is taken: %s', (_where, x, y, taken) => {
    const dnd = createDragAndDrop({ events: window });
    const { editor } = setup(fixture(), [A], 0, 'inspector', { dnd });
    const zone = document.querySelector<HTMLElement>('[data-section="effects"] .m-insp__drop')!;
    zone.getBoundingClientRect = () => ({ left: 10, top: 100, right: 210, bottom: 140, width: 200, height: 40, x: 10, y: 100, toJSON: () => ({}) }) as DOMRect;
    const drag = { payload: { kind: 'effect', effectId: 'gaussian-blur', audio: false } as const, label: 'Blur', hint: '', x, y };
    // While the effect is carried over it, the stack is highlighted.
    act(() => dnd.state.set(drag));
    expect(zone.classList.contains('is-drop-target')).toBe(taken);
    act(() => dnd.state.set(null));
    expect(zone.classList.contains('is-drop-target')).toBe(false);
    act(() => void dnd.drop(drag));
    expect(clipOf(editor, A).effects?.length ?? 0).toBe(taken ? 1 : 0);
  });

  it('a parameter change is one step keyed to the effect, and Defaults puts it back', () => {
    const { editor } = setup(withBlur(), [A]);
    click(document.querySelector('.m-insp__fx-name')!);
    expect(valueText('Amount')).toBe('12 px');
    key(slider('Amount'), 'ArrowRight');
    key(slider('Amount'), 'ArrowRight');
    expect(clipOf(editor, A).effects![0]!.params).toEqual({ radius: 14 });
    expect(editor.get().undoLabel).toBe('Effect setting');
    click(button('Defaults'));
    expect(clipOf(editor, A).effects![0]!.params).toEqual({ radius: 12 });
    expect(editor.get().undoLabel).toBe('Reset effect');
    expect(steps(editor)).toBe(2);
  });

  it('dragging a grip below the next row moves the effect there in one step', () => {
    const two = fixture((c) => ({
      a: {
        ...c.a,
        effects: [
          { id: 'fx_1', kind: 'gaussian-blur', params: { radius: 12 }, enabled: true },
          { id: 'fx_2', kind: 'gaussian-blur', params: { radius: 3 }, enabled: true },
        ],
      },
    }));
    const { editor } = setup(two, [A]);
    const grip = document.querySelector<HTMLElement>('[data-effect="fx_1"] .m-insp__grip')!;
    const pointer = (type: string, clientY: number) => act(() => void grip.dispatchEvent(new PointerEvent(type, { clientY, button: 0, pointerId: 1, bubbles: true })));
    pointer('pointerdown', 100);
    pointer('pointermove', 130);
    expect(document.querySelector<HTMLElement>('[data-effect="fx_2"]')!.style.transform).toBe('');
    pointer('pointermove', 160);
    expect(document.querySelector<HTMLElement>('[data-effect="fx_2"]')!.style.transform).toBe('translateY(-40px)');
    pointer('pointerup', 160);
    expect(clipOf(editor, A).effects!.map((e) => e.id)).toEqual(['fx_2', 'fx_1']);
    expect(editor.get().undoLabel).toBe('Reorder effects');
    expect(steps(editor)).toBe(1);
  });

  it('the add menu puts the chosen effect on the clip as one step', () => {
    const { editor, notes } = setup(fixture(), [A]);
    click(button('Add an effect'));
    const blur = [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.querySelector('.m-menu__label')!.textContent === 'Blur')!;
    click(blur);
    expect(clipOf(editor, A).effects!.map((e) => [e.kind, e.params])).toEqual([['gaussian-blur', { radius: 12 }]]);
    expect(editor.get().undoLabel).toBe('Add blur');
    expect(notes).toEqual(['info: Blur added.']);
    expect(document.querySelector('[data-section="effects"] .m-insp__count')!.textContent).toBe('1');
  });

  it('saves the settings as a preset and applies it on another clip', () => {
    const { editor, storage, notes } = setup(withBlur(), [A]);
    click(document.querySelector('.m-insp__fx-name')!);
    click(button('Presets'));
    click([...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent === 'Save these settings')!);
    const field = document.querySelector<HTMLInputElement>('input[aria-label="Preset name"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, ' Soft ');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    key(field, 'Enter');
    expect(JSON.parse(storage.data.get('mirvane.effectPresets')!)).toEqual({ 'gaussian-blur': [{ name: 'Soft', params: { radius: 12 } }] });
    expect(notes).toEqual(['info: Saved “Soft”. It is in this effect\'s presets on every clip.']);
    key(slider('Amount'), 'ArrowRight');
    click(button('Presets (1)'));
    click([...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent === 'Soft')!);
    expect(clipOf(editor, A).effects![0]!.params).toEqual({ radius: 12 });
    expect(editor.get().undoLabel).toBe('Preset: Soft');
  });

  it('switches an effect off and removes it', () => {
    const { editor } = setup(withBlur(), [A]);
    const sw = document.querySelector<HTMLInputElement>('.m-insp__fx-head input[role="switch"]')!;
    act(() => sw.click());
    expect(clipOf(editor, A).effects![0]!.enabled).toBe(false);
    click(button('Remove effect'));
    expect(clipOf(editor, A).effects).toBeUndefined();
    expect(steps(editor)).toBe(2);
  });
});

describe('colour', () => {
  it('an arrow key on a wheel writes that wheel into the clip’s grade as one step', () => {
    const { editor } = setup(fixture(), [A]);
    const lift = slider('Shadows');
    key(lift, 'ArrowRight', { shiftKey: true });
    key(lift, 'ArrowRight', { shiftKey: true });
    const grade = clipOf(editor, A).grade!;
    expect(grade.lift.r).toBeCloseTo(0.2, 6);
    expect(grade.lift.g).toBeCloseTo(-0.1, 6);
    expect(grade.lift.b).toBeCloseTo(-0.1, 6);
    expect(grade.curves).toEqual({});
    expect(editor.get().undoLabel).toBe('Grade');
    expect(steps(editor)).toBe(1);
  });

  it('a double click on a wheel centres it and keeps its brightness', () => {
    const tinted = fixture((c) => ({ a: { ...c.a, grade: { lift: { r: 0.2, g: -0.1, b: -0.1, y: 0.3 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 }, hsl: {}, curves: {} } } }));
    const { editor } = setup(tinted, [A]);
    expect(document.querySelector('.m-insp__wheel-name.m-changed')!.textContent).toBe('Shadows');
    act(() => void slider('Shadows').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(clipOf(editor, A).grade!.lift).toEqual({ r: 0, g: 0, b: 0, y: 0.3 });
  });

  it('a speed section opens by itself on a clip that plays faster, after one that does not', () => {
    const { editor } = setup(fixture((c) => ({ b: { ...c.b, speed: 2, duration: 2, out: 8 } })), [A]);
    expect(document.querySelector('[data-section="speed"] .m-insp__section-toggle')!.getAttribute('aria-expanded')).toBe('false');
    act(() => editor.select([B]));
    expect(document.querySelector('[data-section="speed"] .m-insp__section-toggle')!.getAttribute('aria-expanded')).toBe('true');
  });

  it('Reset colour clears the adjustments on the selection and the grade as a second step', () => {
    const graded = fixture((c) => ({
      a: { ...c.a, colourAdjust: { ...c.a.colourAdjust, exposure: 0.4, look: { id: 'noir', amount: 0.5 } }, grade: { lift: { r: 0.1, g: 0, b: 0, y: 0 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 }, hsl: {}, curves: {} } },
      b: { ...c.b, colourAdjust: { ...c.b.colourAdjust, contrast: 0.3 } },
    }));
    const { editor } = setup(graded, [A, B]);
    click(button('Reset colour'));
    expect(clipOf(editor, A).colourAdjust).toMatchObject({ exposure: 0 });
    expect(clipOf(editor, A).colourAdjust.look).toBeUndefined();
    expect(clipOf(editor, B).colourAdjust.contrast).toBe(0);
    expect(clipOf(editor, A).grade).toBeUndefined();
    expect(steps(editor)).toBe(2);
  });

  it('the curve editor adds a point where pressed and stores no curve for the identity', () => {
    const { editor, clock } = setup(fixture(), [A]);
    click([...document.querySelectorAll('[role="radio"]')].find((r) => r.textContent === 'Curves')!);
    const svg = document.querySelector<SVGSVGElement>('.m-insp__curve-box')!;
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 240, height: 160, right: 240, bottom: 160, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
    const pointer = (type: string, x: number, y: number) => act(() => void svg.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true })));
    pointer('pointerdown', 120, 40);
    pointer('pointermove', 120, 20);
    pointer('pointerup', 120, 20);
    const curve = clipOf(editor, A).grade!.curves.master!;
    expect(curve.map(([x, y]) => [Number(x.toFixed(3)), Number(y.toFixed(3))])).toEqual([
      [0, 0],
      [0.5, 0.875],
      [1, 1],
    ]);
    clock.advance(700);
    click(button('Reset'));
    expect(clipOf(editor, A).grade!.curves).toEqual({});
    expect(steps(editor)).toBe(2);
  });

  it('a hue band change writes that band only', () => {
    const { editor } = setup(fixture(), [A]);
    click([...document.querySelectorAll('[role="radio"]')].find((r) => r.textContent === 'HSL')!);
    expect(document.querySelector('.m-insp__band[aria-checked="true"]')!.getAttribute('aria-label')).toBe('Orange');
    key(slider('Hue'), 'ArrowRight', { shiftKey: true });
    expect(clipOf(editor, A).grade!.hsl).toEqual({ orange: { hue: 10, saturation: 0, lightness: 0 } });
    expect(editor.get().undoLabel).toBe('Colour band');
  });

  it('the colour panel asks for a picture clip when a title or a song is selected', () => {
    setup(fixture(), [T], 0, 'colour');
    expect(dom.host.textContent).toBe('Select a video or photo clip to grade it. Scopes sit next door to read the result.');
  });

  it('the colour panel’s basic reset clears tone and balance on the selection and keeps the rest', () => {
    const toned = fixture((c) => ({
      a: { ...c.a, colourAdjust: { ...c.a.colourAdjust, exposure: 0.5, tint: -0.2, vignette: 0.4, look: { id: 'noir', amount: 0.7 } } },
      b: { ...c.b, colourAdjust: { ...c.b.colourAdjust, saturation: 0.3 } },
    }));
    const { editor } = setup(toned, [A, B], 0, 'colour');
    expect(sectionIds()).toEqual(['lum-basic', 'lum-creative', 'lum-curves', 'lum-wheels', 'lum-hsl', 'lum-vignette']);
    expect(valueText('Intensity')).toBe('70%');
    click(button('Reset basic correction'));
    expect(clipOf(editor, A).colourAdjust).toMatchObject({ exposure: 0, tint: 0, vignette: 0.4, look: { id: 'noir', amount: 0.7 } });
    expect(clipOf(editor, B).colourAdjust.saturation).toBe(0);
    click(button('Reset look'));
    expect(clipOf(editor, A).colourAdjust.look).toBeUndefined();
    expect(steps(editor)).toBe(2);
  });

  it('the colour panel sets temperature on the whole selection', () => {
    const { editor } = setup(fixture(), [A, B], 0, 'colour');
    key(slider('Temperature'), 'ArrowRight');
    expect(clipOf(editor, A).colourAdjust.temperature).toBeCloseTo(0.01, 9);
    expect(clipOf(editor, B).colourAdjust.temperature).toBeCloseTo(0.01, 9);
    expect(editor.get().undoLabel).toBe('Colour');
  });
});


describe('random gestures', { timeout: 60000 }, () => {
  /** Every number stored in the project, wherever it sits. */
  function numbers(value: unknown, out: number[] = []): number[] {
    if (typeof value === 'number') out.push(value);
    else if (Array.isArray(value)) for (const v of value) numbers(v, out);
    else if (value && typeof value === 'object') for (const v of Object.values(value)) numbers(v, out);
    return out;
  }

  it.each([1, 7, 42])('seed %i: each slider gesture is one undo step and every number stays finite', (seed) => {
    let state = seed;
    const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
    const keyed = fixture((c) => ({ a: { ...c.a, keyframes: { scale: [{ t: 0, v: 1, ease: 'linear' }, { t: 3, v: 2, ease: 'linear' }] } } }));
    const { editor, clock } = setup(keyed, [A, B], 1.5);
    for (const toggle of document.querySelectorAll('.m-insp__section-toggle[aria-expanded="false"]')) click(toggle);
    const keys = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];
    let changed = 0;
    for (let i = 0; i < 40; i++) {
      const sliders = [...document.querySelectorAll<HTMLElement>('[role="slider"]')];
      const target = sliders[Math.floor(random() * sliders.length)]!;
      const before = editor.get().project;
      key(target, keys[Math.floor(random() * keys.length)]!, { shiftKey: random() < 0.5 });
      if (editor.get().project !== before) changed++;
      expect(numbers(editor.get().project).every(Number.isFinite)).toBe(true);
      clock.advance(700);
    }
    expect(changed).toBeGreaterThan(20);
    expect(steps(editor)).toBe(changed);
    expect(editor.get().project).toBe(keyed);
  });
});

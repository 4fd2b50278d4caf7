// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deleteClips, type Project } from '@mirvane/engine';
import { createBackend } from '../../backend/facade';
import { fakeTransport } from '../../backend/testing';
import { closeContextMenu, contextMenu } from '../../kit/overlays';
import { createDragAndDrop } from '../dnd/drag';
import { clipsOf, editorWith, expectSound, sample, undoDepth } from '../fixtures.test-helper';
import { Timeline } from './Timeline';
import { useDomRoot } from '../../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
});

const dom = useDomRoot();

function mount(project: Project = sample(), workspace: 'rorivev' | 'zaviduv' = 'zaviduv') {
  const t = editorWith(project);
  const backend = createBackend(fakeTransport().transport, { mediaBase: null });
  const deps = { ...t.deps, backend };
  const dnd = createDragAndDrop({ events: window });
  dom.render(<Timeline deps={deps} workspace={workspace} dnd={dnd} />);
  act(() => t.editor.setView({ zoom: 80 }));
  // The test page lays nothing out: the lane area is given a box 1000 px wide, 100 px from the top.
  const lanes = document.querySelector('.m-tl-lanes')!;
  Object.defineProperty(lanes, 'getBoundingClientRect', { value: () => ({ left: 0, top: 100, width: 1000, height: 400, right: 1000, bottom: 500, x: 0, y: 100, toJSON: () => ({}) }) });
  return { ...t, dnd };
}

const clipEl = (id: string) => document.querySelector<HTMLElement>(`[data-clip="${id}"]`)!;
/** Where a clip is drawn from the lane's left edge: clips are placed by a horizontal translation. */
const clipX = (id: string) => /^translateX\((-?[\d.]+)px\)$/.exec(clipEl(id).style.transform)?.[1] ?? `no place in "${clipEl(id).style.transform}"`;
const pointer = (target: EventTarget, type: string, clientX: number, clientY = 210, init: PointerEventInit = {}) =>
  act(() => void target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, clientY, ...init })));

describe('timeline panel', () => {
  it('draws each clip at start × zoom and duration × zoom, and follows the zoom', () => {
    const { editor } = mount();
    expect([clipX('m2'), clipEl('m2').style.width]).toEqual(['160', '240px']);
    act(() => editor.setView({ zoom: 40 }));
    expect([clipX('m2'), clipEl('m2').style.width]).toEqual(['80', '120px']);
    expect(document.querySelectorAll('.m-tl-header')).toHaveLength(4);
  });

  it('dragging a clip shows the move live and records one step on release', () => {
    const { editor } = mount();
    pointer(clipEl('m1'), 'pointerdown', 80);
    pointer(window, 'pointermove', 200);
    pointer(window, 'pointermove', 330);
    pointer(window, 'pointerup', 330);
    const after = editor.get().project!;
    expectSound(after);
    expect(clipsOf(after, 'Main').map((c) => c.id)).toEqual(['m2', 'm1', 'm3']);
    expect([undoDepth(editor), editor.get().undoLabel]).toEqual([1, 'Move']);
    expect(editor.get().selection).toContain('m1');
  });

  // Lanes from the top of the lane area: Titles 6–40, Overlay 43–93, Main 96–160, Audio 1 168–218.
  it.each([
    ['Escape', () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })))],
    ['a cancelled pointer', () => pointer(window, 'pointercancel', 330)],
  ] as const)('a drag ended by %s shows the project as it was and records nothing', async (_how, cancel) => {
    const { editor } = mount();
    const before = editor.get().project!;
    pointer(clipEl('m1'), 'pointerdown', 80);
    pointer(window, 'pointermove', 330);
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    expect(clipsOf(editor.get().project!, 'Main').map((c) => c.id)).toEqual(['m2', 'm1', 'm3']);
    cancel();
    expect(editor.get().project).toBe(before);
    // Whatever the pointer does afterwards belongs to no drag.
    pointer(window, 'pointermove', 400);
    pointer(window, 'pointerup', 400);
    expect([editor.get().project, undoDepth(editor)]).toEqual([before, 0]);
  });

  it('an undo pressed during a drag ends the drag and stays undone', async () => {
    const { editor } = mount();
    const original = editor.get().project!;
    pointer(clipEl('m1'), 'pointerdown', 80);
    pointer(window, 'pointermove', 330);
    pointer(window, 'pointerup', 330);
    expect(undoDepth(editor)).toBe(1);
    pointer(clipEl('m3'), 'pointerdown', 6.5 * 80);
    pointer(window, 'pointermove', 1 * 80);
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    act(() => editor.undo());
    expect(editor.get().project).toBe(original);
    pointer(window, 'pointermove', 0);
    pointer(window, 'pointerup', 0);
    // Neither the undone move nor the drag begun on top of it comes back.
    expect([editor.get().project, undoDepth(editor), editor.get().canRedo]).toEqual([original, 0, true]);
  });

  it.each([
    ['a picture clip dragged over the main lane moves there', 'ov', 160, 210, 'Main'],
    ['a sound clip dragged over a picture lane stays on its track', 'music', 290, 160, 'Audio 1'],
  ])('%s', (_name, id, fromY, toY, track) => {
    const { editor } = mount();
    const x = parseFloat(clipX(id)) + 40;
    pointer(clipEl(id), 'pointerdown', x, fromY);
    pointer(window, 'pointermove', x + 40, toY);
    pointer(window, 'pointerup', x + 40, toY);
    expect(editor.get().undoLabel).toBe('Move');
    expect(clipsOf(editor.get().project!, track).map((c) => c.id)).toContain(id);
  });

  it('a press that never moved 4 px selects the clip and records nothing', () => {
    const { editor } = mount();
    pointer(clipEl('m2'), 'pointerdown', 200);
    pointer(window, 'pointermove', 202);
    pointer(window, 'pointerup', 202);
    expect(editor.get().selection).toEqual(['m2']);
    expect(undoDepth(editor)).toBe(0);
  });

  it('a clip takes the keyboard focus; Enter selects it alone, with Shift or Ctrl it joins or leaves the selection', () => {
    const { editor } = mount();
    const enter = (id: string, init: KeyboardEventInit = {}) => {
      act(() => clipEl(id).focus());
      act(() => void clipEl(id).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init })));
    };
    enter('m1');
    expect(editor.get().selection).toEqual(['m1']);
    enter('m2', { shiftKey: true });
    expect(editor.get().selection).toEqual(['m1', 'm2']);
    enter('m1', { ctrlKey: true });
    expect(editor.get().selection).toEqual(['m2']);
    enter('m1');
    expect(editor.get().selection).toEqual(['m1']);
    expect(editor.get().canUndo).toBe(false);
  });

  it('an empty timeline is no list and no Tab stop', () => {
    const empty = sample();
    mount({ ...empty, tracks: empty.tracks.map((t) => ({ ...t, clips: [] })) });
    expect(document.querySelector('[role="listbox"]')).toBeNull();
    expect(document.querySelector('.m-tl-clips')!.hasAttribute('tabindex')).toBe(false);
  });

  it('clips are options of one list, named and marked selected; Tab stops on one clip, the arrows move focus and selection between them', () => {
    const { editor } = mount();
    const key = (k: string, init: KeyboardEventInit = {}) => {
      const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
      act(() => void document.activeElement!.dispatchEvent(event));
      return event;
    };
    const focusedClip = () => (document.activeElement as HTMLElement | null)?.dataset.clip;
    const stops = () => [...document.querySelectorAll<HTMLElement>('[data-clip]')].filter((c) => c.tabIndex === 0).map((c) => c.dataset.clip);
    expect(document.querySelector('[role="listbox"]')?.contains(clipEl('m1'))).toBe(true);
    expect([clipEl('m2').getAttribute('role'), clipEl('m2').getAttribute('aria-selected')]).toEqual(['option', 'false']);
    expect(clipEl('m2').getAttribute('aria-label')).toMatch(/^.+, Main, 00:00:02:00 to 00:00:05:00$/);
    // The first clip from the top is the one Tab stop until another clip has had focus.
    expect(stops()).toEqual(['title']);
    act(() => clipEl('m1').focus());
    expect(stops()).toEqual(['m1']);

    const moves: [string, KeyboardEventInit, string][] = [
      ['ArrowRight', {}, 'm2'], ['ArrowRight', {}, 'm3'], ['ArrowRight', {}, 'm3'], ['Home', {}, 'm1'], ['End', {}, 'm3'],
      ['ArrowLeft', {}, 'm2'], ['ArrowUp', {}, 'ov'], ['ArrowUp', {}, 'title'], ['ArrowDown', {}, 'ov'], ['ArrowDown', {}, 'm3'], ['ArrowDown', {}, 'music'],
    ];
    for (const [k, init, to] of moves) {
      key(k, init);
      expect([k, focusedClip(), editor.get().selection]).toEqual([k, to, [to]]);
      expect(clipEl(to).getAttribute('aria-selected')).toBe('true');
    }
    // With Alt the arrows are the clip's own move command, not a focus move.
    expect(key('ArrowLeft', { altKey: true }).defaultPrevented).toBe(false);
    expect(focusedClip()).toBe('music');
    expect(editor.get().canUndo).toBe(false);
    // Nor when the list itself has focus (a press on the lanes between clips gives it focus): the
    // selected clip picked with the mouse must still be moved by the command.
    act(() => (document.querySelector('.m-tl-clips') as HTMLElement).focus());
    expect(document.activeElement).toBe(document.querySelector('.m-tl-clips'));
    for (const k of ['ArrowLeft', 'ArrowRight']) expect(key(k, { altKey: true }).defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(document.querySelector('.m-tl-clips'));
  });

  it('deleting the focused clip hands focus to the next clip on its track, then the one before, then any clip', () => {
    const { editor } = mount();
    const remove = (id: string) => {
      expect(clipEl(id)).not.toBeNull();
      act(() => clipEl(id).focus());
      act(() => void editor.apply((p) => deleteClips(p, { clipIds: [id] }), 'Delete'));
    };
    const focusedClip = () => (document.activeElement as HTMLElement | null)?.dataset.clip;
    remove('m2');
    expect(focusedClip()).toBe(clipsOf(editor.get().project!, 'Main').find((c) => c.start >= 2)?.id);
    remove('ov');
    expect(focusedClip()).toBe('m3');
    // Focus that went elsewhere on purpose stays there.
    const other = document.createElement('button');
    document.body.appendChild(other);
    act(() => clipEl('music').focus());
    act(() => other.focus());
    act(() => void editor.apply((p) => deleteClips(p, { clipIds: ['music'] }), 'Delete'));
    expect(document.activeElement).toBe(other);
  });

  it('the blade tool cuts the pressed clip at the pointer; nothing on a locked track', () => {
    const base = sample();
    const { editor } = mount({ ...base, tracks: base.tracks.map((t) => (t.id === 'Overlay' ? { ...t, locked: true } : t)) });
    act(() => editor.setView({ tool: 'blade', snapping: false }));
    pointer(clipEl('ov'), 'pointerdown', 5.7 * 80);
    expect(undoDepth(editor)).toBe(0);
    pointer(clipEl('m2'), 'pointerdown', 3 * 80);
    expect(editor.get().undoLabel).toBe('Blade');
    expect(clipsOf(editor.get().project!, 'Main').map((c) => c.start)).toEqual([0, 2, 3, 5]);
  });

  it('pressing empty lane space clears the selection and seeks; the simple workspace shows no headers and no tools', () => {
    const { editor } = mount(sample(), 'rorivev');
    expect(document.querySelectorAll('.m-tl-header')).toHaveLength(0);
    expect(document.querySelector('.m-tl-tools')).toBeNull();
    expect(document.querySelector('.m-tl-bar__count')!.textContent).toBe('3 clips · 0:07');
    act(() => editor.select(['m1']));
    pointer(document.querySelector('.m-tl-lanes')!, 'pointerdown', 4 * 80);
    expect(editor.get().selection).toEqual([]);
    expect(editor.get().playhead).toBe(4);
  });

  it('a lock toggle in a header is one undo step', () => {
    const { editor } = mount();
    const header = document.querySelector('[data-track="Overlay"].m-tl-header')!;
    act(() => header.querySelector<HTMLButtonElement>('[aria-label="Lock track"]')!.click());
    expect(editor.get().undoLabel).toBe('Lock track');
    expect(editor.get().project!.tracks.find((t) => t.id === 'Overlay')!.locked).toBe(true);
  });

  it('an asset dragged from the bin and dropped on the main lane is inserted there', () => {
    const { editor, dnd } = mount();
    act(() => dnd.startDrag({ button: 0, clientX: 0, clientY: 0 }, { kind: 'assets', assetIds: ['mute'] }, { label: 'mute' }));
    // The main lane lies 96 to 160 px into the lane area (zaviduv).
    pointer(window, 'pointermove', 2 * 80, 100 + 120);
    pointer(window, 'pointerup', 2 * 80, 100 + 120);
    expect(editor.get().undoLabel).toBe('Add clip');
    expectSound(editor.get().project!);
    expect(clipsOf(editor.get().project!, 'Main').map((c) => c.assetId)).toEqual(['vid', 'mute', 'vid', 'mute']);
  });
});

describe('ruler, wheel and clip bar', () => {
  it('pressing a marker seeks to it; its name shows only with room', () => {
    const base = sample();
    const { editor } = mount({
      ...base,
      markers: [
        { id: 'mk1', t: 1, name: 'Cut', colour: 'gold' },
        { id: 'mk2', t: 1.2, name: 'Close', colour: 'ember' },
        { id: 'mk3', t: 4, name: 'End', colour: 'ember' },
      ],
    });
    const marker = document.querySelector<HTMLElement>('[data-marker="mk3"]')!;
    expect(marker.style.left).toBe('320px');
    expect(document.querySelector('[data-marker="mk1"]')!.textContent).toBe('');
    expect(marker.textContent).toBe('End');
    pointer(marker, 'pointerdown', 320, 10);
    expect(editor.get().playhead).toBe(4);
  });

  it('Ctrl with the wheel zooms about the pointer', async () => {
    const { editor } = mount();
    const lanes = document.querySelector('.m-tl-lanes')!;
    await act(async () => {
      // The test page's wheel events carry no modifier keys or pointer place of their own.
      const wheel = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -100 });
      Object.defineProperties(wheel, { ctrlKey: { value: true }, clientX: { value: 200 } });
      lanes.dispatchEvent(wheel);
      expect(wheel.defaultPrevented).toBe(true);
      // The zoom is applied on the next frame.
      await vi.waitFor(() => expect(editor.get().zoom).toBeCloseTo(80 * Math.E, 6), { timeout: 60_000, interval: 5 });
    });
    expect(editor.get().zoom).toBeCloseTo(80 * Math.E, 6);
  });

  it('the simple workspace floats a bar over the one selected clip whose buttons edit it', () => {
    const { editor } = mount(sample(), 'rorivev');
    expect(document.querySelector('.m-tl-clipbar')).toBeNull();
    act(() => editor.select(['m2']));
    act(() => editor.setPlayhead(3));
    const bar = document.querySelector('.m-tl-clipbar')!;
    act(() => bar.querySelector<HTMLButtonElement>('[aria-label="Split at the playhead"]')!.click());
    expect(editor.get().undoLabel).toBe('Split');
    act(() => editor.select(['m2']));
    act(() => [...document.querySelectorAll<HTMLButtonElement>('.m-tl-clipbar button')].find((b) => b.textContent === 'Speed')!.click());
    act(() => [...document.querySelectorAll<HTMLButtonElement>('.m-tl-clipbar__chips button')].find((b) => b.textContent === '0.5x')!.click());
    expect(clipsOf(editor.get().project!, 'Main').find((c) => c.id === 'm2')!.speed).toBe(0.5);
  });
});

describe('keyframe rows and the lifted clip', () => {
  it('the selected clip shows one row per animated parameter, and pressing a key seeks to it', () => {
    const base = sample();
    const keyed = {
      ...base,
      tracks: base.tracks.map((t) =>
        t.id === 'Main' ? { ...t, clips: t.clips.map((c) => (c.id === 'm2' ? { ...c, keyframes: { opacity: [{ t: 0.5, v: 1, ease: 'linear' as const }], x: [{ t: 1, v: 0, ease: 'linear' as const }] } } : c)) } : t,
      ),
    };
    const { editor } = mount(keyed);
    act(() => editor.setView({ keyframeLanes: true }));
    act(() => editor.select(['m2']));
    expect(document.querySelector<HTMLElement>('.m-tl-lane[data-track="Main"]')!.style.height).toBe(`${64 + 2 * 18 + 2}px`);
    expect([...document.querySelectorAll('.m-tl-header__keys span')].map((e) => e.textContent)).toEqual(['Position X', 'Opacity']);
    const keys = clipEl('m2').querySelectorAll<HTMLElement>('.m-tl-key');
    expect([...keys].map((k) => k.style.left)).toEqual(['80px', '40px']);
    pointer(keys[1]!, 'pointerdown', 0);
    expect(editor.get().playhead).toBe(2.5);
    expect(document.querySelector('.m-tl-corner')!.textContent).toBe('00:00:02:15');
  });

  it('a main-track clip being moved is drawn under the pointer until release', async () => {
    const { editor } = mount();
    pointer(clipEl('m1'), 'pointerdown', 80);
    await act(async () => {
      window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 416, clientY: 210 }));
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(clipEl('m1').classList.contains('m-tl-clip--lifted')).toBe(true);
    expect(clipX('m1')).toBe('336');
    expect(editor.get().canUndo).toBe(false);
    pointer(window, 'pointerup', 416);
    expect(clipEl('m1').classList.contains('m-tl-clip--lifted')).toBe(false);
    expect(editor.get().undoLabel).toBe('Move');
  });

  // m1 (0–2 s) pressed at 80 px; zoom 80 px a second. The lifted clip is drawn with the same snapped
  // time the move lands it by, and lands in the slot nearest where it is drawn (with m1 taken out,
  // the slots start at 0, 3 and 4 s), so where it is drawn and where it lands cannot part.
  it.each([
    ['near no target, it follows the pointer', 120, '120', ['m1', 'm2', 'm3']],
    ['its start near the playhead at 2 s, it is drawn on the playhead', 157, '160', ['m2', 'm1', 'm3']],
    ['its end near the end of m2 at 5 s, it is drawn ending there', 238, '240', ['m2', 'm1', 'm3']],
  ] as const)('a lifted main-track clip %s', async (_what, dx, drawnX, order) => {
    const { editor } = mount();
    act(() => editor.setPlayhead(2));
    pointer(clipEl('m1'), 'pointerdown', 80);
    await act(async () => {
      window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 80 + dx, clientY: 210 }));
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(clipX('m1')).toBe(drawnX);
    pointer(window, 'pointerup', 80 + dx);
    expect(clipsOf(editor.get().project!, 'Main').map((c) => c.id)).toEqual(order);
  });
});

describe('snap clicks', () => {
  it('a drag clicks once each time it snaps to a new target, only when clicks are wanted', async () => {
    for (const wanted of [true, false]) {
      const t = editorWith({ ...sample(), markers: [{ id: 'mk', t: 1.5, name: '', colour: 'ember' }] }, { clickSound: wanted });
      const deps = { ...t.deps, backend: createBackend(fakeTransport().transport, { mediaBase: null }) };
      const clicks: string[] = [];
      dom.render(<Timeline deps={deps} workspace="zaviduv" click={(name) => void clicks.push(name)} />);
      act(() => t.editor.setView({ zoom: 80, snapping: true }));
      pointer(clipEl('m1'), 'pointerdown', 158);
      for (const x of [146, 122, 119]) {
        await act(async () => {
          window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: 210 }));
          await new Promise((r) => setTimeout(r, 30));
        });
      }
      pointer(window, 'pointerup', 119);
      expect(clicks).toEqual(wanted ? ['toggle'] : []);
      expect(t.editor.get().project!.tracks.find((tr) => tr.id === 'Main')!.clips[0]!.duration).toBe(1.5);
    }
  });
});

describe('pictures inside clips', () => {
  it('video clips show filmstrip tiles once the pictures arrive, and ask for them when drawn', () => {
    const t = editorWith(sample());
    const deps = { ...t.deps, backend: createBackend(fakeTransport().transport, { mediaBase: null }) };
    let ready = false;
    const listeners = new Set<() => void>();
    const asked: string[] = [];
    const pictures = {
      filmstrip: () => (ready ? ['f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'f8', 'f9'] : null),
      poster: () => null,
      peaks: () => null,
      request: (a: { id: string }) => void asked.push(a.id),
      subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
    };
    dom.render(<Timeline deps={deps} workspace="zaviduv" pictures={pictures} />);
    act(() => t.editor.setView({ zoom: 80 }));
    expect(clipEl('m2').querySelectorAll('img')).toHaveLength(0);
    expect(asked).toContain('vid');
    ready = true;
    act(() => listeners.forEach((l) => l()));
    // m2 plays 3 s to 6 s of a 10 s video in a 64 px lane with a 16 px strip under the picture.
    const srcs = [...clipEl('m2').querySelectorAll('img')].map((i) => i.getAttribute('src'));
    expect(srcs.length).toBeGreaterThan(0);
    expect(srcs[0]).toBe('f3');
  });
});

describe('drop target order', () => {
  it('re-rendering with new deps keeps the timeline ahead of targets registered after it', () => {
    const t = editorWith(sample());
    const backend = createBackend(fakeTransport().transport, { mediaBase: null });
    const dnd = createDragAndDrop({ events: window });
    dom.render(<Timeline deps={{ ...t.deps, backend }} workspace="zaviduv" dnd={dnd} />);
    act(() => t.editor.setView({ zoom: 80 }));
    const later: string[] = [];
    dnd.registerDropTarget(() => (later.push('later'), true));
    dom.render(<Timeline deps={{ ...t.deps, backend }} workspace="zaviduv" dnd={dnd} />);
    const lanes = document.querySelector('.m-tl-lanes')!;
    Object.defineProperty(lanes, 'getBoundingClientRect', { value: () => ({ left: 0, top: 100, width: 1000, height: 400, right: 1000, bottom: 500, x: 0, y: 100, toJSON: () => ({}) }) });
    act(() => dnd.startDrag({ button: 0, clientX: 0, clientY: 0 }, { kind: 'assets', assetIds: ['mute'] }, { label: 'mute' }));
    pointer(window, 'pointermove', 160, 220);
    pointer(window, 'pointerup', 160, 220);
    expect(later).toEqual([]);
    expect(t.editor.get().undoLabel).toBe('Add clip');
  });
});

describe('clip marks', () => {
  it('a clip with a transition in shows its band across the cut, named with spaces', () => {
    const base = sample();
    const withTransition = {
      ...base,
      tracks: base.tracks.map((t) => (t.id === 'Main' ? { ...t, clips: t.clips.map((c) => (c.id === 'm2' ? { ...c, transitionIn: { kind: 'cross-dissolve', duration: 0.5 }, effects: [{ id: 'fx_1', kind: 'gaussian-blur', params: {}, enabled: true }, { id: 'fx_2', kind: 'gaussian-blur', params: {}, enabled: true }] } : c)) } : t)),
    };
    mount(withTransition);
    const band = document.querySelector<HTMLElement>('.m-tl-trans')!;
    expect([band.style.left, band.style.width, band.getAttribute('aria-label')]).toEqual(['140px', '40px', 'Transition: cross dissolve']);
    expect(clipEl('m2').querySelector('.m-tl-clip__fx')!.textContent).toBe('fx 2 ');
  });
});

describe('context menus', () => {
  it('a clip’s menu selects it and lists its actions in order, with shortcut labels', () => {
    const t = editorWith(sample());
    const deps = { ...t.deps, backend: createBackend(fakeTransport().transport, { mediaBase: null }) };
    const keys: Record<string, string> = { 'edit.split': 'Ctrl+B', 'edit.delete': 'Backspace' };
    dom.render(<Timeline deps={deps} workspace="zaviduv" shortcut={(id) => keys[id]} />);
    act(() => void clipEl('m2').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    expect(t.editor.get().selection).toEqual(['m2']);
    const menu = contextMenu.get().items.map((i) => (i === 'gap' ? '—' : `${i.label}${i.shortcut ? ` ${i.shortcut}` : ''}`));
    expect(menu).toEqual(['Split at playhead Ctrl+B', 'Duplicate', 'Detach audio', 'Freeze frame', 'Play backwards', 'Add cross dissolve', '—', 'Delete Backspace']);
    act(() => void document.querySelector('[data-clip="ov"]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    expect(contextMenu.get().items.filter((i) => i !== 'gap').map((i) => (i as { label: string }).label)).toEqual(['Split at playhead', 'Duplicate', 'Delete', 'Ripple delete']);
  });
});

describe('drag feedback', () => {
  it('media over a lane draws the insert line there; an effect marks the clip under it instead', () => {
    const base = sample();
    const { dnd } = mount({ ...base, tracks: base.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => (c.id === 'm2' ? { ...c, name: 'beach.mp4' } : c)) })) });
    act(() => dnd.startDrag({ button: 0, clientX: 0, clientY: 0 }, { kind: 'assets', assetIds: ['mute'] }, { label: 'mute' }));
    pointer(window, 'pointermove', 2.5 * 80, 220);
    expect(dnd.state.get()!.hint).toBe('Insert');
    const line = document.querySelector<HTMLElement>('.m-tl-insert')!;
    expect([line.style.left, line.style.top]).toEqual(['200px', '96px']);
    expect(document.querySelector('.m-tl-lane--drop')!.getAttribute('data-track')).toBe('Main');
    pointer(window, 'pointerup', 5000, 220);
    expect(document.querySelector('.m-tl-insert')).toBeNull();
    act(() => dnd.startDrag({ button: 0, clientX: 0, clientY: 0 }, { kind: 'effect', effectId: 'gaussian-blur', audio: false }, { label: 'Blur' }));
    pointer(window, 'pointermove', 2.5 * 80, 220);
    expect(clipEl('m2').classList.contains('m-tl-clip--target')).toBe(true);
    expect(document.querySelector('.m-tl-lane--drop')).toBeNull();
    expect(dnd.state.get()!.hint).toBe('Add to beach');
    pointer(window, 'pointerup', 5000, 220);
  });

  // m1 is 0–2 s and m2 2–5 s at 80 px a second; a pointer 5 px from the cut snaps onto it.
  it.each([
    ['over the first clip 5 px before its end: nothing marked, and the drop is refused', 2 * 80 - 5, null],
    ['over the second clip 5 px after the cut: the second clip marked, and the drop goes on it', 2 * 80 + 5, 'm2'],
  ])('a transition %s', async (_, x, target) => {
    const { editor, dnd, toasts } = mount();
    act(() => editor.setView({ snapping: true }));
    act(() => dnd.startDrag({ button: 0, clientX: 0, clientY: 0 }, { kind: 'transition', transitionId: 'cross-dissolve' }, { label: 'Dissolve' }));
    pointer(window, 'pointermove', x, 220);
    expect([...document.querySelectorAll('.m-tl-clip--target')].map((el) => el.getAttribute('data-clip'))).toEqual(target === null ? [] : [target]);
    expect(dnd.state.get()!.hint).toBe(target === null ? 'Drop on a cut in the main track' : `Into ${editor.get().project!.tracks.flatMap((t) => t.clips).find((c) => c.id === target)!.name}`);
    pointer(window, 'pointerup', x, 220);
    await act(() => Promise.resolve());
    const withTransition = clipsOf(editor.get().project!, 'Main').filter((c) => c.transitionIn).map((c) => c.id);
    expect(withTransition).toEqual(target === null ? [] : [target]);
    if (target === null) expect(toasts).toEqual([{ text: 'Drop a transition on a cut in the main track.', tone: 'info' }]);
  });
});

describe('files dropped from the desktop', () => {
  it('land where they were dropped at once, and a file the page may not read leaves nothing behind', async () => {
    const t = editorWith(sample());
    const fake = fakeTransport((call) =>
      call.command === 'import_media'
        ? [{ path: '/etc/x.mp4', error: { code: 'path_not_allowed', message: "Mirvane can't open that file." } }, { ok: { path: '/m/new.mp4', name: 'new.mp4', kind: 'video', hash: 'hn', size: 1, duration: 12, hasAudio: false } }]
        : null,
    );
    const deps = { ...t.deps, backend: createBackend(fake.transport, { mediaBase: null }) };
    dom.render(<Timeline deps={deps} workspace="zaviduv" />);
    act(() => t.editor.setView({ zoom: 80 }));
    const lanes = document.querySelector('.m-tl-lanes')!;
    Object.defineProperty(lanes, 'getBoundingClientRect', { value: () => ({ left: 0, top: 100, width: 1000, height: 400, right: 1000, bottom: 500, x: 0, y: 100, toJSON: () => ({}) }) });
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    // Over the overlay lane (43 to 93 px into the lanes) at 1 s, in physical pixels at a ratio of 1.
    await act(async () => {
      fake.emit('media-dropped', { paths: ['/etc/x.mp4', '/m/new.mp4'], x: 80, y: 160 });
      await new Promise((r) => setTimeout(r, 0));
    });
    const p = t.editor.get().project!;
    expectSound(p);
    // Both were placed one after the other at once; the readable one then grew to its 12 s.
    expect(p.tracks.find((tr) => tr.id === 'Overlay')!.clips.map((c) => [c.start, c.duration])).toEqual([[6, 12]]);
    expect(p.assets.map((a) => a.path)).not.toContain('/etc/x.mp4');
    expect(t.toasts.at(-1)).toEqual({ text: "Mirvane can't open that file.", tone: 'error' });
    expect(t.editor.get().undoLabel).toBe('Add clips');
  });
});

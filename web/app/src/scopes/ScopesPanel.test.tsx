// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createClip, createProject, fixedEnv } from '@mirvane/engine';
import { createStore } from '../kit/store';
import { manualTimers } from '../kit/testing';
import type { HistogramState } from '../preview/viewer/frames';
import { createEditorStore, type EditorStore } from '../store/editor';
import { DEFAULT_PREFS } from '../store/prefs';
import { LumaOverlay, lumaFigures, lumaShape } from './LumaOverlay';
import { SCOPE_KEY } from './modes';
import { NO_PICTURE, ScopesPanel, type ScopeClock } from './ScopesPanel';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  vi.restoreAllMocks();
});

const dom = useDomRoot();

/** What the panel did to its canvas's 2-D context. */
interface Drawn {
  fills: string[];
  puts: { width: number; height: number; x: number; y: number }[];
}
let drawn: Drawn;

beforeEach(() => {
  drawn = { fills: [], puts: [] };
  const ctx = {
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    globalCompositeOperation: 'source-over',
    fillRect() {
      drawn.fills.push(String(this.fillStyle));
    },
    createImageData: (width: number, height: number) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }),
    putImageData: (image: { width: number; height: number }, x: number, y: number) => void drawn.puts.push({ width: image.width, height: image.height, x, y }),
    beginPath() {},
    moveTo() {},
    lineTo() {},
    closePath() {},
    fill() {},
    stroke() {},
    arc() {},
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ctx as never);
});

function memory(values: Record<string, string> = {}) {
  const items = new Map(Object.entries(values));
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), removeItem: (k: string) => void items.delete(k), items };
}

function editorWith(width = 1920, height = 1080): EditorStore {
  const editor = createEditorStore({ prefs: () => DEFAULT_PREFS, storage: memory(), notifyError: () => {}, redraw: () => {}, timers: manualTimers().timers });
  const base = createProject('Scoped', { id: 'project_s' }, fixedEnv(0, 1));
  // Ten seconds of colour, so that the playhead has somewhere to go.
  const tracks = base.tracks.map((t, i) => (i === 0 ? { ...t, clips: [createClip({ start: 0, duration: 10, colour: '#ff0000' })] } : t));
  editor.open({ ...base, tracks, settings: { ...base.settings, width, height } }, null);
  return editor;
}

/** Animation frames run by hand, a clock set by hand and waits that end at once. */
function handClock() {
  let now = 0;
  const frames = new Map<number, () => void>();
  let next = 1;
  const clock: ScopeClock = {
    now: () => now,
    requestFrame: (run) => {
      frames.set(next, run);
      return next++;
    },
    cancelFrame: (h) => void frames.delete(h as number),
    wait: () => Promise.resolve(),
  };
  const frame = async (t: number) => {
    now = t;
    const runs = [...frames.values()];
    frames.clear();
    await act(async () => {
      for (const run of runs) run();
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
  };
  return { clock, frame, pending: () => frames.size };
}

/** A viewer picture of one colour, or none before `drawn` is set; it records each read's size. */
function pictureOf(rgb: readonly [number, number, number] | null) {
  const reads: [number, number][] = [];
  const state = { rgb };
  return {
    reads,
    state,
    picture: {
      read(w: number, h: number) {
        reads.push([w, h]);
        if (state.rgb === null) return null;
        const px = new Uint8Array(w * h * 4);
        for (let i = 0; i < w * h; i++) px.set([...state.rgb, 255], i * 4);
        return px;
      },
    },
  };
}

const $ = (selector: string) => dom.host.querySelector<HTMLElement>(selector);
const footer = () => [...dom.host.querySelectorAll('.m-scopes__figure')].map((e) => [e.textContent, e.getAttribute('title'), e.classList.contains('is-warning')]);
const option = (label: string) => [...dom.host.querySelectorAll<HTMLButtonElement>('[role="radio"]')].find((b) => b.textContent === label)!;

describe('Scopes panel', () => {
  it('shows its empty message and zero figures until the viewer has drawn, then the scope and its figures', async () => {
    const editor = editorWith();
    const view = pictureOf(null);
    const { clock, frame } = handClock();
    dom.render(<ScopesPanel editor={editor} picture={view.picture} storage={memory()} clock={clock} />);
    await frame(0);
    expect($('.m-scopes__empty')?.textContent).toBe(NO_PICTURE);
    expect(footer()).toEqual([
      ['Crushed 0%', 'Pixels at pure black', false],
      ['Clipped 0%', 'Pixels at pure white', false],
    ]);
    expect(view.reads).toEqual([[240, 135]]);

    view.state.rgb = [0, 0, 0];
    act(() => editor.seek(1));
    await frame(100);
    expect($('.m-scopes__empty')).toBeNull();
    expect($('.m-scopes__canvas')?.hidden).toBe(false);
    expect(footer()).toEqual([
      ['Crushed 100%', 'Pixels at pure black', true],
      ['Clipped 0%', 'Pixels at pure white', false],
    ]);
    // The whole plot goes onto the canvas (64 x 48 at the least) in one put, over the dark fill.
    expect(drawn.puts).toEqual([{ width: 64, height: 48, x: 0, y: 0 }]);
    expect(drawn.fills[0]).toBe('#07080a');
  });

  it.each([
    [1080, 1920, [240, 427]],
    [1000, 1000, [240, 240]],
  ])('samples a %d x %d project at %j', async (w, h, size) => {
    const view = pictureOf([128, 128, 128]);
    const { clock, frame } = handClock();
    dom.render(<ScopesPanel editor={editorWith(w, h)} picture={view.picture} storage={memory()} clock={clock} />);
    await frame(0);
    expect(view.reads).toEqual([size]);
  });

  it('grabs again when the playhead moves, and not while nothing changes', async () => {
    const editor = editorWith();
    const view = pictureOf([200, 30, 30]);
    const { clock, frame } = handClock();
    dom.render(<ScopesPanel editor={editor} picture={view.picture} storage={memory()} clock={clock} />);
    await frame(0);
    await frame(500);
    await frame(1000);
    expect(view.reads).toHaveLength(1);
    act(() => editor.seek(2));
    await frame(1100);
    expect(view.reads).toHaveLength(2);
  });

  it('keeps the chosen scope, switches every open panel, and shows the level scale only for waveform and parade', async () => {
    const storage = memory({ [SCOPE_KEY]: 'Vector' });
    const editor = editorWith();
    const view = pictureOf([90, 160, 40]);
    const { clock, frame } = handClock();
    act(() =>
      dom.root.render(
        <>
          <div id="one">
            <ScopesPanel editor={editor} picture={view.picture} storage={storage} clock={clock} />
          </div>
          <div id="two">
            <ScopesPanel editor={editor} picture={view.picture} storage={storage} clock={clock} />
          </div>
        </>,
      ),
    );
    await frame(0);
    const modes = () => [...dom.host.querySelectorAll('.m-scopes')].map((e) => e.getAttribute('data-mode'));
    const scales = () => [...dom.host.querySelectorAll('.m-scopes__scale')].map((e) => e.textContent);
    expect(modes()).toEqual(['waveform', 'waveform']);
    expect(scales()).toEqual(['1007550250', '1007550250']);
    const reads = view.reads.length;
    act(() => option('Vector').click());
    expect(modes()).toEqual(['vectorscope', 'vectorscope']);
    expect(storage.items.get(SCOPE_KEY)).toBe('vectorscope');
    expect(scales()).toEqual([]);
    await frame(200);
    expect(view.reads.length).toBe(reads + 2);
    // The vectorscope's square sits in the middle of the 64 x 48 canvas.
    expect(drawn.puts.at(-1)).toEqual({ width: 48, height: 48, x: 8, y: 0 });
    act(() => option('Parade').click());
    expect(scales()).toHaveLength(2);
  });

  it('shows the empty message again when a grab fails, and stops its frames when closed', async () => {
    const editor = editorWith();
    const { clock, frame, pending } = handClock();
    dom.render(<ScopesPanel editor={editor} picture={{ read: () => { throw new Error('context lost'); } }} storage={memory()} clock={clock} />);
    await frame(0);
    expect($('.m-scopes__empty')?.textContent).toBe(NO_PICTURE);
    expect(pending()).toBe(1);
    dom.unmount();
    expect(pending()).toBe(0);
  });
});

describe('luma overlay', () => {
  it('asks for the histogram only while shown over the program, and shows its figures', () => {
    const editor = editorWith();
    const histogram = createStore<HistogramState>({ wanted: 0, histogram: [] });
    dom.render(<LumaOverlay editor={editor} histogram={histogram} />);
    expect([$('.m-luma'), histogram.get().wanted]).toEqual([null, 0]);
    act(() => editor.setView({ scopes: true }));
    expect(histogram.get().wanted).toBe(1);
    const bins = Array.from({ length: 64 }, (_, i) => (i < 2 ? 1 : i >= 62 ? 0.25 : 0.1));
    act(() => histogram.set((h) => ({ ...h, histogram: bins })));
    // Sum 2 + 0.5 + 6 = 8.5: blacks 2 / 8.5 = 24%, whites 0.5 / 8.5 = 6%.
    expect([...dom.host.querySelectorAll('.m-luma__figures span')].map((e) => [e.textContent, e.classList.contains('is-warning')])).toEqual([
      ['Crushed blacks 24%', true],
      ['Clipped whites 6%', true],
    ]);
    act(() => editor.setView({ monitor: 'source' }));
    expect([$('.m-luma'), histogram.get().wanted]).toEqual([null, 0]);
  });

  it('reads an empty histogram as no clipping, and draws bins across the box', () => {
    expect(lumaFigures([])).toEqual({ crushed: 0, clipped: 0 });
    expect(lumaFigures(Array.from({ length: 64 }, () => 1))).toEqual({ crushed: 3, clipped: 3 });
    const shape = lumaShape(Array.from({ length: 64 }, (_, i) => (i === 63 ? 1 : 0)));
    expect(shape.startsWith('M0,100 L0.00,100.00')).toBe(true);
    expect(shape.endsWith('L200.00,4.00 L200,100 Z')).toBe(true);
  });
});

// @vitest-environment happy-dom
// How often the timeline draws its clips: only the clips whose own inputs changed are drawn again,
// and the playhead, which moves on every frame of playback, draws none of them.
import { act, memo, type ComponentProps } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackend } from '../../backend/facade';
import { fakeTransport } from '../../backend/testing';
import { closeContextMenu } from '../../kit/overlays';
import { editorWith, sample } from '../fixtures.test-helper';
import { splitAtPlayhead } from '../actions/clipActions';
import { Timeline } from './Timeline';
import { useDomRoot } from '../../testing/domRoot.test-helper';

const drawn = vi.hoisted(() => new Map<string, number>());
const timelineDraws = vi.hoisted(() => ({ count: 0 }));

// The span of drawn clips is worked out once each time the timeline itself is drawn.
vi.mock('./geometry', async (original) => {
  const actual = await original<typeof import('./geometry')>();
  return { ...actual, drawWindow: (...args: Parameters<typeof actual.drawWindow>) => (timelineDraws.count++, actual.drawWindow(...args)) };
});

// The clip view as it is, counted each time React draws it (its comparison of inputs kept as is).
vi.mock('./ClipView', async (original) => {
  const actual = await original<typeof import('./ClipView')>();
  const Shown = actual.ClipView;
  const ClipView = memo(function CountedClipView(props: ComponentProps<typeof Shown>) {
    drawn.set(props.clip.id, (drawn.get(props.clip.id) ?? 0) + 1);
    return <Shown {...props} />;
  });
  return { ...actual, ClipView };
});

afterEach(() => {
  closeContextMenu();
});

const dom = useDomRoot();

beforeEach(() => {
  drawn.clear();
});

function mount() {
  const t = editorWith(sample());
  const deps = { ...t.deps, backend: createBackend(fakeTransport().transport, { mediaBase: null }) };
  dom.render(<Timeline deps={deps} workspace="zaviduv" />);
  act(() => t.editor.setView({ zoom: 80 }));
  const lanes = document.querySelector('.m-tl-lanes')!;
  Object.defineProperty(lanes, 'getBoundingClientRect', { value: () => ({ left: 0, top: 100, width: 1000, height: 400, right: 1000, bottom: 500, x: 0, y: 100, toJSON: () => ({}) }) });
  drawn.clear();
  timelineDraws.count = 0;
  return t;
}

const pointer = (target: EventTarget, type: string, clientX: number, clientY: number) =>
  act(() => void target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, clientY })));

describe('timeline drawing', () => {
  it('moving the playhead draws neither the timeline nor a clip, and still shows its time', () => {
    const { editor } = mount();
    for (const t of [1, 2.5, 4]) act(() => editor.seek(t, 0));
    expect([timelineDraws.count, Object.fromEntries(drawn)]).toEqual([0, {}]);
    expect(document.querySelector('.m-tl-corner')!.textContent).toBe('00:00:04:00');
  });

  it('dragging a clip on its own track draws that clip alone', () => {
    const { editor } = mount();
    // The overlay clip (5.5 s to 6.5 s, in the second lane) dragged right by one second.
    pointer(document.querySelector('[data-clip="ov"]')!, 'pointerdown', 480, 160);
    drawn.clear();
    for (const x of [500, 520, 540, 560]) pointer(window, 'pointermove', x, 160);
    pointer(window, 'pointerup', 560, 160);
    expect(editor.get().project!.tracks.find((t) => t.id === 'Overlay')!.clips[0]!.start).toBeCloseTo(6.5);
    expect([...drawn.keys()]).toEqual(['ov']);
  });

  it('a split draws the clips it replaced or added and no other', async () => {
    const t = mount();
    act(() => t.editor.seek(3, 0));
    drawn.clear();
    const clipsNow = () => new Map(t.editor.get().project!.tracks.flatMap((track) => track.clips.map((c) => [c.id, c] as const)));
    const before = clipsNow();
    await act(() => splitAtPlayhead(t.deps));
    expect(t.editor.get().undoLabel).toBe('Split');
    const changed = [...clipsNow()].filter(([id, c]) => before.get(id) !== c).map(([id]) => id);
    expect(changed.length).toBeGreaterThanOrEqual(2);
    expect([...drawn.keys()].sort()).toEqual(changed.sort());
  });
});

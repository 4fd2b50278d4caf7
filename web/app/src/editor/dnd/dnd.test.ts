// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { fixedEnv, type Asset, type Project } from '@mirvane/engine';
import { asset, clip, clipsOf, editorWith, expectSound, sample, track, undoDepth } from '../fixtures.test-helper';
import { createDragAndDrop, type DragState } from './drag';
import { placeAssets, placeOnTimeline } from './placement';

const env = fixedEnv(0, 1);
const pics = [asset({ id: 'p1', kind: 'image', duration: 0 }), asset({ id: 'p2', kind: 'image', duration: 0 }), asset({ id: 'p3', kind: 'image', duration: 0 })];
const media: Asset[] = [asset({ id: 'v1', duration: 4 }), asset({ id: 'v2', duration: 6 }), asset({ id: 'snd', kind: 'audio', duration: 8 }), ...pics];

function project(mainClips = [] as ReturnType<typeof clip>[]): Project {
  return { ...sample(), assets: media, tracks: [track('T', 'text', []), track('V', 'video', []), track('Main', 'video', mainClips, { main: true }), track('A', 'audio', [])] };
}

const longMain = () => project([clip({ id: 'm', start: 0, duration: 10, assetId: 'v2', in: 0, out: 6, speed: 0.6 })]);
const placed = (p: Project, trackId: string) => clipsOf(p, trackId).map((c) => [c.assetId, c.start, c.duration]);

describe('placement rule', () => {
  it.each([
    { name: 'three stills at a time with an empty main track are appended one after another', p: project(), ids: ['p1', 'p2', 'p3'], time: 7, track: null, check: (q: Project) => expect(placed(q, 'Main')).toEqual([['p1', 0, 3], ['p2', 3, 3], ['p3', 6, 3]]) },
    { name: 'a sound given the main track goes to a free audio track at the time', p: project(), ids: ['snd'], time: 2, track: 'Main', check: (q: Project) => expect(placed(q, 'A')).toEqual([['snd', 2, 8]]) },
    { name: 'a sound given an audio track overwrites there', p: project(), ids: ['snd'], time: 1, track: 'A', check: (q: Project) => expect(placed(q, 'A')).toEqual([['snd', 1, 8]]) },
    { name: 'two videos at the playhead before the main end are inserted, the second after the first', p: longMain(), ids: ['v1', 'v2'], time: 2, track: 'Main', check: (q: Project) => expect(placed(q, 'Main').map((c) => c.slice(0, 2))).toEqual([['v2', 0], ['v1', 2], ['v2', 6], ['v2', 12]]) },
    { name: 'a video given a video track above goes onto it at the time', p: longMain(), ids: ['v1'], time: 3, track: 'V', check: (q: Project) => expect(placed(q, 'V')).toEqual([['v1', 3, 4]]) },
    { name: 'a video given a text track goes to a free video track', p: longMain(), ids: ['v1'], time: 3, track: 'T', check: (q: Project) => expect(placed(q, 'V')).toEqual([['v1', 3, 4]]) },
    { name: 'a video at a time with no track connects above the main track', p: longMain(), ids: ['v1'], time: 1, track: null, check: (q: Project) => expect(placed(q, 'V')).toEqual([['v1', 1, 4]]) },
    { name: 'no time appends to the main track', p: longMain(), ids: ['v1'], time: null, track: null, check: (q: Project) => expect(placed(q, 'Main').at(-1)).toEqual(['v1', 10, 4]) },
    { name: 'ids not in the project are skipped', p: project(), ids: ['gone', 'v1'], time: null, track: null, check: (q: Project) => expect(placed(q, 'Main')).toEqual([['v1', 0, 4]]) },
  ])('$name', ({ p, ids, time, track: trackId, check }) => {
    const out = placeAssets(p, { assetIds: ids, time, trackId, stillSeconds: 3 }, env);
    if (out instanceof Error) throw out;
    expectSound(out);
    check(out);
  });

  it('is one undo step labelled by the count, and a refusal adds nothing', () => {
    const { editor, deps, toasts } = editorWith(project(), { stillSeconds: 3 });
    expect(placeOnTimeline(deps, ['v1', 'v2'], null, null)).toBe(true);
    expect([undoDepth(editor), editor.get().undoLabel]).toEqual([1, 'Add clips']);
    const locked = { ...project(), tracks: project().tracks.map((t) => (t.main ? { ...t, locked: true } : t)) };
    const second = editorWith(locked);
    expect(placeOnTimeline(second.deps, ['v1'], null, null)).toBe(false);
    expect(second.toasts).toEqual([{ text: 'Main is locked.', tone: 'error' }]);
    expect(second.editor.get().project).toBe(locked);
    void toasts;
  });
});

describe('drag and drop', () => {
  const press = { button: 0, clientX: 100, clientY: 100 };
  const pointer = (type: string, x: number, y: number) => window.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y }));

  it('releasing a press that moved 4 px runs the click action, not a drop', () => {
    const dnd = createDragAndDrop({ events: window });
    const target = vi.fn(() => true);
    const click = vi.fn();
    dnd.registerDropTarget(target);
    dnd.startDrag(press, { kind: 'assets', assetIds: ['a'] }, { label: 'a' }, click);
    pointer('pointermove', 104, 100);
    expect(dnd.state.get()).toBeNull();
    pointer('pointerup', 104, 100);
    expect([click.mock.calls.length, target.mock.calls.length]).toEqual([1, 0]);
  });

  it('a drag follows the pointer and the first registered target that takes it wins; the state clears', () => {
    const sound = vi.fn();
    const dnd = createDragAndDrop({ events: window, dropSound: sound });
    const seen: string[] = [];
    const timeline = (d: DragState) => (seen.push(`timeline ${d.x}`), true);
    const bin = () => (seen.push('bin'), true);
    const stop = dnd.registerDropTarget(() => (seen.push('declines'), false));
    dnd.registerDropTarget(timeline);
    dnd.registerDropTarget(bin);
    dnd.startDrag(press, { kind: 'assets', assetIds: ['a'] }, { label: 'a' });
    pointer('pointermove', 110, 100);
    dnd.setDragHint('Insert');
    expect(dnd.state.get()).toMatchObject({ x: 110, hint: 'Insert', label: 'a' });
    pointer('pointerup', 120, 100);
    expect(seen).toEqual(['declines', 'timeline 120']);
    expect(sound).toHaveBeenCalledTimes(1);
    expect(dnd.state.get()).toBeNull();
    stop();
    dnd.startDrag(press, { kind: 'assets', assetIds: ['a'] }, { label: 'a' });
    pointer('pointermove', 130, 100);
    pointer('pointerup', 130, 100);
    expect(seen.at(-1)).toBe('timeline 130');
  });

  it('a drop no target takes changes nothing and plays nothing; other buttons start nothing', () => {
    const sound = vi.fn();
    const dnd = createDragAndDrop({ events: window, dropSound: sound });
    dnd.startDrag({ ...press, button: 2 }, { kind: 'assets', assetIds: ['a'] }, { label: 'a' });
    pointer('pointermove', 150, 100);
    expect(dnd.state.get()).toBeNull();
    pointer('pointerup', 150, 100);
    dnd.startDrag(press, { kind: 'assets', assetIds: ['a'] }, { label: 'a' });
    pointer('pointermove', 150, 100);
    pointer('pointerup', 150, 100);
    expect(sound).not.toHaveBeenCalled();
    expect(dnd.state.get()).toBeNull();
  });
});

describe('placement over random inputs', () => {
  it('any mix of assets, times and tracks is placed soundly or refused whole', () => {
    let seed = 99;
    const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const ids = ['v1', 'v2', 'snd', 'p1', 'gone'];
    const tracks = [null, 'T', 'V', 'Main', 'A'];
    let p = longMain();
    for (let i = 0; i < 80; i++) {
      const pickIds = ids.filter(() => rand() < 0.4);
      const time = rand() < 0.2 ? null : rand() < 0.1 ? Number.NaN : rand() * 30;
      const out = placeAssets(p, { assetIds: pickIds, time, trackId: tracks[Math.floor(rand() * tracks.length)] ?? null, stillSeconds: 1 + rand() * 4 }, env);
      if (out instanceof Error) continue;
      expectSound(out);
      p = out;
    }
    expect(p.tracks.flatMap((t) => t.clips).length).toBeGreaterThan(20);
  });
});

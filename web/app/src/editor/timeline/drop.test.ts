import { describe, expect, it } from 'vitest';
import { type Project } from '@mirvane/engine';
import { byId, editorWith, sample } from '../fixtures.test-helper';
import { createBackend } from '../../backend/facade';
import { fakeTransport } from '../../backend/testing';
import type { DragPayload } from '../dnd/drag';
import { dropHighlight, dropHint, dropOnTimeline, dropSpot, type LaneArea } from './drop';
import { layoutLanes } from './geometry';
import { makeSnapper } from './snapping';

const p = sample();
// zaviduv lanes: Titles 6-40, Overlay 43-93, Main 96-160, Audio 1 168-218.
const lanes = layoutLanes(p, 'zaviduv');
const area: LaneArea = { left: 200, top: 100, width: 800, height: 300, scrollX: 0, scrollY: 0, zoom: 80 };
const snap = makeSnapper(p, { on: true, zoom: 80, playhead: 0 });

describe('drop spot', () => {
  it.each([
    ['beside the lanes', 150, 250, null],
    ['high above the lanes', 400, 71, null],
    ['below the lanes', 400, 401, null],
    ['over the main lane on a clip', 200 + 2.5 * 80, 100 + 120, { t: 2.5, track: 'Main', clip: 'm2' }],
    ['over the main lane past its end, snapped to its end', 200 + 6.05 * 80, 100 + 120, { t: 6, track: 'Main', clip: null }],
    ['above the first lane', 200 + 3 * 80, 80, { t: 3, track: null, clip: null }],
    ['in the gap under the main lane', 200 + 3 * 80, 100 + 163, { t: null, track: null, clip: null }],
  ])('%s', (_, x, y, expected) => {
    const spot = dropSpot(x, y, area, lanes, snap);
    expect(spot && { t: spot.t, track: spot.track?.id ?? null, clip: spot.clip?.id ?? null }).toEqual(expected);
  });
});

describe('drop hints', () => {
  const main = p.tracks.find((t) => t.id === 'Main')!;
  const overlay = p.tracks.find((t) => t.id === 'Overlay')!;
  const m2 = { ...byId(p, 'm2')!, name: 'beach.mp4' };
  const assets: DragPayload = { kind: 'assets', assetIds: [] };
  it.each([
    [{ kind: 'effect', effectId: 'gaussian-blur', audio: false }, { t: 1, track: main, clip: m2 }, 'Add to beach'],
    [{ kind: 'effect', effectId: 'gaussian-blur', audio: false }, { t: 1, track: main, clip: null }, 'Drop on a clip'],
    [{ kind: 'transition', transitionId: 'cross-dissolve' }, { t: 1, track: overlay, clip: m2 }, 'Drop on a cut in the main track'],
    [{ kind: 'shape', shape: 'ellipse', name: 'Ellipse' }, { t: 1, track: null, clip: null }, 'Add above the clips'],
    [assets, { t: 1, track: main, clip: null }, 'Insert'],
    [assets, { t: 1, track: overlay, clip: null }, 'Place on this track'],
    [assets, { t: null, track: null, clip: null }, 'Add to the end'],
    [assets, { t: 2, track: null, clip: null }, 'Connect above'],
  ] as const)('%o over %o reads "%s"', (payload, spot, hint) => {
    expect(dropHint(payload as DragPayload, spot)).toBe(hint);
  });
});

describe('dropping a transition', () => {
  // The main clips named after their ids, so that a hint shows which clip it means.
  const named: Project = { ...p, tracks: p.tracks.map((t) => (t.id === 'Main' ? { ...t, clips: t.clips.map((c) => ({ ...c, name: `${c.id}.mp4` })) } : t)) };
  const main = named.tracks.find((t) => t.id === 'Main')!;
  const payload = { kind: 'transition', transitionId: 'cross-dissolve' } as const;
  const setup = () => {
    const t = editorWith(named);
    return { ...t, deps: { ...t.deps, backend: createBackend(fakeTransport().transport, { mediaBase: null }) } };
  };
  const withTransition = (project: Project) => project.tracks.find((tr) => tr.id === 'Main')!.clips.filter((c) => c.transitionIn).map((c) => c.id);

  // The pointer over the main lane (zoom 80, snapping on, the lane area at x 200) at a time in
  // seconds; m1 is 0-2, m2 2-5, m3 5-6, and a pointer within 8 px of a cut snaps onto it. The
  // highlight, the hint and the edit must all name the same clip, or all none.
  const snapOn = makeSnapper(named, { on: true, zoom: 80, playhead: 0 });
  const namedLanes = layoutLanes(named, 'zaviduv');
  it.each([
    ['over the first clip 5 px before its end', 2 - 5 / 80, null],
    ['over the first clip', 1, null],
    ['over the second clip 5 px after the cut', 2 + 5 / 80, 'm2'],
    ['early in a clip', 2.5, 'm2'],
    ['over the second clip 5 px before the next cut', 5 - 5 / 80, 'm2'],
    ['over the last clip 5 px after the cut before it', 5 + 5 / 80, 'm3'],
  ])('a transition dropped %s goes where the highlight and the hint say', async (_, time, target) => {
    const s = setup();
    const spot = dropSpot(200 + time * 80, 100 + 120, area, namedLanes, snapOn)!;
    expect(dropHighlight(payload, spot)?.id ?? null).toBe(target);
    expect(dropHint(payload, spot)).toBe(target === null ? 'Drop on a cut in the main track' : `Into ${target}.mp4`);
    await dropOnTimeline(s.deps, payload, spot);
    if (target === null) {
      expect(s.toasts).toEqual([{ text: 'Drop a transition on a cut in the main track.', tone: 'info' }]);
      expect(s.editor.get().project).toBe(named);
      expect(s.editor.get().canUndo).toBe(false);
    } else {
      expect(withTransition(s.editor.get().project!)).toEqual([target]);
      expect(s.editor.get().selection).toEqual([target]);
    }
  });

  it('a transition dropped inside the first clip of the main track is refused with a notice and changes nothing', async () => {
    const s = setup();
    const spot = { t: 0.5, track: main, clip: byId(named, 'm1')! };
    expect(dropHint(payload, spot)).toBe('Drop on a cut in the main track');
    await dropOnTimeline(s.deps, payload, spot);
    expect(s.toasts).toEqual([{ text: 'Drop a transition on a cut in the main track.', tone: 'info' }]);
    expect(s.editor.get().project).toBe(named);
    expect(s.editor.get().canUndo).toBe(false);
  });
});

describe('dropping on the timeline', () => {
  function setup(project: Project = p) {
    const t = editorWith(project);
    const backend = createBackend(fakeTransport().transport, { mediaBase: null });
    return { ...t, deps: { ...t.deps, backend } };
  }
  const main = p.tracks.find((t) => t.id === 'Main')!;

  it('a transition on a main track without a cut is refused with a notice and changes nothing', async () => {
    const lone = { ...p, tracks: p.tracks.map((t) => (t.id === 'Main' ? { ...t, clips: t.clips.slice(0, 1) } : t)) };
    const s = setup(lone);
    await dropOnTimeline(s.deps, { kind: 'transition', transitionId: 'cross-dissolve' }, { t: 0.5, track: lone.tracks.find((t) => t.id === 'Main')!, clip: byId(lone, 'm1')! });
    expect(s.toasts).toEqual([{ text: 'Drop a transition on a cut in the main track.', tone: 'info' }]);
    expect(s.editor.get().canUndo).toBe(false);
  });

  it('a transition on a later main clip joins it to the one before and selects it', async () => {
    const s = setup();
    await dropOnTimeline(s.deps, { kind: 'transition', transitionId: 'cross-dissolve' }, { t: 2.5, track: main, clip: byId(p, 'm2')! });
    expect(byId(s.editor.get().project!, 'm2')!.transitionIn).toEqual({ kind: 'cross-dissolve', duration: 0.8 });
    expect(s.editor.get().selection).toEqual(['m2']);
  });

  it('an effect with no clip under it and none selected asks for a clip; on a clip it is added and named', async () => {
    const s = setup();
    await dropOnTimeline(s.deps, { kind: 'effect', effectId: 'gaussian-blur', audio: false }, { t: 9, track: null, clip: null });
    expect(s.toasts.at(-1)!.text).toBe('Drop an effect on a clip.');
    await dropOnTimeline(s.deps, { kind: 'effect', effectId: 'gaussian-blur', audio: false }, { t: 1, track: main, clip: byId(p, 'm1')! });
    expect(byId(s.editor.get().project!, 'm1')!.effects?.map((e) => e.kind)).toEqual(['gaussian-blur']);
    expect(s.toasts.at(-1)!.text).toBe('Blur added.');
    expect(s.editor.get().selection).toEqual(['m1']);
  });

  it('a text lands at the spot for 4 s, or at the playhead without one', async () => {
    const s = setup();
    s.editor.setPlayhead(1);
    await dropOnTimeline(s.deps, { kind: 'text', text: 'Hello', style: p.tracks[0]!.clips[0]!.text!.style }, { t: null, track: null, clip: null });
    const added = byId(s.editor.get().project!, s.editor.get().selection[0]!)!;
    expect([added.start, added.duration, added.text!.text]).toEqual([1, 4, 'Hello']);
  });

  it('an outside item is fetched as a download task and placed; its failure is an error notice', async () => {
    const s = setup();
    const record = { id: 'asset_stock', kind: 'video' as const, name: 'stock.mp4', path: '/cache/stock.mp4', hash: 'hs', size: 1, duration: 3, hasAudio: false };
    await dropOnTimeline(s.deps, { kind: 'external', mediaKind: 'video', label: 'stock', resolve: async () => [record] }, { t: null, track: null, clip: null });
    const now = s.editor.get().project!;
    expect(now.assets.some((a) => a.id === 'asset_stock')).toBe(true);
    expect(now.tracks.find((t) => t.id === 'Main')!.clips.at(-1)!.assetId).toBe('asset_stock');
    expect(s.toasts[0]).toEqual({ text: 'Getting stock…', tone: 'info' });
    await dropOnTimeline(s.deps, { kind: 'external', mediaKind: 'video', label: '', resolve: () => Promise.reject({ message: 'Offline.' }) }, { t: null, track: null, clip: null });
    expect(s.toasts.slice(-2)).toEqual([{ text: 'Getting the file…', tone: 'info' }, { text: 'Offline.', tone: 'error' }]);
  });
});

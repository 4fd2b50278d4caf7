import { describe, expect, it } from 'vitest';
import { EditError } from '../project/errors';
import type { Params } from '../project/types';
import { accepted, byId, env, ok, sample } from '../testing/fixtures';
import { addAssets, addBin, binDescendants, binPath, changeAsset, deleteBin, moveAssetsToBin, renameBin, setAssetLabel } from './assets';
import { addEffect, addSoundEffect, changeEffect, removeEffect, reorderEffect, setGrade, type EffectLookup } from './effects';
import { addMarker, addTrack, changeMarker, changeTrack, deleteMarker, isHeard, removeTrack } from './tracks';

function refused(result: unknown): string {
  expect(result).toBeInstanceOf(EditError);
  return (result as EditError).message;
}

const catalogue: EffectLookup = (kind) => {
  if (kind === 'blur') return { name: 'Blur', helper: false, complete: (p: Params) => ({ radius: 4, ...p }) };
  if (kind === 'speed-ramp') return { name: 'Speed ramp', helper: true, complete: (p: Params) => p };
  if (kind === 'echo') return { name: 'Echo', helper: false, complete: (p: Params) => ({ mix: 0.3, ...p }) };
  return undefined;
};

describe('refusals on tracks, markers, effects and media', () => {
  const p = sample();
  it.each<[string, () => unknown, string]>([
    ['removing the main track', () => removeTrack(p, { trackId: 'Main' }, env()), 'The main track cannot be removed.'],
    ['removing a track that is gone', () => removeTrack(p, { trackId: 'x' }, env()), 'That track is not there any more.'],
    ['a gain of 30 dB', () => changeTrack(p, { trackId: 'Audio 1', fields: { gainDb: 30 } }, env()), 'Gain goes from -60 to 24 dB.'],
    ['a pan of -2', () => changeTrack(p, { trackId: 'Audio 1', fields: { pan: -2 } }, env()), 'Pan goes from left (-1) to right (1).'],
    ['changing a marker that is gone', () => changeMarker(p, { markerId: 'x', fields: { name: 'a' } }, env()), 'That marker is not there any more.'],
    ['deleting a marker that is gone', () => deleteMarker(p, { markerId: 'x' }, env()), 'That marker is not there any more.'],
    ['an unknown effect', () => addEffect(p, { clipId: 'm1', kind: 'warp' }, catalogue, env()), 'That effect is not in this version of Mirvane.'],
    ['a clip tool as an effect', () => addEffect(p, { clipId: 'm1', kind: 'speed-ramp' }, catalogue, env()), 'Speed ramp changes the clip itself. Use it from the clip menu.'],
    ['an effect on sound', () => addEffect(p, { clipId: 'music', kind: 'blur' }, catalogue, env()), 'Effects go on clips you can see.'],
    ['an unknown sound effect', () => addSoundEffect(p, { clipId: 'music', kind: 'blur2' }, catalogue, env()), 'That sound effect is not in this version of Mirvane.'],
    ['a sound effect on silent video', () => addSoundEffect(p, { clipId: 'm3', kind: 'echo' }, catalogue, env()), 'This clip has no sound.'],
    ['a sound effect on a picture', () => addSoundEffect(p, { clipId: 'ov', kind: 'echo' }, catalogue, env()), 'This clip has no sound.'],
    ['changing an effect that is gone', () => changeEffect(p, { clipId: 'm1', effectId: 'fx_x', enabled: false }, catalogue, env()), 'That effect is not on this clip any more.'],
    ['an empty media name', () => changeAsset(p, { assetId: 'vid', fields: { name: '  ' } }, env()), 'Media needs a name.'],
    ['a loudness that is not a number', () => changeAsset(p, { assetId: 'vid', fields: { loudness: Number.NaN } }, env()), 'That loudness is not a number.'],
    ['beats without a tempo', () => changeAsset(p, { assetId: 'song', fields: { beats: { bpm: 0, beats: [1], downbeats: [], confidence: 1 } } }, env()), 'Those beats are not usable.'],
    ['a negative beat', () => changeAsset(p, { assetId: 'song', fields: { beats: { bpm: 90, beats: [-1], downbeats: [], confidence: 1 } } }, env()), 'Those beats are not usable.'],
    ['changing media that is gone', () => changeAsset(p, { assetId: 'x', fields: { name: 'a' } }, env()), 'That media is not in the project.'],
    ['a bin without a name', () => addBin(p, { name: ' ' }, env()), 'A bin needs a name.'],
    ['a bin in a bin that is gone', () => addBin(p, { name: 'a', parentId: 'x' }, env()), 'That bin is not there any more.'],
    ['renaming a bin that is gone', () => renameBin(p, { binId: 'x', name: 'a' }, env()), 'That bin is not there any more.'],
  ])('%s', (_, op, message) => {
    expect(refused(op())).toBe(message);
  });
});

describe('tracks and markers', () => {
  it('adds picture tracks on top and sound tracks after the last picture track', () => {
    const p = sample();
    const a = accepted(p, addTrack(p, { kind: 'video' }, env()));
    expect(a.tracks.map((t) => t.name)).toEqual(['Video 2', 'Titles', 'Overlay', 'Main', 'Audio 1']);
    const b = accepted(p, addTrack(p, { kind: 'audio' }, env()));
    expect(b.tracks.map((t) => t.name)).toEqual(['Titles', 'Overlay', 'Main', 'Audio 2', 'Audio 1']);
    const c = accepted(p, addTrack(p, { kind: 'text', above: false }, env()));
    expect(c.tracks.map((t) => t.name)).toEqual(['Titles', 'Overlay', 'Text 2', 'Main', 'Audio 1']);
  });

  it('removing a track keeps every other track object', () => {
    const p = sample();
    const after = accepted(p, removeTrack(p, { trackId: 'Overlay' }, env()));
    expect(after.tracks).toEqual([p.tracks[0], p.tracks[2], p.tracks[3]]);
    expect(after.tracks[0]).toBe(p.tracks[0]);
  });

  it('a track is heard when not muted and, with any solo, when solo', () => {
    const p = sample();
    const solo = ok(changeTrack(p, { trackId: 'Overlay', fields: { solo: true } }, env()));
    expect(solo.tracks.map((t) => isHeard(solo, t))).toEqual([false, true, false, false]);
    expect(changeTrack(p, { trackId: 'Overlay', fields: { muted: false } }, env())).toBe(p);
  });

  it('markers snap, stay sorted and keep their colour', () => {
    const p = sample();
    const e1 = env();
    const a = ok(addMarker(p, { time: 2.01, name: 'B' }, e1));
    const b = ok(addMarker(a, { time: -1 }, e1));
    expect(b.markers.map((m) => [m.t, m.name, m.colour])).toEqual([
      [0, '', 'ember'],
      [2, 'B', 'ember'],
    ]);
    const id = b.markers[1]!.id;
    const c = ok(changeMarker(b, { markerId: id, fields: { t: -5, colour: 'blue' } }, e1));
    expect(c.markers.map((m) => [m.id === id, m.t, m.colour])).toEqual([
      [false, 0, 'ember'],
      [true, 0, 'blue'],
    ]);
    expect(ok(deleteMarker(c, { markerId: id }, e1)).markers).toHaveLength(1);
  });
});

describe('effects and grades', () => {
  it('adds, changes, reorders and removes effects with parameters completed from the catalogue', () => {
    const p = sample();
    const a = accepted(p, addEffect(p, { clipId: 'm1', kind: 'blur', params: { radius: 9, bad: "x'y" } }, catalogue, env()));
    const first = byId(a, 'm1')!.effects![0]!;
    expect(first).toMatchObject({ kind: 'blur', params: { radius: 9 }, enabled: true });
    expect(first.id.startsWith('fx_')).toBe(true);
    const b = accepted(a, addEffect(a, { clipId: 'm1', kind: 'blur', index: 0, id: 'fx_front' }, catalogue, env()));
    expect(byId(b, 'm1')!.effects!.map((e) => [e.id, e.params.radius])).toEqual([
      ['fx_front', 4],
      [first.id, 9],
    ]);
    const c = accepted(b, reorderEffect(b, { clipId: 'm1', effectId: 'fx_front', index: 9 }, env()));
    expect(byId(c, 'm1')!.effects!.map((e) => e.id)).toEqual([first.id, 'fx_front']);
    const d = accepted(c, changeEffect(c, { clipId: 'm1', effectId: 'fx_front', params: { radius: 2 }, enabled: false }, catalogue, env()));
    expect(byId(d, 'm1')!.effects![1]).toMatchObject({ params: { radius: 2 }, enabled: false });
    const e = accepted(d, removeEffect(d, { clipId: 'm1', effectId: 'fx_front' }, env()));
    const f = accepted(e, removeEffect(e, { clipId: 'm1', effectId: first.id }, env()));
    expect('effects' in byId(f, 'm1')!).toBe(false);
  });

  it('sound effects get the sound prefix', () => {
    const p = sample();
    const a = accepted(p, addSoundEffect(p, { clipId: 'music', kind: 'echo' }, catalogue, env()));
    expect(byId(a, 'music')!.audioEffects![0]!.id.startsWith('afx_')).toBe(true);
    expect(byId(a, 'music')!.audioEffects![0]!.params).toEqual({ mix: 0.3 });
  });

  it('a grade is the neutral grade with the given fields over it, and nothing removes it', () => {
    const p = sample();
    const a = accepted(p, setGrade(p, { clipId: 'm1', grade: { lift: { r: 0.2, g: 0, b: 0, y: 3 } } }, env()));
    expect(byId(a, 'm1')!.grade).toMatchObject({ lift: { r: 0.2, g: 0, b: 0, y: 1 }, gain: { r: 0, g: 0, b: 0, y: 0 }, curves: {} });
    const b = accepted(a, setGrade(a, { clipId: 'm1' }, env()));
    expect(byId(b, 'm1')!.grade).toBeUndefined();
  });
});

describe('media and bins', () => {
  it('adds media unless its id or fingerprint is already there', () => {
    const p = sample();
    const added = ok(
      addAssets(
        p,
        {
          assets: [
            { ...p.assets[0]!, id: 'new1' },
            { ...p.assets[1]!, id: 'new2', hash: 'hz' },
            { ...p.assets[1]!, id: 'new3', hash: 'hz' },
            p.assets[2]!,
          ],
        },
        env(),
      ),
    );
    expect(added.assets.map((a) => a.id)).toEqual(['vid', 'mute', 'song', 'pic', 'new2']);
    expect(addAssets(p, { assets: [p.assets[0]!] }, env())).toBe(p);
  });

  it('sorts beats and keeps only downbeats that are beats', () => {
    const p = sample();
    const after = ok(changeAsset(p, { assetId: 'song', fields: { beats: { bpm: 60, beats: [2, 1, 3], downbeats: [3, 1.5, 1], confidence: 1 }, note: undefined } }, env()));
    expect(after.assets[2]!.beats).toEqual({ bpm: 60, beats: [1, 2, 3], downbeats: [1, 3], confidence: 1 });
  });

  it('bins nest, move media and give their contents to the parent when deleted', () => {
    const p = sample();
    const e1 = env();
    const a = ok(addBin(p, { name: ' Shots ' }, e1));
    const outer = a.bins![0]!;
    expect(outer.name).toBe('Shots');
    const b = ok(addBin(a, { name: 'Close-ups', parentId: outer.id }, e1));
    const inner = b.bins![1]!;
    const c = ok(moveAssetsToBin(b, { assetIds: ['vid'], binId: inner.id }, e1));
    expect(moveAssetsToBin(c, { assetIds: ['vid'], binId: inner.id }, e1)).toBe(c);
    expect(binDescendants(c.bins!, outer.id)).toEqual(new Set([inner.id]));
    expect(binPath(c.bins!, inner.id).map((x) => x.name)).toEqual(['Shots', 'Close-ups']);
    const d = ok(deleteBin(c, { binId: inner.id }, e1));
    expect(d.assets[0]!.binId).toBe(outer.id);
    const e = ok(deleteBin(d, { binId: outer.id }, e1));
    expect('bins' in e).toBe(false);
    expect(e.assets[0]!.binId).toBeUndefined();
  });

  it('labels media and removes the label with none', () => {
    const p = sample();
    const a = ok(setAssetLabel(p, { assetIds: ['vid', 'pic'], label: 'teal' }, env()));
    expect(a.assets.map((x) => x.label)).toEqual(['teal', undefined, undefined, 'teal']);
    const b = ok(setAssetLabel(a, { assetIds: ['vid'], label: 'none' }, env()));
    expect('label' in b.assets[0]!).toBe(false);
    expect(setAssetLabel(b, { assetIds: ['mute'], label: 'none' }, env())).toBe(b);
  });
});

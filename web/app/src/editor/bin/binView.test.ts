import { describe, expect, it } from 'vitest';
import type { Asset, Project } from '@mirvane/engine';
import { asset, clip, memoryStorage, sample, track } from '../fixtures.test-helper';
import { assetWindow, binCount, emptyMessage, thumbFor, footerText, formatText, MEDIA_VIEW_KEY, pressAsset, readMediaView, shownAssets, shownBins, sortAssets, writeMediaView, type BinQuery } from './binView';

const assets: Asset[] = [
  asset({ id: 'a10', name: 'clip 10.mp4', duration: 5, width: 1920, height: 1080, binId: 'b1', label: 'gold' }),
  asset({ id: 'a2', name: 'clip 2.mp4', duration: 9, width: 640, height: 360, codec: 'h264', binId: 'b2' }),
  asset({ id: 's', name: 'song.wav', kind: 'audio', duration: 30, note: 'Intro music' }),
  asset({ id: 'p', name: 'pic.png', kind: 'image', duration: 0, label: 'ember' }),
];
const project: Project = {
  ...sample(),
  assets,
  bins: [{ id: 'b1', name: 'Shots' }, { id: 'b2', name: 'Inner', parentId: 'b1' }, { id: 'b3', name: 'B-roll' }],
  tracks: [track('Main', 'video', [clip({ id: 'c', start: 0, duration: 1, assetId: 'p' })], { main: true })],
};
const q = (fields: Partial<BinQuery>): BinQuery => ({ query: '', binId: null, form: 'dense', filter: 'all', label: null, showSound: true, missing: [], sort: 'added', descending: false, ...fields });
const ids = (list: readonly { id: string }[]) => list.map((a) => a.id);

describe('what the bin shows', () => {
  it.each([
    ['the dense top level: assets in no bin', q({}), ['s', 'p']],
    ['the drawer: every asset', q({ form: 'drawer' }), ['a10', 'a2', 's', 'p']],
    ['the drawer without sound', q({ form: 'drawer', showSound: false }), ['a10', 'a2', 'p']],
    ['a search inside a bin also finds its sub-bins', q({ binId: 'b1', query: ' CLIP ' }), ['a10', 'a2']],
    ['a search matches notes and codecs', q({ query: 'intro' }), ['s']],
    ['a search by codec', q({ query: 'H264' }), ['a2']],
    ['not used', q({ form: 'drawer', filter: 'unused' }), ['a10', 'a2', 's']],
    ['missing', q({ form: 'drawer', filter: 'missing', missing: ['a2'] }), ['a2']],
    ['pictures', q({ form: 'drawer', filter: 'image' }), ['p']],
    ['one label', q({ form: 'drawer', label: 'gold' }), ['a10']],
    ['no label', q({ form: 'drawer', label: 'none' }), ['a2', 's']],
  ])('%s', (_, query, expected) => {
    expect(ids(shownAssets(project, query))).toEqual(expected);
  });

  it.each([
    ['added', false, ['a10', 'a2', 's', 'p']],
    ['added', true, ['p', 's', 'a2', 'a10']],
    ['name', false, ['a2', 'a10', 'p', 's']],
    ['duration', false, ['s', 'a2', 'a10', 'p']],
    ['size', false, ['a10', 'a2', 's', 'p']],
    ['kind', false, ['s', 'p', 'a10', 'a2']],
    ['label', false, ['p', 'a10', 'a2', 's']],
  ] as const)('sorted by %s (descending %s)', (sort, descending, expected) => {
    expect(ids(sortAssets(assets, sort, descending))).toEqual(expected);
  });

  it('bins of the open folder by name, none while searching, counted with their sub-bins', () => {
    expect(ids(shownBins(project, null, ''))).toEqual(['b3', 'b1']);
    expect(ids(shownBins(project, 'b1', ''))).toEqual(['b2']);
    expect(shownBins(project, null, 'x')).toEqual([]);
    expect([binCount(project, 'b1'), binCount(project, 'b2'), binCount(project, 'b3')]).toEqual([2, 1, 0]);
  });
});

describe('bin selection and text', () => {
  const shown = ['a', 'b', 'c', 'd'];
  it.each([
    ['shift from the third to the first selects three', ['c'], 'a', { toggle: false, range: true }, ['a', 'b', 'c']],
    ['ctrl toggles in', ['c'], 'a', { toggle: true, range: false }, ['c', 'a']],
    ['ctrl toggles out', ['c', 'a'], 'a', { toggle: true, range: false }, ['c']],
    ['a plain press on a selected asset keeps the selection', ['a', 'b'], 'b', { toggle: false, range: false }, ['a', 'b']],
    ['a plain press elsewhere selects just it', ['a', 'b'], 'd', { toggle: false, range: false }, ['d']],
  ])('%s', (_, selection, id, mods, expected) => {
    expect(pressAsset(shown, selection, id, mods)).toEqual(expected);
  });

  it.each([
    [0, 1, null, '1 item'],
    [2, 5, 1, '2 of 5 items, 1 bin'],
    [1, 3, 2, '3 items, 2 bins'],
  ])('footer with %d selected of %d items and %s bins', (selected, items, bins, text) => {
    expect(footerText(selected, items, bins)).toBe(text);
  });

  it('empty messages and formats read as the user sees them', () => {
    expect(emptyMessage(' beach ', false, 'all')).toBe('Nothing matches “beach”.');
    expect(emptyMessage('', true, 'all')).toBe('This bin is empty. Drag media here.');
    expect(emptyMessage('', false, 'unused')).toBe('Everything is on the timeline.');
    expect(emptyMessage('', false, 'video')).toBe('Nothing here with these filters.');
    expect(formatText(asset({ id: 'x', width: 1920, height: 1080, fps: { num: 30000, den: 1001 } }))).toBe('1920×1080 · 29.97 fps');
    expect(formatText(asset({ id: 'x', kind: 'audio', audioChannels: 6 }))).toBe('6 channels');
    expect(formatText(asset({ id: 'x', kind: 'audio' }))).toBe('Sound');
  });
});

describe('view settings and windowing', () => {
  it('unreadable settings give the defaults; changes merge and are written at once', () => {
    const storage = memoryStorage();
    storage.setItem(MEDIA_VIEW_KEY, '{broken');
    expect(readMediaView(storage)).toEqual({ view: 'grid', sort: 'added', descending: false });
    writeMediaView(storage, { sort: 'name' });
    writeMediaView(storage, { view: 'list' });
    expect(readMediaView(storage)).toEqual({ view: 'list', sort: 'name', descending: false });
  });

  it.each([
    [{ columns: 4, rowHeight: 100, leading: 1, assets: 1000, scrolled: null, visible: 400 }, { from: 0, to: 80, padTop: 0, padBottom: 0 }],
    [{ columns: 4, rowHeight: 100, leading: 1, assets: 1000, scrolled: 0, visible: 400 }, { from: 0, to: 31, padTop: 0, padBottom: 243 * 100 }],
    [{ columns: 4, rowHeight: 100, leading: 3, assets: 1000, scrolled: 2000, visible: 400 }, { from: 65, to: 109, padTop: 1700, padBottom: (251 - 1 - 27) * 100 }],
  ])('builds only the rows near view %#', (input, expected) => {
    expect(assetWindow(input)).toEqual(expected);
  });
});

describe('tile pictures', () => {
  const strip = ['s0', 's1', 's2', 's3', 's4', 's5'];
  const video = asset({ id: 'v' });
  it.each([
    ['sound shows a waveform', asset({ id: 's', kind: 'audio' }), false, null, 'p', strip, { kind: 'icon', icon: 'waveform' }],
    ['a missing file shows a warning', video, true, 0.5, 'p', strip, { kind: 'icon', icon: 'warning' }],
    ['skimming shows the picture under the pointer', video, false, 0.5, 'p', strip, { kind: 'picture', src: 's3' }],
    ['skimming to the very end stays on the last picture', video, false, 1, 'p', strip, { kind: 'picture', src: 's5' }],
    ['at rest the poster', video, false, null, 'p', strip, { kind: 'picture', src: 'p' }],
    ['without a poster a third of the way in', video, false, null, null, strip, { kind: 'picture', src: 's2' }],
    ['nothing yet', video, false, null, null, null, { kind: 'blank' }],
  ] as const)('%s', (_, a, missing, skim, poster, s, thumb) => {
    expect(thumbFor(a, missing, skim, poster, s)).toEqual(thumb);
  });
});

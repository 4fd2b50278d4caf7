import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { asset, clip, sample, track } from '../fixtures.test-helper';
import { managementAssets, managementEmpty, managementLine, managementState, managementTabs, optimisable } from './management';

const project: Project = {
  ...sample(),
  assets: [
    asset({ id: 'v', duration: 75, width: 1920, height: 1080, codec: 'h264' }),
    asset({ id: 'opt', proxyPath: '/c/p.mp4' }),
    asset({ id: 'lost' }),
    asset({ id: 'pic', kind: 'image', duration: 0 }),
  ],
  tracks: [track('Main', 'video', [clip({ id: 'c', start: 0, duration: 1, assetId: 'v' })], { main: true })],
};

describe('media management', () => {
  it('counts and filters the media', () => {
    expect(managementTabs(project, ['lost']).map((t) => t.label)).toEqual(['All 4', 'Video', 'Missing 1', 'Not used 3']);
    expect(managementAssets(project, ['lost'], 'video').map((a) => a.id)).toEqual(['v', 'opt', 'lost']);
    expect(managementAssets(project, ['lost'], 'unused').map((a) => a.id)).toEqual(['opt', 'lost', 'pic']);
    expect(optimisable(project, ['lost']).map((a) => a.id)).toEqual(['v']);
  });

  it.each([
    ['v', false, undefined, 'optimise'],
    ['opt', false, undefined, 'optimised'],
    ['lost', true, undefined, 'find'],
    ['v', false, 0.4, 'progress'],
    ['pic', false, undefined, 'original'],
  ] as const)('%s (missing %s, copy at %s) offers %s', (id, missing, proxying, state) => {
    expect(managementState(project.assets.find((a) => a.id === id)!, missing, proxying)).toBe(state);
  });

  it('describes each file in one line and says when a list is empty', () => {
    expect(managementLine(project.assets[0]!, true)).toBe('1:15 · 1920×1080 · H264 · In use');
    expect(managementLine(project.assets[3]!, false)).toBe('Photo · Not used');
    expect(managementEmpty('missing')).toBe('Every file is where Mirvane expects it.');
    expect(managementEmpty('all')).toBe('Nothing here.');
  });
});

import { describe, expect, it } from 'vitest';
import type { MusicMetadata } from '../backend/types';
import { importedMusicName, lengthText } from './music';

describe('track lengths', () => {
  it.each([
    [65, '1:05'],
    [0.4, '0:00'],
    [3725, '1:02:05'],
    [Number.NaN, ''],
    [-1, ''],
    [undefined, ''],
    [Infinity, ''],
  ])('writes a length of %s as "%s"', (seconds, text) => {
    expect(lengthText(seconds)).toBe(text);
  });
});

describe('imported sound names', () => {
  it.each([
    ['/m/drums.wav', { path: '/m/drums.wav', title: '  Big Drums ' }, 'Big Drums'],
    ['/m/drums.wav', { path: '/m/drums.wav', title: '   ' }, 'drums'],
    ['/m/drums.take2.wav', null, 'drums.take2'],
    ['/m/.wav', null, 'Track'],
  ] as const)('%s with tags %j is named %s', (path, meta, name) => {
    expect(importedMusicName(path, meta as MusicMetadata | null)).toBe(name);
  });
});

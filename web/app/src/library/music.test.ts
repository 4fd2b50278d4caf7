import { describe, expect, it } from 'vitest';
import type { LibraryItem, MusicMetadata } from '../backend/types';
import { createMusicInfo, importedMusicName, lengthText, trackLine, trackTitle, type MusicBackend } from './music';

const item = (id: string): LibraryItem => ({ id, source: 'music', name: id.split('/').pop()!, kind: 'audio', folder: '', cloudOnly: false, live: false, favourite: false });
const meta = (path: string, fields: Partial<MusicMetadata> = {}): MusicMetadata => ({ path, duration: 200, ...fields });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('track info', () => {
  it('reads tags for allowed files only, once per item, and trusts only answers for the path asked', async () => {
    const calls: string[] = [];
    const backend: MusicBackend = {
      libraryUse: async (_s, ids) => {
        calls.push(`use ${ids.join(',')}`);
        return ids.map((id) => (id.includes('locked') ? { id, error: { code: 'path_not_allowed', message: 'no' } } : { id, path: `/real${id}` }));
      },
      musicMetadata: async (paths) => {
        calls.push(`tags ${paths.join(',')}`);
        return [meta(paths[0]!, { title: 'Sea' }), meta('/somewhere/else.mp3', { title: 'Wrong' })];
      },
    };
    const info = createMusicInfo(backend, 'music');
    info.want([item('/m/a.mp3'), item('/m/b.mp3'), item('/m/locked.mp3')]);
    info.want([item('/m/a.mp3')]);
    await settle();
    expect(calls).toEqual(['use /m/a.mp3,/m/b.mp3,/m/locked.mp3', 'tags /real/m/a.mp3,/real/m/b.mp3']);
    const got = info.store.get();
    expect(got['/m/a.mp3']).toEqual({ path: '/real/m/a.mp3', meta: meta('/real/m/a.mp3', { title: 'Sea' }) });
    expect(got['/m/b.mp3']).toEqual({ path: '/real/m/b.mp3', meta: null });
    expect(got['/m/locked.mp3']).toBeUndefined();
    expect(await info.path(item('/m/locked.mp3'))).toBeNull();
    expect(await info.path(item('/m/a.mp3'))).toBe('/real/m/a.mp3');
  });

  it('asks again for items whose reading failed', async () => {
    let fail = true;
    let uses = 0;
    const backend: MusicBackend = {
      libraryUse: async (_s, ids) => {
        uses += 1;
        if (fail) throw { message: 'busy' };
        return ids.map((id) => ({ id, path: id }));
      },
      musicMetadata: async (paths) => paths.map((p) => meta(p)),
    };
    const info = createMusicInfo(backend, 'music');
    info.want([item('/m/a.mp3')]);
    await settle();
    fail = false;
    info.want([item('/m/a.mp3')]);
    await settle();
    expect(uses).toBe(2);
    expect(info.store.get()['/m/a.mp3']?.meta?.duration).toBe(200);
  });

  it.each([
    [meta('/a', { title: '  Tide ' }), 'Tide'],
    [meta('/a', { title: '   ' }), 'song.name'],
    [null, 'song.name'],
  ])('titles a row from %o as %s', (m, title) => {
    expect(trackTitle(item('/m/song.name.mp3'), m)).toBe(title);
  });

  it.each([
    [meta('/a', { artist: 'Ada', album: 'Blue', year: 1999 }), 'Ada · Blue · 1999'],
    [meta('/a', { artist: 'Ada', album: ' ' }), 'Ada'],
    [null, ''],
  ])('lines up %o as %s', (m, line) => {
    expect(trackLine(m)).toBe(line);
  });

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

import { describe, expect, it } from 'vitest';
import { memoryStorage } from '../root/testing';
import { createLutImports, LUTS_KEY, MAX_LUTS } from './lutImports';

const CUBE = 'LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n';

function imports(storage = memoryStorage()) {
  let picked: string | null = null;
  const luts = createLutImports({ pickLut: async () => picked, readLut: async () => CUBE }, storage);
  return { storage, luts, pick: (path: string | null) => (picked = path) };
}

describe('imported LUT files', () => {
  it('are kept in the page storage, newest first, and a file imported again moves to the front', async () => {
    const s = imports();
    for (const path of ['/l/Warm.cube', '/l/Cold.CUBE', '/l/Warm.cube']) {
      s.pick(path);
      await s.luts.importLut();
    }
    expect(s.luts.imported()).toEqual([
      { path: '/l/Warm.cube', name: 'Warm' },
      { path: '/l/Cold.CUBE', name: 'Cold' },
    ]);
    expect(JSON.parse(s.storage.data.get(LUTS_KEY)!)).toEqual(s.luts.imported());
    // The next session reads them back.
    expect(createLutImports({ pickLut: async () => null, readLut: async () => '' }, s.storage).imported()).toEqual(s.luts.imported());
  });

  it('keep at most 200, drop the oldest, and ignore stored entries without a text path and name', async () => {
    const stored = [{ path: '/l/ok.cube', name: 'ok' }, { path: 3, name: 'x' }, { name: 'no path' }, null, 'text', ...Array.from({ length: 250 }, (_, i) => ({ path: `/l/${i}.cube`, name: `${i}` }))];
    const s = imports(memoryStorage({ [LUTS_KEY]: JSON.stringify(stored) }));
    expect(s.luts.imported()).toHaveLength(MAX_LUTS);
    expect(s.luts.imported()[0]).toEqual({ path: '/l/ok.cube', name: 'ok' });
    s.pick('/l/new.cube');
    await s.luts.importLut();
    const list = s.luts.imported();
    expect(list).toHaveLength(MAX_LUTS);
    expect(list[0]!.path).toBe('/l/new.cube');
    expect(list.at(-1)!.path).toBe('/l/197.cube');
    expect(imports(memoryStorage({ [LUTS_KEY]: 'not json' })).luts.imported()).toEqual([]);
  });

  it('leave the list alone when the user cancels or the file is not a LUT', async () => {
    const storage = memoryStorage();
    const luts = createLutImports({ pickLut: async () => '/l/bad.cube', readLut: async () => 'LUT_3D_SIZE 2\n0 0 0\n' }, storage);
    await expect(luts.importLut()).rejects.toThrow();
    expect(luts.imported()).toEqual([]);
    expect(storage.data.has(LUTS_KEY)).toBe(false);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { CATALOGUE_FRESH_MS, CATALOGUE_KEY, FONTSOURCE_API, loadCatalogue, sanitiseEntry } from './catalogue';

const roboto = { id: 'roboto', family: 'Roboto', category: 'sans-serif', weights: [400, 700], styles: ['normal', 'italic'], subsets: ['latin', 'cyrillic'], defSubset: 'latin', variable: false, license: 'OFL-1.1' };

describe('a catalogue entry', () => {
  it.each([
    ['a good entry is kept whole', roboto, { ...roboto, origin: 'fontsource' }],
    ['an id with capitals is dropped', { ...roboto, id: 'Roboto' }, null],
    ['an id with a slash is dropped', { ...roboto, id: '../x' }, null],
    ['a family that is not text is dropped', { ...roboto, family: 3 }, null],
    ['no usable weight drops it', { ...roboto, weights: [0, 1001, 'x'] }, null],
    ['no usable style drops it', { ...roboto, styles: ['oblique'] }, null],
  ] as const)('%s', (_, entry, expected) => {
    expect(sanitiseEntry(entry)).toEqual(expected);
  });

  it('cuts the family, drops bad weights, styles and subsets, and mends the rest', () => {
    const font = sanitiseEntry({ id: 'x', family: 'F'.repeat(100), category: 'fancy', weights: [1, 1000, 1.5, 1200], styles: ['italic', 'oblique'], subsets: ['Latin', 'greek', 'a/b'], defSubset: 'latin', variable: 'yes', license: 7 });
    expect(font).toEqual({ id: 'x', family: 'F'.repeat(80), category: 'other', origin: 'fontsource', weights: [1, 1000], styles: ['italic'], subsets: ['greek'], defSubset: 'greek', variable: false });
  });

  it('takes the normal style when none is given and latin when no subset is', () => {
    expect(sanitiseEntry({ id: 'x', family: 'X', weights: [400] })).toMatchObject({ styles: ['normal'], subsets: [], defSubset: 'latin' });
  });
});

function deps(over: { cache?: string | null; reply?: unknown; status?: number; now?: number; writeFails?: boolean } = {}) {
  const kvWrite = vi.fn(async (_name: string, _text: string) => {
    if (over.writeFails) throw new Error('disk full');
    return null;
  });
  const httpGetJson = vi.fn(async (_url: string) => {
    if (over.reply instanceof Error) throw over.reply;
    return { status: over.status ?? 200, body: (over.reply ?? [roboto]) as never };
  });
  return { kvRead: async () => over.cache ?? null, kvWrite, httpGetJson, now: () => over.now ?? 1_000_000_000 };
}

const cached = (at: number, fonts: unknown[]) => JSON.stringify({ at, fonts });

describe('loading the catalogue', () => {
  it('uses a fresh cache without asking the network', async () => {
    const d = deps({ cache: cached(1_000_000_000 - CATALOGUE_FRESH_MS + 1, [{ ...roboto, family: 'Cached' }]) });
    const c = await loadCatalogue(d);
    expect(c.fonts.map((f) => f.family)).toEqual(['Cached']);
    expect(c.stale).toBe(false);
    expect(d.httpGetJson).not.toHaveBeenCalled();
  });

  it('fetches and stores the list when the cache is old or a refresh is asked for', async () => {
    for (const [cache, refresh] of [[cached(1_000_000_000 - CATALOGUE_FRESH_MS, [roboto]), false], [cached(1_000_000_000, [roboto]), true]] as const) {
      const d = deps({ cache, reply: [roboto, { id: 'BAD' }] });
      const c = await loadCatalogue(d, refresh);
      expect(d.httpGetJson).toHaveBeenCalledWith(FONTSOURCE_API);
      expect(c).toEqual({ fonts: [{ ...roboto, origin: 'fontsource' }], stale: false });
      expect(d.kvWrite).toHaveBeenCalledWith(CATALOGUE_KEY, JSON.stringify({ at: 1_000_000_000, fonts: c.fonts }));
    }
  });

  it('ignores a cache that cannot be written', async () => {
    expect((await loadCatalogue(deps({ writeFails: true }))).fonts).toHaveLength(1);
  });

  it.each([
    ['no network', new Error('offline'), 200],
    ['a status other than 200', [roboto], 503],
    ['an answer that is not a list', { fonts: [roboto] }, 200],
    ['a list with nothing usable', [{ id: 'X' }], 200],
  ] as const)('falls back to the stale cache on %s', async (_, reply, status) => {
    const c = await loadCatalogue(deps({ cache: cached(0, [{ ...roboto, family: 'Old' }]), reply, status }));
    expect(c.fonts.map((f) => f.family)).toEqual(['Old']);
    expect(c.stale).toBe(true);
  });

  it('holds the fourteen shipped fonts, marked stale, with no network and no cache', async () => {
    const c = await loadCatalogue(deps({ reply: new Error('offline'), cache: 'not json' }));
    expect(c.fonts).toHaveLength(14);
    expect(c.fonts.every((f) => f.origin === 'bundled')).toBe(true);
    expect(c.stale).toBe(true);
  });
});

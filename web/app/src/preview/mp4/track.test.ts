// Sample tables built by hand: the table forms ffmpeg does not write, and damaged or hostile files.
import { describe, expect, it } from 'vitest';
import { type ByteSource, Cursor, memorySource } from './bytes';
import { hevcCodec } from './codec';
import { readTrack, type TrackResult } from './track';

type Part = Uint8Array | readonly number[];
const u16 = (n: number) => [(n >>> 8) & 255, n & 255];
const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u64 = (n: number) => [...u32(Math.floor(n / 2 ** 32)), ...u32(n >>> 0)];
const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));

function concat(parts: readonly Part[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
const box = (type: string, ...parts: Part[]) => {
  const body = concat(parts);
  return concat([u32(body.length + 8), ascii(type), body]);
};
const full = (type: string, version: number, ...parts: Part[]) => box(type, [version, 0, 0, 0], ...parts);
const table = (type: string, rows: readonly (readonly number[])[], version = 0) => full(type, version, u32(rows.length), ...rows.map((r) => r.flatMap(u32)));

/** The media data holds four samples of 3, 5, 2 and 4 bytes in two chunks, right after a 16-byte ftyp and the 8-byte mdat header. */
const SIZES = [3, 5, 2, 4];
const OFFSETS = [24, 27, 32, 34];
const ftyp = box('ftyp', ascii('isom'), u32(0));
const mdat = box('mdat', new Uint8Array(14));

const avcEntry = (type = 'avc1') =>
  box(type, new Array(24).fill(0), u16(64), u16(36), new Array(50).fill(0), box('avcC', [1, 0x64, 0x00, 0x0a, 0xff, 0xe1]));

interface FileParts {
  readonly stbl?: Record<string, Uint8Array | null>;
  readonly trak?: readonly Uint8Array[];
  readonly moov?: readonly Uint8Array[];
  readonly handler?: string;
  readonly timescale?: number;
}

/** A small file with the movie box after the media data; `stbl` entries replace (or with null, drop) the default tables. */
function file(parts: FileParts = {}): Uint8Array {
  const tables: Record<string, Uint8Array | null> = {
    stsd: full('stsd', 0, u32(1), avcEntry()),
    stts: table('stts', [[4, 1]]),
    stsc: table('stsc', [[1, 2, 1]]),
    stsz: full('stsz', 0, u32(0), u32(4), ...SIZES.map(u32)),
    stco: table('stco', [[24], [32]]),
    ...parts.stbl,
  };
  const stbl = box('stbl', ...Object.values(tables).filter((t): t is Uint8Array => t !== null));
  const mdia = box(
    'mdia',
    full('mdhd', 0, u32(0), u32(0), u32(parts.timescale ?? 10), u32(4), u32(0)),
    full('hdlr', 0, u32(0), ascii(parts.handler ?? 'vide'), new Array(12).fill(0), [0]),
    box('minf', stbl),
  );
  const moov = box('moov', ...(parts.moov ?? []), box('trak', ...(parts.trak ?? []), mdia));
  return concat([ftyp, mdat, moov]);
}

async function read(bytes: Uint8Array): Promise<TrackResult> {
  return readTrack(memorySource(bytes));
}

async function track(bytes: Uint8Array) {
  const result = await read(bytes);
  if (result.kind !== 'track') throw new Error(JSON.stringify(result));
  return result.track;
}

describe('sample sizes and offsets', () => {
  it('reads the plain tables with offsets running on within a chunk', async () => {
    const t = await track(file());
    expect(Array.from(t.sizes)).toEqual(SIZES);
    expect(Array.from(t.offsets)).toEqual(OFFSETS);
    expect(Array.from(t.pts)).toEqual([0, 0.1, 0.2, 0.3]);
    expect(Array.from(t.keys)).toEqual([1, 1, 1, 1]);
    expect(t.codec).toBe('avc1.64000A');
    expect(Array.from(t.description)).toEqual([1, 0x64, 0x00, 0x0a, 0xff, 0xe1]);
    expect([t.width, t.height]).toEqual([64, 36]);
  });

  it.each([
    { field: 4, bytes: [0x35, 0x24] },
    { field: 8, bytes: SIZES },
    { field: 16, bytes: SIZES.flatMap(u16) },
  ])('reads compact sizes in $field-bit fields', async ({ field, bytes }) => {
    const stz2 = full('stz2', 0, [0, 0, 0, field], u32(4), bytes);
    const t = await track(file({ stbl: { stsz: null, stz2 } }));
    expect(Array.from(t.sizes)).toEqual(SIZES);
    expect(Array.from(t.offsets)).toEqual(OFFSETS);
  });

  it('reads one uniform size and 64-bit chunk offsets', async () => {
    const t = await track(file({ stbl: { stsz: full('stsz', 0, u32(3), u32(4)), stco: null, co64: full('co64', 0, u32(2), u64(24), u64(32)) } }));
    expect(Array.from(t.sizes)).toEqual([3, 3, 3, 3]);
    expect(Array.from(t.offsets)).toEqual([24, 27, 32, 35]);
  });

  it('accepts the zero terminator QuickTime writers put after a sample entry\'s boxes', async () => {
    const entry = box('avc1', new Array(24).fill(0), u16(64), u16(36), new Array(50).fill(0), box('avcC', [1, 0x4d, 0x40, 0x1e]), u32(0));
    const t = await track(file({ stbl: { stsd: full('stsd', 0, u32(1), entry) } }));
    expect(t.codec).toBe('avc1.4D401E');
  });

  it('applies each sample-to-chunk run up to the next run', async () => {
    const t = await track(file({ stbl: { stsc: table('stsc', [[1, 1, 1], [2, 3, 1]]), stco: table('stco', [[24], [27]]) } }));
    expect(Array.from(t.offsets)).toEqual([24, 27, 32, 34]);
  });
});

describe('times and key samples', () => {
  it('adds signed composition offsets and shifts by the first non-empty edit', async () => {
    const elst = full('elst', 0, u32(2), u32(5), u32(0xffffffff), u32(0x10000), u32(40), u32(1), u32(0x10000));
    const t = await track(
      file({ stbl: { ctts: table('ctts', [[1, 1], [1, 2], [1, 0xffffffff], [1, 0]], 1) }, trak: [box('edts', elst)] }),
    );
    expect(Array.from(t.pts, (p) => Math.round(p * 10))).toEqual([0, 2, 0, 2]);
    expect(Array.from(t.dts, (d) => Math.round(d * 10))).toEqual([-1, 0, 1, 2]);
    expect(Array.from(t.byTime)).toEqual([0, 2, 1, 3]);
  });

  it('reads unsigned composition offsets in version 0 and 64-bit edits in version 1', async () => {
    const elst = full('elst', 1, u32(1), u64(40), u64(2), u32(0x10000));
    const t = await track(file({ stbl: { ctts: table('ctts', [[4, 2]]) }, trak: [box('edts', elst)] }));
    expect(Array.from(t.pts, (p) => Math.round(p * 10))).toEqual([0, 1, 2, 3]);
  });

  it('marks only the listed sync samples as keys', async () => {
    const t = await track(file({ stbl: { stss: table('stss', [[1], [3]]) } }));
    expect(Array.from(t.keys)).toEqual([1, 0, 1, 0]);
  });
});

describe('codec strings', () => {
  it.each([
    { entry: 'hvc1', record: [1, 0x01, ...u32(0x60000000), 0x90, 0, 0, 0, 0, 0, 93], codec: 'hvc1.1.6.L93.90' },
    { entry: 'hev1', record: [1, 0x62, ...u32(0x40000000), 0xb0, 0, 0, 0, 0, 1, 120], codec: 'hev1.A2.2.H120.B0.0.0.0.0.1' },
    { entry: 'hvc1', record: [1, 0x01, ...u32(0), 0, 0, 0, 0, 0, 0, 30], codec: 'hvc1.1.0.L30' },
  ])('writes $codec', ({ entry, record, codec }) => {
    expect(hevcCodec(entry, new Cursor(new Uint8Array(record), 'hvcC'))).toBe(codec);
  });
});

describe('files without a table', () => {
  const soundTrak = box('trak', box('mdia', full('hdlr', 0, u32(0), ascii('soun'), new Array(12).fill(0))));
  it.each([
    { name: 'a movie extends box', bytes: file({ moov: [box('mvex')] }), reason: 'fragmented' },
    { name: 'a fragment before the movie', bytes: concat([ftyp, box('moof'), box('moov')]), reason: 'fragmented' },
    { name: 'an empty sample table', bytes: file({ stbl: { stsz: full('stsz', 0, u32(0), u32(0)) } }), reason: 'fragmented' },
    { name: 'only a sound track', bytes: concat([ftyp, box('moov', soundTrak)]), reason: 'no-video' },
    { name: 'a VP9 sample entry', bytes: file({ stbl: { stsd: full('stsd', 0, u32(1), avcEntry('vp09')) } }), reason: 'no-video' },
    { name: 'no movie box', bytes: concat([ftyp, mdat]), reason: 'no-movie' },
    { name: 'a top-level size below 8', bytes: concat([ftyp, u32(4), ascii('moov')]), reason: 'no-movie' },
  ])('gives none for $name', async ({ bytes, reason }) => {
    expect(await read(bytes)).toEqual({ kind: 'none', reason });
  });

  it('uses the first video track after skipping others', async () => {
    const bytes = file({ moov: [soundTrak] });
    expect((await read(bytes)).kind).toBe('track');
  });
});

describe('damaged files are refused', () => {
  const tooBig = box('stbl');
  tooBig.set(u32(9999), 0);
  it.each([
    { name: 'a sample past the end of the file', parts: { stbl: { stco: table('stco', [[24], [9000]]) } }, message: /past the end/ },
    { name: 'a size count with no entries behind it', parts: { stbl: { stsz: full('stsz', 0, u32(0), u32(0xffffffff), u32(3)) } }, message: /claims/ },
    { name: 'a uniform size the file cannot hold', parts: { stbl: { stsz: full('stsz', 0, u32(1), u32(0xffffffff)) } }, message: /more than the file/ },
    { name: 'a chunk count with no entries behind it', parts: { stbl: { stco: full('stco', 0, u32(1 << 30)) } }, message: /claims/ },
    { name: 'a box that overruns its parent', parts: { stbl: { extra: tooBig } }, message: /overruns/ },
    { name: 'chunk numbers out of order', parts: { stbl: { stsc: table('stsc', [[2, 2, 1], [1, 2, 1]]) } }, message: /out of order/ },
    { name: 'chunk number zero', parts: { stbl: { stsc: table('stsc', [[0, 4, 1]]) } }, message: /out of order/ },
    { name: 'too few chunks for the samples', parts: { stbl: { stco: table('stco', [[24]]) } }, message: /place 2 of 4/ },
    { name: 'too few times for the samples', parts: { stbl: { stts: table('stts', [[3, 1]]) } }, message: /times 3 of 4/ },
    { name: 'too few composition offsets', parts: { stbl: { ctts: table('ctts', [[1, 0]]) } }, message: /covers 1 of 4/ },
    { name: 'a sync sample that does not exist', parts: { stbl: { stss: table('stss', [[9]]) } }, message: /names sample 9/ },
    { name: 'an odd compact field size', parts: { stbl: { stsz: null, stz2: full('stz2', 0, [0, 0, 0, 7], u32(4), [0]) } }, message: /field size 7/ },
    { name: 'no size table', parts: { stbl: { stsz: null } }, message: /no sample size table/ },
    { name: 'a timescale of 0', parts: { timescale: 0 }, message: /timescale of 0/ },
    { name: 'a truncated sample entry', parts: { stbl: { stsd: full('stsd', 0, u32(1), box('avc1', [0, 0])) } }, message: /truncated/ },
  ])('refuses $name', async ({ parts, message }) => {
    expect(await read(file(parts as FileParts))).toMatchObject({ kind: 'refused', message: expect.stringMatching(message) });
  });

  it.each([
    { name: 'a movie box larger than allowed', bytes: concat([ftyp, u32(1), ascii('moov'), u64(65 * 1024 * 1024)]), message: /too large/ },
    { name: 'a movie box cut short', bytes: file().slice(0, -3), message: /truncated/ },
    { name: 'a 64-bit size beyond exact numbers', bytes: concat([ftyp, u32(1), ascii('mdat'), u32(0xffffffff), u32(0)]), message: /too large to use/ },
  ])('refuses $name at the top level', async ({ bytes, message }) => {
    expect(await read(bytes)).toMatchObject({ kind: 'refused', message: expect.stringMatching(message) });
  });

  it('refuses a source that returns fewer bytes than asked or fails', async () => {
    const bytes = file();
    const short: ByteSource = { size: bytes.length, read: async (o, n) => bytes.subarray(o, o + Math.max(0, n - 1)) };
    const failing: ByteSource = { size: bytes.length, read: async () => Promise.reject(new Error('read 416')) };
    expect(await readTrack(short)).toMatchObject({ kind: 'refused', message: expect.stringMatching(/short read/) });
    expect(await readTrack(failing)).toEqual({ kind: 'refused', message: 'read failed: read 416' });
    expect(await readTrack({ size: 0, read: async () => new Uint8Array() })).toMatchObject({ kind: 'refused' });
  });
});

describe('random damage', () => {
  /** A small seeded generator so a failing case can be pinned by its seed. */
  function random(seed: number): () => number {
    let state = seed >>> 0 || 1;
    return () => {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      return (state >>> 0) / 2 ** 32;
    };
  }

  const samples = [
    file(),
    file({ stbl: { ctts: table('ctts', [[4, 2]]), stss: table('stss', [[1], [3]]) }, trak: [box('edts', full('elst', 0, u32(1), u32(4), u32(1), u32(0x10000)))] }),
    file({ stbl: { stsz: null, stz2: full('stz2', 0, [0, 0, 0, 4], u32(4), [0x35, 0x24]) } }),
  ];

  it('never throws, never hangs and never hands out a sample outside the file', async () => {
    for (let seed = 1; seed <= 3000; seed += 1) {
      const next = random(seed);
      const bytes = samples[seed % samples.length]!.slice();
      const edits = 1 + Math.floor(next() * 4);
      for (let e = 0; e < edits; e += 1) {
        const at = Math.floor(next() * bytes.length);
        bytes[at] = next() < 0.3 ? 0xff : Math.floor(next() * 256);
      }
      const cut = next() < 0.2 ? bytes.slice(0, Math.floor(next() * bytes.length)) : bytes;
      const result = await read(cut).catch((error: unknown) => {
        throw new Error(`seed ${seed}: ${String(error)}`);
      });
      if (result.kind !== 'track') continue;
      const t = result.track;
      for (let i = 0; i < t.sizes.length; i += 1) {
        expect(t.offsets[i]! + t.sizes[i]!, `seed ${seed}`).toBeLessThanOrEqual(cut.length);
        expect(Number.isFinite(t.pts[i]!), `seed ${seed}`).toBe(true);
      }
      expect(new Set(t.byTime).size, `seed ${seed}`).toBe(t.sizes.length);
    }
  });
});

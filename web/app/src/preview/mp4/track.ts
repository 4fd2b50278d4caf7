// Reads the first usable video track's sample tables out of an MP4 or QuickTime file.
// Pure: no DOM, no network of its own; every count is checked against the bytes that hold it.
import { children, child, findMovie } from './boxes';
import { type ByteSource, type Cursor, Mp4Error, fail } from './bytes';
import { avcCodec, hevcCodec } from './codec';

/** A video track ready for WebCodecs: configuration plus one entry per sample, in decode order. */
export interface Track {
  /** WebCodecs codec string, e.g. "avc1.64000A". */
  readonly codec: string;
  /** The avcC or hvcC record's payload, WebCodecs' `description`. */
  readonly description: Uint8Array;
  readonly width: number;
  readonly height: number;
  /** Media time units per second. */
  readonly timescale: number;
  readonly offsets: Float64Array;
  readonly sizes: Uint32Array;
  /** 1 for a sync (key) sample. */
  readonly keys: Uint8Array;
  /** Decode time in seconds, shifted by the edit list like `pts`. */
  readonly dts: Float64Array;
  /** Presentation time in seconds. */
  readonly pts: Float64Array;
  /** Seconds until the next sample in decode order. */
  readonly durations: Float64Array;
  /** Sample indices sorted by presentation time. */
  readonly byTime: Uint32Array;
}

export type TrackResult =
  | { readonly kind: 'track'; readonly track: Track }
  /** No sample table to read: the file is fragmented, has no movie box or no H.264/HEVC video track. */
  | { readonly kind: 'none'; readonly reason: 'fragmented' | 'no-movie' | 'no-video' }
  /** The file is damaged, truncated or inconsistent. */
  | { readonly kind: 'refused'; readonly message: string };

type Codec = 'avc' | 'hevc';

/** More samples than a day of 120 fps video is taken as a damaged table, not allocated. */
export const MAX_SAMPLES = 1 << 24;
const ENTRIES = { avc1: 'avc', avc3: 'avc', hvc1: 'hevc', hev1: 'hevc' } as const satisfies Record<string, Codec>;

/** Reads the track; malformed input becomes a refusal, never an exception or a read past the file. */
export async function readTrack(source: ByteSource): Promise<TrackResult> {
  try {
    if (!Number.isSafeInteger(source.size) || source.size <= 0) fail('the file has no size');
    const found = await findMovie(source);
    switch (found.kind) {
      case 'fragmented':
        return { kind: 'none', reason: 'fragmented' };
      case 'none':
        return { kind: 'none', reason: 'no-movie' };
      case 'movie':
        return fromMovie(found.movie, source.size);
      default: {
        const never: never = found;
        return never;
      }
    }
  } catch (error) {
    // Anything else is a fault of this reader and should surface as one.
    if (error instanceof Mp4Error) return { kind: 'refused', message: error.message };
    throw error;
  }
}

function fromMovie(movie: Cursor, fileSize: number): TrackResult {
  const boxes = children(movie);
  // Movie extends: samples live in fragments after the movie box, which this reader does not follow.
  if (boxes.some((box) => box.type === 'mvex')) return { kind: 'none', reason: 'fragmented' };
  for (const trak of boxes) {
    if (trak.type !== 'trak') continue;
    const header = videoHeader(trak.payload);
    if (header === undefined) continue;
    const tables = sampleTables(header, fileSize);
    // A movie box with an empty table is the shell of a fragmented file.
    if (tables === undefined) return { kind: 'none', reason: 'fragmented' };
    return { kind: 'track', track: tables };
  }
  return { kind: 'none', reason: 'no-video' };
}

interface VideoHeader {
  readonly timescale: number;
  readonly stbl: Cursor;
  readonly edts: Cursor | undefined;
  readonly codec: string;
  readonly description: Uint8Array;
  readonly width: number;
  readonly height: number;
}

/** The track's header boxes when it is an H.264 or HEVC video track, else undefined. */
function videoHeader(trak: Cursor): VideoHeader | undefined {
  const mdia = child(trak, 'mdia');
  const hdlr = mdia && child(mdia, 'hdlr');
  if (!mdia || !hdlr || hdlr.type(8) !== 'vide') return undefined;
  const mdhd = child(mdia, 'mdhd');
  if (!mdhd) fail('the video track has no media header');
  const timescale = mdhd.u8(0) === 1 ? mdhd.u32(20) : mdhd.u32(12);
  if (timescale === 0) fail('the video track has a timescale of 0');
  const minf = child(mdia, 'minf');
  const stbl = minf && child(minf, 'stbl');
  if (!stbl) return undefined;
  const stsd = child(stbl, 'stsd');
  if (!stsd) fail('the video track has no sample description');
  const entries = children(stsd.slice(8, stsd.length, "box 'stsd' entries"));
  const entry = entries[0];
  if (!entry || !(entry.type in ENTRIES)) return undefined;
  const kind = ENTRIES[entry.type as keyof typeof ENTRIES];
  const width = entry.payload.u16(24);
  const height = entry.payload.u16(26);
  const configs = children(entry.payload.slice(78, entry.payload.length, `sample entry '${entry.type}'`));
  const record = configs.find((box) => box.type === (kind === 'avc' ? 'avcC' : 'hvcC'))?.payload;
  if (!record) fail(`sample entry '${entry.type}' has no decoder configuration`);
  const codec = kind === 'avc' ? avcCodec(entry.type, record) : hevcCodec(entry.type, record);
  return { timescale, stbl, edts: child(trak, 'edts'), codec, description: record.bytes.slice(), width, height };
}

/** A full box's entry count, checked against the bytes that must hold `entryBytes` per entry after `start`. */
function entryCount(box: Cursor, countAt: number, entryBytes: number): number {
  const count = box.u32(countAt);
  const room = Math.floor((box.length - countAt - 4) / entryBytes);
  if (count > room) fail(`${box.what} claims ${count} entries but holds room for ${room}`);
  return count;
}

function sampleSizes(stbl: Cursor, fileSize: number): Uint32Array {
  const stsz = child(stbl, 'stsz');
  if (stsz) {
    const uniform = stsz.u32(4);
    if (uniform !== 0) {
      const count = stsz.u32(8);
      // Every sample must fit in the file, which bounds a count that no table entry backs.
      if (count > fileSize / uniform) fail(`box 'stsz' claims ${count} samples of ${uniform} bytes, more than the file holds`);
      if (count > MAX_SAMPLES) fail(`box 'stsz' claims ${count} samples`);
      return new Uint32Array(count).fill(uniform);
    }
    const count = entryCount(stsz, 8, 4);
    const sizes = new Uint32Array(count);
    for (let i = 0; i < count; i += 1) sizes[i] = stsz.u32(12 + 4 * i);
    return sizes;
  }
  const stz2 = child(stbl, 'stz2');
  if (!stz2) fail('the video track has no sample size table');
  const field = stz2.u8(7);
  if (field !== 4 && field !== 8 && field !== 16) fail(`box 'stz2' has an unsupported field size ${field}`);
  const count = stz2.u32(8);
  const room = Math.floor(((stz2.length - 12) * 8) / field);
  if (count > room) fail(`box 'stz2' claims ${count} entries but holds room for ${room}`);
  const sizes = new Uint32Array(count);
  for (let i = 0; i < count; i += 1) {
    if (field === 16) sizes[i] = stz2.u16(12 + 2 * i);
    else if (field === 8) sizes[i] = stz2.u8(12 + i);
    else {
      const byte = stz2.u8(12 + (i >> 1));
      sizes[i] = i % 2 === 0 ? byte >> 4 : byte & 0x0f;
    }
  }
  return sizes;
}

function chunkOffsets(stbl: Cursor): Float64Array {
  const stco = child(stbl, 'stco');
  if (stco) {
    const count = entryCount(stco, 4, 4);
    const offsets = new Float64Array(count);
    for (let i = 0; i < count; i += 1) offsets[i] = stco.u32(8 + 4 * i);
    return offsets;
  }
  const co64 = child(stbl, 'co64');
  if (!co64) fail('the video track has no chunk offset table');
  const count = entryCount(co64, 4, 8);
  const offsets = new Float64Array(count);
  for (let i = 0; i < count; i += 1) offsets[i] = co64.u64(8 + 8 * i);
  return offsets;
}

/** Each sample's file offset: its chunk's offset plus the sizes of the samples before it in that chunk. */
function sampleOffsets(stbl: Cursor, sizes: Uint32Array, fileSize: number): Float64Array {
  const chunks = chunkOffsets(stbl);
  const stsc = child(stbl, 'stsc');
  if (!stsc) fail('the video track has no sample-to-chunk table');
  const runs = entryCount(stsc, 4, 12);
  const offsets = new Float64Array(sizes.length);
  let sample = 0;
  let previousFirst = 0;
  for (let r = 0; r < runs && sample < sizes.length; r += 1) {
    const first = stsc.u32(8 + 12 * r);
    const perChunk = stsc.u32(12 + 12 * r);
    if (first <= previousFirst) fail(`box 'stsc' has chunk numbers out of order at entry ${r + 1}`);
    previousFirst = first;
    const end = r + 1 < runs ? Math.min(stsc.u32(8 + 12 * (r + 1)) - 1, chunks.length) : chunks.length;
    // Bounded by the chunk table on the outside and by the samples left on the inside.
    for (let chunk = first; chunk <= end && sample < sizes.length; chunk += 1) {
      let at = chunks[chunk - 1]!;
      for (let k = 0; k < perChunk && sample < sizes.length; k += 1) {
        const size = sizes[sample]!;
        if (at + size > fileSize) fail(`sample ${sample + 1} (${size} bytes at ${at}) runs past the end of the file`);
        offsets[sample] = at;
        at += size;
        sample += 1;
      }
    }
  }
  if (sample < sizes.length) fail(`the chunk tables place ${sample} of ${sizes.length} samples`);
  return offsets;
}

/** Decode times in media units from the time-to-sample runs, starting at 0. */
function decodeTimes(stbl: Cursor, count: number): { dts: Float64Array; durations: Float64Array } {
  const stts = child(stbl, 'stts');
  if (!stts) fail('the video track has no time-to-sample table');
  const runs = entryCount(stts, 4, 8);
  const dts = new Float64Array(count);
  const durations = new Float64Array(count);
  let sample = 0;
  let time = 0;
  for (let r = 0; r < runs && sample < count; r += 1) {
    const run = stts.u32(8 + 8 * r);
    const delta = stts.u32(12 + 8 * r);
    for (let k = 0; k < run && sample < count; k += 1) {
      dts[sample] = time;
      durations[sample] = delta;
      time += delta;
      sample += 1;
    }
  }
  if (sample < count) fail(`box 'stts' times ${sample} of ${count} samples`);
  return { dts, durations };
}

/** Composition offsets in media units; all zero without a ctts box. */
function compositionOffsets(stbl: Cursor, count: number): Float64Array {
  const offsets = new Float64Array(count);
  const ctts = child(stbl, 'ctts');
  if (!ctts) return offsets;
  const signed = ctts.u8(0) === 1;
  const runs = entryCount(ctts, 4, 8);
  let sample = 0;
  for (let r = 0; r < runs && sample < count; r += 1) {
    const run = ctts.u32(8 + 8 * r);
    const offset = signed ? ctts.i32(12 + 8 * r) : ctts.u32(12 + 8 * r);
    for (let k = 0; k < run && sample < count; k += 1) offsets[sample++] = offset;
  }
  if (sample < count) fail(`box 'ctts' covers ${sample} of ${count} samples`);
  return offsets;
}

/** The media time at which presentation starts: the first edit that is not an empty one. */
function editShift(edts: Cursor | undefined): number {
  const elst = edts && child(edts, 'elst');
  if (!elst) return 0;
  const wide = elst.u8(0) === 1;
  const entryBytes = wide ? 20 : 12;
  const count = entryCount(elst, 4, entryBytes);
  for (let i = 0; i < count; i += 1) {
    const at = 8 + entryBytes * i;
    // An empty edit carries media time -1 (all ones), so only the sign needs checking.
    const mediaTime = wide ? elst.i64(at + 8) : elst.i32(at + 4);
    if (mediaTime >= 0) return mediaTime;
  }
  return 0;
}

function syncSamples(stbl: Cursor, count: number): Uint8Array {
  const keys = new Uint8Array(count);
  const stss = child(stbl, 'stss');
  if (!stss) return keys.fill(1);
  const entries = entryCount(stss, 4, 4);
  for (let i = 0; i < entries; i += 1) {
    const number = stss.u32(8 + 4 * i);
    if (number < 1 || number > count) fail(`box 'stss' names sample ${number} of ${count}`);
    keys[number - 1] = 1;
  }
  return keys;
}

/** The track's samples, or undefined when the table is empty. */
function sampleTables(header: VideoHeader, fileSize: number): Track | undefined {
  const { stbl, timescale } = header;
  const sizes = sampleSizes(stbl, fileSize);
  if (sizes.length === 0) return undefined;
  if (sizes.length > MAX_SAMPLES) fail(`the track claims ${sizes.length} samples`);
  const count = sizes.length;
  const offsets = sampleOffsets(stbl, sizes, fileSize);
  const times = decodeTimes(stbl, count);
  const composition = compositionOffsets(stbl, count);
  const shift = editShift(header.edts);
  const dts = new Float64Array(count);
  const pts = new Float64Array(count);
  const durations = new Float64Array(count);
  for (let i = 0; i < count; i += 1) {
    dts[i] = (times.dts[i]! - shift) / timescale;
    pts[i] = (times.dts[i]! + composition[i]! - shift) / timescale;
    durations[i] = times.durations[i]! / timescale;
  }
  const byTime = Uint32Array.from({ length: count }, (_, i) => i).sort((a, b) => pts[a]! - pts[b]! || a - b);
  return {
    codec: header.codec,
    description: header.description,
    width: header.width,
    height: header.height,
    timescale,
    offsets,
    sizes,
    keys: syncSamples(stbl, count),
    dts,
    pts,
    durations,
    byTime,
  };
}

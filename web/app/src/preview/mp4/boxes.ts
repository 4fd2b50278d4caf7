// Walking ISO base media boxes: the top level of a file through a byte source, and the boxes nested in the movie box.
import { type ByteSource, Cursor, fail, readExactly } from './bytes';

export interface Box {
  readonly type: string;
  /** The box's content after its header. */
  readonly payload: Cursor;
}

/**
 * The boxes directly inside `parent`. A box that claims more bytes than its parent holds is refused:
 * inside the movie box that can only mean a damaged or hostile file, and skipping it would hide the damage.
 */
export function children(parent: Cursor): Box[] {
  const boxes: Box[] = [];
  let at = 0;
  // Each step advances by at least 8 bytes, so the loop is bounded by the bytes present.
  // Fewer than 8 bytes cannot hold a box; QuickTime writers end some lists with a 4-byte zero terminator.
  while (parent.length - at >= 8) {
    let size = parent.u32(at);
    const type = parent.type(at + 4);
    let header = 8;
    if (size === 1) {
      size = parent.u64(at + 8);
      header = 16;
    } else if (size === 0) {
      size = parent.length - at;
    }
    if (size < header) fail(`box '${type}' in ${parent.what} has an impossible size ${size}`);
    if (at + size > parent.length) fail(`box '${type}' overruns ${parent.what} (${size} bytes at ${at} of ${parent.length})`);
    boxes.push({ type, payload: parent.slice(at + header, at + size, `box '${type}'`) });
    at += size;
  }
  return boxes;
}

export function child(parent: Cursor, type: string): Cursor | undefined {
  return children(parent).find((box) => box.type === type)?.payload;
}

/** The top-level walk gives up after this many boxes: real files have a handful. */
export const MAX_TOP_LEVEL_BOXES = 64;
/** A larger movie box is refused rather than read whole into memory. */
export const MAX_MOVIE_BYTES = 64 * 1024 * 1024;

export type MovieSearch =
  | { readonly kind: 'movie'; readonly movie: Cursor }
  | { readonly kind: 'fragmented' }
  | { readonly kind: 'none' };

/** Finds the movie box wherever it lies among the top-level boxes, reading only box headers on the way. */
export async function findMovie(source: ByteSource): Promise<MovieSearch> {
  let at = 0;
  for (let n = 0; n < MAX_TOP_LEVEL_BOXES && source.size - at >= 8; n += 1) {
    const head = new Cursor(await readExactly(source, at, Math.min(16, source.size - at)), 'top-level box header');
    let size = head.u32(0);
    const type = head.type(4);
    let header = 8;
    if (size === 1) {
      size = head.u64(8);
      header = 16;
    } else if (size === 0) {
      size = source.size - at;
    }
    if (size < header) return { kind: 'none' };
    if (type === 'moof') return { kind: 'fragmented' };
    if (type === 'moov') {
      if (size > MAX_MOVIE_BYTES) fail(`the movie box is too large (${size} bytes)`);
      if (at + size > source.size) fail(`the movie box runs past the end of the file (the file is truncated)`);
      const bytes = await readExactly(source, at + header, size - header);
      return { kind: 'movie', movie: new Cursor(bytes, "box 'moov'") };
    }
    at += size;
  }
  return { kind: 'none' };
}

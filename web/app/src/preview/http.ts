// A byte source that reads a file from the local media server with HTTP range requests; nothing here may touch the DOM.
import type { ByteSource } from './mp4';

/** The part of `fetch` this source uses, so tests and callers can pass their own. */
export type FetchFn = (url: string, init: { readonly headers: Record<string, string> }) => Promise<Response>;

export interface HttpByteSource extends ByteSource {
  /**
   * False when the server answered a range request with the whole file. Reads still give the right
   * bytes, but each one downloads the file from its start, so callers may prefer fewer, larger reads.
   */
  readonly seekable: boolean;
}

export type HttpOpenResult = { readonly kind: 'source'; readonly source: HttpByteSource } | { readonly kind: 'refused'; readonly message: string };

/** The file's total length from a one-byte range answer: the total of `Content-Range`, else `Content-Length`. */
function totalSize(response: Response): number | undefined {
  const range = response.headers.get('Content-Range');
  if (range !== null) {
    const total = /^bytes\s+(?:\d+-\d+|\*)\/(\d+)\s*$/i.exec(range)?.[1];
    if (total !== undefined) return Number(total);
  }
  // A partial answer's length is the length of the part, not of the file.
  if (response.status === 206) return undefined;
  const length = response.headers.get('Content-Length');
  return length !== null && /^\d+$/.test(length.trim()) ? Number(length) : undefined;
}

async function discard(response: Response): Promise<void> {
  try {
    await response.body?.cancel();
  } catch {
    // The body is not wanted; a failure to cancel it changes nothing.
  }
}

/** Opens `url` by asking for its first byte; the answer gives the size and whether the server honours ranges. */
export async function httpByteSource(url: string, fetchFn: FetchFn = fetch): Promise<HttpOpenResult> {
  let first: Response;
  try {
    first = await fetchFn(url, { headers: { Range: 'bytes=0-0' } });
  } catch (error) {
    return { kind: 'refused', message: `size failed: ${error instanceof Error ? error.message : String(error)}` };
  }
  await discard(first);
  if (!first.ok) return { kind: 'refused', message: `size ${first.status}` };
  const size = totalSize(first);
  if (size === undefined || !Number.isSafeInteger(size) || size <= 0) return { kind: 'refused', message: 'the file has no size' };
  const seekable = first.status === 206;

  const read = async (offset: number, length: number): Promise<Uint8Array> => {
    if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(length) || offset < 0 || length < 0 || offset + length > size) {
      throw new Error(`read past the end of the file at ${offset}+${length}`);
    }
    if (length === 0) return new Uint8Array(0);
    const response = await fetchFn(url, { headers: { Range: `bytes=${offset}-${offset + length - 1}` } });
    if (!response.ok) {
      await discard(response);
      throw new Error(`read ${response.status}`);
    }
    const body = new Uint8Array(await response.arrayBuffer());
    if (response.status === 206) {
      // A partial answer must be the part asked for; anything else would hand the reader the wrong bytes.
      const start = /^bytes\s+(\d+)-\d+\//i.exec(response.headers.get('Content-Range') ?? '')?.[1];
      if (start !== undefined && Number(start) !== offset) throw new Error(`read ${offset}: the server sent bytes from ${start}`);
      if (body.length !== length) throw new Error(`short read at ${offset}: ${body.length} of ${length} bytes`);
      return body;
    }
    // A server that ignores ranges sends the file from its start.
    if (body.length < offset + length) throw new Error(`short read at ${offset}: ${body.length} of ${offset + length} bytes`);
    return body.subarray(offset, offset + length);
  };
  return { kind: 'source', source: { size, seekable, read } };
}

// Byte sources and a bounds-checked big-endian cursor; nothing in this file may touch the DOM.

/** Where the reader gets its bytes: the decoder backs it with HTTP range reads, tests with a file's bytes. */
export interface ByteSource {
  /** Total length of the file in bytes. */
  readonly size: number;
  /** The bytes [offset, offset + length); must return exactly that many or reject. */
  read(offset: number, length: number): Promise<Uint8Array>;
}

/** A malformed or unreadable file; the reader turns it into a refusal at its edge. */
export class Mp4Error extends Error {
  override readonly name = 'Mp4Error';
}

export function fail(message: string): never {
  throw new Mp4Error(message);
}

/** A byte source over bytes already in memory. */
export function memorySource(bytes: Uint8Array): ByteSource {
  return {
    size: bytes.length,
    read: async (offset, length) => {
      if (offset < 0 || length < 0 || offset + length > bytes.length) fail(`read past the end of the file at ${offset}+${length}`);
      return bytes.subarray(offset, offset + length);
    },
  };
}

/** Reads a range and checks the source kept its promise about the length. */
export async function readExactly(source: ByteSource, offset: number, length: number): Promise<Uint8Array> {
  if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(length) || offset < 0 || length < 0 || offset + length > source.size) {
    fail(`read past the end of the file at ${offset}+${length}`);
  }
  let bytes: Uint8Array;
  try {
    bytes = await source.read(offset, length);
  } catch (error) {
    fail(`read failed: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (bytes.length !== length) fail(`short read at ${offset}: ${bytes.length} of ${length} bytes`);
  return bytes;
}

/** A view of part of a buffer; every read checks that the bytes are there. */
export class Cursor {
  private readonly view: DataView;

  constructor(
    readonly bytes: Uint8Array,
    readonly what: string,
  ) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  get length(): number {
    return this.bytes.length;
  }

  private need(at: number, n: number): void {
    if (at < 0 || at + n > this.bytes.length) fail(`${this.what} is truncated (needs ${at + n} bytes, has ${this.bytes.length})`);
  }

  u8(at: number): number {
    this.need(at, 1);
    return this.view.getUint8(at);
  }

  u16(at: number): number {
    this.need(at, 2);
    return this.view.getUint16(at);
  }

  u32(at: number): number {
    this.need(at, 4);
    return this.view.getUint32(at);
  }

  i32(at: number): number {
    this.need(at, 4);
    return this.view.getInt32(at);
  }

  /** A 64-bit unsigned field; values beyond exact doubles are refused rather than rounded. */
  u64(at: number): number {
    this.need(at, 8);
    const value = this.view.getBigUint64(at);
    if (value > BigInt(Number.MAX_SAFE_INTEGER)) fail(`${this.what} holds a 64-bit value too large to use`);
    return Number(value);
  }

  /** A 64-bit signed field, for edit-list media times. */
  i64(at: number): number {
    this.need(at, 8);
    const value = this.view.getBigInt64(at);
    if (value > BigInt(Number.MAX_SAFE_INTEGER) || value < BigInt(Number.MIN_SAFE_INTEGER)) fail(`${this.what} holds a 64-bit value too large to use`);
    return Number(value);
  }

  type(at: number): string {
    this.need(at, 4);
    return String.fromCharCode(...this.bytes.subarray(at, at + 4));
  }

  /** The bytes [from, to) of this view, checked. */
  slice(from: number, to: number, what: string): Cursor {
    this.need(from, to - from);
    return new Cursor(this.bytes.subarray(from, to), what);
  }
}

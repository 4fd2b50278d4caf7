// Decoded frames kept per source and sample, bounded in bytes across all sources; nothing here may touch the DOM.

/** The part of an `ImageBitmap` the cache needs. */
export interface Bitmap {
  readonly width: number;
  readonly height: number;
  close(): void;
}

/** Past this many bytes of kept frames the least recently used are dropped. */
export const CACHE_LIMIT = 192 * 1024 * 1024;
/** Eviction goes down to this, so that a scrub does not evict on every new frame. */
export const CACHE_TARGET = CACHE_LIMIT * 0.8;

interface Entry {
  readonly bitmap: Bitmap;
  readonly bytes: number;
  used: number;
}

export class FrameCache {
  private readonly sources = new Map<string, Map<number, Entry>>();
  private tick = 0;
  private total = 0;
  private disposed = false;

  constructor(
    private readonly limit = CACHE_LIMIT,
    private readonly target = CACHE_TARGET,
  ) {}

  /** Bytes of all kept frames, counted as four bytes per pixel. */
  get bytes(): number {
    return this.total;
  }

  has(address: string, index: number): boolean {
    return this.sources.get(address)?.has(index) ?? false;
  }

  /** The kept frame, marked as just used. */
  get(address: string, index: number): Bitmap | undefined {
    const entry = this.sources.get(address)?.get(index);
    if (entry === undefined) return undefined;
    entry.used = ++this.tick;
    return entry.bitmap;
  }

  /** Keeps a frame; one already kept for the same sample is closed and replaced. */
  put(address: string, index: number, bitmap: Bitmap): void {
    // Nothing is kept once the cache was let go: a picture finished after that is closed.
    if (this.disposed) {
      bitmap.close();
      return;
    }
    let frames = this.sources.get(address);
    if (frames === undefined) {
      frames = new Map();
      this.sources.set(address, frames);
    }
    const old = frames.get(index);
    if (old !== undefined) {
      this.total -= old.bytes;
      if (old.bitmap !== bitmap) old.bitmap.close();
    }
    const bytes = bitmap.width * bitmap.height * 4;
    frames.set(index, { bitmap, bytes, used: ++this.tick });
    this.total += bytes;
    if (this.total > this.limit) this.evict();
  }

  private evict(): void {
    const all: { address: string; index: number; entry: Entry }[] = [];
    for (const [address, frames] of this.sources) for (const [index, entry] of frames) all.push({ address, index, entry });
    all.sort((a, b) => a.entry.used - b.entry.used);
    for (const { address, index, entry } of all) {
      if (this.total <= this.target) break;
      const frames = this.sources.get(address);
      frames?.delete(index);
      if (frames?.size === 0) this.sources.delete(address);
      this.total -= entry.bytes;
      entry.bitmap.close();
    }
  }

  /** Closes every frame; frames put later are closed at once. */
  dispose(): void {
    this.disposed = true;
    for (const frames of this.sources.values()) for (const entry of frames.values()) entry.bitmap.close();
    this.sources.clear();
    this.total = 0;
  }
}

// Decoded frames kept per source and sample, bounded in bytes across all sources; nothing here may touch the DOM.
import { realTimers, type Timers } from '../kit/timers';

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
/**
 * The viewer's cache (`viewerFrameCache`): once no frame was kept or asked for over
 * `REST_AFTER_MS`, the least recently used frames are closed down to `REST_LIMIT`, but for those
 * its owner wants kept at rest (`keepAtRest`): the frames about the playhead, for a step either way
 * and a play from there, the start of the timeline and the places shown last. The rest of what a
 * play or a scrub kept goes. A play of a few 1080p clips fills the cache to its bound, and the web
 * process would otherwise hold those bytes at rest for as long as the project is open, above the
 * level where its memory watch starts collecting at every poll.
 */
export const REST_LIMIT = 32 * 1024 * 1024;
export const REST_AFTER_MS = 3000;

/** The cache the viewer decodes into: bounded at rest. */
export function viewerFrameCache(timers: Timers = realTimers): FrameCache {
  return new FrameCache({ restLimit: REST_LIMIT, restAfterMs: REST_AFTER_MS, timers });
}

/** Whether the owner of a cache wants a frame kept at rest, whatever its last use. */
export type Wanted = (address: string, index: number) => boolean;

export interface FrameCacheOptions {
  readonly limit?: number;
  readonly target?: number;
  /** The bytes kept once the cache is at rest; without it, what it keeps is left as it is. */
  readonly restLimit?: number;
  readonly restAfterMs?: number;
  readonly timers?: Timers;
}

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
  private readonly limit: number;
  private readonly target: number;
  private readonly restLimit: number;
  private readonly restAfterMs: number;
  private readonly timers: Timers;
  /** When a frame was last kept or asked for, and the one timer that waits for the rest after it. */
  private lastUse = 0;
  private restTimer: unknown;
  private wanted: Wanted = () => false;

  constructor(options: FrameCacheOptions = {}) {
    this.limit = options.limit ?? CACHE_LIMIT;
    this.target = options.target ?? CACHE_TARGET;
    this.restLimit = options.restLimit ?? Infinity;
    this.restAfterMs = options.restAfterMs ?? REST_AFTER_MS;
    this.timers = options.timers ?? realTimers;
  }

  /** Bytes of all kept frames, counted as four bytes per pixel. */
  get bytes(): number {
    return this.total;
  }

  /** How many frames are kept. */
  get frames(): number {
    let n = 0;
    for (const frames of this.sources.values()) n += frames.size;
    return n;
  }

  has(address: string, index: number): boolean {
    return this.sources.get(address)?.has(index) ?? false;
  }

  /** The kept frame, marked as just used. */
  get(address: string, index: number): Bitmap | undefined {
    const entry = this.sources.get(address)?.get(index);
    if (entry === undefined) return undefined;
    entry.used = ++this.tick;
    this.touch();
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
    if (this.total > this.limit) this.evict(this.target);
    this.touch();
  }

  /**
   * The frames kept when the cache comes to rest, however long ago they were used, asked of each
   * kept frame then. They are few: they may hold the cache above its rest bound, and only its
   * other frames go down to it. Past its full bound they go last.
   */
  keepAtRest(wanted: Wanted): void {
    this.wanted = wanted;
  }

  // A use puts off the rest. One timer at a time, armed only while the cache holds more than it
  // keeps at rest: a cache in use is not woken at every frame, and one at rest not at all.
  private touch(): void {
    this.lastUse = this.timers.now();
    if (this.restTimer === undefined && this.total > this.restLimit) this.waitForRest(this.restAfterMs);
  }

  private waitForRest(ms: number): void {
    this.restTimer = this.timers.setTimeout(() => {
      this.restTimer = undefined;
      if (this.disposed) return;
      const quiet = this.timers.now() - this.lastUse;
      if (quiet < this.restAfterMs) this.waitForRest(this.restAfterMs - quiet);
      else if (this.total > this.restLimit) this.evict(this.restLimit, true);
    }, ms);
  }

  // The least recently used go first, those the owner wants kept after all the others; at rest
  // (`onlyUnwanted`) those stay whatever they hold.
  private evict(target: number, onlyUnwanted = false): void {
    const all: { address: string; index: number; entry: Entry; wanted: boolean }[] = [];
    for (const [address, frames] of this.sources) for (const [index, entry] of frames) all.push({ address, index, entry, wanted: this.wanted(address, index) });
    all.sort((a, b) => Number(a.wanted) - Number(b.wanted) || a.entry.used - b.entry.used);
    for (const { address, index, entry, wanted } of all) {
      if (this.total <= target || (wanted && onlyUnwanted)) break;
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
    if (this.restTimer !== undefined) this.timers.clearTimeout(this.restTimer);
    this.restTimer = undefined;
    for (const frames of this.sources.values()) for (const entry of frames.values()) entry.bitmap.close();
    this.sources.clear();
    this.total = 0;
  }
}

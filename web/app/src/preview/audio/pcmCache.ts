// Decoded sound of media spans held in memory for sample-accurate playback, bounded in bytes.
import type { Backend } from '../../backend/facade';

/** Decodes a span of a file into interleaved samples at a rate and channel count. */
export type PcmDecode = (path: string, sampleRate: number, start: number, duration: number, channels: number) => Promise<Float32Array>;

/** Decoding through the back end's PCM command. */
export function backendDecode(backend: Pick<Backend, 'decodePcm'>): PcmDecode {
  return (path, sampleRate, start, duration, channels) => backend.decodePcm(path, sampleRate, { start, duration, channels });
}

/** The part of an `AudioBuffer` the cache keeps and hands out. */
export interface PcmBuffer {
  readonly length: number;
  readonly sampleRate: number;
  readonly numberOfChannels: number;
}

/** The part of a `BaseAudioContext` the cache needs to make buffers. */
export interface PcmContext<B extends PcmBuffer = AudioBuffer> {
  readonly sampleRate: number;
  /** Two channels of frames samples from interleaved stereo. */
  makeBuffer(interleaved: Float32Array, frames: number): B;
}

/** Past this many bytes of decoded sound the least recently used spans are dropped. */
export const PCM_LIMIT = 384 * 1024 * 1024;
/** Eviction goes down to this, so that one new span does not evict on every decode. */
export const PCM_TARGET = PCM_LIMIT * 0.8;
/** Decodes running at once; each holds one of the back end's media-job slots. */
export const PCM_DECODES = 2;
/** Requests within this of a decoded span's edges are served by it. */
const EDGE = 0.001;

interface Entry<B> {
  readonly key: string;
  readonly path: string;
  readonly from: number;
  readonly to: number;
  buffer: B | undefined;
  failed: boolean;
  bytes: number;
  used: number;
  queued: boolean;
  /** The context the buffer was made for; a new context asks again. */
  rate: number;
}

/** The span a request is widened to: quarter seconds, with half a second of margin each side. */
export function widenSpan(from: number, to: number): readonly [number, number] {
  return [Math.max(0, Math.floor((from - 0.5) * 4) / 4), Math.ceil((to + 0.5) * 4) / 4];
}

export function spanKey(path: string, from: number, to: number): string {
  return `${path}|${from.toFixed(2)}|${to.toFixed(2)}`;
}

export interface PcmHit<B> {
  readonly buffer: B;
  /** Where the buffer begins in media seconds. */
  readonly start: number;
}

export class PcmCache<B extends PcmBuffer = AudioBuffer> {
  private readonly entries = new Map<string, Entry<B>>();
  private total = 0;
  private tick = 0;
  private running = 0;
  private onArrive: (() => void) | undefined;
  private context: PcmContext<B> | undefined;

  constructor(
    private readonly decode: PcmDecode,
    private readonly limit = PCM_LIMIT,
    private readonly target = PCM_TARGET,
  ) {}

  /** Sets the callback that runs when a decoded span arrives (none clears it). */
  setOnArrive(callback: (() => void) | undefined): void {
    this.onArrive = callback;
  }

  get bytes(): number {
    return this.total;
  }

  /** The decoded buffer covering [from, to] of a file, asking for it when there is none. */
  lookup(context: PcmContext<B>, path: string, from: number, to: number): PcmHit<B> | undefined {
    this.context = context;
    const tick = ++this.tick;
    for (const e of this.entries.values()) {
      if (e.path !== path || e.buffer === undefined || e.rate !== context.sampleRate) continue;
      if (e.from <= from + EDGE && e.to >= to - EDGE) {
        e.used = tick;
        return { buffer: e.buffer, start: e.from };
      }
    }
    const [wf, wt] = widenSpan(from, to);
    const key = spanKey(path, wf, wt);
    let entry = this.entries.get(key);
    if (entry === undefined) {
      entry = { key, path, from: wf, to: wt, buffer: undefined, failed: false, bytes: 0, used: tick, queued: true, rate: context.sampleRate };
      this.entries.set(key, entry);
    } else if (entry.buffer !== undefined && entry.rate !== context.sampleRate) {
      // A buffer made at another rate would play at the wrong pitch; decode it again.
      this.drop(entry);
      entry.queued = true;
      entry.rate = context.sampleRate;
    }
    entry.used = tick;
    this.pump();
    return entry.buffer === undefined ? undefined : { buffer: entry.buffer, start: entry.from };
  }

  /** Whether the span's decode failed, so its clip must play through its element. */
  failed(path: string, from: number, to: number): boolean {
    const [wf, wt] = widenSpan(from, to);
    return this.entries.get(spanKey(path, wf, wt))?.failed ?? false;
  }

  /** Forgets every span. */
  clear(): void {
    this.entries.clear();
    this.total = 0;
  }

  private pump(): void {
    const context = this.context;
    if (context === undefined) return;
    while (this.running < PCM_DECODES) {
      // The newest wish first: the span the playhead needs now beats an older prefetch.
      let next: Entry<B> | undefined;
      for (const e of this.entries.values()) if (e.queued && (next === undefined || e.used > next.used)) next = e;
      if (next === undefined) return;
      next.queued = false;
      this.running++;
      void this.run(next, context);
    }
  }

  private async run(entry: Entry<B>, context: PcmContext<B>): Promise<void> {
    try {
      const samples = await this.decode(entry.path, context.sampleRate, entry.from, entry.to - entry.from, 2);
      const frames = Math.floor(samples.length / 2);
      if (this.entries.get(entry.key) !== entry) return;
      if (frames === 0) {
        entry.failed = true;
      } else {
        entry.buffer = context.makeBuffer(samples, frames);
        entry.rate = context.sampleRate;
        entry.bytes = frames * 8;
        this.total += entry.bytes;
      }
    } catch {
      if (this.entries.get(entry.key) === entry) entry.failed = true;
    } finally {
      this.running--;
    }
    this.evict();
    this.onArrive?.();
    this.pump();
  }

  private evict(): void {
    if (this.total <= this.limit) return;
    const held = [...this.entries.values()].filter((e) => e.buffer !== undefined).sort((a, b) => a.used - b.used);
    for (const e of held) {
      if (this.total <= this.target) break;
      this.entries.delete(e.key);
      this.total -= e.bytes;
    }
  }

  private drop(entry: Entry<B>): void {
    this.total -= entry.bytes;
    entry.buffer = undefined;
    entry.bytes = 0;
  }
}

/** The cache's view of a real audio context: interleaved stereo becomes a two-channel buffer. */
export function pcmContext(ctx: BaseAudioContext): PcmContext<AudioBuffer> {
  return {
    sampleRate: ctx.sampleRate,
    makeBuffer(interleaved, frames) {
      const buffer = ctx.createBuffer(2, frames, ctx.sampleRate);
      const left = new Float32Array(frames);
      const right = new Float32Array(frames);
      for (let i = 0; i < frames; i++) {
        left[i] = interleaved[2 * i]!;
        right[i] = interleaved[2 * i + 1]!;
      }
      buffer.copyToChannel(left, 0);
      buffer.copyToChannel(right, 1);
      return buffer;
    },
  };
}

// The preview's shared counters: renders, seeks, drift and where sound came from. Read by the
// diagnostics and by tests; nothing in the preview decides anything from them.

/** Lists of timings keep at most this many entries. */
export const TIMING_LIMIT = 500;

export interface RenderStats {
  renders: number;
  renderMs: number;
  renderMaxMs: number;
  seeks: number;
  seeked: number;
  seekMs: number;
  driftSamples: number;
  driftTotal: number;
  driftMax: number;
  resyncs: number;
  soundFromMemory: number;
  soundFromElement: number;
  readonly pictureMs: number[];
  readonly exactMs: number[];
  cacheHits: number;
  decodes: number;
  /** The media elements alive now. */
  readonly media: Set<HTMLMediaElement>;
  /** What the preview keeps now (frames, decoders, elements), while a viewer lives. */
  keeps?: () => Readonly<Record<string, number>>;
  reset(): void;
}

export function createStats(): RenderStats {
  const stats: RenderStats = {
    renders: 0,
    renderMs: 0,
    renderMaxMs: 0,
    seeks: 0,
    seeked: 0,
    seekMs: 0,
    driftSamples: 0,
    driftTotal: 0,
    driftMax: 0,
    resyncs: 0,
    soundFromMemory: 0,
    soundFromElement: 0,
    pictureMs: [],
    exactMs: [],
    cacheHits: 0,
    decodes: 0,
    media: new Set(),
    reset() {
      // The live set is not a counter: elements stay alive across a reset.
      Object.assign(stats, { renders: 0, renderMs: 0, renderMaxMs: 0, seeks: 0, seeked: 0, seekMs: 0 });
      Object.assign(stats, { driftSamples: 0, driftTotal: 0, driftMax: 0, resyncs: 0, soundFromMemory: 0, soundFromElement: 0 });
      Object.assign(stats, { cacheHits: 0, decodes: 0 });
      stats.pictureMs.length = 0;
      stats.exactMs.length = 0;
    },
  };
  return stats;
}

/** The preview's one shared record: the pool, the renderer and the viewer count into it. */
export const renderStats: RenderStats = createStats();

/** Appends a timing, dropping the oldest beyond the limit. */
export function pushTiming(list: number[], ms: number): void {
  list.push(ms);
  if (list.length > TIMING_LIMIT) list.splice(0, list.length - TIMING_LIMIT);
}

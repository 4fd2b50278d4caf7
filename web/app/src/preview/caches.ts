// Small per-asset pictures the back end makes (posters, filmstrips, waveform peaks), asked for once
// each and kept in a store the timeline and the media bin read, with a queue bounding the work.
import type { Asset, AssetKind } from '@mirvane/engine';
import { createStore, type Store } from '../kit/store';

/** First in, first out, at most `limit()` jobs at once; a finishing job starts the next. */
export class JobQueue {
  private readonly waiting: (() => Promise<unknown>)[] = [];
  private active = 0;

  constructor(private readonly limit: () => number) {}

  /** Jobs running now. */
  get running(): number {
    return this.active;
  }

  /** Queues a job; failures are the job's own to handle. */
  add(job: () => Promise<unknown>): void {
    this.waiting.push(job);
    this.pump();
  }

  private pump(): void {
    while (this.active < this.limit() && this.waiting.length > 0) {
      const job = this.waiting.shift()!;
      this.active++;
      const done = () => {
        this.active--;
        this.pump();
      };
      // A job that throws at once still frees its place.
      let started: Promise<unknown>;
      try {
        started = job();
      } catch {
        started = Promise.resolve();
      }
      started.then(done, done);
    }
  }
}

/** The thumbnail queue's width: the `parallelJobs` preference kept within 1..6. */
export function jobLimit(parallelJobs: number): number {
  return Math.max(1, Math.min(6, Number.isFinite(parallelJobs) ? Math.floor(parallelJobs) : 2));
}

/** Poster requests have a bound of their own, apart from the thumbnail queue. */
export const POSTER_LIMIT = 4;
export const POSTER_HEIGHT = 180;
export const FILMSTRIP_HEIGHT = 108;
export const PEAKS_PER_SECOND = 50;

export type Loadable<T> = T | 'loading' | 'failed';
export type PosterEntry = string | 'loading' | 'none';

export interface MediaCachesState {
  /** Asset id → filmstrip picture addresses. */
  readonly thumbs: Readonly<Record<string, Loadable<readonly string[]>>>;
  /** Asset id → waveform peaks. */
  readonly peaks: Readonly<Record<string, Loadable<readonly number[]>>>;
  /** Asset hash → poster address. */
  readonly posters: Readonly<Record<string, PosterEntry>>;
  /** Poster addresses whose picture has loaded. */
  readonly loaded: ReadonlySet<string>;
}

/** The back-end calls the caches make, as the facade offers them. */
export interface CacheBackend {
  posterFrame(path: string, kind: AssetKind, height: number, pixels: number): Promise<string | null>;
  filmstrip(path: string, count: number, height: number): Promise<string[]>;
  waveform(path: string, peaksPerSecond: number): Promise<number[]>;
  /** The media-server address of a local file. */
  fileSrc(path: string): string;
}

export interface MediaCachesOptions {
  readonly backend: CacheBackend;
  /** The preferences the caches follow, read at each request. */
  readonly prefs: () => { readonly thumbDetail: string; readonly parallelJobs: number };
  /** Loads a picture; resolves once it has loaded. */
  readonly loadImage?: (address: string) => Promise<void>;
}

function pageImage(address: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve();
    img.onerror = () => reject(new Error('image'));
    img.src = address;
  });
}

/** Pictures per filmstrip: one for a still, else one per 2 s (4 s at low detail), 4 to 60. */
export function filmstripCount(asset: Asset, thumbDetail: string): number {
  if (asset.kind === 'image') return 1;
  const step = thumbDetail === 'low' ? 4 : 2;
  const n = Math.ceil((Number.isFinite(asset.duration) ? asset.duration : 0) / step);
  return Math.min(60, Math.max(4, n));
}

const isPicture = (entry: PosterEntry | undefined): entry is string => entry !== undefined && entry !== 'loading' && entry !== 'none';

export class MediaCaches {
  readonly store: Store<MediaCachesState> = createStore<MediaCachesState>({ thumbs: {}, peaks: {}, posters: {}, loaded: new Set() });
  /** The thumbnail queue: filmstrips and peaks. */
  readonly jobs: JobQueue;
  private readonly posterJobs = new JobQueue(() => POSTER_LIMIT);
  private readonly loadImage: (address: string) => Promise<void>;
  private disposed = false;

  constructor(private readonly options: MediaCachesOptions) {
    this.jobs = new JobQueue(() => jobLimit(options.prefs().parallelJobs));
    this.loadImage = options.loadImage ?? pageImage;
  }

  /** Asks once per hash for a poster of a video or picture that exists. */
  requestPoster(asset: Asset): void {
    if (asset.kind === 'audio' || asset.hash === '' || this.store.get().posters[asset.hash] !== undefined) return;
    const hash = asset.hash;
    this.setPosterEntry(hash, 'loading');
    const pixels = (asset.width ?? 0) * (asset.height ?? 0);
    this.posterJobs.add(async () => {
      let entry: PosterEntry = 'none';
      try {
        const path = await this.options.backend.posterFrame(asset.path, asset.kind, POSTER_HEIGHT, Number.isFinite(pixels) ? pixels : 0);
        if (path !== null && path !== '') entry = this.options.backend.fileSrc(path);
      } catch {
        entry = 'none';
      }
      // An import event may have set a picture meanwhile; a late failure must not erase it.
      if (entry === 'none' && isPicture(this.store.get().posters[hash])) return;
      this.setPoster(hash, entry);
    });
  }

  /** The poster's address once its picture has loaded. */
  posterAddress(asset: Asset): string | undefined {
    const s = this.store.get();
    const entry = s.posters[asset.hash];
    return isPicture(entry) && s.loaded.has(entry) ? entry : undefined;
  }

  /** The poster's address once there is one, whether or not its picture has loaded here. */
  posterSource(asset: Asset): string | undefined {
    const entry = this.store.get().posters[asset.hash];
    return isPicture(entry) ? entry : undefined;
  }

  /** Sets a poster made elsewhere (by the import), when it differs. */
  setPoster(hash: string, address: PosterEntry): void {
    if (hash === '' || this.store.get().posters[hash] === address) return;
    this.setPosterEntry(hash, address);
    if (isPicture(address) && !this.store.get().loaded.has(address)) {
      this.loadImage(address).then(
        () => {
          if (this.disposed) return;
          this.store.set((s) => ({ ...s, loaded: new Set(s.loaded).add(address) }));
        },
        () => undefined,
      );
    }
  }

  /** Asks once per asset for its filmstrip. */
  requestFilmstrip(asset: Asset): void {
    if (asset.kind === 'audio' || asset.hash === '' || this.store.get().thumbs[asset.id] !== undefined) return;
    const id = asset.id;
    this.setThumbs(id, 'loading');
    const count = filmstripCount(asset, this.options.prefs().thumbDetail);
    this.jobs.add(async () => {
      try {
        const paths = await this.options.backend.filmstrip(asset.path, count, FILMSTRIP_HEIGHT);
        if (this.store.get().thumbs[id] === 'loading') this.setThumbs(id, paths.map((p) => this.options.backend.fileSrc(p)));
      } catch {
        if (this.store.get().thumbs[id] === 'loading') this.setThumbs(id, 'failed');
      }
    });
  }

  /** Asks once per asset with sound for its waveform peaks. */
  requestPeaks(asset: Asset): void {
    if (!asset.hasAudio || asset.hash === '' || this.store.get().peaks[asset.id] !== undefined) return;
    const id = asset.id;
    this.setPeaks(id, 'loading');
    this.jobs.add(async () => {
      try {
        const peaks = await this.options.backend.waveform(asset.path, PEAKS_PER_SECOND);
        if (this.store.get().peaks[id] === 'loading') this.setPeaks(id, peaks);
      } catch {
        if (this.store.get().peaks[id] === 'loading') this.setPeaks(id, 'failed');
      }
    });
  }

  /** Forgets an asset's filmstrip and peaks, so that they are asked for again (also after a failure). */
  forget(assetId: string): void {
    this.store.set((s) => {
      if (!(assetId in s.thumbs) && !(assetId in s.peaks)) return s;
      const { [assetId]: _t, ...thumbs } = s.thumbs;
      const { [assetId]: _p, ...peaks } = s.peaks;
      return { ...s, thumbs, peaks };
    });
  }

  /** Keeps the filmstrips and peaks of these assets only; answers how many entries were dropped. */
  keepOnly(ids: ReadonlySet<string>): number {
    const s = this.store.get();
    const thumbs = Object.fromEntries(Object.entries(s.thumbs).filter(([id]) => ids.has(id)));
    const peaks = Object.fromEntries(Object.entries(s.peaks).filter(([id]) => ids.has(id)));
    const dropped = Object.keys(s.thumbs).length - Object.keys(thumbs).length + Object.keys(s.peaks).length - Object.keys(peaks).length;
    if (dropped > 0) this.store.set({ ...s, thumbs, peaks });
    return dropped;
  }

  /** Stops writing answers that arrive after the caches were closed. */
  dispose(): void {
    this.disposed = true;
  }

  private setPosterEntry(hash: string, entry: PosterEntry): void {
    if (this.disposed) return;
    this.store.set((s) => ({ ...s, posters: { ...s.posters, [hash]: entry } }));
  }

  private setThumbs(id: string, entry: Loadable<readonly string[]>): void {
    if (this.disposed) return;
    this.store.set((s) => ({ ...s, thumbs: { ...s.thumbs, [id]: entry } }));
  }

  private setPeaks(id: string, entry: Loadable<readonly number[]>): void {
    if (this.disposed) return;
    this.store.set((s) => ({ ...s, peaks: { ...s.peaks, [id]: entry } }));
  }
}

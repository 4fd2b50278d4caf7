// Fakes for the pool's tests: media elements that seek and play on command, a hand-driven clock,
// and a project of one track built in one line.
import { type Asset, type Clip, type Project, type Track, createClip, createProject } from '@mirvane/engine';
import type { MediaHost, PoolElement } from './poolElement';

type Meta = { mediaTime: number; expectedDisplayTime?: number; presentedFrames: number; width?: number };

/** Where a fake element's file loads by itself, when its host says how long a load takes. */
export interface FakeLoader {
  /** How long a file takes to load (ms); undefined: the test loads each one by hand. */
  readonly loadMs?: number | undefined;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * A media element whose seeks finish when the test says so. Its file loads as a real element's
 * does: each file given (or `load()` with one) starts from nothing, its ready state at 0 and its
 * picture gone, and reaches its data again through `metadata` and `loaded`, by hand or, with a
 * loader that says how long a load takes, by itself; taken away with `load()`, it holds nothing.
 */
export class FakeMedia extends EventTarget {
  declare src: string;
  /** Files it was given and loads of them, each a load of the file from the start. */
  sources = 0;
  crossOrigin: string | null = null;
  preload = '';
  muted = false;
  playsInline = false;
  paused = true;
  ended = false;
  seeking = false;
  readyState = 0;
  currentTime = 0;
  duration = NaN;
  videoWidth = 0;
  videoHeight = 0;
  error: MediaError | null = null;
  /** NETWORK_EMPTY (0) without a file, NETWORK_LOADING (2) while fetching; `buffered` spans what it holds. */
  networkState = 0;
  buffered: { length: number; start(i: number): number; end(i: number): number } = { length: 0, start: () => 0, end: () => 0 };
  playbackRate = 1;
  preservesPitch = true;
  plays = 0;
  loads = 0;
  seeks: number[] = [];
  frameCallbacks: ((now: number, meta: Meta) => void)[] = [];
  private frameIds: number[] = [];
  private nextFrameId = 1;

  private file = '';
  private loading: unknown;
  /** Sets the time without a seek, as a load does. */
  private readonly rewind: () => void;

  constructor(readonly kind: 'video' | 'audio', private readonly loader?: FakeLoader) {
    super();
    // Assignments to src load the file, as in a real element.
    Object.defineProperty(this, 'src', {
      get: () => this.file,
      set: (v: string) => {
        this.file = v;
        this.reload();
      },
    });
    // Assignments to currentTime are seeks, as in a real element.
    let time = 0;
    Object.defineProperty(this, 'currentTime', {
      get: () => time,
      set: (v: number) => {
        time = v;
        this.seeking = true;
        this.seeks.push(v);
      },
    });
    this.rewind = () => {
      time = 0;
    };
    if (kind === 'audio') {
      Object.defineProperty(this, 'requestVideoFrameCallback', { value: undefined });
      Object.defineProperty(this, 'cancelVideoFrameCallback', { value: undefined });
    }
  }

  /** Listeners added and not yet taken off by their signal. */
  listeners = 0;
  override addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: AddEventListenerOptions | boolean): void {
    const signal = typeof options === 'object' ? options.signal : undefined;
    super.addEventListener(type, listener, options);
    if (listener === null || signal?.aborted === true) return;
    this.listeners++;
    signal?.addEventListener('abort', () => this.listeners--, { once: true });
  }

  getAttribute(name: string): string | null {
    return name === 'src' && this.src !== '' ? this.src : null;
  }
  /** Takes the attribute away; as in a real element, the file goes only at the next `load()`. */
  removeAttribute(name: string): void {
    if (name === 'src') this.file = '';
  }
  load(): void {
    this.loads++;
    this.reload();
  }

  // The media element's load: whatever it held is dropped (its picture, time, length and ready
  // state), with the events a real one fires, and the file it is given, if any, starts loading.
  private reload(): void {
    if (this.loading !== undefined) this.loader?.clearTimeout(this.loading);
    this.loading = undefined;
    if (this.networkState !== 0) {
      this.dispatchEvent(new Event('abort'));
      this.dispatchEvent(new Event('emptied'));
    }
    this.readyState = 0;
    this.paused = true;
    this.ended = false;
    this.seeking = false;
    this.rewind();
    this.duration = NaN;
    this.videoWidth = 0;
    this.videoHeight = 0;
    this.buffered = { length: 0, start: () => 0, end: () => 0 };
    if (this.src === '') {
      this.networkState = 0;
      return;
    }
    this.sources++;
    this.networkState = 2;
    this.dispatchEvent(new Event('loadstart'));
    const ms = this.loader?.loadMs;
    if (ms === undefined) return;
    this.loading = this.loader!.setTimeout(() => {
      this.loading = undefined;
      this.metadata();
      this.loaded();
    }, ms);
  }
  play(): Promise<void> {
    this.paused = false;
    this.plays++;
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  requestVideoFrameCallback(cb: (now: number, meta: Meta) => void): number {
    this.frameCallbacks.push(cb);
    this.frameIds.push(this.nextFrameId);
    return this.nextFrameId++;
  }
  cancelVideoFrameCallback(id: number): void {
    const at = this.frameIds.indexOf(id);
    if (at < 0) return;
    this.frameIds.splice(at, 1);
    this.frameCallbacks.splice(at, 1);
  }

  /** Makes the element know its length, without a picture yet. */
  metadata(duration = 10): void {
    this.readyState = 1;
    this.duration = duration;
    this.dispatchEvent(new Event('durationchange'));
    this.dispatchEvent(new Event('loadedmetadata'));
  }
  /** Makes the element loaded with a picture of the given width; its whole file once its ready state is 4. */
  loaded(readyState = 4, videoWidth = 64): void {
    this.readyState = readyState;
    this.videoWidth = this.kind === 'video' ? videoWidth : 0;
    this.dispatchEvent(new Event('loadeddata'));
    if (readyState >= 3) this.dispatchEvent(new Event('canplay'));
    if (readyState < 4) return;
    this.networkState = 1;
    this.dispatchEvent(new Event('canplaythrough'));
    this.dispatchEvent(new Event('suspend'));
  }
  /** Finishes the seek under way. */
  finishSeek(): void {
    this.seeking = false;
    this.dispatchEvent(new Event('seeked'));
  }
  /** Runs the pending frame callbacks as the compositor would for one presented frame. */
  present(now: number, meta: Meta): void {
    const callbacks = this.frameCallbacks;
    this.frameCallbacks = [];
    this.frameIds = [];
    for (const cb of callbacks) cb(now, meta);
  }
}

export interface FakeHost extends MediaHost, FakeLoader {
  /** How long each element's file takes to load by itself (ms); unset, tests load each by hand. */
  loadMs?: number | undefined;
  readonly made: FakeMedia[];
  readonly images: HTMLImageElement[];
  time: number;
  /** Moves the clock on and runs the timers that fall due. */
  advance(ms: number): void;
  /** Moves the clock on before the timers that fell due run, late, as on a page too busy to run them. */
  stall(ms: number): void;
  /** Timers set and neither run nor cleared yet. */
  pending(): number;
}

export function fakeHost(userAgent = 'Mozilla/5.0 Chrome/156.0'): FakeHost {
  const timers = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const host: FakeHost = {
    made: [],
    images: [],
    time: 1000,
    userAgent,
    createMedia(kind) {
      const el = new FakeMedia(kind, host);
      host.made.push(el);
      return el as unknown as PoolElement;
    },
    createImage() {
      const el = { crossOrigin: null, decoding: 'auto', src: '', onload: null, onerror: null, removeAttribute(this: { src: string }) { this.src = ''; } };
      host.images.push(el as unknown as HTMLImageElement);
      return el as unknown as HTMLImageElement;
    },
    now: () => host.time,
    setTimeout(run, ms) {
      const id = next++;
      timers.set(id, { at: host.time + ms, run });
      return id;
    },
    clearTimeout(handle) {
      timers.delete(handle as number);
    },
    advance(ms) {
      const end = host.time + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (due === undefined) break;
        timers.delete(due[0]);
        host.time = due[1].at;
        due[1].run();
      }
      host.time = end;
    },
    pending: () => timers.size,
    stall(ms) {
      host.time += ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= host.time).sort((a, b) => a[1].at - b[1].at)[0];
        if (due === undefined) break;
        timers.delete(due[0]);
        due[1].run();
      }
    },
  };
  return host;
}

export function mediaAsset(fields: Partial<Asset> & Pick<Asset, 'id'>): Asset {
  return { kind: 'video', name: fields.id, path: `/media/${fields.id}.mp4`, hash: '', size: 1, duration: 10, hasAudio: false, fps: { num: 25, den: 1 }, ...fields };
}

/** A clip of the asset "asset_vid" unless told otherwise. */
export function mediaClip(fields: Partial<Clip> & Pick<Clip, 'id' | 'start' | 'duration'>): Clip {
  return createClip({ in: 0, out: fields.duration, assetId: 'asset_vid', ...fields });
}

/** A 25 fps project with the given tracks (default: one video track) and assets. */
export function projectWith(assets: readonly Asset[], clips: readonly Clip[], tracks?: readonly Track[]): Project {
  const base = createProject('Pool', { id: 'project_pool', fps: { num: 25, den: 1 } });
  const main: Track = { id: 'track_main', kind: 'video', name: 'Main', main: true, muted: false, locked: false, hidden: false, gainDb: 0, clips };
  return { ...base, assets, tracks: tracks ?? [main] };
}

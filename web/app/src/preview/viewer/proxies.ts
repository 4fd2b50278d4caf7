// Session proxies: light copies of heavy files made in the background for this session only, so
// that the preview plays them smoothly without changing the project.
import type { Asset, Project } from '@mirvane/engine';
import { fileFps } from '../fileTimes';

/** More pixels than this (a little under 1920 × 1088) make a video heavy. */
export const HEAVY_PIXELS = 2_088_960;
const HEAVY_CODECS = new Set(['prores', 'dnxhd', 'cfhd', 'mjpeg', 'v210', 'r210', 'ffv1', 'rawvideo']);

/** A video the web view would struggle to play as it is: large, fast or intra-only. */
export function isHeavy(asset: Asset): boolean {
  if (asset.kind !== 'video' || asset.proxyPath !== undefined) return false;
  const pixels = (asset.width ?? 0) * (asset.height ?? 0);
  const fps = fileFps(asset);
  return pixels > HEAVY_PIXELS || fps > 60.5 || HEAVY_CODECS.has((asset.codec ?? '').toLowerCase());
}

/** The key of an asset's session proxy: its file fingerprint, else its id. */
export function assetKey(asset: Asset): string {
  return asset.hash !== '' ? asset.hash : asset.id;
}

/** Heavy assets that some clip uses, in project order. */
export function heavyInUse(project: Project): Asset[] {
  const used = new Set(project.tracks.flatMap((t) => t.clips.map((c) => c.assetId)));
  return project.assets.filter((a) => used.has(a.id) && isHeavy(a));
}

export interface ProxyDeps {
  /** Makes a proxy; answers its path. */
  makeProxy(assetId: string, path: string): Promise<string>;
  /** The project now, to skip assets that left it. */
  project(): Project | null;
  /** Asset ids whose files are missing. */
  missing(): readonly string[];
  playing(): boolean;
  /** Sets (or, with undefined, removes) an asset's progress entry. */
  progress(assetId: string, fraction: number | undefined): void;
  /** A new session proxy can be played: redraw. */
  changed(): void;
  /** Waits this long; tests hand in their own. */
  wait(ms: number): Promise<void>;
}

declare global {
  // Set by automated checks that must see the files themselves play.
  var __mirvaneNoAutoProxy: boolean | undefined;
}

export class SessionProxies {
  /** Asset key → the path of its session proxy. */
  readonly paths = new Map<string, string>();
  private readonly queued = new Set<string>();
  private readonly queue: Asset[] = [];
  private running = false;
  private closed = false;

  constructor(private readonly deps: ProxyDeps) {}

  /** The path the preview plays: the session proxy, else the project's proxy, else the file. */
  playPath(asset: Asset): string {
    return this.paths.get(assetKey(asset)) ?? asset.proxyPath ?? asset.path;
  }

  /** Queues every heavy asset in use that was not queued before. */
  queueFrom(project: Project): void {
    if (globalThis.__mirvaneNoAutoProxy === true) return;
    for (const asset of heavyInUse(project)) {
      const key = assetKey(asset);
      if (this.queued.has(key)) continue;
      this.queued.add(key);
      this.queue.push(asset);
    }
    if (!this.running && this.queue.length > 0) void this.run();
  }

  /** A progress event of the back end: the fraction in steps of 1/20. */
  onProgress(assetId: string, fraction: number): void {
    if (!Number.isFinite(fraction)) return;
    this.deps.progress(assetId, Math.floor(Math.min(1, Math.max(0, fraction)) * 20) / 20);
  }

  close(): void {
    this.closed = true;
    this.queue.length = 0;
  }

  // One proxy at a time, and none while the project plays: making one competes with playback.
  private async run(): Promise<void> {
    this.running = true;
    try {
      while (!this.closed && this.queue.length > 0) {
        while (!this.closed && this.deps.playing()) await this.deps.wait(500);
        const asset = this.queue.shift();
        if (asset === undefined || this.closed) break;
        const project = this.deps.project();
        const current = project?.assets.find((a) => a.id === asset.id);
        if (current === undefined || this.deps.missing().includes(asset.id)) continue;
        try {
          const path = await this.deps.makeProxy(asset.id, current.path);
          if (!this.closed && path !== '') {
            this.paths.set(assetKey(current), path);
            this.deps.changed();
          }
        } catch {
          // The original keeps playing; a failed proxy is not worth a message.
        } finally {
          this.deps.progress(asset.id, undefined);
        }
      }
    } finally {
      this.running = false;
    }
  }
}

/** Whether to offer an optimised copy of an asset the web view could not play. */
export function offersCopy(asset: Asset, offered: ReadonlySet<string>, missing: readonly string[], sessionProxy: boolean): boolean {
  return asset.kind === 'video' && !missing.includes(asset.id) && !offered.has(asset.id) && asset.proxyPath === undefined && !sessionProxy && !isHeavy(asset);
}

/** The notice shown when an optimised copy is started. */
export function copyNotice(name: string): string {
  return `Making an optimised copy of ${name} so it plays smoothly.`;
}

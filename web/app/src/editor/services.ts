// The services one open editor shares between its timeline, media bin and viewer: the picture
// caches seen as the clips' picture source, the viewer's outside calls, and the pool's sound.
import type { Asset, Clip, Project, Track } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import { clipGain, pcmContext, type PcmCache, type PoolAudio } from '../preview/audio';
import type { MediaCaches } from '../preview/caches';
import type { AudioPreview, FrameRenderer } from '../preview/viewer/contracts';
import type { ViewerServices } from '../preview/viewer/Viewer';
import type { Voice } from '../preview/audio/poolAudio';
import type { ClipPictureSource } from './timeline/clipPictures';

/** The caches as the timeline and the bin read them: whatever has arrived, asked for on first sight. */
export function cachedPictures(caches: MediaCaches): ClipPictureSource {
  return {
    filmstrip(asset: Asset) {
      const entry = caches.store.get().thumbs[asset.id];
      return Array.isArray(entry) ? entry : null;
    },
    poster: (asset: Asset) => caches.posterAddress(asset) ?? null,
    peaks(asset: Asset) {
      const entry = caches.store.get().peaks[asset.id];
      return Array.isArray(entry) ? entry : null;
    },
    request(asset: Asset) {
      caches.requestPoster(asset);
      caches.requestFilmstrip(asset);
      caches.requestPeaks(asset);
    },
    requestPoster: (asset: Asset) => caches.requestPoster(asset),
    subscribe: (listener: () => void) => caches.store.subscribe(listener),
  };
}

/**
 * A renderer that draws nothing and always has a source waiting, for as long as no real one is
 * handed in: the viewer keeps its transport and playback, and shows that the preview is coming.
 */
export function blankRenderer(): FrameRenderer {
  return {
    fps: 30,
    waiting: 1,
    inexact: 0,
    resize: () => undefined,
    build: () => null,
    render: () => undefined,
    readSmall: () => null,
    dispose: () => undefined,
  };
}

/** The pool's sound graph with the three answers of its PCM cache and clip gain the viewer asks for. */
export function poolAudioPreview(pool: PoolAudio, pcm: PcmCache): AudioPreview<Voice> {
  return {
    ensureAudio: (resume) => pool.ensureAudio(resume),
    rest: () => pool.rest(),
    get session() {
      return pool.session;
    },
    newSession: () => pool.newSession(),
    voice: (clipId, trackId) => pool.voice(clipId, trackId),
    effects: (voice, project: Project, clip: Clip) => pool.effects(voice, project, clip),
    feed: (voice, entry) => pool.feed(voice, entry),
    stopSource: (voice) => pool.stopSource(voice),
    schedule: (voice, clip, asset, track, t, rate) => pool.schedule(voice, clip, asset, track, t, rate),
    setPan: (voice, clipPan, trackPan) => pool.setPan(voice, clipPan, trackPan),
    moveGain: (voice, value) => pool.moveGain(voice, value),
    endPass: (wanted) => pool.endPass(wanted),
    pcmReady(path, from, to) {
      const ctx = pool.ctx;
      return ctx !== undefined && pcm.lookup(pcmContext(ctx), path, from, to) !== undefined;
    },
    pcmFailed: (path, from, to) => pcm.failed(path, from, to),
    clipGain: (voice, clip: Clip, track: Track, t, audible) => clipGain(clip, track, t, pool.steps(voice), audible),
    dispose: () => pool.dispose(),
  };
}

export interface ViewerWiring {
  readonly backend: Pick<Backend, 'fileSrc' | 'makeProxy' | 'onProxyProgress' | 'readLut' | 'setFullscreen'>;
  readonly renderer: ViewerServices['createRenderer'] | undefined;
  readonly createAudio?: () => AudioPreview;
  readonly notify: ViewerServices['notify'];
  readonly optimise: (assetId: string) => void;
  readonly ensureFonts?: ViewerServices['ensureFonts'];
  /** The posters the bin and the timeline show, which the viewer's clips stand in with. */
  readonly caches?: MediaCaches;
}

/** The viewer's outside calls, made once per editor so that the preview is built once. */
export function viewerServices(w: ViewerWiring): ViewerServices {
  const { backend } = w;
  return {
    createRenderer: w.renderer ?? (() => blankRenderer()),
    ...(w.ensureFonts ? { ensureFonts: w.ensureFonts } : {}),
    ...(w.caches
      ? {
          posterAddress: (asset: Asset) => {
            w.caches!.requestPoster(asset);
            // The viewer loads the picture itself.
            return w.caches!.posterSource(asset);
          },
          onPosters: (listener: () => void) => {
            let posters = w.caches!.store.get().posters;
            return w.caches!.store.subscribe(() => {
              const now = w.caches!.store.get().posters;
              if (now === posters) return;
              posters = now;
              listener();
            });
          },
        }
      : {}),
    ...(w.createAudio ? { createAudio: w.createAudio } : {}),
    fileSrc: (path) => backend.fileSrc(path),
    makeProxy: (assetId, path) => backend.makeProxy(assetId, path),
    onProxyProgress: (callback) => backend.onProxyProgress(callback),
    readLut: (path) => backend.readLut(path),
    luts: new Map(),
    optimise: w.optimise,
    notify: w.notify,
    // The page has already toggled its own full-screen look; a window that refuses stays as it is.
    setFullscreen: (on) => void backend.setFullscreen(on).catch(() => undefined),
  };
}

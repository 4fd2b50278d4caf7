// The editor's preview panel: the canvas with the project at the playhead, its overlays and the
// transport bar. It owns the media pool, the frame decoder and the renderer for its life.
import { type Asset, type Project, findAsset, hasMediaTime, lut as luts, mediaTimeAt, parseTimecode, projectDuration, rateValue, timecode } from '@mirvane/engine';
import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { DropdownMenu, Icon, IconButton, Spinner, createStore, useStore } from '../../kit';
import type { EditorStore } from '../../store';
import { FrameDecoder, type DecoderPlatform, type Place } from '../decoding/frameDecoder';
import { viewerFrameCache } from '../frameCache';
import { MediaPool } from '../media';
import { decodable } from '../decoding/decodeRun';
import { webCodecsPlatform } from '../decoding/webCodecs';
import { renderStats, type RenderStats } from '../stats';
import type { AudioPreview, FrameRenderer } from './contracts';
import type { PlaybackClock } from './clock';
import { PLACEHOLDER_MS, ViewerFrames, fontKey, histogramStore, stageBox } from './frames';
import { SessionProxies, copyNotice, offersCopy } from './proxies';
import { THUMBNAIL_WAIT_MS, captureThumbnail, showsPicture } from './thumbnail';
import './viewer.css';

/** What the renderer is built from; the viewer hands it its pool and decoder. */
export interface RendererParts {
  readonly pool: MediaPool;
  readonly decoder: FrameDecoder | undefined;
  readonly stats: RenderStats;
  /** Called with the path of a LUT file the project names but the shared map lacks. */
  readonly missingLut: (path: string) => void;
  readonly redraw: () => void;
  /** The parsed LUTs by file path, as the viewer has read them. */
  readonly luts: ReadonlyMap<string, luts.Lut>;
  /** The file the preview plays for an asset: its session proxy, its proxy or its own file. */
  readonly playPath?: (asset: Asset) => string;
  /** A video asset's poster picture once loaded (asked for on first sight), to stand in for its frames. */
  readonly poster?: (asset: Asset) => CanvasImageSource | null;
}

/** Everything the viewer uses from outside, handed in so that it can be wired and tested apart. */
export interface ViewerServices {
  /** Makes the renderer on the canvas; null when the computer has no WebGL2. */
  createRenderer(canvas: HTMLCanvasElement, parts: RendererParts): FrameRenderer | null;
  /** The audio graph of the pool, when sound is wanted. */
  createAudio?(): AudioPreview;
  /** A video asset's poster address once it has one (asking for it otherwise). */
  posterAddress?(asset: Asset): string | undefined;
  /** Calls back when a poster address arrives; answers the unsubscribe. */
  onPosters?(listener: () => void): () => void;
  /** The decoder's platform side (by default WebCodecs where the view has it); undefined for none. */
  decoderPlatform?(): DecoderPlatform | undefined;
  fileSrc(path: string): string;
  makeProxy(assetId: string, path: string): Promise<string>;
  onProxyProgress?(callback: (p: { readonly assetId: string; readonly fraction: number }) => void): Promise<() => void>;
  readLut(path: string): Promise<string>;
  /** The parsed LUTs by file path, shared with the renderer. */
  readonly luts: Map<string, luts.Lut>;
  /** Makes the project's fonts ready to draw. */
  ensureFonts?(project: Project): Promise<void>;
  /** Starts the media bin's optimised copy of an asset. */
  optimise?(assetId: string): void;
  notify(message: string, tone: 'info' | 'error'): void;
  /** Sets the window's full-screen state. */
  setFullscreen?(on: boolean): void;
}

/**
 * Where the timeline's first pictures are in their files: the video clips at its start, on the
 * tracks shown, whose files the decoder reads (`address`, undefined for none). Go to start and a
 * play from there draw these first.
 */
export function timelineStarts(project: Project, address: (asset: Asset) => string | undefined): Place[] {
  const starts: Place[] = [];
  for (const track of project.tracks) {
    if (track.kind !== 'video' || track.hidden) continue;
    for (const clip of track.clips) {
      if (clip.start > 1e-6 || clip.start + clip.duration <= 0) continue;
      const asset = findAsset(project, clip.assetId);
      if (!hasMediaTime(clip, asset) || asset.kind !== 'video') continue;
      const at = address(asset);
      if (at !== undefined) starts.push({ address: at, t: mediaTimeAt(clip, 0) });
    }
  }
  return starts;
}

/** Read-backs the viewer offers its screen. */
export interface ViewerHandle {
  /** The picture at w × h as RGBA bytes, or null. */
  readSmall(width: number, height: number): Uint8Array | null;
  /**
   * A JPEG of the playhead's picture, `width` wide, or none when it shows nothing of the project.
   * It is taken once the picture is drawn whole; without `wait`, only when it is drawn now, and
   * null (not a promise) at once when it is not.
   */
  thumbnail(width?: number, wait?: boolean): Promise<Uint8Array | null> | null;
  readonly stats: RenderStats;
}

/** `services` and `clock` are expected to keep their identity: a new one rebuilds the whole preview. */
export interface ViewerProps {
  readonly editor: EditorStore;
  readonly clock: PlaybackClock;
  readonly services: ViewerServices;
  /** The advanced workspace: editable timecode, safe areas and grid. */
  readonly advanced?: boolean;
  readonly handle?: (handle: ViewerHandle | null) => void;
  /** The source monitor, shown over the program in the advanced workspace when it is picked. */
  readonly source?: ReactNode;
  /** Runs a command of the registry (marks, markers). */
  readonly run?: (command: string) => void;
  /** The shortcut label of a command, if it has one. */
  readonly shortcut?: (command: string) => string | undefined;
}

const LUT_FAILED = "That LUT can't be read. Choose it again.";
const NO_PREVIEW = "This computer can't show the preview.";
const DRAW_FAILED = "Playback stopped: the preview can't draw this frame.";

export function Viewer({ editor, clock, services, advanced = false, handle, source, run, shortcut }: ViewerProps) {
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  const [noGl, setNoGl] = useState(false);
  const [frames, setFrames] = useState<ViewerFrames | null>(null);
  // Narrow reads: the playhead changes on every frame while playing and must not re-render the panel.
  const projectWidth = useStore(editor.store, (s) => s.project?.settings.width ?? 1920);
  const projectHeight = useStore(editor.store, (s) => s.project?.settings.height ?? 1080);
  const safeArea = useStore(editor.store, (s) => s.safeArea);
  const monitor = useStore(editor.store, (s) => s.monitor);
  const grid = useStore(editor.store, (s) => s.grid);
  const boxRef = useRef(box);
  boxRef.current = box;
  // The handle callback may be a new function at each render; the preview must not be rebuilt for it.
  const handleRef = useRef(handle);
  handleRef.current = handle;

  // The whole preview lives as long as the panel: pool, decoder, renderer, loops and subscriptions.
  useEffect(() => {
    const el = canvas.current;
    if (el === null) return;
    const stats = renderStats;
    let closed = false;
    let framesNow: ViewerFrames | null = null;
    const redraw = () => framesNow?.request();
    const offered = new Set<string>();
    const lutsAsked = new Set<string>();
    const proxies = new SessionProxies({
      makeProxy: (id, path) => services.makeProxy(id, path),
      project: () => editor.get().project,
      missing: () => editor.get().missing,
      playing: () => editor.get().playing,
      progress: (id, fraction) => {
        const { [id]: _drop, ...rest } = editor.get().proxying;
        editor.setView({ proxying: fraction === undefined ? rest : { ...rest, [id]: fraction } });
      },
      changed: redraw,
      wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    });
    const unplayable = (assetId: string) => {
      const asset = editor.get().project?.assets.find((a) => a.id === assetId);
      if (asset === undefined || !offersCopy(asset, offered, editor.get().missing, proxies.paths.has(keyOf(asset)))) return;
      // The frame decoder draws this file's pictures (or is opening the file to): an element that
      // shows none is no loss, and an optimised copy would only make the computer busier.
      const state = decoderState(asset);
      if (state === 'ready' || state === 'opening') return;
      offered.add(asset.id);
      services.notify(copyNotice(asset.name), 'info');
      services.optimise?.(asset.id);
    };
    const audio = services.createAudio?.();
    const platform = services.decoderPlatform !== undefined ? services.decoderPlatform() : typeof VideoDecoder === 'function' ? webCodecsPlatform() : undefined;
    const decoder = platform !== undefined ? new FrameDecoder(platform, redraw, viewerFrameCache()) : undefined;
    const address = (a: Asset) => services.fileSrc(proxies.playPath(a));
    // Where the decoder stands with the file the preview plays for an asset; undefined where it cannot serve it.
    function decoderState(a: Asset): ReturnType<FrameDecoder['state']> {
      return decoder !== undefined && decodable(a, proxies.playPath(a)) ? decoder.state(address(a)) : undefined;
    }
    // The clips whose pictures the decoder draws: their elements need not decode them too.
    const decoded = (a: Asset) => decoderState(a) === 'ready';
    const pool = new MediaPool({ redraw, unplayable, address, decoded, stats, clock, ...(audio ? { audio } : {}) });
    const missingLut = (path: string) => {
      if (lutsAsked.has(path)) return;
      lutsAsked.add(path);
      services.readLut(path).then(
        (text) => {
          if (closed) return;
          services.luts.set(path, luts.readCube(text));
          redraw();
        },
        () => services.notify(LUT_FAILED, 'error'),
      );
    };
    let renderer: FrameRenderer | null = null;
    try {
      const poster = (a: Asset) => {
        const src = services.posterAddress?.(a);
        return src === undefined ? null : pool.poster(src);
      };
      renderer = services.createRenderer(el, { pool, decoder, stats, missingLut, redraw, luts: services.luts, playPath: (a) => proxies.playPath(a), poster });
    } catch {
      renderer = null;
    }
    if (renderer === null) {
      setNoGl(true);
      pool.dispose();
      decoder?.dispose();
      return;
    }
    const r = renderer;
    framesNow = new ViewerFrames({
      renderer: r,
      pool,
      decoder,
      state: () => editor.get(),
      shownWidth: () => boxRef.current.width * (globalThis.devicePixelRatio || 1),
      stats,
      now: () => performance.now(),
      requestFrame: (run) => requestAnimationFrame(run),
      cancelFrame: (h) => cancelAnimationFrame(h as number),
      histogram: histogramStore,
    });
    setFrames(framesNow);
    const drawing = framesNow;
    stats.keeps = () => ({ ...decoder?.keeps(), ...pool.keeps() });
    clock.audio = (resume) => pool.ensureAudio(resume);
    // The start waits (for at most its own limit) for the elements and the decoder's streams.
    clock.rolling = () => pool.allRolling && (decoder?.rolling ?? true);
    clock.reached = () => pool.reached;
    clock.frame = () => {
      try {
        drawing.draw();
      } catch (error) {
        // The clock stops playback on a frame it cannot draw (a shader the graphics driver refuses);
        // without a word the play button would simply stop. The error goes on to the page's log.
        if (editor.get().playing) services.notify(DRAW_FAILED, 'error');
        throw error;
      }
    };
    clock.stopped = () => pool.pauseAll();

    let fonts = '';
    let seen: Project | null = null;
    let assets: unknown = null;
    let tracks: unknown = null;
    const onChange = () => {
      const p = editor.get().project;
      if (p !== null && p !== seen && (p.assets !== assets || p.tracks !== tracks)) {
        assets = p.assets;
        tracks = p.tracks;
        proxies.queueFrom(p);
      }
      if (p !== null && p !== seen && services.ensureFonts !== undefined) {
        const key = fontKey(p);
        if (key !== fonts) {
          fonts = key;
          services.ensureFonts(p).then(redraw, redraw);
        }
      }
      if (p !== null && p !== seen && decoder !== undefined) decoder.keepStarts(timelineStarts(p, (a) => (decodable(a, proxies.playPath(a)) ? address(a) : undefined)));
      seen = p;
      drawing.stateChanged();
    };
    const unsubscribe = editor.subscribe(onChange);
    // A poster that arrives is a picture the clips under the playhead can stand in with.
    const unlistenPosters = services.onPosters?.(redraw);
    onChange();
    // The placeholder gives up after a while even when nothing else asks for a frame; once a whole
    // frame was drawn it is already gone, and drawing again would only repeat that frame.
    const placeholderTimer = setTimeout(() => {
      if (drawing.placeholder.get().preparing) drawing.request();
    }, PLACEHOLDER_MS);
    let unlisten: (() => void) | null = null;
    services.onProxyProgress?.((p) => proxies.onProgress(p.assetId, p.fraction)).then((u) => {
      if (closed) u();
      else unlisten = u;
    });
    // A thumbnail is the playhead's picture drawn whole: a clip still being read draws nothing yet,
    // and a save just after opening or placing it would keep a black picture for the project. It
    // is read at once when the canvas shows that picture, so that a save as the project closes
    // still has it; otherwise after the frame that does, or not at all.
    type Shown = { readonly project: Project; readonly t: number } | null;
    const nextWhole = (): Promise<Shown> =>
      new Promise((resolve) => {
        const done = (value: Shown) => {
          clearTimeout(timer);
          stop();
          resolve(value);
        };
        const timer = setTimeout(() => done(null), THUMBNAIL_WAIT_MS);
        const stop = drawing.onDrawn(() => {
          const shown = drawing.wholePicture();
          if (shown !== null || closed) done(shown);
        });
      });
    const thumbnail = (width = 480, wait = true): Promise<Uint8Array | null> | null => {
      // The picture must be of the project asked about, not of one opened while it waited.
      const id = editor.get().project?.id;
      const take = (shown: Shown) =>
        shown === null || closed || shown.project.id !== id || !showsPicture(shown.project, shown.t)
          ? Promise.resolve(null)
          : captureThumbnail((w, h) => r.readSmall(w, h), el.width, el.height, width);
      const now = drawing.wholePicture();
      if (now !== null) return take(now);
      return closed || !wait ? null : nextWhole().then(take);
    };
    handleRef.current?.({
      readSmall: (w, h) => r.readSmall(w, h),
      thumbnail,
      stats,
    });
    return () => {
      closed = true;
      stats.keeps = undefined;
      clearTimeout(placeholderTimer);
      handleRef.current?.(null);
      unsubscribe();
      unlistenPosters?.();
      unlisten?.();
      if (editor.get().playing) clock.pause();
      clock.detach();
      proxies.close();
      drawing.close();
      pool.dispose();
      decoder?.dispose();
      r.dispose();
      setFrames(null);
    };
  }, [editor, clock, services]);

  // The picture's box follows the stage and the project's shape.
  useEffect(() => {
    const el = stage.current;
    if (el === null) return;
    const measure = () => setBox(stageBox(el.clientWidth, el.clientHeight, projectWidth, projectHeight));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [projectWidth, projectHeight]);

  useEffect(() => frames?.request(), [frames, box]);

  const preparing = useStore(frames?.placeholder ?? idlePlaceholder).preparing && frames !== null;

  const showSource = advanced && monitor === 'source';

  return (
    <div className="m-viewer">
      {advanced && <ViewerHead editor={editor} services={services} shortcut={shortcut} />}
      <div className="m-viewer-stage" ref={stage} onDoubleClick={() => toggleFullscreen(services)}>
        {noGl ? (
          <div className="m-viewer-message">{NO_PREVIEW}</div>
        ) : (
          <div className="m-viewer-frame" style={{ width: box.width, height: box.height }}>
            <canvas ref={canvas} className="m-viewer-canvas" onClick={() => clock.toggle()} />
            {safeArea && (
              <div className="m-viewer-safe" aria-hidden="true">
                <div className="m-viewer-safe-action" />
                <div className="m-viewer-safe-title" />
              </div>
            )}
            {advanced && grid && <div className="m-viewer-grid" aria-hidden="true" />}
            {preparing && <div className="m-viewer-message">Preparing preview</div>}
          </div>
        )}
        <FullscreenExit services={services} />
        {showSource && (
          // The stage's double-click means full screen for the program picture only.
          <div className="m-viewer-source" onDoubleClick={(e) => e.stopPropagation()}>
            {source}
          </div>
        )}
      </div>
      {!showSource && <TransportBar editor={editor} clock={clock} services={services} advanced={advanced} run={run} />}
    </div>
  );
}

/**
 * The full workspace's head row: which monitor the body shows, and the picture tools (preview
 * quality, safe areas, thirds grid, the luma overlay, full screen), which stay while the source
 * monitor covers the program's transport.
 */
function ViewerHead({
  editor,
  services,
  shortcut,
}: {
  readonly editor: EditorStore;
  readonly services: ViewerServices;
  readonly shortcut: ((command: string) => string | undefined) | undefined;
}) {
  const monitor = useStore(editor.store, (s) => s.monitor);
  const scopes = useStore(editor.store, (s) => s.scopes);
  const safeArea = useStore(editor.store, (s) => s.safeArea);
  const grid = useStore(editor.store, (s) => s.grid);
  const keyOf = (command: string) => {
    const label = shortcut?.(command);
    return label ? ` (${label})` : '';
  };
  return (
    <div className="m-viewer-head">
      <div className="m-viewer-monitors" role="group" aria-label="Monitor">
        {(['source', 'program'] as const).map((m) => (
          <button
            key={m}
            type="button"
            className={`m-btn m-btn--ghost m-btn--s${monitor === m ? ' is-active' : ''}`}
            aria-pressed={monitor === m}
            title={`${m === 'source' ? 'Source' : 'Program'}${keyOf(m === 'source' ? 'view.source' : 'view.program')}`}
            onClick={() => editor.setView({ monitor: m })}
          >
            {m === 'source' ? 'Source' : 'Program'}
          </button>
        ))}
      </div>
      <QualityMenu editor={editor} />
      <IconButton label={`Safe areas${keyOf('view.safe')}`} icon="safe-area" active={safeArea} onClick={() => editor.setView({ safeArea: !safeArea })} />
      <IconButton label="Thirds grid" icon="grid" active={grid} onClick={() => editor.setView({ grid: !grid })} />
      <IconButton label={`Scopes${keyOf('view.scopes')}`} icon="scopes" active={scopes} onClick={() => editor.setView({ scopes: !scopes })} />
      <IconButton label="Full screen" icon="aspect" onClick={() => toggleFullscreen(services)} />
    </div>
  );
}

function QualityMenu({ editor }: { readonly editor: EditorStore }) {
  const quality = useStore(editor.store, (s) => s.quality);
  return (
    <DropdownMenu
      label="Preview quality"
      items={(['full', 'half', 'quarter'] as const).map((q) => ({
        label: `${QUALITY_LABELS[q]} quality`,
        checked: quality === q,
        onSelect: () => editor.setView({ quality: q }),
      }))}
    >
      <button type="button" className="m-btn m-btn--ghost m-btn--s m-viewer-quality" title="Preview quality">
        {QUALITY_LABELS[quality] ?? 'Full'}
      </button>
    </DropdownMenu>
  );
}

const NOT_PREPARING = { preparing: false } as const;
const idlePlaceholder = { get: () => NOT_PREPARING, set: () => undefined, subscribe: () => () => undefined };

function keyOf(asset: Asset): string {
  return asset.hash !== '' ? asset.hash : asset.id;
}

/** Whether the page shows the viewer alone; the page's class says so to the style sheet. */
const fullscreen = createStore(false);

function setFullscreen(services: ViewerServices, on: boolean): void {
  document.documentElement.classList.toggle('is-fullscreen', on);
  fullscreen.set(on);
  services.setFullscreen?.(on);
}

function toggleFullscreen(services: ViewerServices): void {
  setFullscreen(services, !document.documentElement.classList.contains('is-fullscreen'));
}

/**
 * The way back from full screen: the stage then covers every control, so Escape leaves it (taken
 * before the editor's own keys see it) and a button sits over the picture.
 */
function FullscreenExit({ services }: { readonly services: ViewerServices }) {
  const on = useStore(fullscreen);
  useEffect(() => {
    if (!on) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      setFullscreen(services, false);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [on, services]);
  if (!on) return null;
  return (
    <IconButton
      className="m-viewer-exit-full"
      label="Exit full screen"
      icon="exit-fullscreen"
      onClick={() => setFullscreen(services, false)}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  );
}

const DEFAULT_FPS = { num: 30, den: 1 } as const;

const QUALITY_LABELS: Record<string, string> = { full: 'Full', half: 'Half', quarter: 'Quarter' };

/** What Enter in the timecode field means: a frame step ("+12", "-3"), a time, or nothing. */
export function readTimecodeEntry(text: string, playhead: number, fps: Project['settings']['fps']): number | undefined {
  const s = text.trim();
  const step = /^([+-])(\d+)$/.exec(s);
  if (step !== null) {
    const frames = Number(step[2]) * (step[1] === '-' ? -1 : 1);
    return playhead + frames / rateValue(fps);
  }
  return parseTimecode(s, fps);
}

function TransportBar({ editor, clock, services, advanced, run }: { editor: EditorStore; clock: PlaybackClock; services: ViewerServices; advanced: boolean; run: ((command: string) => void) | undefined }) {
  const inSet = useStore(editor.store, (s) => s.inPoint !== null);
  const outSet = useStore(editor.store, (s) => s.outPoint !== null);
  const playing = useStore(editor.store, (s) => s.playing);
  const starting = useStore(clock.startingStore).starting;
  const safeArea = useStore(editor.store, (s) => s.safeArea);
  // The rate and the length, not the project: an edit that keeps both leaves the bar as it is.
  const fps = useStore(editor.store, (s) => s.project?.settings.fps ?? DEFAULT_FPS);
  const length = useStore(editor.store, (s) => (s.project !== null ? projectDuration(s.project) : 0));
  const playhead = useFastPlayhead(editor);
  const [typing, setTyping] = useState<string | null>(null);

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      const t = readTimecodeEntry(e.currentTarget.value, playhead, fps);
      if (t !== undefined) editor.seek(t, 0);
      setTyping(null);
      e.currentTarget.blur();
    } else if (e.key === 'Escape') {
      setTyping(null);
      e.currentTarget.blur();
    }
  };

  return (
    <div className="m-viewer-transport">
      {advanced ? (
        <span className="m-viewer-clock">
        <input
          className="m-viewer-timecode"
          aria-label="Timecode"
          value={typing ?? timecode(playhead, fps)}
          onFocus={(e) => {
            setTyping(e.currentTarget.value);
            e.currentTarget.select();
          }}
          onChange={(e) => setTyping(e.currentTarget.value)}
          onBlur={() => setTyping(null)}
          onKeyDown={onKey}
          data-tooltip="Type a time, or +10 to move ten frames"
        />
        <span className="m-viewer-length">{timecode(length, fps)}</span>
        </span>
      ) : (
        <span className="m-viewer-time">
          {timecode(playhead, fps, { withFrames: false })} / {timecode(length, fps, { withFrames: false })}
        </span>
      )}
      <div className="m-viewer-buttons">
        {advanced && <IconButton label="Go to start" icon="skip-back" onClick={() => editor.seek(0, 0)} />}
        {advanced && <IconButton label="Play backwards" icon="rewind" onClick={() => clock.shuttle(-1)} />}
        <IconButton label="Back one frame" icon="frame-back" onClick={() => clock.step(-1)} />
        <PlayButton playing={playing} starting={starting} size={advanced ? 'm' : 'l'} onClick={() => clock.toggle()} />
        <IconButton label="Forward one frame" icon="frame-forward" onClick={() => clock.step(1)} />
        {advanced && <IconButton label="Play forwards" icon="fast-forward" onClick={() => clock.shuttle(1)} />}
        {advanced && <IconButton label="Go to end" icon="skip-forward" onClick={() => editor.seek(Number.MAX_SAFE_INTEGER, 0)} />}
      </div>
      {advanced && run && (
        <div className="m-viewer-marks">
          <IconButton label="Mark in (I)" icon="mark-in" active={inSet} onClick={() => run('mark.in')} />
          <IconButton label="Mark out (O)" icon="mark-out" active={outSet} onClick={() => run('mark.out')} />
          <IconButton label="Add marker (M)" icon="marker" onClick={() => run('mark.marker')} />
        </div>
      )}
      {!advanced && (
        <div className="m-viewer-tools">
          <IconButton label="Safe areas" icon="safe-area" active={safeArea} onClick={() => editor.setView({ safeArea: !safeArea })} />
          <IconButton label="Full screen" icon="aspect" onClick={() => toggleFullscreen(services)} />
        </div>
      )}
    </div>
  );
}

/** Play/Pause; while playback is starting it shows a spinner in place of its sign. */
function PlayButton({ playing, starting, size, onClick }: { readonly playing: boolean; readonly starting: boolean; readonly size: 'm' | 'l'; readonly onClick: () => void }) {
  const label = playing ? 'Pause' : 'Play';
  return (
    <button type="button" className={`m-btn m-icon-btn m-btn--ghost m-btn--${size}`} aria-label={label} data-tooltip={label} data-kbd="Space" onClick={onClick}>
      {starting ? <Spinner className="m-viewer-starting" label="Starting" size={16} /> : <Icon name={playing ? 'pause' : 'play'} size={16} />}
    </button>
  );
}

/** The playhead from the fast store, so that the time follows playback without redrawing the editor. */
function useFastPlayhead(editor: EditorStore): number {
  const [t, setT] = useState(editor.playhead.get());
  useEffect(() => editor.playhead.subscribe(setT), [editor]);
  return t;
}

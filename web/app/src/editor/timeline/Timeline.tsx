// The timeline panel: the bars above it, the ruler, the track headers, the lanes with their clips
// and the playhead, and everything the pointer does there. Gestures go through the pure functions
// beside this file; a drag shows each step without touching the undo history and records one step
// on release.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { beatsOnTimeline, timecode, snap as snapToFrame, changeMarker, changeTrack, closeGaps, deleteMarker, findClip, projectDuration, removeTrack, addTrack, addMarker, type Clip, type MarkerColour, type Project, type Rational, type Track } from '@mirvane/engine';
import type { Backend } from '../../backend/facade';
import { IconButton } from '../../kit/controls';
import { Icon } from '../../kit/icons';
import { DropdownMenu, openContextMenu } from '../../kit/overlays';
import type { MenuEntry } from '../../kit/menu';
import { useStore } from '../../kit/store';
import type { Workspace } from '../../store/prefs';
import { stateIgnoring } from '../../store/editor';
import { addMarkerAtPlayhead, blade, deleteSelection, detachSelectionAudio, duplicateSelection, freezeAtPlayhead, setSelectionReverse, setSelectionTransition, splitAtPlayhead } from '../actions/clipActions';
import { envOf, errorToast } from '../actions/deps';
import { errorMessage, refusedFilesMessage } from '../../backend/errors';
import { addFilesAndPlace, type ImportDeps } from '../bin/importFlow';
import type { DragAndDrop } from '../dnd/drag';
import { dropHighlight, dropHint, dropOnTimeline, dropSpot, type LaneArea } from './drop';
import {
  HEADER_WIDTH,
  OFFSCREEN_WIDTH,
  RULER_HEIGHT,
  clampScroll,
  clipEdge,
  contentHeight,
  contentWidth,
  drawWindow,
  isMajorTick,
  laneAt,
  layoutLanes,
  markerRoom,
  rulerBeats,
  rulerLabel,
  rulerSteps,
  sameBeatsOr,
  sliderToZoom,
  wheelAction,
  zoomAbout,
  zoomToSlider,
  type Lane,
} from './geometry';
import { pressSelection, pressedEdit, startClipDrag, trackSelection, type ClipDrag } from './gestures';
import { ZOOM_STEP, zoomBy, zoomToFit, type TimelineDeps } from './handlers';
import { makeSnapper } from './snapping';
import { TOOLS, effectiveTool } from './tools';
import { KEYFRAME_ROW_HEIGHT, keyframeRows } from './keyframeRows';
import { ClipBar } from './ClipBar';
import { ClipView, NO_ROWS, type ClipEvents } from './ClipView';
import { clipAfterRemoval, clipFrom, clipLabel, tabStopClip, type ClipPlace } from './clipNav';
import type { ClipPictureSource } from './clipPictures';
import { countOf } from '../../kit/count';
import './timeline.css';

export type TimelineBackend = ImportDeps['backend'] & Partial<Pick<Backend, 'onMediaDropped'>>;

export interface TimelineProps {
  readonly deps: TimelineDeps & ImportDeps & { readonly backend: TimelineBackend };
  readonly workspace: Workspace;
  readonly dnd?: DragAndDrop;
  /** The shortcut label of a command, for menus and buttons. */
  readonly shortcut?: (commandId: string) => string | undefined;
  /** Opens the sheet that finds a missing file again. */
  readonly onFindMissing?: (assetId: string) => void;
  /** Plays one of the interface's clicks. */
  readonly click?: (name: 'toggle') => void;
  /** Filmstrips, posters and peaks of the media, drawn inside clips. */
  readonly pictures?: ClipPictureSource;
}

const FLASH_MS = 360;

function clipLook(project: Project, track: Track, clip: Clip): string {
  if (clip.text) return 'text';
  if (clip.shape || clip.sticker || clip.adjustment) return 'graphic';
  if (clip.colour) return 'colour';
  const asset = project.assets.find((a) => a.id === clip.assetId);
  if (track.kind === 'audio' || asset?.kind === 'audio') return 'audio';
  if (asset?.kind === 'image') return 'image';
  return 'video';
}

/** Animation-frame coalescing where the page has frames; at once otherwise. */
const nextFrame = (run: () => void): void => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else run();
};

/** The playhead's time above the track headers; it alone is drawn again as the playhead moves. */
function PlayheadTime({ editor, fps }: { readonly editor: TimelineDeps['editor']; readonly fps: Rational }) {
  const playhead = useStore(editor.store, (state) => state.playhead);
  return <>{timecode(snapToFrame(playhead, fps), fps)}</>;
}

export function Timeline({ deps, workspace, dnd, shortcut, onFindMissing, click, pictures }: TimelineProps) {
  const { editor } = deps;
  // The timeline does not draw the playhead through React (see below), so playback and seeking do
  // not draw the timeline again; whatever needs the playhead reads it from the store when it runs.
  const [withoutPlayhead] = useState(() => stateIgnoring(['playhead']));
  const s = useStore(editor.store, withoutPlayhead);
  const project = s.project;
  const lanesRef = useRef<HTMLDivElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const rulerRef = useRef<HTMLCanvasElement>(null);
  const [scroll, setScroll] = useState({ x: 0, y: 0 });
  const [width, setWidth] = useState(0);
  const [flash, setFlash] = useState<readonly string[]>([]);
  // Clips that just landed light up for a moment; the pending end goes with the timeline.
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const flashClips = (ids: readonly string[]) => {
    setFlash(ids);
    clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlash([]), FLASH_MS);
  };
  useEffect(() => () => clearTimeout(flashTimer.current), []);
  const [snapLine, setSnapLine] = useState<number | null>(null);
  const [dropLane, setDropLane] = useState<string | null>(null);
  /** While something is dragged over the lanes: where it would go in, and the clip an effect or transition would land on. */
  const [dropMark, setDropMark] = useState<{ readonly t: number; readonly laneTop: number | null; readonly laneHeight: number | null; readonly clip: string | null } | null>(null);
  const [dragging, setDragging] = useState(false);
  const [lift, setLift] = useState<{ readonly starts: ReadonlyMap<string, number>; readonly d: number } | null>(null);
  const [bladeAt, setBladeAt] = useState<number | null>(null);
  const [zooming, setZooming] = useState(false);
  const [pictureVersion, setPictureVersion] = useState(0);
  useEffect(() => pictures?.subscribe?.(() => setPictureVersion((v) => v + 1)), [pictures]);
  const latest = useRef<{ pressClip: (e: ReactPointerEvent, track: Track, clip: Clip) => void; clipMenu: (e: ReactMouseEvent, track: Track, clip: Clip) => void; project: Project | null; order: readonly Track[] }>({
    pressClip: () => undefined,
    clipMenu: () => undefined,
    project: null,
    order: [],
  });
  // The keyboard's place among the clips: the clip that last had focus (to find its neighbour when
  // it is deleted) and the clip Tab stops on.
  const lastFocused = useRef<ClipPlace | null>(null);
  const [tabStopId, setTabStop] = useState<string | null>(null);
  const clipsBox = useRef<HTMLDivElement>(null);
  // Focuses a clip, scrolling it into the drawn stretch first when it lies outside it (clips
  // outside are not drawn, so there is nothing to focus until the scroll has been drawn).
  const focusClip = (id: string) => {
    const find = () => clipsBox.current?.querySelector<HTMLElement>(`[data-clip="${CSS.escape(id)}"]`);
    const now = find();
    if (now) {
      now.focus();
      now.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
      return;
    }
    const clip = latest.current.project?.tracks.flatMap((t) => t.clips).find((c) => c.id === id);
    const el = lanesRef.current;
    if (clip && el) el.scrollLeft = Math.max(0, clip.start * editor.get().zoom - 40);
    requestAnimationFrame(() => requestAnimationFrame(() => find()?.focus()));
  };
  const clipEvents = useMemo<ClipEvents>(() => {
    const place = (trackId: string, clipId: string) => {
      const track = latest.current.project?.tracks.find((t) => t.id === trackId);
      const clip = track?.clips.find((c) => c.id === clipId);
      return track && clip ? { track, clip } : null;
    };
    return {
      press: (e, trackId, clipId) => {
        const found = place(trackId, clipId);
        if (found) latest.current.pressClip(e, found.track, found.clip);
      },
      menu: (e, trackId, clipId) => {
        e.stopPropagation();
        const found = place(trackId, clipId);
        if (found) latest.current.clipMenu(e, found.track, found.clip);
      },
      seek: (t) => editor.seek(t, 0),
      pick: (clipId, toggle) => editor.select([clipId], toggle),
      step: (clipId, key) => {
        const p = latest.current.project;
        const to = p ? clipFrom(latest.current.order, clipId, key) : null;
        if (!to) return false;
        // Selection follows the focus, so the clip commands act on the clip the keyboard is on.
        editor.select([to]);
        focusClip(to);
        return true;
      },
      focused: (trackId, clipId) => {
        const clip = latest.current.project?.tracks.find((t) => t.id === trackId)?.clips.find((c) => c.id === clipId);
        if (clip) lastFocused.current = { id: clipId, trackId, start: clip.start };
        setTabStop(clipId);
      },
    };
  }, [editor]);
  const tool = effectiveTool(s.tool, workspace);
  const simple = workspace === 'rorivev';
  const zoom = s.zoom;

  const single = s.selection.length === 1 && project ? findClip(project, s.selection[0]!) : undefined;
  const keyRows = !simple && s.keyframeLanes && single ? keyframeRows(single.clip) : [];
  const rows = keyRows.length;
  const lanes = useMemo(() => (project ? layoutLanes(project, workspace, single ? { trackId: single.track.id, rows } : undefined) : []), [project, workspace, single?.track.id, rows]);

  // The lane area's width, followed as the panel is resized.
  useLayoutEffect(() => {
    const el = lanesRef.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The playhead line moves on every tick without re-rendering the timeline.
  useEffect(() => {
    const move = (t: number) => {
      const line = playheadRef.current;
      if (line) line.style.transform = `translateX(${t * editor.get().zoom}px)`;
      const el = lanesRef.current;
      if (el && editor.get().playing) {
        const x = t * editor.get().zoom - el.scrollLeft;
        if (x > el.clientWidth - 40 || x < 0) el.scrollLeft = Math.max(0, t * editor.get().zoom - 40);
      }
    };
    move(editor.playhead.get());
    return editor.playhead.subscribe(move);
  }, [editor, zoom]);

  // Transitions are off for a moment after every zoom change, so clips do not slide into place.
  const firstZoom = useRef(true);
  useEffect(() => {
    if (firstZoom.current) {
      firstZoom.current = false;
      return;
    }
    setZooming(true);
    const handle = setTimeout(() => setZooming(false), 160);
    return () => clearTimeout(handle);
  }, [zoom]);

  const area = (): LaneArea => {
    const el = lanesRef.current;
    const box = el?.getBoundingClientRect();
    return { left: box?.left ?? 0, top: box?.top ?? 0, width: box?.width ?? 0, height: box?.height ?? 0, scrollX: el?.scrollLeft ?? 0, scrollY: el?.scrollTop ?? 0, zoom: editor.get().zoom };
  };
  const timeAt = (clientX: number) => {
    const a = area();
    return Math.max(0, (clientX - a.left + a.scrollX) / a.zoom);
  };

  // The timeline takes drops of the editor's own drags, and files dropped from the desktop. It
  // registers once for as long as it is shown: registering again on every render would move it
  // behind targets that registered later, and the first registered target takes a drop.
  const depsRef = useRef(deps);
  depsRef.current = deps;
  useEffect(() => {
    if (!dnd) return;
    const spotOf = (x: number, y: number) => {
      const state = editor.get();
      if (!state.project) return null;
      return dropSpot(x, y, area(), layoutLanes(state.project, workspace), makeSnapper(state.project, { on: state.snapping, zoom: state.zoom, playhead: state.playhead }));
    };
    const stopHints = dnd.state.subscribe(() => {
      const drag = dnd.state.get();
      const spot = drag ? spotOf(drag.x, drag.y) : null;
      const onClip = drag !== null && (drag.payload.kind === 'effect' || drag.payload.kind === 'transition');
      setDropLane(onClip ? null : (spot?.track?.id ?? null));
      const state = editor.get();
      if (!drag || !spot || !state.project) {
        setDropMark(null);
        return;
      }
      const lane = spot.track ? layoutLanes(state.project, workspace).find((l) => l.track.id === spot.track!.id) : undefined;
      setDropMark({ t: spot.t ?? projectDuration(state.project), laneTop: lane?.top ?? null, laneHeight: lane?.height ?? null, clip: dropHighlight(drag.payload, spot)?.id ?? null });
      dnd.setDragHint(dropHint(drag.payload, spot));
    });
    const stopTarget = dnd.registerDropTarget((drag) => {
      const spot = spotOf(drag.x, drag.y);
      setDropLane(null);
      setDropMark(null);
      if (!spot) return false;
      // The clip that flashes is the one the drop was shown going to: for an effect or a
      // transition the highlighted clip (none for a transition refused over the first clip).
      const onClip = drag.payload.kind === 'effect' || drag.payload.kind === 'transition';
      const flashed = onClip ? dropHighlight(drag.payload, spot) : spot.clip;
      if (flashed) flashClips([flashed.id]);
      void dropOnTimeline(depsRef.current, drag.payload, spot);
      return true;
    });
    return () => {
      stopHints();
      stopTarget();
    };
  }, [dnd, editor, workspace]);

  const listenDrops = deps.backend.onMediaDropped;
  useEffect(() => {
    const listen = listenDrops;
    if (!listen) return;
    let stop: (() => void) | null = null;
    let live = true;
    void listen((e) => {
      const state = editor.get();
      if (!state.project) return;
      const ratio = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1;
      const snap = makeSnapper(state.project, { on: state.snapping, zoom: state.zoom, playhead: state.playhead });
      const spot = dropSpot(e.x / ratio, e.y / ratio, area(), layoutLanes(state.project, workspace), snap);
      void addFilesAndPlace(depsRef.current, e.paths, spot?.t ?? null, spot?.track?.id ?? null);
    }).then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    });
    return () => {
      live = false;
      stop?.();
    };
  }, [listenDrops, editor, workspace]);

  // Ctrl or Meta with the wheel zooms about the pointer; a sideways wheel (or Shift) scrolls the lanes.
  // Both are summed and applied once per animation frame.
  useEffect(() => {
    const el = lanesRef.current;
    if (!el) return;
    let factor = 1;
    let dx = 0;
    let pointerX = 0;
    let scheduled = false;
    const flush = () => {
      scheduled = false;
      const state = editor.get();
      if (factor !== 1 && state.project) {
        const out = zoomAbout(state.zoom, factor, pointerX, el.scrollLeft);
        editor.setView({ zoom: out.zoom });
        el.scrollLeft = out.scrollX;
      }
      if (dx !== 0) el.scrollLeft += dx;
      factor = 1;
      dx = 0;
    };
    const onWheel = (e: WheelEvent) => {
      const action = wheelAction(e);
      if (!action) return;
      e.preventDefault();
      if (action.kind === 'zoom') {
        factor *= action.factor;
        pointerX = e.clientX - el.getBoundingClientRect().left;
      } else {
        dx += action.dx;
      }
      if (!scheduled) {
        scheduled = true;
        nextFrame(flush);
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [editor]);

  const shownBeats = useRef<readonly ReturnType<typeof beatsOnTimeline>[number][]>([]);
  const beats = useMemo(() => (shownBeats.current = sameBeatsOr(shownBeats.current, project ? beatsOnTimeline(project) : [])), [project]);

  // The ruler: ticks, labels and the timeline's beats at the device pixel ratio.
  useEffect(() => {
    const canvas = rulerRef.current;
    const ctx = canvas?.getContext?.('2d');
    if (!canvas || !ctx) return;
    const ratio = typeof devicePixelRatio === 'number' ? devicePixelRatio : 1;
    canvas.width = Math.max(1, width * ratio);
    canvas.height = RULER_HEIGHT * ratio;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, RULER_HEIGHT);
    const style = getComputedStyle(canvas);
    ctx.strokeStyle = ctx.fillStyle = style.color || '#888';
    ctx.font = '500 11px sans-serif';
    const { major, minor } = rulerSteps(zoom);
    const from = Math.floor(scroll.x / zoom / minor) * minor;
    for (let t = from; t * zoom - scroll.x <= width; t += minor) {
      const x = Math.round(t * zoom - scroll.x) + 0.5;
      const big = isMajorTick(t, major);
      ctx.beginPath();
      ctx.moveTo(x, big ? 18 : 23);
      ctx.lineTo(x, RULER_HEIGHT);
      ctx.stroke();
      if (big) ctx.fillText(rulerLabel(t, major), x + 4, 6 + 9);
    }
    if (beats.length > 0) {
      ctx.globalAlpha = 0.6;
      for (const b of rulerBeats(beats, zoom, scroll.x / zoom, (scroll.x + width) / zoom)) {
        const x = Math.round(b.t * zoom - scroll.x) + 0.5;
        ctx.fillRect(x - (b.downbeat ? 1 : 0.5), b.downbeat ? 20 : 24, b.downbeat ? 2 : 1, b.downbeat ? 8 : 4);
      }
      ctx.globalAlpha = 1;
    }
  }, [zoom, scroll.x, width, beats]);

  // A focused clip that goes away (deleted, cut out, undone) hands the focus to its neighbour, or to
  // the clip list when none is left, unless the focus has meanwhile gone somewhere on purpose.
  useLayoutEffect(() => {
    const gone = lastFocused.current;
    if (!project || !gone) return;
    const still = findClip(project, gone.id);
    if (still) {
      lastFocused.current = { id: gone.id, trackId: still.track.id, start: still.clip.start };
      return;
    }
    lastFocused.current = null;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    const next = clipAfterRemoval(latest.current.order, gone);
    if (next) {
      setTabStop(next);
      focusClip(next);
    } else clipsBox.current?.focus();
  }, [project]);

  if (!project) return null;
  const contentW = contentWidth(project, zoom, width);
  const contentH = contentHeight(lanes);
  // Before the lane area is measured, it is taken to be as wide as an editor window usually shows it.
  const drawn = drawWindow(scroll.x, width > 0 ? width : OFFSCREEN_WIDTH, zoom);
  const main = project.tracks.find((t) => t.main && t.kind === 'video');

  const onScroll = () => {
    const el = lanesRef.current;
    if (el) setScroll({ x: el.scrollLeft, y: el.scrollTop });
  };

  const zoomAt = (clientX: number, factor: number) => {
    const el = lanesRef.current;
    const out = zoomAbout(editor.get().zoom, factor, clientX - area().left, el?.scrollLeft ?? 0);
    editor.setView({ zoom: out.zoom });
    if (el) el.scrollLeft = clampScroll(out.scrollX, contentWidth(project, out.zoom, width), width);
  };

  const pan = (e: ReactPointerEvent) => {
    const el = lanesRef.current;
    if (!el) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const left = el.scrollLeft;
    const top = el.scrollTop;
    const move = (m: PointerEvent) => {
      el.scrollLeft = left - (m.clientX - x0);
      el.scrollTop = top - (m.clientY - y0);
    };
    const up = () => {
      globalThis.removeEventListener('pointermove', move);
      globalThis.removeEventListener('pointerup', up);
    };
    globalThis.addEventListener('pointermove', move);
    globalThis.addEventListener('pointerup', up);
  };

  const snapperFor = (exclude?: ReadonlySet<string>) => makeSnapper(project, { on: s.snapping, zoom, playhead: editor.get().playhead, ...(exclude ? { exclude } : {}) });

  const pressClip = (e: ReactPointerEvent, track: Track, clip: Clip) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    if (tool === 'hand') return pan(e);
    if (tool === 'zoom') return zoomAt(e.clientX, e.altKey ? 1 / 1.5 : 1.5);
    if (track.locked) return;
    if (tool === 'blade') {
      blade(deps, clip.id, snapperFor()(timeAt(e.clientX)).t);
      return;
    }
    if (tool === 'track-select') {
      editor.select(trackSelection(project, clip.id, e.shiftKey));
      return;
    }
    const selection = pressSelection(project, s.selection, clip.id, { toggle: e.shiftKey || e.metaKey || e.ctrlKey, linking: s.linking });
    editor.select(selection);
    if (!selection.includes(clip.id)) return;
    const offset = e.clientX - area().left + (lanesRef.current?.scrollLeft ?? 0) - clip.start * zoom;
    const edit = pressedEdit(project, clip.id, clipEdge(offset, Math.max(2, clip.duration * zoom)), tool, e.altKey);
    editor.setView({ playing: false });
    (e.target as Element).setPointerCapture?.(e.pointerId);
    const drag: ClipDrag = startClipDrag(editor, { base: project, clipId: clip.id, edit, selection, zoom, snapping: s.snapping, playhead: editor.get().playhead, env: envOf(deps) });
    const x0 = e.clientX;
    const y0 = e.clientY;
    // The lane area stays put during a drag: its place is read once here, not on every pointer
    // move, where reading it would force the page to lay out again the step just drawn.
    const laneTop = area().top;
    let pending: { dx: number; dy: number; y: number } | null = null;
    let lastSnap: number | null = null;
    let scheduled = false;
    const apply = () => {
      scheduled = false;
      if (!pending) return;
      const { dx, dy, y } = pending;
      pending = null;
      const lane = laneAt(lanes, y - laneTop + (lanesRef.current?.scrollTop ?? 0), 2, 3)?.track.id ?? null;
      if (drag.step(dx, dy, lane)) {
        setDragging(true);
        // Selected clips that land on the main track follow the pointer while the track re-flows
        // under them, moved by the move's own snapped time: drawn by the bare pointer instead, a
        // clip near a snap target was drawn a few pixels from where the move put it.
        if (edit.mode === 'move') {
          const shown = editor.get().project;
          const mainNow = shown?.tracks.find((t) => t.main && t.kind === 'video');
          const onMain = selection.filter((id) => mainNow?.clips.some((c) => c.id === id));
          setLift(onMain.length > 0 ? { starts: new Map(onMain.map((id) => [id, findClip(project, id)?.clip.start ?? 0])), d: drag.delta ?? dx / zoom } : null);
        }
      }
      setSnapLine(drag.snapAt);
      // A click each time the drag snaps to a new target, when the user wants the sounds.
      const at = drag.snapAt;
      if (at !== null && (lastSnap === null || Math.abs(at - lastSnap) > 1e-6) && deps.prefs().clickSound) click?.('toggle');
      lastSnap = at;
    };
    const move = (m: PointerEvent) => {
      pending = { dx: m.clientX - x0, dy: m.clientY - y0, y: m.clientY };
      if (!scheduled) {
        scheduled = true;
        nextFrame(apply);
      }
    };
    const finish = () => {
      globalThis.removeEventListener('pointermove', move);
      globalThis.removeEventListener('pointerup', up);
      globalThis.removeEventListener('pointercancel', cancel);
      globalThis.removeEventListener('keydown', escape, true);
      pending = null;
      setSnapLine(null);
      setDragging(false);
      setLift(null);
    };
    const up = () => {
      apply();
      finish();
      if (drag.release()) {
        const ids = editor.get().selection;
        flashClips(ids);
      }
    };
    const cancel = () => {
      finish();
      drag.cancel();
    };
    // Escape during a drag cancels the drag only, before the editor's own keys see it.
    const escape = (k: KeyboardEvent) => {
      if (k.key !== 'Escape') return;
      k.preventDefault();
      k.stopPropagation();
      cancel();
    };
    globalThis.addEventListener('pointermove', move);
    globalThis.addEventListener('pointerup', up);
    globalThis.addEventListener('pointercancel', cancel);
    globalThis.addEventListener('keydown', escape, true);
  };

  const pressLanes = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    if (tool === 'hand') return pan(e);
    if (tool === 'zoom') return zoomAt(e.clientX, e.altKey ? 1 / 1.5 : 1.5);
    editor.select([]);
    editor.seek(timeAt(e.clientX));
  };

  const pressRuler = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    editor.setView({ playing: false });
    editor.seek(timeAt(e.clientX), 0);
    const move = (m: PointerEvent) => editor.seek(timeAt(m.clientX), 0);
    const up = () => {
      globalThis.removeEventListener('pointermove', move);
      globalThis.removeEventListener('pointerup', up);
    };
    globalThis.addEventListener('pointermove', move);
    globalThis.addEventListener('pointerup', up);
  };

  const keyLabel = (id: string) => shortcut?.(id);
  const clipMenu = (e: ReactMouseEvent, track: Track, clip: Clip) => {
    if (!s.selection.includes(clip.id)) editor.select([clip.id]);
    const asset = project.assets.find((a) => a.id === clip.assetId);
    const isMainTrack = track.main && track.kind === 'video';
    const items: MenuEntry[] = [];
    const item = (label: string, onSelect: () => void, command?: string): MenuEntry => {
      const key = command ? keyLabel(command) : undefined;
      return key ? { label, onSelect, shortcut: key } : { label, onSelect };
    };
    if (asset && s.missing.includes(asset.id) && onFindMissing) items.push(item('Find missing file', () => onFindMissing(asset.id)), 'gap');
    items.push(item('Split at playhead', () => void splitAtPlayhead(deps), 'edit.split'));
    items.push(item('Duplicate', () => void duplicateSelection(deps), 'edit.duplicate'));
    if (asset?.hasAudio && !clip.audioDetached && track.kind === 'video') items.push(item('Detach audio', () => void detachSelectionAudio(deps), 'edit.detachAudio'));
    if (asset?.kind === 'video') {
      items.push(item('Freeze frame', () => void freezeAtPlayhead(deps), 'edit.freeze'));
      items.push(clip.reverse ? item('Play forwards', () => void setSelectionReverse(deps, false)) : item('Play backwards', () => void setSelectionReverse(deps, true)));
    }
    if (isMainTrack) items.push(clip.transitionIn ? item('Remove transition', () => void setSelectionTransition(deps, null)) : item('Add cross dissolve', () => void setSelectionTransition(deps, 'cross-dissolve'), 'edit.dissolve'));
    items.push('gap');
    items.push(item('Delete', () => void deleteSelection(deps, false), 'edit.delete'));
    if (!isMainTrack) items.push(item('Ripple delete', () => void deleteSelection(deps, true), 'edit.rippleDelete'));
    openContextMenu(e, items);
  };

  // Clip views get one stable set of handlers, so a clip whose own inputs did not change is not drawn again.
  latest.current = { pressClip, clipMenu, project, order: lanes.map((l) => l.track) };
  const stop = tabStopClip(latest.current.order, tabStopId, s.selection);
  const stopClip = stop && project ? findClip(project, stop)?.clip : undefined;
  const stopShown = !!stopClip && stopClip.start + stopClip.duration >= drawn.from && stopClip.start <= drawn.to;


  const laneMenu = (e: ReactMouseEvent, lane: Lane) => {
    const t = timeAt(e.clientX);
    const env = envOf(deps);
    const isMainTrack = lane.track.main && lane.track.kind === 'video';
    const items: MenuEntry[] = [{ label: 'Add marker here', onSelect: () => void editor.apply((p) => addMarker(p, { time: t }, env), 'Add marker') }];
    if (isMainTrack) items.push({ label: 'Close gaps', onSelect: () => void editor.apply((p) => closeGaps(p, { trackId: lane.track.id }, env), 'Close gaps') });
    if (!simple) {
      const audio = lane.track.kind === 'audio';
      items.push({ label: audio ? 'Add audio track' : 'Add video track', onSelect: () => void editor.apply((p) => addTrack(p, { kind: audio ? 'audio' : 'video', above: !audio }, env), 'Add track') });
      if (!isMainTrack) items.push({ label: 'Remove track', onSelect: () => void editor.apply((p) => removeTrack(p, { trackId: lane.track.id }, env), 'Remove track') });
    }
    openContextMenu(e, items);
  };

  const toggleTrack = (track: Track, field: 'muted' | 'hidden' | 'locked') => {
    const on = !track[field];
    const label = { muted: on ? 'Mute track' : 'Unmute track', hidden: on ? 'Hide track' : 'Show track', locked: on ? 'Lock track' : 'Unlock track' }[field];
    editor.apply((p) => changeTrack(p, { trackId: track.id, fields: { [field]: on } }, envOf(deps)), label);
  };

  const markerMenu = (e: ReactMouseEvent, markerId: string, colour: MarkerColour) => {
    const env = envOf(deps);
    const colours: [MarkerColour, string][] = [
      ['ember', 'Red'],
      ['gold', 'Gold'],
      ['green', 'Green'],
      ['blue', 'Sky'],
      ['grey', 'Grey'],
    ];
    openContextMenu(e, [
      ...colours.map(([c, name]): MenuEntry => ({ label: name, checked: c === colour, onSelect: () => void editor.apply((p) => changeMarker(p, { markerId, fields: { colour: c } }, env), 'Marker colour') })),
      'gap',
      { label: 'Delete marker', danger: true, onSelect: () => void editor.apply((p) => deleteMarker(p, { markerId }, env), 'Delete marker') },
    ]);
  };

  // "Add clips" picks files and adds them to the end.
  const addClips = async () => {
    try {
      const { paths, refused } = await deps.backend.pickMedia();
      const notice = refusedFilesMessage(refused);
      if (notice !== null) errorToast(deps, notice);
      if (paths.length > 0) await addFilesAndPlace(deps, paths, null, null);
    } catch (error) {
      errorToast(deps, errorMessage(error));
    }
  };

  const mainCount = main ? main.clips.filter((c) => c.assetId !== undefined || c.text !== undefined || c.colour !== undefined || c.shape !== undefined || c.sticker !== undefined || c.adjustment).length : 0;
  const total = Math.round(projectDuration(project));
  const zoomControl = (
    <div className="m-tl-zoom">
      <IconButton label="Zoom out" icon="zoom-out" onClick={() => zoomBy(deps, 1 / ZOOM_STEP)} />
      <input className="m-tl-zoom__slider" type="range" min={0} max={1} step={0.001} aria-label="Zoom" value={zoomToSlider(zoom)} onChange={(e) => editor.setView({ zoom: sliderToZoom(Number(e.target.value)) })} />
      <IconButton label="Zoom in" icon="zoom-in" onClick={() => zoomBy(deps, ZOOM_STEP)} />
      <IconButton label="Zoom to fit" icon="aspect" onClick={() => zoomToFit({ ...deps, laneWidth: () => lanesRef.current?.clientWidth ?? null, lanes: () => lanesRef.current })} />
    </div>
  );

  const bar: ReactNode = simple ? (
    <div className="m-tl-bar m-tl-bar--simple">
      <button type="button" className="m-btn m-btn--secondary m-btn--m" onClick={() => void addClips()}>
        Add clips
      </button>
      <span className="m-tl-bar__count">
        {countOf(mainCount, 'clip', 'clips')} · {Math.floor(total / 60)}:{String(total % 60).padStart(2, '0')}
      </span>
      {zoomControl}
    </div>
  ) : (
    <div className="m-tl-bar">
      <div className="m-tl-tools" role="toolbar" aria-label="Tools">
        {TOOLS.map((t) => (
          <IconButton key={t.id} label={keyLabel(t.command) ? `${t.label} (${keyLabel(t.command)})` : t.label} icon={t.id === 'zoom' ? 'zoom-in' : t.id} active={tool === t.id} onClick={() => editor.setView({ tool: t.id })} />
        ))}
      </div>
      <IconButton label={s.snapping ? 'Snapping on' : 'Snapping off'} icon="magnet" active={s.snapping} onClick={() => editor.setView({ snapping: !s.snapping })} />
      <IconButton label={s.linking ? 'Linked selection on' : 'Linked selection off'} icon="link" active={s.linking} onClick={() => editor.setView({ linking: !s.linking })} />
      <IconButton label={s.keyframeLanes ? 'Keyframe rows shown' : 'Keyframe rows hidden'} icon="keyframe" active={s.keyframeLanes} onClick={() => editor.setView({ keyframeLanes: !s.keyframeLanes })} />
      <IconButton label="Split at playhead" icon="split" onClick={() => void splitAtPlayhead(deps)} />
      <IconButton label="Add marker" icon="marker" onClick={() => void addMarkerAtPlayhead(deps)} />
      <DropdownMenu
        label="Add track"
        items={[
          { label: 'Add video track above', onSelect: () => void editor.apply((p) => addTrack(p, { kind: 'video', above: true }, envOf(deps)), 'Add track') },
          { label: 'Add audio track below', onSelect: () => void editor.apply((p) => addTrack(p, { kind: 'audio', above: false }, envOf(deps)), 'Add track') },
        ]}
      >
        <IconButton label="Add track" icon="add" />
      </DropdownMenu>
      {!s.snapping && <span className="m-tl-badge">Snapping off</span>}
      {zoomControl}
    </div>
  );

  return (
    <div className={`m-tl m-tl--${workspace}${zooming ? ' is-zooming' : ''}`} data-tool={tool}>
      {bar}
      <div className="m-tl-body">
        {!simple && (
          <div className="m-tl-headers" style={{ width: HEADER_WIDTH }}>
            <div className="m-tl-corner" style={{ height: RULER_HEIGHT }}>
              <PlayheadTime editor={editor} fps={project.settings.fps} />
            </div>
            <div className="m-tl-headers__lanes" style={{ transform: `translateY(${-scroll.y}px)`, height: contentH }}>
              {lanes.map((lane) => {
                const t = lane.track;
                const isMainTrack = t.main && t.kind === 'video';
                const code = isMainTrack ? 'V1' : t.kind === 'audio' ? 'A' : t.kind === 'text' ? 'T' : 'V';
                return (
                  <div key={t.id} className="m-tl-header" style={{ top: lane.top, height: lane.height }} data-track={t.id}>
                    <span className="m-tl-header__code">{code}</span>
                    <span className="m-tl-header__name" title={isMainTrack ? 'The main track: gaps close by themselves' : undefined}>
                      {isMainTrack ? 'Main' : t.name}
                    </span>
                    {t.kind === 'audio' ? (
                      <IconButton label={t.muted ? 'Unmute track' : 'Mute track'} icon={t.muted ? 'mute' : 'volume'} active={t.muted} size="s" onClick={() => toggleTrack(t, 'muted')} />
                    ) : (
                      <IconButton label={t.hidden ? 'Show track' : 'Hide track'} icon={t.hidden ? 'eye-off' : 'eye'} active={t.hidden} size="s" onClick={() => toggleTrack(t, 'hidden')} />
                    )}
                    {single?.track.id === t.id && keyRows.length > 0 && (
                      <span className="m-tl-header__keys">
                        {keyRows.map((row) => (
                          <span key={row.param} style={{ height: KEYFRAME_ROW_HEIGHT }}>
                            {row.label}
                          </span>
                        ))}
                      </span>
                    )}
                    <IconButton label={t.locked ? 'Unlock track' : 'Lock track'} icon={t.locked ? 'lock' : 'unlock'} active={t.locked} size="s" onClick={() => toggleTrack(t, 'locked')} />
                  </div>
                );
              })}
            </div>
          </div>
        )}
        <div className="m-tl-main">
          <div className="m-tl-rulerbox" style={{ height: RULER_HEIGHT }}>
            <canvas ref={rulerRef} className="m-tl-ruler" style={{ height: RULER_HEIGHT }} onPointerDown={pressRuler} />
            {s.inPoint !== null && <span className="m-tl-inout m-tl-inout--in" style={{ left: s.inPoint * zoom - scroll.x }} />}
            {s.outPoint !== null && <span className="m-tl-inout m-tl-inout--out" style={{ left: s.outPoint * zoom - scroll.x }} />}
            {project.markers.map((m, i) => {
              const room = markerRoom(
                project.markers.map((x) => x.t),
                i,
                zoom,
              );
              return (
                <button
                  key={m.id}
                  type="button"
                  className={`m-tl-marker m-tl-marker--${m.colour}`}
                  style={{ left: m.t * zoom - scroll.x }}
                  data-marker={m.id}
                  onPointerDown={(e) => {
                    e.stopPropagation();
                    editor.setView({ playing: false });
                    editor.seek(m.t, 0);
                  }}
                  onContextMenu={(e) => markerMenu(e, m.id, m.colour)}
                >
                  {room >= 28 && m.name !== '' && <span className="m-tl-marker__name" style={{ maxWidth: room }}>{m.name}</span>}
                </button>
              );
            })}
          </div>
          <div
            ref={lanesRef}
            className="m-tl-lanes"
            onScroll={onScroll}
            onPointerDown={pressLanes}
            onPointerMove={tool === 'blade' ? (e) => setBladeAt(snapperFor()(timeAt(e.clientX)).t) : undefined}
            onPointerLeave={() => setBladeAt(null)}
          >
            <div className="m-tl-content" style={{ width: contentW, height: contentH }}>
              {/* The clips as one list for the keyboard and screen readers, a group per track. */}
              <div
                ref={clipsBox}
                className="m-tl-clips"
                // A list with no clip in it would be a list box without options: with nothing on the
                // timeline it is no list and no Tab stop.
                {...(stop
                  ? { role: 'listbox', 'aria-label': 'Clips', 'aria-multiselectable': true, 'aria-orientation': 'horizontal' as const, tabIndex: stopShown ? -1 : 0 }
                  : {})}
                onKeyDown={(e) => {
                  // With a modifier the arrows are commands (Alt moves the selected clips): only
                  // the plain keys bring focus to a clip.
                  if (e.altKey || e.ctrlKey || e.metaKey) return;
                  if (e.target !== e.currentTarget || !stop || !['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End'].includes(e.key)) return;
                  e.preventDefault();
                  e.stopPropagation();
                  focusClip(stop);
                }}
              >
              {lanes.map((lane) => {
                const t = lane.track;
                const isMainTrack = t.main && t.kind === 'video';
                return (
                  <div
                    key={t.id}
                    className={`m-tl-lane${dropLane === t.id ? ' m-tl-lane--drop' : ''}${t.locked ? ' m-tl-lane--locked' : ''}`}
                    style={{ top: lane.top, height: lane.height }}
                    data-track={t.id}
                    role="group"
                    aria-label={t.name}
                    onContextMenu={(e) => laneMenu(e, lane)}
                  >
                    {isMainTrack && t.clips.length === 0 && <span className="m-tl-lane__empty">{simple ? 'Drag your clips here' : 'Main track: drag media here'}</span>}
                    {t.clips
                      .filter((c) => c.transitionIn !== undefined && c.start + c.duration >= drawn.from && c.start <= drawn.to)
                      .map((c) => {
                        const hint = `Transition: ${c.transitionIn!.kind.replace(/-/g, ' ')}`;
                        return simple ? (
                          <span key={`tr-${c.id}`} className="m-tl-trans m-tl-trans--icon" style={{ left: c.start * zoom - 16 }} data-tooltip={hint} role="img" aria-label={hint}>
                            <Icon name="transition" size={12} />
                          </span>
                        ) : (
                          <span key={`tr-${c.id}`} className="m-tl-trans" style={{ left: (c.start - c.transitionIn!.duration / 2) * zoom, width: c.transitionIn!.duration * zoom }} data-tooltip={hint} role="img" aria-label={hint} />
                        );
                      })}
                    {t.clips
                      .filter((c) => c.start + c.duration >= drawn.from && c.start <= drawn.to)
                      .map((c) => (
                        <ClipView
                          key={c.id}
                          clip={c}
                          trackId={t.id}
                          look={clipLook(project, t, c)}
                          zoom={zoom}
                          left={lift?.starts.has(c.id) ? Math.max(0, lift.starts.get(c.id)! + lift.d) : c.start}
                          height={rows > 0 && single?.track.id === t.id && single.clip.id !== c.id ? lane.height - rows * KEYFRAME_ROW_HEIGHT - 2 : null}
                          laneHeight={lane.height}
                          selected={s.selection.includes(c.id)}
                          missing={s.missing.includes(c.assetId ?? '')}
                          flashed={flash.includes(c.id)}
                          target={dropMark?.clip === c.id}
                          lifted={lift?.starts.has(c.id) ?? false}
                          keyRows={single?.clip.id === c.id ? keyRows : NO_ROWS}
                          events={clipEvents}
                          source={pictures && c.assetId !== undefined && !s.missing.includes(c.assetId) ? pictures : null}
                          version={pictureVersion}
                          asset={c.assetId === undefined ? null : (project.assets.find((a) => a.id === c.assetId) ?? null)}
                          wave={t.kind === 'audio' || (!simple && isMainTrack && !c.audioDetached)}
                          drawnFrom={drawn.from * zoom}
                          drawnTo={drawn.to * zoom}
                          label={clipLabel(c, t, project.settings.fps)}
                          tabStop={c.id === stop}
                        />
                      ))}
                  </div>
                );
              })}
              </div>
              {snapLine !== null && <div className="m-tl-snap" style={{ left: snapLine * zoom }} />}
              {dropMark && dropMark.clip === null && (
                <div className="m-tl-insert" style={{ left: dropMark.t * zoom, ...(dropMark.laneTop !== null ? { top: dropMark.laneTop, height: dropMark.laneHeight!, bottom: 'auto' } : {}) }} />
              )}
              {tool === 'blade' && bladeAt !== null && <div className="m-tl-blade" style={{ left: bladeAt * zoom }} />}
              <div ref={playheadRef} className="m-tl-playhead" />
              {simple && single && !dragging && <ClipBar deps={deps} clip={single.clip} lane={lanes.find((l) => l.track.id === single.track.id)} zoom={zoom} scrollX={scroll.x} visible={width > 0 ? width : OFFSCREEN_WIDTH} shortcut={keyLabel} />}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

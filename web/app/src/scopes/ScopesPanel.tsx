// The Scopes panel: waveform, RGB parade, vectorscope or histogram of the viewer's picture, with
// the crushed and clipped figures. It grabs a small read-back of the viewer's last frame on
// animation frames, when something changed or while the project plays, and draws it at once.
import { useEffect, useRef, useState } from 'react';
import { Segmented, cx, useStore } from '../kit';
import type { EditorStore } from '../store/editor';
import type { KeyValueStorage } from '../store/storage';
import { drawScope, type ScopeContext } from './draw';
import { scopeModes } from './modes';
import type { ViewerPicture } from './picture';
import { SCOPE_MODES, clipFigure, clipping, sampleSize, type Clipping } from './plots';
import { ScopeRefresh, type RefreshDeps } from './refresh';

export const NO_PICTURE = 'The picture shows here once the viewer has drawn a frame.';
const SCALE = [100, 75, 50, 25, 0] as const;

/** The frames, the clock and the wait the panel runs on; the page's own unless handed in. */
export type ScopeClock = Pick<RefreshDeps, 'now' | 'requestFrame' | 'cancelFrame' | 'wait'>;

const pageClock: ScopeClock = {
  now: () => performance.now(),
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (handle) => cancelAnimationFrame(handle as number),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export interface ScopesPanelProps {
  readonly editor: EditorStore;
  readonly picture: ViewerPicture;
  /** Where the chosen scope is kept; the page's local storage unless given. */
  readonly storage?: KeyValueStorage | undefined;
  readonly clock?: ScopeClock;
}

/** The canvas's size for its box: whole pixels, at least 64 x 48. */
export function canvasSize(boxWidth: number, boxHeight: number): { readonly width: number; readonly height: number } {
  return { width: Math.max(64, Math.floor(boxWidth)), height: Math.max(48, Math.floor(boxHeight)) };
}

function Figure({ name, hint, share }: { readonly name: string; readonly hint: string; readonly share: number }) {
  const { percent, warn } = clipFigure(share);
  return (
    <span className={cx('m-scopes__figure', warn && 'is-warning')} title={hint}>
      {name} {percent}%
    </span>
  );
}

export function ScopesPanel({ editor, picture, storage, clock = pageClock }: ScopesPanelProps) {
  const [modes] = useState(() => scopeModes(storage));
  const mode = useStore(modes);
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  // Null while there is no picture to show: the empty message and zero figures.
  const [shown, setShown] = useState<Clipping | null>(null);

  useEffect(() => {
    let size = canvasSize(box.current?.clientWidth ?? 0, box.current?.clientHeight ?? 0);
    const show = (next: Clipping | null) =>
      setShown((old) => (old === next || (old !== null && next !== null && old.low === next.low && old.high === next.high) ? old : next));
    const grab = () => {
      const project = editor.get().project;
      const el = canvas.current;
      const want = project ? sampleSize(project.settings.width, project.settings.height) : null;
      const data = want ? picture.read(want.width, want.height) : null;
      if (want === null || data === null || el === null) {
        show(null);
        return;
      }
      const ctx = el.getContext('2d') as ScopeContext | null;
      if (ctx === null) throw new Error('no 2-D canvas');
      if (el.width !== size.width) el.width = size.width;
      if (el.height !== size.height) el.height = size.height;
      const sample = { data, width: want.width, height: want.height };
      drawScope(ctx, modes.get(), sample, size.width, size.height);
      show(clipping(sample));
    };
    const refresh = new ScopeRefresh({ ...clock, playing: () => editor.get().playing, grab, failed: () => show(null) });

    let seen = editor.get();
    const stopEditor = editor.subscribe(() => {
      const s = editor.get();
      if (s.project !== seen.project || s.playing !== seen.playing || s.playhead !== seen.playhead) refresh.markDirty();
      seen = s;
    });
    const stopPlayhead = editor.playhead.subscribe(() => refresh.markDirty());
    const stopModes = modes.subscribe(() => refresh.markDirty());
    let observer: ResizeObserver | undefined;
    const el = box.current;
    if (el !== null && typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(() => {
        const next = canvasSize(el.clientWidth, el.clientHeight);
        if (next.width === size.width && next.height === size.height) return;
        size = next;
        refresh.markDirty();
      });
      observer.observe(el);
    }
    refresh.start();
    return () => {
      refresh.stop();
      observer?.disconnect();
      stopEditor();
      stopPlayhead();
      stopModes();
    };
  }, [editor, picture, modes, clock]);

  const levels = mode === 'waveform' || mode === 'parade';
  return (
    <div className="m-scopes" data-mode={mode}>
      <div className="m-scopes__bar">
        <Segmented label="Scope" full options={SCOPE_MODES} value={mode} onChange={(m) => modes.set(m)} />
      </div>
      <div className="m-scopes__body">
        {levels && (
          <div className="m-scopes__scale" aria-hidden="true">
            {SCALE.map((n) => (
              <span key={n}>{n}</span>
            ))}
          </div>
        )}
        <div className="m-scopes__box" ref={box}>
          <canvas ref={canvas} className="m-scopes__canvas" hidden={shown === null} aria-label={SCOPE_MODES.find((m) => m.value === mode)?.label} />
          {shown === null && <p className="m-scopes__empty">{NO_PICTURE}</p>}
        </div>
      </div>
      <div className="m-scopes__footer">
        <Figure name="Crushed" hint="Pixels at pure black" share={shown?.low ?? 0} />
        <Figure name="Clipped" hint="Pixels at pure white" share={shown?.high ?? 0} />
      </div>
    </div>
  );
}

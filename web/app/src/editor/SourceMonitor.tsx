// The source monitor of the full workspace: the media bin's picked asset, played on its own, with
// a local in and out, and the two ways of putting that range into the main track.
import { type Asset, type Rational, appendMedia, insertMedia, timecode } from '@mirvane/engine';
import { type KeyboardEvent, type PointerEvent, useEffect, useRef, useState } from 'react';
import { IconButton, useStore } from '../kit';
import type { EditorStore } from '../store';

export interface SourceMonitorProps {
  readonly editor: EditorStore;
  /** The media server's address of a file. */
  readonly fileSrc: (path: string) => string;
  readonly toast: (message: string) => void;
}

const EMPTY = 'Pick a clip in the browser to see it here.';
const NO_SOUND_HERE = 'Drag sound onto an audio track.';
const DEFAULT_FPS: Rational = { num: 30, den: 1 };

/** The range a source edit uses: the local marks, or the whole asset where a mark is unset. */
export function sourceRange(asset: Asset, marks: { readonly in: number | null; readonly out: number | null }): { readonly in: number; readonly out: number } {
  return { in: marks.in ?? 0, out: marks.out ?? asset.duration };
}

export function SourceMonitor({ editor, fileSrc, toast }: SourceMonitorProps) {
  const asset = useStore(editor.store, (s) => (s.browserAsset === null ? undefined : s.project?.assets.find((a) => a.id === s.browserAsset)));
  const projectFps = useStore(editor.store, (s) => s.project?.settings.fps ?? DEFAULT_FPS);
  const media = useRef<HTMLVideoElement>(null);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [marks, setMarks] = useState<{ in: number | null; out: number | null }>({ in: null, out: null });

  // Another asset starts from its beginning with no marks.
  const id = asset?.id;
  useEffect(() => {
    setMarks({ in: null, out: null });
    setTime(0);
    setPlaying(false);
  }, [id]);

  if (asset === undefined) return <div className="m-source m-source--empty">{EMPTY}</div>;

  const fps = asset.fps ?? projectFps;
  const duration = asset.duration > 0 ? asset.duration : 0;
  const picture = asset.kind === 'image';
  const address = fileSrc(asset.proxyPath ?? asset.path);

  const toggle = () => {
    const el = media.current;
    if (!el) return;
    if (el.paused) void el.play().catch(() => undefined);
    else el.pause();
  };
  const seekTo = (t: number) => {
    const at = Math.min(duration, Math.max(0, t));
    setTime(at);
    if (media.current) media.current.currentTime = at;
  };
  const scrub = (e: PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    if (box.width <= 0) return;
    seekTo(((e.clientX - box.left) / box.width) * duration);
  };
  const markIn = () => setMarks((m) => ({ in: time, out: m.out !== null && m.out <= time ? null : m.out }));
  const markOut = () => setMarks((m) => ({ out: time, in: m.in !== null && m.in >= time ? null : m.in }));
  const place = (how: 'insert' | 'append') => {
    if (asset.kind === 'audio') {
      toast(NO_SOUND_HERE);
      return;
    }
    const range = sourceRange(asset, marks);
    if (how === 'insert') editor.apply((p) => insertMedia(p, { assetId: asset.id, time: editor.get().playhead, ...range }), 'Insert');
    else editor.apply((p) => appendMedia(p, { assetId: asset.id, ...range }), 'Add to the end');
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.metaKey || e.altKey || (e.target as HTMLElement).tagName === 'INPUT') return;
    const act = { i: markIn, o: markOut, w: () => place('insert'), e: () => place('append') }[e.key.toLowerCase()];
    if (act === undefined) return;
    // The monitor's own marks and edits, not the timeline's.
    e.preventDefault();
    e.stopPropagation();
    act();
  };

  const pct = (t: number) => `${duration > 0 ? (100 * t) / duration : 0}%`;
  const from = marks.in ?? 0;
  const to = marks.out ?? duration;

  return (
    <div className="m-source" tabIndex={-1} onKeyDown={onKey}>
      <div className="m-source__picture">
        {picture ? (
          <img src={address} alt={asset.name} />
        ) : (
          <video
            ref={media}
            src={address}
            preload="auto"
            onClick={toggle}
            onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
          />
        )}
        <span className="m-source__badge">Source: {asset.name}</span>
      </div>
      <div
        className="m-source__scrub"
        role="slider"
        aria-label="Source time"
        aria-valuemin={0}
        aria-valuemax={duration}
        aria-valuenow={time}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId);
          scrub(e);
        }}
        onPointerMove={(e) => {
          if (e.buttons & 1) scrub(e);
        }}
      >
        <div className="m-source__range" style={{ left: pct(from), width: pct(Math.max(0, to - from)) }} />
        <div className="m-source__head" style={{ left: pct(time) }} />
      </div>
      <div className="m-source__bar">
        <span className="m-source__time">{timecode(time, fps)}</span>
        <IconButton label="Mark in (I)" icon="mark-in" active={marks.in !== null} onClick={markIn} />
        <IconButton label="Mark out (O)" icon="mark-out" active={marks.out !== null} onClick={markOut} />
        {!picture && <IconButton label={playing ? 'Pause' : 'Play'} icon={playing ? 'pause' : 'play'} onClick={toggle} />}
        <button type="button" className="m-btn m-btn--s" title="Insert at the playhead (W)" onClick={() => place('insert')}>
          Insert
        </button>
        <button type="button" className="m-btn m-btn--s" title="Add to the end (E)" onClick={() => place('append')}>
          Add to end
        </button>
      </div>
    </div>
  );
}

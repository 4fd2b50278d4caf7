// The mixer: a strip per track with sound (pan, fader, gain, mute, solo and a meter) and the master
// meters. The meters are written straight into their elements' styles on animation frames, so a
// playing project does not re-render the panel.
import { useEffect, useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { changeTrack, type Project, type Track } from '@mirvane/engine';
import { Icon, Slider, useStore } from '../../kit';
import { levels as engineLevels, trackLevels as engineTrackLevels } from '../../preview/audio';
import type { EditorStore } from '../../store/editor';
import type { PanelDeps } from './deps';
import { RESTING, estimatedMasterLevel, estimatedTrackLevel, faderDb, faderPosition, gainText, isSilent, levelPercent, masterMeterStep, panHint, soundTracks, stepGain, stripNames, trackMeterStep, type MasterMeterState } from './mixer';

/** Where the meters read their levels: the audio preview while it plays, else the assets' waveform peaks. */
export interface MeterSource {
  levels(): readonly [number, number] | undefined;
  trackLevels(): ReadonlyMap<string, readonly [number, number]> | undefined;
  peaks(assetId: string): ArrayLike<number> | undefined;
}

export const previewMeters = (peaks: MeterSource['peaks'] = () => undefined): MeterSource => ({ levels: engineLevels, trackLevels: engineTrackLevels, peaks });

/**
 * Runs `frame` on every animation frame while the editor plays, and after that until `frame`
 * answers that its meter has come to rest. A meter at rest asks for no frames: a waiting animation
 * frame keeps the web view painting at the display's rate, which an idle window must not do.
 */
function useFrames(editor: EditorStore, frame: (now: number) => boolean): void {
  const latest = useRef(frame);
  latest.current = frame;
  useEffect(() => {
    if (typeof requestAnimationFrame !== 'function') return;
    let handle = 0;
    let running = false;
    const tick = (now: number) => {
      const moving = latest.current(now);
      if (moving || editor.get().playing) handle = requestAnimationFrame(tick);
      else running = false;
    };
    const start = () => {
      if (running) return;
      running = true;
      handle = requestAnimationFrame(tick);
    };
    start();
    const unsubscribe = editor.subscribe(() => {
      if (editor.get().playing) start();
    });
    return () => {
      unsubscribe();
      cancelAnimationFrame(handle);
    };
  }, [editor]);
}

const setBar = (el: HTMLElement | null | undefined, v: number) => {
  if (el) el.style.height = `${levelPercent(v)}%`;
};

export function MasterMeters({ editor, source }: { readonly editor: EditorStore; readonly source: MeterSource }) {
  const bars = useRef<HTMLDivElement>(null);
  const state = useRef<MasterMeterState>(RESTING);
  useFrames(editor, (now) => {
    const s = editor.get();
    const levels = s.playing && s.project ? (source.levels() ?? estimatedMasterLevel(s.project, s.playhead, source.peaks)) : ([0, 0] as const);
    const next = masterMeterStep(state.current, levels, s.playing, now);
    // The step answers the same state once the meter is at rest.
    if (next === state.current) return false;
    state.current = next;
    const el = bars.current;
    for (const side of [0, 1] as const) {
      setBar(el?.querySelector<HTMLElement>(`[data-bar="${side}"]`), next.shown[side]);
      const hold = el?.querySelector<HTMLElement>(`[data-hold="${side}"]`);
      if (hold) hold.style.bottom = `${levelPercent(next.hold[side])}%`;
    }
    return true;
  });
  return (
    <div className="m-mixer__master" title="Audio levels" ref={bars}>
      {(['L', 'R'] as const).map((name, side) => (
        <div key={name} className="m-meter">
          <div className="m-meter__bar" data-bar={side} style={{ height: '0%' }} />
          <div className="m-meter__hold" data-hold={side} style={{ bottom: '0%' }} />
          <span className="m-meter__name">{name}</span>
        </div>
      ))}
      <div className="m-meter__scale">
        {[0, -6, -12, -24, -48].map((mark) => (
          <span key={mark} style={{ bottom: `${((mark + 60) / 60) * 100}%` }}>
            {mark}
          </span>
        ))}
      </div>
    </div>
  );
}

function TrackMeter({ editor, source, trackId }: { readonly editor: EditorStore; readonly source: MeterSource; readonly trackId: string }) {
  const el = useRef<HTMLDivElement>(null);
  const shown = useRef<[number, number]>([0, 0]);
  useFrames(editor, () => {
    const s = editor.get();
    let next: readonly [number, number] = [0, 0];
    if (s.playing && s.project) {
      const all = source.trackLevels();
      const track = s.project.tracks.find((t) => t.id === trackId);
      if (all) next = all.get(trackId) ?? [0, 0];
      else if (track) next = estimatedTrackLevel(s.project, track, s.playhead, source.peaks);
    }
    const stepped = trackMeterStep(shown.current, next);
    if (stepped[0] === shown.current[0] && stepped[1] === shown.current[1]) return false;
    shown.current = stepped;
    setBar(el.current?.querySelector<HTMLElement>('[data-bar="0"]'), stepped[0]);
    setBar(el.current?.querySelector<HTMLElement>('[data-bar="1"]'), stepped[1]);
    return true;
  });
  return (
    <div className="m-mixer__meter" ref={el} aria-hidden>
      <div className="m-meter__bar" data-bar="0" style={{ height: '0%' }} />
      <div className="m-meter__bar" data-bar="1" style={{ height: '0%' }} />
    </div>
  );
}

function Fader({ db, onChange }: { readonly db: number; readonly onChange: (db: number) => void }) {
  const fromPointer = (e: PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    if (box.height <= 0) return;
    onChange(faderDb(1 - (e.clientY - box.top) / box.height));
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    e.preventDefault();
    e.stopPropagation();
    onChange(stepGain(db, e.key === 'ArrowUp', e.shiftKey));
  };
  return (
    <div
      className="m-mixer__fader"
      role="slider"
      tabIndex={0}
      aria-label="Track volume"
      aria-orientation="vertical"
      aria-valuemin={-60}
      aria-valuemax={12}
      aria-valuenow={db}
      aria-valuetext={`${gainText(db)} dB`}
      title="Drag to set the level. Double-click for 0 dB."
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        fromPointer(e);
      }}
      onPointerMove={(e) => {
        if (e.currentTarget.hasPointerCapture?.(e.pointerId)) fromPointer(e);
      }}
      onDoubleClick={() => onChange(0)}
      onKeyDown={onKey}
    >
      <div className="m-mixer__zero" style={{ bottom: `${faderPosition(0) * 100}%` }} />
      <div className="m-mixer__knob" style={{ bottom: `${faderPosition(db) * 100}%` }} />
    </div>
  );
}

function Strip({ deps, project, track, name, source }: { readonly deps: PanelDeps; readonly project: Project; readonly track: Track; readonly name: string; readonly source: MeterSource }) {
  const { editor } = deps;
  const set = (fields: Parameters<typeof changeTrack>[1]['fields'], label: string, key?: string) => editor.apply((p) => changeTrack(p, { trackId: track.id, fields }), label, key);
  const pan = track.pan ?? 0;
  const silent = isSilent(project, track);
  return (
    <div className={`m-mixer__strip${silent ? ' is-silent' : ''}`} data-track={track.id} aria-label={name}>
      <div className="m-mixer__name" title={track.name}>
        <Icon name={track.kind === 'audio' ? 'music' : 'film'} />
        {name}
      </div>
      <div onDoubleClick={() => set({ pan: 0 }, 'Track pan', `pan:${track.id}`)}>
        <Slider label="Pan" compact min={-1} max={1} step={0.05} value={pan} format={panHint} onChange={(v) => set({ pan: Math.round(v * 20) / 20 }, 'Track pan', `pan:${track.id}`)} />
      </div>
      <div className="m-mixer__fader-row">
        <Fader db={track.gainDb} onChange={(gainDb) => set({ gainDb }, 'Track volume', `gain:${track.id}`)} />
        <TrackMeter editor={editor} source={source} trackId={track.id} />
      </div>
      <div className="m-mixer__gain">{gainText(track.gainDb)}</div>
      <div className="m-mixer__buttons">
        <button type="button" className="m-mixer__mute" title="Mute" aria-label="Mute" aria-pressed={track.muted} onClick={() => set({ muted: !track.muted }, track.muted ? 'Unmute track' : 'Mute track')}>
          M
        </button>
        <button
          type="button"
          className="m-mixer__solo"
          title="Solo: hear only soloed tracks"
          aria-label="Solo"
          aria-pressed={track.solo === true}
          onClick={() => set({ solo: track.solo ? undefined : true }, track.solo ? 'Unsolo track' : 'Solo track')}
        >
          S
        </button>
      </div>
    </div>
  );
}

export function MixerPanel({ deps, meters }: { readonly deps: PanelDeps; readonly meters?: MeterSource }) {
  const project = useStore(deps.editor.store, (s) => s.project);
  const fallback = useRef<MeterSource | null>(null);
  fallback.current ??= previewMeters();
  const source = meters ?? fallback.current;
  if (!project) return null;
  const tracks = soundTracks(project);
  if (tracks.length === 0) return <p className="m-panel m-panel__quiet">Tracks with sound show here, each with a fader, pan, mute and solo.</p>;
  const names = stripNames(tracks);
  return (
    <div className="m-mixer">
      {tracks.map((t, i) => (
        <Strip key={t.id} deps={deps} project={project} track={t} name={names[i]!} source={source} />
      ))}
      <div className="m-mixer__strip m-mixer__strip--mix">
        <div className="m-mixer__name">Mix</div>
        <MasterMeters editor={deps.editor} source={source} />
      </div>
    </div>
  );
}

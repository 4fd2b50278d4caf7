// The captions panel: a caption track's captions as editable rows, its style, and caption files in
// and out. Every change is one labelled step of the editor store.
import { useEffect, useRef, useState } from 'react';
import { changeCaption, changeCaptionTrack, deleteCaption, addCaptionTrack, parseTimecode, removeCaptionTrack, timecode, writeSrt, writeVtt, type Caption, type CaptionTrack, type Project } from '@mirvane/engine';
import { Button, DropdownMenu, IconButton, Slider, Switch, useStore, type MenuEntry } from '../../kit';
import { Swatch } from '../inspector/parts';
import { SPLIT_REFUSED, FAST_CPS, charactersPerSecond, currentCaption, importCaptions, newCaptionAt, setCaptions, shiftCaptions, splitCaption } from './captions';
import { failure, keepKeys, stopAndSeek, type PanelDeps } from './deps';
import { countOf } from '../../kit/count';

export const BOX_BEHIND = { colour: '#0A0B0D', opacity: 0.7, radius: 10, padding: 14 } as const;

/**
 * Reads a caption file the user picks into a new caption track. The panel's import names the track
 * without the file's ending; "Captions from a file" keeps the whole name and says less.
 */
export async function importCaptionFile(deps: PanelDeps, from: 'import' | 'add' = 'import'): Promise<void> {
  let file;
  try {
    file = from === 'import' ? await deps.files.pickTextFile(['srt', 'vtt']) : await deps.files.pickSubtitles();
  } catch (e) {
    deps.notify(failure(e), { tone: 'error' });
    return;
  }
  if (!file) return;
  const read = importCaptions(file, from === 'import' ? {} : { wholeName: true, message: 'That file has no captions Mirvane can read.' });
  if (read.kind === 'refused') {
    deps.notify(read.message, { tone: 'error' });
    return;
  }
  if (!deps.editor.apply(read.edit, from === 'import' ? 'Import captions' : 'Add captions')) return;
  deps.notify(`${countOf(read.count, 'caption', 'captions')} added.`, from === 'import' ? { tone: 'success' } : {});
}

export async function saveCaptions(deps: PanelDeps, track: CaptionTrack, format: 'srt' | 'vtt'): Promise<void> {
  const text = format === 'srt' ? writeSrt(track.captions) : writeVtt(track.captions);
  try {
    const path = await deps.files.saveTextFile(track.name || 'Captions', format, text);
    if (path === null) return;
    deps.notify(`Saved ${format === 'srt' ? 'SRT' : 'VTT'} file.`, { tone: 'success', action: { label: 'Show', run: () => void deps.files.revealPath(path).catch(() => {}) } });
  } catch (e) {
    deps.notify(failure(e), { tone: 'error' });
  }
}

function TimeField(props: { readonly label: string; readonly value: number; readonly fps: Project['settings']['fps']; readonly onSet: (t: number) => void }) {
  const [text, setText] = useState<string | null>(null);
  const shown = text ?? timecode(props.value, props.fps);
  const leave = () => {
    if (text === null) return;
    const t = parseTimecode(text, props.fps);
    setText(null);
    if (t !== undefined && Math.abs(t - props.value) > 0.0001) props.onSet(t);
  };
  return (
    <input
      className="m-panel__time"
      aria-label={props.label}
      value={shown}
      onFocus={(e) => {
        setText(shown);
        e.currentTarget.select();
      }}
      onChange={(e) => setText(e.currentTarget.value)}
      onBlur={leave}
      onKeyDown={(e) => {
        keepKeys(e);
        if (e.key === 'Enter' || e.key === 'Escape') e.currentTarget.blur();
      }}
    />
  );
}

function CaptionRow(props: { readonly deps: PanelDeps; readonly track: CaptionTrack; readonly caption: Caption; readonly current: boolean; readonly fps: Project['settings']['fps'] }) {
  const { deps, track, caption } = props;
  const { editor } = deps;
  const cps = charactersPerSecond(caption);
  const fast = cps > FAST_CPS;
  const set = (fields: Partial<Caption>, key?: string) => editor.apply((p) => changeCaption(p, { trackId: track.id, captionId: caption.id, fields }), 'Edit caption', key);
  const split = () => {
    const t = editor.get().playhead;
    if (!splitCaption(caption, t)) {
      deps.notify(SPLIT_REFUSED);
      return;
    }
    editor.apply(
      setCaptions(track.id, (all) => {
        const parts = splitCaption(caption, t);
        return parts ? all.flatMap((c) => (c.id === caption.id ? [...parts] : [c])) : null;
      }),
      'Split caption',
    );
  };
  return (
    <li
      className={`m-panel__row${props.current ? ' is-current' : ''}`}
      aria-current={props.current || undefined}
      data-caption={caption.id}
      onClick={(e) => {
        if ((e.target as HTMLElement).closest('input, textarea, button')) return;
        stopAndSeek(editor, caption.start);
      }}
    >
      <div className="m-panel__line">
        <TimeField label="Starts" value={caption.start} fps={props.fps} onSet={(start) => set({ start })} />
        <TimeField label="Ends" value={caption.end} fps={props.fps} onSet={(end) => set({ end })} />
        <span className={`m-panel__cps${fast ? ' is-fast' : ''}`} title={fast ? 'Too fast to read comfortably. Make it longer or shorter in words.' : 'Characters per second'}>
          {Math.round(cps)} cps
        </span>
        <IconButton label="Split at playhead" icon="split" size="s" onClick={split} />
        <IconButton label="Delete caption" icon="trash" size="s" onClick={() => editor.apply((p) => deleteCaption(p, { trackId: track.id, captionId: caption.id }), 'Delete caption')} />
      </div>
      <textarea
        className="m-panel__text"
        rows={2}
        aria-label="Caption text"
        value={caption.text}
        onChange={(e) => set({ text: e.currentTarget.value }, `cap:${caption.id}`)}
        onKeyDown={keepKeys}
      />
    </li>
  );
}

function StyleControls({ deps, track }: { readonly deps: PanelDeps; readonly track: CaptionTrack }) {
  const change = (fields: Parameters<typeof changeCaptionTrack>[1]['fields'], label: string, key?: string) =>
    deps.editor.apply((p) => changeCaptionTrack(p, { trackId: track.id, fields }), label, key);
  const style = track.style;
  const boxed = style.background !== undefined;
  return (
    <section className="m-panel__style" aria-label="Caption style">
      <Switch label="Burn into the video" hint="Off keeps them as a separate track in the file" checked={track.burnIn} onChange={(burnIn) => change({ burnIn }, 'Caption style')} />
      <Slider label="Size" min={20} max={160} step={1} reset={64} value={style.size} format={(v) => String(Math.round(v))} onChange={(v) => change({ style: { ...style, size: Math.round(v) } }, 'Caption style', `cap-size:${track.id}`)} />
      <Slider label="Position" min={0.05} max={0.95} step={0.01} reset={0.85} value={track.position} format={(v) => `${Math.round(v * 100)}%`} onChange={(position) => change({ position }, 'Caption style', `cap-pos:${track.id}`)} />
      <Swatch label="Text colour" value={style.colour} onChange={(colour) => change({ style: { ...style, colour: colour.toUpperCase() } }, 'Caption style', `cap-col:${track.id}`)} />
      <Switch
        label="Box behind"
        checked={boxed}
        onChange={(on) => {
          const { background: _background, ...rest } = style;
          change({ style: on ? { ...rest, background: BOX_BEHIND } : rest }, 'Caption style');
        }}
      />
    </section>
  );
}

export function CaptionsPanel({ deps }: { readonly deps: PanelDeps }) {
  const { editor } = deps;
  const project = useStore(editor.store, (s) => s.project);
  const playhead = useStore(editor.store, (s) => s.playhead);
  const [chosen, setChosen] = useState<string | null>(null);
  const [styling, setStyling] = useState(false);
  const playing = useStore(editor.store, (s) => s.playing);
  const list = useRef<HTMLOListElement>(null);
  const shownTrack = project ? (project.captions.find((t) => t.id === chosen) ?? project.captions[0]) : undefined;
  const currentId = shownTrack ? currentCaption(shownTrack, playhead)?.id : undefined;
  useEffect(() => {
    // While playing, the caption being heard stays in view; the nearest placement moves the list least.
    if (!playing || currentId === undefined) return;
    list.current?.querySelector<HTMLElement>(`[data-caption="${currentId}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [playing, currentId]);
  if (!project) return null;
  const tracks = project.captions;
  if (tracks.length === 0) {
    const startTrack = () =>
      editor.apply((p) => {
        const t = editor.get().playhead;
        return addCaptionTrack(p, { name: 'Captions', language: 'en', captions: [newCaptionAt([], t)] });
      }, 'New captions');
    return (
      <div className="m-panel m-panel--empty">
        <p>Add captions from an .srt or .vtt file, or start a track and type them.</p>
        <Button variant="primary" icon="captions" onClick={() => void importCaptionFile(deps)}>
          Import captions
        </Button>
        <button type="button" className="m-panel__link" onClick={startTrack}>
          Or start an empty track
        </button>
      </div>
    );
  }
  const track = tracks.find((t) => t.id === chosen) ?? tracks[0]!;
  const current = currentCaption(track, playhead);
  const shift = (d: number) => editor.apply(setCaptions(track.id, (all) => shiftCaptions(all, d)), 'Shift captions');
  const more: MenuEntry[] = [
    { label: 'Import SRT or WebVTT', onSelect: () => void importCaptionFile(deps) },
    { label: 'Save as SRT', onSelect: () => void saveCaptions(deps, track, 'srt') },
    { label: 'Save as WebVTT', onSelect: () => void saveCaptions(deps, track, 'vtt') },
    'gap',
    { label: 'Move all later by 0.5 s', onSelect: () => shift(0.5) },
    { label: 'Move all earlier by 0.5 s', onSelect: () => shift(-0.5) },
    'gap',
    { label: 'Delete this caption track', danger: true, onSelect: () => editor.apply((p) => removeCaptionTrack(p, { trackId: track.id }), 'Delete captions') },
  ];
  const addAtPlayhead = () => editor.apply(setCaptions(track.id, (all) => [...all, newCaptionAt(all, editor.get().playhead)]), 'Add caption');
  return (
    <div className="m-panel">
      <div className="m-panel__bar">
        <select className="m-panel__select" aria-label="Caption track" value={track.id} onChange={(e) => setChosen(e.currentTarget.value)}>
          {tracks.map((t) => (
            <option key={t.id} value={t.id}>{`${t.name} (${t.captions.length})`}</option>
          ))}
        </select>
        <IconButton label="Add caption at playhead" icon="add" onClick={addAtPlayhead} />
        <IconButton label="Caption style" icon="text" active={styling} aria-pressed={styling} onClick={() => setStyling(!styling)} />
        <DropdownMenu label="More" items={more}>
          <IconButton label="More" icon="more" />
        </DropdownMenu>
      </div>
      {styling && <StyleControls deps={deps} track={track} />}
      {track.captions.length === 0 ? (
        <p className="m-panel__quiet">No captions in this track yet. Add one at the playhead.</p>
      ) : (
        <ol className="m-panel__list" ref={list}>
          {track.captions.map((c) => (
            <CaptionRow key={c.id} deps={deps} track={track} caption={c} current={c === current} fps={project.settings.fps} />
          ))}
        </ol>
      )}
    </div>
  );
}

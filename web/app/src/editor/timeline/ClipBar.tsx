// The simple workspace's floating bar over the one selected clip.
import { useState } from 'react';
import { findAsset, type Clip } from '@mirvane/engine';
import { IconButton } from '../../kit/controls';
import { applyToSelection, deleteSelection, duplicateSelection, setSelectionSpeed, splitAtPlayhead } from '../actions/clipActions';
import type { ActionDeps } from '../actions/deps';
import { clipBarPlace, type Lane } from './geometry';

const SPEEDS = [0.25, 0.5, 1, 1.5, 2, 4] as const;

export function ClipBar({ deps, clip, lane, zoom, scrollX, visible, shortcut }: { readonly deps: ActionDeps; readonly clip: Clip; readonly lane: Lane | undefined; readonly zoom: number; readonly scrollX: number; readonly visible: number; readonly shortcut: (id: string) => string | undefined }) {
  const [open, setOpen] = useState<'speed' | 'volume' | null>(null);
  const project = deps.editor.get().project;
  if (!lane || !project) return null;
  const place = clipBarPlace(lane.top, lane.height, clip.start, clip.duration, zoom, scrollX, visible);
  const asset = findAsset(project, clip.assetId);
  const hint = (text: string, id: string) => (shortcut(id) ? `${text} (${shortcut(id)})` : text);
  const speedLabel = clip.speed === 1 ? 'Speed' : `${clip.speed}x`;
  return (
    <div className="m-tl-clipbar" style={{ left: place.x, top: place.y }} onPointerDown={(e) => e.stopPropagation()}>
      <IconButton label={hint('Split at the playhead', 'edit.split')} icon="split" onClick={() => void splitAtPlayhead(deps)} />
      <IconButton label={hint('Duplicate', 'edit.duplicate')} icon="duplicate" onClick={() => void duplicateSelection(deps)} />
      {!clip.text && !clip.colour && (
        <button type="button" className="m-btn m-btn--ghost m-btn--m" onClick={() => setOpen(open === 'speed' ? null : 'speed')}>
          {speedLabel}
        </button>
      )}
      {asset?.hasAudio && <IconButton label={clip.volume === 0 ? 'Unmute' : 'Mute'} icon={clip.volume === 0 ? 'mute' : 'volume'} onClick={() => void applyToSelection(deps, { volume: clip.volume === 0 ? 1 : 0 }, clip.volume === 0 ? 'Unmute' : 'Mute')} />}
      {asset?.hasAudio && (
        <input
          type="range"
          aria-label="Volume"
          min={0}
          max={2}
          step={0.01}
          value={clip.volume}
          title={`${Math.round(clip.volume * 100)}%`}
          onChange={(e) => void applyToSelection(deps, { volume: Number(e.currentTarget.value) }, 'Volume', 'prop:volume')}
        />
      )}
      <IconButton label={hint('Delete', 'edit.delete')} icon="trash" onClick={() => void deleteSelection(deps, false)} />
      {open === 'speed' && (
        <div className="m-tl-clipbar__chips">
          {SPEEDS.map((v) => (
            <button key={v} type="button" className={`m-chip${Math.abs(clip.speed - v) < 0.001 ? ' m-active' : ''}`} aria-pressed={Math.abs(clip.speed - v) < 0.001} onClick={() => void setSelectionSpeed(deps, v)}>
              {v}x
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

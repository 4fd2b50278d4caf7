// The Adjust drawer: light and colour, fit, speed and volume of the selection, in the few controls
// the simpler workspace offers. Each change is one step; a slider's drag joins into one.
import { findAsset, findClip, type Clip, type ColourAdjust, type FitMode, type Project } from '@mirvane/engine';
import { Segmented, Slider } from '../../kit/controls';
import { useStore } from '../../kit/store';
import { applyToSelection, setSelectionSpeed } from '../../editor/actions/clipActions';
import type { ActionDeps } from '../../editor/actions/deps';
import { decibels, percent, signed } from '../../editor/inspector/format';
import { TitleWords } from './TitleWords';

export const NOTHING_SELECTED = 'Tap a clip in the timeline to adjust its light, colour, speed and sound.';

const LIGHT = [
  { field: 'brightness', label: 'Brightness' },
  { field: 'contrast', label: 'Contrast' },
  { field: 'saturation', label: 'Saturation' },
  { field: 'temperature', label: 'Warmth' },
] as const satisfies readonly { field: keyof ColourAdjust; label: string }[];

export const SPEEDS = [0.25, 0.5, 1, 1.5, 2, 4] as const;

/** Which groups the first selected clip offers. */
export function adjustGroups(project: Project, clip: Clip): { readonly light: boolean; readonly speed: boolean; readonly sound: boolean } {
  const asset = findAsset(project, clip.assetId);
  const isSound = asset?.kind === 'audio';
  const isText = clip.text !== undefined;
  return {
    light: !isText && !isSound,
    speed: !isText && clip.colour === undefined,
    sound: asset !== undefined && (asset.kind === 'audio' || (asset.kind === 'video' && asset.hasAudio)) && !clip.audioDetached,
  };
}

export function AdjustDrawer({ deps }: { readonly deps: ActionDeps }) {
  const { editor } = deps;
  const project = useStore(editor.store, (s) => s.project);
  const first = useStore(editor.store, (s) => s.selection[0]);
  const clip = project && first !== undefined ? findClip(project, first)?.clip : undefined;
  if (!project || !clip) {
    return (
      <section className="m-adjust" aria-label="Adjust">
        <p className="m-browser__empty">{NOTHING_SELECTED}</p>
      </section>
    );
  }
  const groups = adjustGroups(project, clip);
  const colour = (field: keyof ColourAdjust, value: number) => applyToSelection(deps, (c) => ({ colourAdjust: { ...c.colourAdjust, [field]: value } }), 'Adjust', field);
  return (
    <section className="m-adjust" aria-label="Adjust">
      <TitleWords deps={deps} />
      {groups.light && (
        <div className="m-adjust__group" role="group" aria-label="Light and colour">
          <h3 className="m-adjust__title">Light and colour</h3>
          {LIGHT.map(({ field, label }) => (
            <Slider key={field} label={label} value={clip.colourAdjust[field]} min={-1} max={1} reset={0} format={signed} onChange={(v) => void colour(field, v)} />
          ))}
          <Slider label="Vignette" value={clip.colourAdjust.vignette} min={0} max={1} reset={0} format={percent} onChange={(v) => void colour('vignette', v)} />
          <Segmented<FitMode>
            label="Fit in the frame"
            full
            value={clip.transform.fit}
            options={[
              { value: 'fit', label: 'Fit' },
              { value: 'fill', label: 'Fill' },
              { value: 'stretch', label: 'Stretch' },
            ]}
            onChange={(fit) => void applyToSelection(deps, (c) => ({ transform: { ...c.transform, fit } }), 'Fit')}
          />
        </div>
      )}
      {groups.speed && (
        <div className="m-adjust__group" role="group" aria-label="Speed">
          <h3 className="m-adjust__title">Speed</h3>
          <div className="m-browser__chips">
            {SPEEDS.map((s) => (
              <button key={s} type="button" className={clip.speed === s ? 'm-chip m-active' : 'm-chip'} aria-pressed={clip.speed === s} onClick={() => void setSelectionSpeed(deps, s)}>
                {`${s}x`}
              </button>
            ))}
          </div>
        </div>
      )}
      {groups.sound && (
        <div className="m-adjust__group" role="group" aria-label="Sound">
          <h3 className="m-adjust__title">Sound</h3>
          <Slider label="Volume" value={clip.volume} min={0} max={2} reset={1} format={decibels} onChange={(v) => void applyToSelection(deps, { volume: v }, 'Volume', 'volume')} />
        </div>
      )}
    </section>
  );
}

// The sound panel: role presets for the selected clips with sound, and ducking music under speech.
import { useState } from 'react';
import { findClip } from '@mirvane/engine';
import { Button, Segmented, Slider, useStore } from '../../kit';
import type { PanelDeps } from './deps';
import { NO_MUSIC, SOUND_PRESETS, SOUND_ROLES, applyPreset, clipsWithSound, duckMusic, presetMatches, type SoundPreset, type SoundRole } from './sound';

export function applyPresetToSelection(deps: PanelDeps, preset: SoundPreset): void {
  const s = deps.editor.get();
  if (!s.project) return;
  const clips = clipsWithSound(s.project, s.selection);
  if (clips.length === 0) return;
  if (deps.editor.apply(applyPreset(preset, clips.map((c) => c.id)), `Sound: ${preset.name}`)) {
    deps.notify(clips.length === 1 ? `${preset.name} on the clip.` : `${preset.name} on ${clips.length} clips.`);
  }
}

/** Ducks the music under speech; the panel and the command differ only in the amount and the wording. */
export function duck(deps: PanelDeps, amountDb: number, changedMessage: string): void {
  const project = deps.editor.get().project;
  if (!project) return;
  const edit = duckMusic(project, amountDb);
  if (!edit) {
    deps.notify(NO_MUSIC);
    return;
  }
  deps.notify(deps.editor.apply(edit, 'Duck music') ? changedMessage : 'No speech overlaps the music, so nothing changed.');
}

export function SoundPanel({ deps }: { readonly deps: PanelDeps }) {
  const project = useStore(deps.editor.store, (s) => s.project);
  const selection = useStore(deps.editor.store, (s) => s.selection);
  const [role, setRole] = useState<SoundRole | null>(null);
  const [amount, setAmount] = useState(-12);
  if (!project) return null;
  const clips = clipsWithSound(project, selection);
  const first = clips[0];
  const firstOnAudio = first ? findClip(project, first.id)?.track.kind === 'audio' : false;
  const shownRole: SoundRole = role ?? (firstOnAudio ? 'music' : 'dialogue');
  return (
    <div className="m-panel">
      {!first ? (
        <p className="m-panel__quiet">Select clips with sound to give them a clean, balanced preset.</p>
      ) : (
        <>
          <Segmented label="Role" value={shownRole} onChange={setRole} options={SOUND_ROLES.map((r) => ({ value: r.id, label: r.name, icon: r.icon }))} />
          <ul className="m-panel__cards">
            {SOUND_PRESETS.filter((p) => p.role === shownRole).map((p) => {
              const marked = presetMatches(p, first);
              return (
                <li key={p.id}>
                  <button type="button" className={`m-panel__card${marked ? ' is-on' : ''}`} aria-pressed={marked} onClick={() => applyPresetToSelection(deps, p)}>
                    <strong>{p.name}</strong>
                    <span>{p.hint}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
      <section className="m-panel__section" aria-label="Duck music under speech">
        <h3 className="m-panel__sub">Duck music under speech</h3>
        <Slider label="Lower by" min={-30} max={-3} step={1} reset={-12} value={amount} format={(v) => `${Math.round(v)} dB`} onChange={(v) => setAmount(Math.round(v))} />
        <Button icon="volume-low" onClick={() => duck(deps, amount, 'Music now dips under speech. Volume keyframes were added.')}>
          Duck music under speech
        </Button>
      </section>
    </div>
  );
}

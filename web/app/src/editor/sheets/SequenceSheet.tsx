// The sequence settings sheet: size, frame rate, sound rate and background of the whole project,
// changed together as one undo step.
import { useState } from 'react';
import { Button, List } from '../../kit/controls';
import { Sheet } from '../../kit/overlays';
import { envOf, type ActionDeps } from '../actions/deps';
import {
  CUSTOM_SIZE,
  CUSTOM_SIZE_LABEL,
  FRAME_RATES,
  RATE_NOTE,
  SAMPLE_RATES,
  SEQUENCE_FORMATS,
  aspectText,
  applySequence,
  checkSize,
  draftOf,
  formatOf,
  rateIdOf,
  sameRate,
  sizeValue,
  type SequenceDraft,
} from './sequence';

const stopKeys = (event: { stopPropagation(): void }) => event.stopPropagation();

export function SequenceSheet({ deps, onClose }: { readonly deps: ActionDeps; readonly onClose: () => void }) {
  const project = deps.editor.get().project;
  const [draft, setDraft] = useState<SequenceDraft | null>(() => (project ? draftOf(project) : null));
  if (!project || !draft) return null;
  const set = (fields: Partial<SequenceDraft>) => setDraft({ ...draft, ...fields });
  const checked = checkSize(draft.width, draft.height);
  const format = formatOf(draft.width, draft.height);
  const w = sizeValue(draft.width);
  const h = sizeValue(draft.height);
  const aspect = w !== null && h !== null ? aspectText(w, h) : '';

  const apply = () => {
    if (!checked.ok) return;
    const changed = deps.editor.apply((p) => applySequence(p, draft, envOf(deps)), 'Sequence settings');
    if (changed) deps.toast('Sequence settings changed.', { tone: 'success' });
    onClose();
  };

  const sizeField = (label: string, value: string, onChange: (v: string) => void) => (
    <label className="m-seq__size">
      <span className="m-field__label">{label}</span>
      <span className="m-number__box" style={{ width: 104 }}>
        <input className="m-number__input" type="number" inputMode="numeric" min={16} max={8192} step={2} aria-label={label} value={value} onChange={(e) => onChange(e.currentTarget.value)} onKeyDown={stopKeys} />
        <span className="m-number__suffix">px</span>
      </span>
    </label>
  );

  return (
    <Sheet
      label="Sequence settings"
      title="Sequence settings"
      width={480}
      onClose={onClose}
      className="m-seq"
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!checked.ok} onClick={apply}>
            Apply
          </Button>
        </>
      }
    >
      <div className="m-field">
        <span className="m-field__label">Format</span>
        <List
          label="Format"
          value={format}
          options={[...SEQUENCE_FORMATS.map((f) => ({ value: f.id as string, label: f.name })), { value: CUSTOM_SIZE, label: CUSTOM_SIZE_LABEL }]}
          onChange={(id) => {
            const chosen = SEQUENCE_FORMATS.find((f) => f.id === id);
            if (chosen) set({ width: String(chosen.width), height: String(chosen.height) });
          }}
        />
      </div>
      <div className="m-seq__sizes">
        {sizeField('Width', draft.width, (width) => set({ width }))}
        <Button variant="ghost" size="s" icon="flip-horizontal" tooltip="Swap width and height" aria-label="Swap width and height" onClick={() => set({ width: draft.height, height: draft.width })} />
        {sizeField('Height', draft.height, (height) => set({ height }))}
        <span className="m-seq__aspect" data-testid="aspect">
          {aspect}
        </span>
      </div>
      <div className="m-field">
        <span className="m-field__label">Frame rate</span>
        <List
          label="Frame rate"
          value={rateIdOf(draft.rate) ?? ''}
          options={FRAME_RATES.map((r) => ({ value: r.id as string, label: r.label }))}
          onChange={(id) => {
            const chosen = FRAME_RATES.find((r) => r.id === id);
            if (chosen) set({ rate: chosen.fps });
          }}
        />
      </div>
      {!sameRate(draft.rate, project.settings.fps) && <p className="m-seq__note">{RATE_NOTE}</p>}
      <div className="m-field">
        <span className="m-field__label">Sound</span>
        <List label="Sound" value={draft.sampleRate} options={SAMPLE_RATES} onChange={(sampleRate) => set({ sampleRate })} />
      </div>
      <label className="m-field">
        <span className="m-field__label">Background</span>
        <input className="m-seq__swatch" type="color" aria-label="Background" value={draft.background.toLowerCase()} onChange={(e) => set({ background: e.currentTarget.value.toUpperCase() })} />
      </label>
      {!checked.ok && (
        <p className="m-sheet__error" role="alert">
          {checked.message}
        </p>
      )}
    </Sheet>
  );
}

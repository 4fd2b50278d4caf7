// The effect rows of the Library panel: a search and the effects grouped under their category
// names, each row a click to add it to the selected clip or a drag onto any clip.
import { useMemo, useState } from 'react';
import { Icon, SearchField } from '../kit';
import type { ActionDeps } from '../editor/actions/deps';
import type { DragAndDrop } from '../editor/dnd/drag';
import { ALL, addEffectToSelection, effectEntries, filterEntries, groupByCategory, soundEffectEntries, type FxEntry } from './fx';

export interface EffectRowsProps {
  readonly deps: ActionDeps;
  readonly audio: boolean;
  readonly dnd?: DragAndDrop | undefined;
}

export function EffectRows({ deps, audio, dnd }: EffectRowsProps) {
  const entries = useMemo(() => (audio ? soundEffectEntries() : effectEntries()), [audio]);
  const [query, setQuery] = useState('');
  const groups = groupByCategory(filterEntries(entries, query, ALL));
  const icon = audio ? 'audio-fx' : 'effect';
  const row = (e: FxEntry) => (
    <li key={e.id}>
      <button
        type="button"
        className="m-fx-row"
        data-tooltip={`${e.name}: click to add to the selected clip`}
        onPointerDown={(event) => dnd?.startDrag(event, { kind: 'effect', effectId: e.id, audio }, { label: e.name, icon }, () => void addEffectToSelection(deps, e.id, audio))}
        onClick={(event) => {
          // A pointer press already chose between a click and a drag; keys still click.
          if (dnd && event.detail !== 0) return;
          addEffectToSelection(deps, e.id, audio);
        }}
      >
        <Icon name={icon} size={16} />
        <span className="m-fx-row__name">{e.name}</span>
        {e.isNew && <span className="m-fx-tile__badge m-fx-row__badge">New</span>}
        <Icon name="more-horizontal" size={14} className="m-fx-row__grip" />
      </button>
    </li>
  );
  return (
    <section className="m-browser m-fx" aria-label={audio ? 'Audio effects' : 'Effects'}>
      <SearchField value={query} onChange={setQuery} placeholder={audio ? 'Search audio effects' : 'Search effects'} />
      {groups.length === 0 && <p className="m-browser__empty">{`No effects match “${query}”.`}</p>}
      {groups.map((g) => (
        <div key={g.name} className="m-fx-group" role="group" aria-label={g.name}>
          <h3 className="m-fx-group__name">{g.name}</h3>
          <ul className="m-fx-rows">{g.entries.map(row)}</ul>
        </div>
      ))}
    </section>
  );
}

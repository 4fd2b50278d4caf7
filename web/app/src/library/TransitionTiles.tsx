// The transition tiles: a search over the catalogue, its category chips, and a tile per
// transition showing the two sample pictures half-way through it.
import { useMemo, useState } from 'react';
import { SearchField, useStore } from '../kit';
import { ALL, categoriesOf, filterEntries, selectedTransition, setTransitionOnSelection, transitionEntries, transitionHint } from './fx';
import { CategoryChips, LibraryTile, TileGrid } from './LibraryTile';
import type { FxTilesProps } from './EffectTiles';

/** Transitions are previewed half-way, where both pictures show. */
export const TRANSITION_PROGRESS = 0.5;

export function TransitionTiles({ deps, pictures, dnd }: Omit<FxTilesProps, 'frame'>) {
  const entries = useMemo(transitionEntries, []);
  const categories = useMemo(() => categoriesOf(entries), [entries]);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState(ALL);
  // Followed so that the active tile moves with the selection and with edits to it.
  useStore(deps.editor.store, (s) => s.selection);
  useStore(deps.editor.store, (s) => s.project);
  const active = selectedTransition(deps);
  const shown = filterEntries(entries, query, category);
  return (
    <section className="m-browser m-fx" aria-label="Transitions">
      <SearchField value={query} onChange={setQuery} placeholder={`Search ${entries.length} transitions`} />
      <CategoryChips categories={categories} value={category} onChange={setCategory} />
      {shown.length === 0 ? (
        <p className="m-browser__empty">{`No transitions match “${query}”.`}</p>
      ) : (
        <TileGrid label="Transitions">
          {shown.map((t) => (
            <LibraryTile
              key={t.id}
              name={t.name}
              hint={transitionHint(t)}
              icon="transition"
              pictures={pictures}
              job={{ kind: 'transition', transition: t.id, progress: TRANSITION_PROGRESS }}
              active={t.id === active}
              dnd={dnd}
              payload={{ kind: 'transition', transitionId: t.id }}
              onApply={() => void setTransitionOnSelection(deps, t.id)}
            />
          ))}
        </TileGrid>
      )}
    </section>
  );
}

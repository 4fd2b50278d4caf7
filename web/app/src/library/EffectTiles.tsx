// The effect tiles of the drawer: a search, the category chips, and a tile per picture effect
// previewed on the user's own footage (or the generated sample when there is none).
import { useMemo, useState } from 'react';
import { SearchField } from '../kit';
import type { ActionDeps } from '../editor/actions/deps';
import type { DragAndDrop } from '../editor/dnd/drag';
import { ALL, addEffectToSelection, categoriesOf, effectEntries, filterEntries } from './fx';
import { CategoryChips, LibraryTile, TileGrid } from './LibraryTile';
import type { PreviewPictures } from './previewPictures';

export interface FxTilesProps {
  readonly deps: ActionDeps;
  readonly pictures: PreviewPictures | null;
  /** The picture effects and looks are shown on; null for the generated sample. */
  readonly frame: string | null;
  readonly dnd?: DragAndDrop | undefined;
}

export function EffectTiles({ deps, pictures, frame, dnd }: FxTilesProps) {
  const entries = useMemo(effectEntries, []);
  const categories = useMemo(() => categoriesOf(entries), [entries]);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState(ALL);
  const shown = filterEntries(entries, query, category);
  return (
    <section className="m-browser m-fx" aria-label="Effects">
      <SearchField value={query} onChange={setQuery} placeholder="Search effects" />
      <CategoryChips categories={categories} value={category} onChange={setCategory} />
      {shown.length === 0 ? (
        <p className="m-browser__empty">{`No effects match “${query}”.`}</p>
      ) : (
        <TileGrid label="Effects">
          {shown.map((e) => (
            <LibraryTile
              key={e.id}
              name={e.name}
              hint={`${e.name}: click to add to the selected clip`}
              pictures={pictures}
              job={{ kind: 'effect', effectId: e.id, frame }}
              isNew={e.isNew === true}
              dnd={dnd}
              payload={{ kind: 'effect', effectId: e.id, audio: false }}
              onApply={() => void addEffectToSelection(deps, e.id)}
            />
          ))}
        </TileGrid>
      )}
    </section>
  );
}

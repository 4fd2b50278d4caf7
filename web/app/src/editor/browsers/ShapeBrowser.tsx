// The shape palette: every shape kind drawn as a small preview; a click adds that shape at the
// playhead as one undo step.
import { useState } from 'react';
import { SearchField } from '../../kit/controls';
import { addShapeClip } from '../actions/clipActions';
import type { ActionDeps } from '../actions/deps';
import { filterShapes, shapePalette } from './catalogue';

export function ShapeBrowser({ deps }: { readonly deps: ActionDeps }) {
  const [query, setQuery] = useState('');
  const shown = filterShapes(shapePalette(), query);
  return (
    <section className="m-browser" aria-label="Shapes">
      <SearchField value={query} onChange={setQuery} placeholder="Search shapes" />
      {shown.length === 0 ? (
        <p className="m-browser__empty">No shapes match.</p>
      ) : (
        <div className="m-browser__grid">
          {shown.map((s) => (
            <button key={s.kind} type="button" className="m-browser__tile" data-kind={s.kind} aria-label={s.name} data-tooltip={s.name} onClick={() => void addShapeClip(deps, s.kind, s.name)}>
              <img src={s.src} alt="" draggable={false} />
            </button>
          ))}
        </div>
      )}
    </section>
  );
}

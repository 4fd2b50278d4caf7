// The title template browser: search and category chips over the template cards; a card places
// its template as one undo step.
import { useState } from 'react';
import { TITLE_TEMPLATES, type TitleCategory } from '@mirvane/engine';
import { SearchField, cx } from '../../kit/controls';
import type { ActionDeps } from '../actions/deps';
import { TemplateCard } from '../sheets/TemplateCard';
import { TITLE_CATEGORIES, matchesTemplate, placeTemplate } from '../sheets/templates';
import { ALL } from './catalogue';

export function TitleBrowser({ deps }: { readonly deps: ActionDeps }) {
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState<TitleCategory | typeof ALL>(ALL);
  const shown = TITLE_TEMPLATES.filter((t) => (category === ALL || t.category === category) && matchesTemplate(t, query));
  const chips = [{ id: ALL, name: 'All' } as const, ...TITLE_CATEGORIES];
  return (
    <section className="m-browser" aria-label="Titles">
      <SearchField value={query} onChange={setQuery} placeholder="Search titles" />
      <div className="m-browser__chips" role="group" aria-label="Categories">
        {chips.map((c) => (
          <button key={c.id} type="button" className={cx('m-chip', c.id === category && 'm-active')} aria-pressed={c.id === category} onClick={() => setCategory(c.id)}>
            {c.name}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="m-browser__empty">No titles match.</p>
      ) : (
        <div className="m-tcard-grid">
          {shown.map((t) => (
            <TemplateCard key={t.id} template={t} onUse={(template) => void placeTemplate(deps, template)} />
          ))}
        </div>
      )}
    </section>
  );
}

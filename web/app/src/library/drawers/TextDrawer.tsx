// The Text drawer: "Styles" shows the title styles; each template category shows its templates.
import { useState } from 'react';
import { cx } from '../../kit/controls';
import type { ActionDeps } from '../../editor/actions/deps';
import type { DragAndDrop } from '../../editor/dnd/drag';
// The browsers' looks, the template cards' among them.
import '../../editor/browsers';
import { TemplateCard } from '../../editor/sheets/TemplateCard';
import { TITLE_CATEGORIES, placeTemplate, templatesIn } from '../../editor/sheets/templates';
import type { TitleCategory } from '@mirvane/engine';
import { TitleStyles } from '../tabs/TitleStyles';
import { TitleWords } from './TitleWords';

const STYLES = 'styles';
type Chip = typeof STYLES | TitleCategory;

export function TextDrawer({ deps, dnd }: { readonly deps: ActionDeps; readonly dnd?: DragAndDrop | undefined }) {
  const [chip, setChip] = useState<Chip>(STYLES);
  const chips: readonly { readonly id: Chip; readonly name: string }[] = [{ id: STYLES, name: 'Styles' }, ...TITLE_CATEGORIES];
  return (
    <section className="m-browser m-text-drawer" aria-label="Text">
      <TitleWords deps={deps} />
      <div className="m-browser__chips" role="group" aria-label="Kinds of text">
        {chips.map((c) => (
          <button key={c.id} type="button" className={cx('m-chip', c.id === chip && 'm-active')} aria-pressed={c.id === chip} onClick={() => setChip(c.id)}>
            {c.name}
          </button>
        ))}
      </div>
      {chip === STYLES ? (
        <TitleStyles deps={deps} dnd={dnd} />
      ) : (
        <div className="m-tcard-grid">
          {templatesIn(chip).map((t) => (
            <TemplateCard key={t.id} template={t} onUse={(template) => void placeTemplate(deps, template)} />
          ))}
        </div>
      )}
    </section>
  );
}

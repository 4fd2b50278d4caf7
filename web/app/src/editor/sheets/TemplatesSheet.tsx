// The templates sheet: the title templates by category; choosing one places it and closes the sheet.
import { useState } from 'react';
import type { TitleCategory } from '@mirvane/engine';
import { Button, Segmented } from '../../kit/controls';
import { Sheet } from '../../kit/overlays';
import type { ActionDeps } from '../actions/deps';
import { TemplateCard } from './TemplateCard';
import { TITLE_CATEGORIES, placeTemplate, templatesIn } from './templates';

export function TemplatesSheet({ deps, onClose }: { readonly deps: ActionDeps; readonly onClose: () => void }) {
  const [category, setCategory] = useState<TitleCategory>(TITLE_CATEGORIES[0]!.id);
  return (
    <Sheet label="Templates" title="Templates" width={760} onClose={onClose} className="m-templates" footer={<Button onClick={onClose}>Close</Button>}>
      <Segmented label="Category" options={TITLE_CATEGORIES.map((c) => ({ value: c.id, label: c.name }))} value={category} onChange={setCategory} />
      <div className="m-tcard-grid">
        {templatesIn(category).map((t) => (
          <TemplateCard
            key={t.id}
            template={t}
            onUse={(template) => {
              placeTemplate(deps, template);
              onClose();
            }}
          />
        ))}
      </div>
    </Sheet>
  );
}

// The card that follows the pointer while something is dragged inside the page: its picture, its
// label and what a drop where the pointer is would do.
import { Icon, ICON_ALIASES, ICON_NAMES, type AnyIconName } from '../../kit/icons';
import { useStore } from '../../kit/store';
import type { DragAndDrop } from './drag';
import './ghost.css';

/** Where the card sits from the pointer. */
export const GHOST_OFFSET = { x: 14, y: 12 } as const;

const known = new Set<string>([...ICON_NAMES, ...Object.keys(ICON_ALIASES)]);

/** The payload's icon when the kit draws it; a film frame otherwise. */
export function ghostIcon(icon: string | undefined): AnyIconName {
  return icon !== undefined && known.has(icon) ? (icon as AnyIconName) : 'film';
}

export function DragGhost({ dnd }: { readonly dnd: DragAndDrop }) {
  const drag = useStore(dnd.state);
  if (!drag) return null;
  let picture;
  if (drag.thumb) picture = <img className="m-ghost__picture" src={drag.thumb} alt="" draggable={false} />;
  else if (drag.art) picture = <span className="m-ghost__picture" style={{ background: drag.art }} />;
  else picture = <Icon name={ghostIcon(drag.icon)} size={18} className="m-ghost__icon" />;
  return (
    <div className="m-ghost" aria-hidden="true" style={{ left: drag.x + GHOST_OFFSET.x, top: drag.y + GHOST_OFFSET.y }}>
      {picture}
      <span className="m-ghost__text">
        <span className="m-ghost__label">{drag.label}</span>
        {drag.hint !== '' && <span className="m-ghost__hint">{drag.hint}</span>}
      </span>
    </div>
  );
}

// The title style tiles: each adds a title with its text and look at the playhead, or drags as text.
import type { CSSProperties } from 'react';
import type { ActionDeps } from '../../editor/actions/deps';
import { addTextClip } from '../../editor/actions/clipActions';
import type { DragAndDrop } from '../../editor/dnd/drag';
import { TITLE_STYLES, fullTitleStyle, titleStyleHint, type TitleStyleEntry } from './titleStyles';

/** The tile's sample drawn with the style's own weight, colour and decoration, at a tile's size. */
function sampleLook(entry: TitleStyleEntry): CSSProperties {
  const s = fullTitleStyle(entry);
  const bg = s.background;
  return {
    fontFamily: s.font,
    fontWeight: s.weight,
    fontStyle: s.italic ? 'italic' : 'normal',
    color: s.colour,
    letterSpacing: `${s.letterSpacing / 4}px`,
    ...(s.shadow ? { textShadow: `${s.shadow.x / 4}px ${s.shadow.y / 4}px ${s.shadow.blur / 4}px ${s.shadow.colour}` } : {}),
    // The outline is drawn under the letters, as the title draws it, so small letters stay readable.
    ...(s.stroke ? { WebkitTextStroke: `${Math.max(1, s.stroke.width / 4)}px ${s.stroke.colour}`, paintOrder: 'stroke fill' } : {}),
    ...(bg ? { background: bg.colour, borderRadius: `${bg.radius / 4}px`, padding: `${bg.padding / 8}px ${bg.padding / 4}px`, opacity: 1 } : {}),
  };
}

export function TitleStyles({ deps, dnd }: { readonly deps: ActionDeps; readonly dnd?: DragAndDrop | undefined }) {
  return (
    <div className="m-fx-grid m-title-styles" role="group" aria-label="Title styles">
      {TITLE_STYLES.map((entry) => {
        const apply = () => void addTextClip(deps, entry.text, entry.style);
        return (
          <button
            key={entry.name}
            type="button"
            className="m-fx-tile m-title-style"
            data-title-style={entry.name}
            data-tooltip={titleStyleHint(entry.name)}
            onPointerDown={(event) => dnd?.startDrag(event, { kind: 'text', text: entry.text, style: fullTitleStyle(entry) }, { label: entry.name, icon: 'text' }, apply)}
            onClick={(event) => {
              // With drag and drop the press already chose between a click and a drag; keys still click.
              if (dnd && event.detail !== 0) return;
              apply();
            }}
          >
            {/* The sample is a picture of the style in its own colours, not text to read: inert, a
                press on it is the tile's. The tile is named by its visible name below it. */}
            <span className="m-fx-tile__picture m-title-style__sample" aria-hidden="true" inert>
              <span style={sampleLook(entry)}>{entry.text}</span>
            </span>
            <span className="m-fx-tile__name">{entry.name}</span>
          </button>
        );
      })}
    </div>
  );
}

// One title template as a card: a small live preview of its pieces, its name and its hint.
import { useId, type CSSProperties } from 'react';
import type { TitleTemplate } from '@mirvane/engine';
import { cardLayout, type CardPiece } from './templates';

function pieceStyle(piece: CardPiece): CSSProperties {
  if (piece.kind === 'shape') {
    return {
      left: `${piece.left}%`,
      top: `${piece.top}%`,
      width: `${piece.width}%`,
      height: `${piece.height}%`,
      background: piece.colour,
      opacity: piece.opacity,
      borderRadius: piece.rounded ? 4 : 0,
    };
  }
  return {
    left: `${piece.left}%`,
    top: `${piece.top}%`,
    color: piece.colour,
    fontWeight: piece.weight,
    fontStyle: piece.italic ? 'italic' : 'normal',
    fontSize: `${piece.fontSize}px`,
    ...(piece.background ? { background: piece.background } : {}),
    animationDelay: `${piece.delay}s`,
  };
}

export function TemplateCard({ template, onUse }: { readonly template: TitleTemplate; readonly onUse: (template: TitleTemplate) => void }) {
  const layout = cardLayout(template);
  const hintId = useId();
  // The card is named by its template's name alone (the preview and hint are hidden from the name);
  // the hint is read as its description.
  return (
    <button type="button" className="m-tcard" data-template={template.id} aria-describedby={hintId} onClick={() => onUse(template)}>
      <span className="m-tcard__preview" style={{ aspectRatio: `${layout.width} / ${layout.height}`, ...(layout.background ? { background: layout.background } : {}) }} aria-hidden="true">
        {layout.pieces.map((piece, i) =>
          piece.kind === 'shape' ? (
            <span key={i} className="m-tcard__shape" style={pieceStyle(piece)} />
          ) : (
            <span key={i} className={`m-tcard__text m-tcard__text--${piece.align}`} style={pieceStyle(piece)}>
              {piece.text}
            </span>
          ),
        )}
      </span>
      <span className="m-tcard__name">{template.name}</span>
      <span className="m-tcard__hint" id={hintId} aria-hidden="true">
        {template.hint}
      </span>
    </button>
  );
}

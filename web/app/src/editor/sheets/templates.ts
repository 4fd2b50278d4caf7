// The title templates as cards and as one edit: where a template lands, how its card preview is
// laid out, and placing it with its own undo step.
import { EditError, TITLE_CATEGORIES, TITLE_TEMPLATES, applyTitleTemplate, findClip, type TitleCategory, type TitleTemplate } from '@mirvane/engine';
import { envOf, type ActionDeps } from '../actions/deps';

export { TITLE_CATEGORIES, TITLE_TEMPLATES };

/** Openers and vertical social pieces start the video; the rest land where the user is. */
export function templateTime(template: Pick<TitleTemplate, 'category'>, playhead: number): number {
  return template.category === 'social' || template.category === 'intro' ? 0 : playhead;
}

export function templatesIn(category: TitleCategory): readonly TitleTemplate[] {
  return TITLE_TEMPLATES.filter((t) => t.category === category);
}

/** Every word of the query must occur in the template's name, hint or category name. */
export function matchesTemplate(template: TitleTemplate, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== '');
  const category = TITLE_CATEGORIES.find((c) => c.id === template.category)?.name ?? '';
  const haystack = `${template.name} ${template.hint} ${category}`.toLowerCase();
  return words.every((w) => haystack.includes(w));
}

export const NO_FORMAT = { width: 1920, height: 1080 } as const;

export type CardPiece =
  | { readonly kind: 'shape'; readonly left: number; readonly top: number; readonly width: number; readonly height: number; readonly colour: string; readonly opacity: number; readonly rounded: boolean }
  | {
      readonly kind: 'text';
      readonly text: string;
      readonly left: number;
      readonly top: number;
      readonly colour: string;
      readonly weight: number;
      readonly italic: boolean;
      readonly fontSize: number;
      readonly background: string | undefined;
      readonly align: 'left' | 'centre';
      readonly delay: number;
    };

export interface CardLayout {
  readonly width: number;
  readonly height: number;
  readonly background: string | undefined;
  readonly pieces: readonly CardPiece[];
}

/**
 * A card's preview in percentages of its box: pieces sit at their place from the centre, text is
 * sized against the shorter side of the template's format. Colour cards only tint the box, and a
 * text at the place of an earlier one (the count of a countdown) is left out so the card stays legible.
 */
export function cardLayout(template: TitleTemplate): CardLayout {
  const { width, height } = template.format ?? NO_FORMAT;
  const short = Math.min(width, height);
  const seen = new Set<string>();
  const pieces: CardPiece[] = [];
  let background: string | undefined;
  for (const piece of template.pieces) {
    switch (piece.type) {
      case 'colour':
        background ??= piece.colour;
        break;
      case 'shape':
        pieces.push({
          kind: 'shape',
          left: 50 + (piece.x ?? 0) * 100,
          top: 50 + (piece.y ?? 0) * 100,
          width: piece.w * 100,
          height: piece.h * 100,
          colour: piece.colour,
          opacity: piece.opacity ?? 1,
          rounded: (piece.corner ?? 0) > 0,
        });
        break;
      case 'text': {
        const x = piece.x ?? 0;
        const y = piece.y ?? 0;
        const place = `${x},${y}`;
        if (seen.has(place)) break;
        seen.add(place);
        const style = piece.style;
        pieces.push({
          kind: 'text',
          text: piece.text,
          left: 50 + x * 100,
          top: 50 + y * 100,
          colour: style.colour ?? '#fff',
          weight: style.weight ?? 700,
          italic: style.italic === true,
          fontSize: Math.max(5, ((style.size ?? 72) / short) * 92),
          background: style.background?.colour,
          align: style.align === 'left' ? 'left' : 'centre',
          delay: piece.start * 0.3,
        });
        break;
      }
      default: {
        const never: never = piece;
        return never;
      }
    }
  }
  return { width, height, background, pieces };
}

/**
 * Places a template as one undo step and selects the first new text or shape clip, so the user can
 * type over it at once. Answers whether the project changed.
 */
export function placeTemplate(deps: ActionDeps, template: TitleTemplate): boolean {
  const at = templateTime(template, deps.editor.get().playhead);
  let ids: readonly string[] = [];
  const changed = deps.editor.apply((p) => {
    const placed = applyTitleTemplate(p, template, at, envOf(deps));
    if (placed instanceof EditError) return placed;
    ids = placed.clipIds;
    return placed.project;
  }, `Template: ${template.name}`);
  if (!changed) return false;
  const project = deps.editor.get().project!;
  const first = ids.find((id) => {
    const clip = findClip(project, id)?.clip;
    return clip?.text !== undefined || clip?.shape !== undefined;
  });
  if (first !== undefined) deps.editor.select([first]);
  deps.toast(`${template.name} added. Select any part to change it.`, { tone: 'success', action: { label: 'Undo', run: () => deps.editor.undo() } });
  return true;
}

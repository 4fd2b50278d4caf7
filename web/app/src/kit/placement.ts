// Where floating things go: menus, popovers and tooltips are placed next to what they belong to
// and kept inside the window.

export type Rect = { readonly left: number; readonly top: number; readonly width: number; readonly height: number };
export type Point = { readonly x: number; readonly y: number };
export type Size = { readonly width: number; readonly height: number };
export type Align = 'start' | 'centre' | 'end';

export const FLOAT_GAP_BELOW = 6;
export const FLOAT_GAP_ABOVE = 8;
export const FLOAT_MARGIN = 8;

function isPoint(anchor: Rect | Point): anchor is Point {
  return 'x' in anchor;
}

/**
 * Places a floating panel of `size` at an anchor rectangle or point: horizontally at the anchor's
 * left edge, centre or right edge; vertically 6 px below it (8 px above when asked); then kept 8 px
 * inside the window.
 */
export function placeFloating(
  anchor: Rect | Point,
  size: Size,
  viewport: Size,
  options: { readonly align?: Align; readonly above?: boolean } = {},
): Point {
  const point = isPoint(anchor);
  const rect: Rect = point ? { left: anchor.x, top: anchor.y, width: 0, height: 0 } : anchor;
  const right = rect.left + rect.width;
  const bottom = rect.top + rect.height;
  const align = options.align ?? 'start';
  let x = align === 'start' ? rect.left : align === 'centre' ? rect.left + rect.width / 2 - size.width / 2 : right - size.width;
  let y = options.above ? rect.top - FLOAT_GAP_ABOVE - size.height : bottom + FLOAT_GAP_BELOW;

  if (x + size.width > viewport.width - FLOAT_MARGIN) x = viewport.width - FLOAT_MARGIN - size.width;
  if (y + size.height > viewport.height - FLOAT_MARGIN) {
    y = point ? viewport.height - FLOAT_MARGIN - size.height : rect.top - FLOAT_GAP_BELOW - size.height;
  }
  if (y < FLOAT_MARGIN) y = bottom + FLOAT_GAP_BELOW;
  return { x: Math.max(FLOAT_MARGIN, x), y: Math.max(FLOAT_MARGIN, y) };
}

export type TooltipSide = 'top' | 'bottom' | 'right' | 'auto';

export const TIP_GAP = 8;
export const TIP_MARGIN = 6;
export const TIP_MIN_ROOM = 4;

export function tooltipSide(attribute: string | null | undefined): TooltipSide {
  return attribute === 'top' || attribute === 'bottom' || attribute === 'right' ? attribute : 'auto';
}

/**
 * Places a tooltip for an element: right of it (8 px, centred vertically) for "right"; otherwise
 * centred above it (8 px), or below it when asked for "bottom" or when less than 4 px of room
 * would remain above ("top" stays above). Kept 6 px inside the window.
 */
export function placeTooltip(element: Rect, size: Size, viewport: Size, side: TooltipSide): Point & { below: boolean } {
  let x: number;
  let y: number;
  let below = false;
  if (side === 'right') {
    x = element.left + element.width + TIP_GAP;
    y = element.top + element.height / 2 - size.height / 2;
  } else {
    x = element.left + element.width / 2 - size.width / 2;
    const above = element.top - TIP_GAP - size.height;
    below = side === 'bottom' || (side === 'auto' && above < TIP_MIN_ROOM);
    y = below ? element.top + element.height + TIP_GAP : above;
  }
  const clamp = (v: number, extent: number, room: number) =>
    Math.max(TIP_MARGIN, Math.min(v, room - TIP_MARGIN - extent));
  return { x: clamp(x, size.width, viewport.width), y: clamp(y, size.height, viewport.height), below };
}

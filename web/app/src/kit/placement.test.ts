import { describe, expect, it } from 'vitest';
import { placeFloating, placeTooltip, tooltipSide, type Align, type Point, type Rect, type TooltipSide } from './placement';

const window = { width: 1000, height: 800 };
const size = { width: 200, height: 100 };
const rect = (left: number, top: number, width = 40, height = 20): Rect => ({ left, top, width, height });

describe('floating placement', () => {
  it.each<[string, Rect | Point, { align?: Align; above?: boolean }, Point]>([
    ['start-aligned 6 px below', rect(100, 100), {}, { x: 100, y: 126 }],
    ['centred on the anchor', rect(100, 100), { align: 'centre' }, { x: 20, y: 126 }],
    ['end-aligned at the right edge', rect(300, 100), { align: 'end' }, { x: 140, y: 126 }],
    ['8 px above when asked', rect(100, 300), { above: true }, { x: 100, y: 192 }],
    ['too far right moves left, 8 px inside', rect(900, 100), {}, { x: 792, y: 126 }],
    ['too low moves above the anchor, 6 px', rect(100, 700), {}, { x: 100, y: 594 }],
    ['a point too low moves up to the bottom margin', { x: 100, y: 750 }, {}, { x: 100, y: 692 }],
    ['above but too high moves below', rect(100, 50), { above: true }, { x: 100, y: 76 }],
    ['never left of 8 px', rect(2, 100), { align: 'centre' }, { x: 8, y: 126 }],
    ['a point opens at the pointer', { x: 300, y: 200 }, {}, { x: 300, y: 206 }],
  ])('%s', (_name, anchor, options, expected) => {
    expect(placeFloating(anchor, size, window, options)).toEqual(expected);
  });

  it('never above 8 px even when nothing fits', () => {
    const tall = { width: 200, height: 790 };
    expect(placeFloating(rect(100, 400), tall, window).y).toBeGreaterThanOrEqual(8);
  });
});

describe('tooltip placement', () => {
  const tip = { width: 80, height: 24 };
  it.each<[string, Rect, TooltipSide, { x: number; y: number; below: boolean }]>([
    ['centred 8 px above', rect(200, 200), 'auto', { x: 180, y: 168, below: false }],
    ['near the top edge it goes below', rect(200, 20), 'auto', { x: 180, y: 48, below: true }],
    ['exactly 4 px of room stays above', rect(200, 36), 'auto', { x: 180, y: 6, below: false }],
    ['"bottom" goes below', rect(200, 200), 'bottom', { x: 180, y: 228, below: true }],
    ['"top" stays above even at the edge (kept 6 px inside)', rect(200, 10), 'top', { x: 180, y: 6, below: false }],
    ['"right" sits 8 px right, centred vertically', rect(200, 200), 'right', { x: 248, y: 198, below: false }],
    ['kept 6 px inside on the left', rect(0, 200, 20), 'auto', { x: 6, y: 168, below: false }],
    ['kept 6 px inside on the right', rect(980, 200, 20), 'auto', { x: 914, y: 168, below: false }],
  ])('%s', (_name, element, side, expected) => {
    expect(placeTooltip(element, tip, window, side)).toEqual(expected);
  });

  it.each([
    ['top', 'top'],
    ['bottom', 'bottom'],
    ['right', 'right'],
    ['left', 'auto'],
    [null, 'auto'],
    ['', 'auto'],
  ])('the side attribute %j means %s', (attribute, side) => {
    expect(tooltipSide(attribute)).toBe(side);
  });
});

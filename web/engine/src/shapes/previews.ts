// Small drawn previews of every shape kind for the shape palette, as SVG data addresses.
import type { ShapeKind } from '../project/types';
import { defaultShape, SHAPE_KIND_IDS, SHAPE_KINDS } from './kinds';
import { shapePathText } from './path';

export interface ShapePreview {
  readonly kind: ShapeKind;
  readonly name: string;
  readonly src: string;
}

function previewHeight(kind: ShapeKind): number {
  switch (kind) {
    case 'line':
      return 0;
    case 'rect':
    case 'roundRect':
    case 'arrow':
    case 'speech':
      return 130;
    default:
      return 200;
  }
}

export function shapePreview(kind: ShapeKind): ShapePreview {
  const shape = { ...defaultShape(kind), width: 200, height: previewHeight(kind) };
  const def = SHAPE_KINDS[kind];
  const fill = def.filled && shape.fill?.type === 'solid' ? shape.fill.colour : 'none';
  let stroke = '';
  if (shape.stroke) {
    // A white stroke would vanish on the light palette: it is shown in the accent colour.
    const colour = shape.stroke.colour.toUpperCase() === '#FFFFFF' ? '#38BDF8' : shape.stroke.colour;
    stroke = ` stroke="${colour}" stroke-width="${Math.max(6, shape.stroke.width)}" stroke-linecap="round" stroke-linejoin="round"`;
  }
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-120 -120 240 240"><path d="${shapePathText(shape)}" fill="${fill}"${stroke}/></svg>`;
  return { kind, name: def.name, src: `data:image/svg+xml;utf8,${encodeURIComponent(svg)}` };
}

export function shapePreviews(): ShapePreview[] {
  return SHAPE_KIND_IDS.map(shapePreview);
}

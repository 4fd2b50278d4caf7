// The shape kinds offered to the user, with their picker names and the fields a new shape starts with.
import type { Shape, ShapeKind } from '../project/types';

interface ShapeKindDef {
  readonly name: string;
  readonly filled: boolean;
  readonly defaults: Partial<Shape>;
}

export const SHAPE_KINDS = {
  rect: { name: 'Rectangle', filled: true, defaults: { width: 640, height: 360 } },
  roundRect: { name: 'Rounded rectangle', filled: true, defaults: { width: 640, height: 360, cornerRadius: 48 } },
  ellipse: { name: 'Ellipse', filled: true, defaults: {} },
  star: { name: 'Star', filled: true, defaults: {} },
  polygon: { name: 'Polygon', filled: true, defaults: { points: 6 } },
  arrow: { name: 'Arrow', filled: true, defaults: { width: 640, height: 280 } },
  line: { name: 'Line', filled: false, defaults: { width: 640, height: 0, fill: undefined, stroke: { colour: '#FFFFFF', width: 12 } } },
  heart: { name: 'Heart', filled: true, defaults: {} },
  burst: { name: 'Burst', filled: true, defaults: { points: 16, innerRadius: 0.72, fill: { type: 'solid', colour: '#FFD60A' } } },
  speech: {
    name: 'Speech bubble',
    filled: true,
    defaults: {
      width: 640,
      height: 400,
      cornerRadius: 60,
      fill: { type: 'solid', colour: '#FFFFFF' },
      tail: { x: 0.25, y: 1.25 },
      stroke: { colour: '#1D1D1F', width: 6 },
    },
  },
  blob: { name: 'Blob', filled: true, defaults: { points: 7, seed: 3 } },
} as const satisfies Record<ShapeKind, ShapeKindDef>;

export const SHAPE_KIND_IDS = Object.keys(SHAPE_KINDS) as readonly ShapeKind[];

export function isShapeKind(value: unknown): value is ShapeKind {
  return typeof value === 'string' && Object.hasOwn(SHAPE_KINDS, value);
}

const BASE: Shape = {
  kind: 'rect',
  width: 480,
  height: 480,
  cornerRadius: 0,
  points: 5,
  innerRadius: 0.45,
  seed: 1,
  fill: { type: 'solid', colour: '#38BDF8' },
};

/** A new shape of a kind: the common base, then the kind's own defaults. */
export function defaultShape(kind: ShapeKind): Shape {
  const shape: Shape = { ...BASE, ...(SHAPE_KINDS[kind].defaults as Partial<Shape>), kind };
  if (shape.fill === undefined) {
    const { fill: _dropped, ...rest } = shape;
    return rest;
  }
  return shape;
}

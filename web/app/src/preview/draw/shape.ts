// Shape canvases: the clip's outline filled, shadowed and stroked about the frame's centre.
import { type Clip, type GradientStop, type PathCommand, type Shape, type ShapeFill, type ShapeStroke, shapePath } from '@mirvane/engine';
import { type AnyCanvas, type Ctx, blankCanvas, withAlpha } from './canvas';
import { scaleOf } from './title';

/** A stroke may carry an opacity and a dash pattern (lengths in project pixels). */
type StrokeLook = ShapeStroke & { readonly opacity?: number; readonly dash?: readonly number[] };

/** The two ends of a linear gradient across a shape of the given (scaled) size, about its centre:
 *  along the angle, far enough that the ends touch the shape's box. */
export function linearEnds(angleDeg: number, width: number, height: number): { x0: number; y0: number; x1: number; y1: number } {
  const a = ((Number.isFinite(angleDeg) ? angleDeg : 0) * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const half = (Math.abs(c) * width + Math.abs(s) * height) / 2;
  return { x0: -c * half, y0: -s * half, x1: c * half, y1: s * half };
}

/** The centre and radius of a radial gradient over a shape of the given (scaled) size. */
export function radialGeometry(fill: { cx: number; cy: number; radius: number }, width: number, height: number): { x: number; y: number; r: number } {
  return { x: (fill.cx - 0.5) * width, y: (fill.cy - 0.5) * height, r: Math.max(1, fill.radius * Math.max(width, height)) };
}

function addStops(gradient: CanvasGradient, stops: readonly GradientStop[]): void {
  for (const stop of stops) {
    const at = Number.isFinite(stop.at) ? Math.min(1, Math.max(0, stop.at)) : 0;
    gradient.addColorStop(at, withAlpha(stop.colour, stop.opacity ?? 1));
  }
}

function fillStyle(ctx: Ctx, fill: ShapeFill, width: number, height: number): string | CanvasGradient {
  switch (fill.type) {
    case 'solid':
      return withAlpha(fill.colour, fill.opacity ?? 1);
    case 'linear': {
      const e = linearEnds(fill.angle, width, height);
      const gradient = ctx.createLinearGradient(e.x0, e.y0, e.x1, e.y1);
      addStops(gradient, fill.stops);
      return gradient;
    }
    case 'radial': {
      const g = radialGeometry(fill, width, height);
      const gradient = ctx.createRadialGradient(g.x, g.y, 0, g.x, g.y, g.r);
      addStops(gradient, fill.stops);
      return gradient;
    }
    default: {
      const never: never = fill;
      return never;
    }
  }
}

function tracePath(ctx: Ctx, commands: readonly PathCommand[], d: number): void {
  ctx.beginPath();
  for (const c of commands) {
    switch (c.kind) {
      case 'move':
        ctx.moveTo(c.x * d, c.y * d);
        break;
      case 'line':
        ctx.lineTo(c.x * d, c.y * d);
        break;
      case 'quad':
        ctx.quadraticCurveTo(c.x1 * d, c.y1 * d, c.x * d, c.y * d);
        break;
      case 'cubic':
        ctx.bezierCurveTo(c.x1 * d, c.y1 * d, c.x2 * d, c.y2 * d, c.x * d, c.y * d);
        break;
      case 'close':
        ctx.closePath();
        break;
      default: {
        const never: never = c;
        return never;
      }
    }
  }
}

function paintShape(ctx: Ctx, shape: Shape, d: number): void {
  tracePath(ctx, shapePath(shape), d);
  const shadow = shape.shadow;
  if (shadow) {
    ctx.shadowColor = withAlpha(shadow.colour, shadow.opacity ?? 0.5);
    ctx.shadowBlur = shadow.blur * d;
    ctx.shadowOffsetX = shadow.x * d;
    ctx.shadowOffsetY = shadow.y * d;
  }
  if (shape.kind !== 'line' && shape.fill) {
    ctx.fillStyle = fillStyle(ctx, shape.fill, shape.width * d, shape.height * d);
    ctx.fill();
    // The stroke sits on the fill; a second shadow from it would darken the first.
    ctx.shadowColor = 'rgba(0,0,0,0)';
  }
  const stroke = shape.stroke as StrokeLook | undefined;
  if (stroke && stroke.width > 0) {
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    ctx.lineWidth = stroke.width * d;
    ctx.strokeStyle = withAlpha(stroke.colour, stroke.opacity ?? 1);
    const dash = (stroke.dash ?? []).filter((v) => Number.isFinite(v) && v >= 0);
    if (dash.length > 0) ctx.setLineDash(dash.map((v) => v * d));
    ctx.stroke();
  }
}

/** A shape clip on a w × h canvas; `projectWidth` is the width its sizes are given in. The time
 *  is taken for symmetry with the other drawings: shapes do not move by themselves. */
export function drawShape(clip: Clip, _t: number, w: number, h: number, projectWidth: number, reuse?: AnyCanvas): AnyCanvas {
  const { canvas, ctx } = blankCanvas(w, h, reuse);
  const shape = clip.shape;
  if (!shape) return canvas;
  ctx.save();
  ctx.translate(canvas.width / 2, canvas.height / 2);
  paintShape(ctx, shape, scaleOf(canvas.width, projectWidth));
  ctx.restore();
  return canvas;
}

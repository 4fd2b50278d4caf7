// Text on a canvas: the animation state of a title at a progress, its font, its lines and where
// they go, and the drawing of one block of text, shared by titles and captions.
import type { ClipText, TextAnimation, TextStyle } from '@mirvane/engine';
import { type AnyCanvas, type Box, type Ctx, canvasLetterSpacing, drawBlurred, scratchCanvas, withAlpha } from './canvas';

const clamp01 = (v: number): number => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

/** Which animation applies at t seconds into a title clip, and how far along it is: the entrance
 *  until it has finished, then the exit, whose progress falls to 0 at the clip's end. */
export function titlePhase(text: ClipText, t: number, duration: number): { readonly animation: TextAnimation; readonly progress: number } {
  const m = text.animIn !== 'none' && text.animInDuration > 0 ? t / text.animInDuration : 1;
  const h = text.animOut !== 'none' && text.animOutDuration > 0 ? (duration - t) / text.animOutDuration : 1;
  return m < 1 ? { animation: text.animIn, progress: m } : { animation: text.animOut, progress: h };
}

export interface TextState {
  readonly alpha: number;
  readonly dx: number;
  readonly dy: number;
  readonly scale: number;
  /** Blur radius in pixels. */
  readonly blur: number;
  /** How many code points are shown. */
  readonly chars: number;
}

/** The look of text of n code points in font size p at progress q of an animation. */
export function textState(animation: TextAnimation, q: number, n: number, p: number): TextState {
  const x = clamp01(q);
  const a = 1 - (1 - x) ** 3;
  const still: TextState = { alpha: 1, dx: 0, dy: 0, scale: 1, blur: 0, chars: n };
  switch (animation) {
    case 'none':
      return still;
    case 'fade':
      return { ...still, alpha: a };
    case 'rise':
      return { ...still, alpha: a, dy: (1 - a) * p * 0.6 };
    case 'pop':
      return { ...still, alpha: clamp01(3 * q), scale: 0.6 + 0.4 * (1 + 2.2 * (x - 1) ** 3 + 1.2 * (x - 1) ** 2) };
    case 'typewriter':
      return { ...still, chars: Math.floor(n * x) };
    case 'slide-left':
      return { ...still, alpha: a, dx: (1 - a) * 2 * p };
    case 'slide-right':
      return { ...still, alpha: a, dx: -(1 - a) * 2 * p };
    case 'blur-in':
      return { ...still, alpha: a, blur: (1 - a) * 0.25 * p };
    default: {
      const never: never = animation;
      return never;
    }
  }
}

const FALLBACK_FAMILIES = '-apple-system, "Segoe UI", system-ui, sans-serif';

/** The canvas font of a style at size p pixels, with the families to fall back on. */
export function fontString(style: Pick<TextStyle, 'font' | 'weight' | 'italic'>, p: number): string {
  // A name with white space must be quoted to read as one family; one with a comma is taken to
  // be a list already.
  const family = /\s/.test(style.font) && !style.font.includes(',') ? `"${style.font.replace(/"/g, '')}"` : style.font;
  return `${style.italic ? 'italic ' : ''}${style.weight} ${p}px ${family}, ${FALLBACK_FAMILIES}`;
}

/** Splits each line at spaces so that no line is wider than `width`; a single word wider than
 *  that keeps a line of its own. */
export function wrapLines(lines: readonly string[], width: number, measure: (s: string) => number): string[] {
  const out: string[] = [];
  for (const line of lines) {
    const words = line.split(' ');
    let current = words[0]!;
    for (const word of words.slice(1)) {
      const candidate = `${current} ${word}`;
      if (measure(candidate) <= width) current = candidate;
      else {
        out.push(current);
        current = word;
      }
    }
    out.push(current);
  }
  return out;
}

export interface BlockLayout {
  readonly lines: readonly string[];
  readonly widths: readonly number[];
  /** Line height. */
  readonly S: number;
  /** Block height. */
  readonly T: number;
  /** Block width, at least 1. */
  readonly w: number;
}

/** The shown lines of a text (the first `chars` code points), wrapped to `wrap` once every one is
 *  shown, so that typed-out text does not jump between lines as it appears. */
export function layoutBlock(
  text: string,
  chars: number,
  p: number,
  lineHeight: number,
  measure: (s: string) => number,
  wrap?: number,
): BlockLayout {
  const points = [...text];
  const shown = chars >= points.length ? text : points.slice(0, Math.max(0, chars)).join('');
  let lines = shown.split('\n');
  if (wrap !== undefined && chars >= points.length) lines = wrapLines(lines, wrap, measure);
  const widths = lines.map(measure);
  const S = p * lineHeight;
  return { lines, widths, S, T: S * lines.length, w: Math.max(1, ...widths) };
}

/** Where line i starts, relative to the block's centre. */
export function linePosition(layout: BlockLayout, i: number, align: TextStyle['align']): { x: number; y: number } {
  const width = layout.widths[i] ?? 0;
  const y = -layout.T / 2 + layout.S * (i + 0.5);
  switch (align) {
    case 'left':
      return { x: -layout.w / 2, y };
    case 'right':
      return { x: layout.w / 2 - width, y };
    case 'centre':
      return { x: -width / 2, y };
    default: {
      const never: never = align;
      return never;
    }
  }
}

/** The background box behind a block: e = padding × d past the text, 0.6 e above and below. */
export function backgroundBox(w: number, T: number, padding: number, radius: number, d: number): { x: number; y: number; width: number; height: number; r: number } {
  const e = padding * d;
  const width = w + 2 * e;
  const height = T + 1.2 * e;
  const r = Math.max(0, Math.min(radius * d, width / 2, height / 2));
  return { x: -w / 2 - e, y: -T / 2 - 0.6 * e, width, height, r };
}

function roundedRect(ctx: Ctx, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + w - r, y);
  ctx.arcTo(x + w, y, x + w, y + r, r);
  ctx.lineTo(x + w, y + h - r);
  ctx.arcTo(x + w, y + h, x + w - r, y + h, r);
  ctx.lineTo(x + r, y + h);
  ctx.arcTo(x, y + h, x, y + h - r, r);
  ctx.lineTo(x, y + r);
  ctx.arcTo(x, y, x + r, y, r);
  ctx.closePath();
}

/** Measuring and writing with letter spacing: the canvas's own where it has it, else the
 *  spacing is added between code points here. */
interface Writer {
  measure(s: string): number;
  fill(s: string, x: number, y: number): void;
  stroke(s: string, x: number, y: number): void;
}

function writer(ctx: Ctx, spacing: number): Writer {
  if (spacing === 0 || canvasLetterSpacing(ctx)) {
    if (spacing !== 0) ctx.letterSpacing = `${spacing}px`;
    return {
      // The canvas counts the spacing after the last letter too, as CSS does; a line's width
      // here ends at its last letter, so that it centres the same whichever way it is spaced.
      measure: (s) => ctx.measureText(s).width - (s === '' ? 0 : spacing),
      fill: (s, x, y) => ctx.fillText(s, x, y),
      stroke: (s, x, y) => ctx.strokeText(s, x, y),
    };
  }
  const each = (s: string, x: number, y: number, draw: (c: string, x: number, y: number) => void): void => {
    let prefix = '';
    let i = 0;
    for (const c of s) {
      draw(c, x + ctx.measureText(prefix).width + i * spacing, y);
      prefix += c;
      i++;
    }
  };
  return {
    measure: (s) => {
      const n = [...s].length;
      return ctx.measureText(s).width + Math.max(0, n - 1) * spacing;
    },
    fill: (s, x, y) => each(s, x, y, (c, cx, cy) => ctx.fillText(c, cx, cy)),
    stroke: (s, x, y) => each(s, x, y, (c, cx, cy) => ctx.strokeText(c, cx, cy)),
  };
}

export interface TextBlock {
  readonly text: string;
  readonly style: TextStyle;
  /** Scale from project pixels to canvas pixels. */
  readonly d: number;
  readonly state: TextState;
  /** The block's centre before the animation's offset. */
  readonly cx: number;
  readonly cy: number;
  readonly wrap?: number;
}

/** Draws one block of text onto a canvas of size W × H. */
export function drawTextBlock(ctx: Ctx, W: number, H: number, block: TextBlock): void {
  const { state } = block;
  if (state.alpha <= 0) return;
  if (state.blur > 0.3) {
    // The blur applies to the block as one picture, so it is drawn whole on a scratch canvas
    // first; the same scratch serves the filter and the hand-made blur, so both give one picture.
    const layer = scratchCanvas(W, H);
    const bounds = paintBlock(layer.ctx, block);
    drawBlurred(ctx, layer.canvas as AnyCanvas, state.blur, state.alpha, bounds);
    return;
  }
  ctx.save();
  ctx.globalAlpha = state.alpha;
  paintBlock(ctx, block);
  ctx.restore();
}

/** Paints the block and answers a box in canvas pixels that holds all it painted. */
function paintBlock(ctx: Ctx, block: TextBlock): Box {
  const { style, d, state } = block;
  const p = style.size * d;
  ctx.save();
  ctx.font = fontString(style, p);
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  const write = writer(ctx, style.letterSpacing * d);
  const layout = layoutBlock(block.text, state.chars, p, style.lineHeight, write.measure, block.wrap);
  ctx.translate(block.cx + state.dx, block.cy + state.dy);
  ctx.scale(state.scale, state.scale);
  const bg = style.background;
  if (bg && bg.opacity > 0) {
    const box = backgroundBox(layout.w, layout.T, bg.padding, bg.radius, d);
    ctx.fillStyle = withAlpha(bg.colour, bg.opacity);
    roundedRect(ctx, box.x, box.y, box.width, box.height, box.r);
    ctx.fill();
  }
  const shadow = style.shadow;
  const stroke = style.stroke && style.stroke.width > 0 ? style.stroke : undefined;
  if (stroke) {
    ctx.lineJoin = 'round';
    ctx.lineWidth = 2 * stroke.width * d;
    ctx.strokeStyle = stroke.colour;
  }
  ctx.fillStyle = style.colour;
  layout.lines.forEach((line, i) => {
    const at = linePosition(layout, i, style.align);
    // The shadow falls from the outline when there is one, else from the letters; never from both,
    // which would darken it twice.
    if (shadow) {
      ctx.shadowColor = withAlpha(shadow.colour, 0.6);
      ctx.shadowBlur = shadow.blur * d;
      ctx.shadowOffsetX = shadow.x * d;
      ctx.shadowOffsetY = shadow.y * d;
    }
    if (stroke) {
      write.stroke(line, at.x, at.y);
      ctx.shadowColor = 'rgba(0,0,0,0)';
    }
    write.fill(line, at.x, at.y);
  });
  ctx.restore();
  return blockBounds(block, layout, p);
}

/** A box sure to hold a painted block: glyphs may reach past their advance and line height by a
 *  good part of the font size, outlines by their width, shadows by their offset and blur. */
export function blockBounds(block: TextBlock, layout: Pick<BlockLayout, 'w' | 'T'>, p: number): Box {
  const { style, d, state } = block;
  const bg = style.background && style.background.opacity > 0 ? backgroundBox(layout.w, layout.T, style.background.padding, style.background.radius, d) : undefined;
  const halfW = Math.max(layout.w / 2, bg ? bg.width / 2 : 0) + p * 0.5 + (style.stroke?.width ?? 0) * d;
  const halfH = Math.max(layout.T / 2, bg ? bg.height / 2 : 0) + p * 0.5 + (style.stroke?.width ?? 0) * d;
  const shadow = style.shadow;
  const reach = shadow ? (Math.max(Math.abs(shadow.x), Math.abs(shadow.y)) + 2 * Math.max(0, shadow.blur)) * d : 0;
  const k = Math.abs(state.scale);
  const x = block.cx + state.dx;
  const y = block.cy + state.dy;
  return { x0: x - halfW * k - reach, y0: y - halfH * k - reach, x1: x + halfW * k + reach, y1: y + halfH * k + reach };
}

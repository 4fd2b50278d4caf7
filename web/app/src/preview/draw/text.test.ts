import { DEFAULT_CLIP_TEXT, type ClipText, type TextAnimation } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { backgroundBox, blockBounds, fontString, layoutBlock, linePosition, textState, titlePhase, wrapLines } from './text';

// Every character is 10 pixels wide, spaces included.
const measure = (s: string): number => [...s].length * 10;

const text = (over: Partial<ClipText> = {}): ClipText => ({ ...DEFAULT_CLIP_TEXT, text: 'Hello', ...over });

describe('title phase', () => {
  it.each<[string, Partial<ClipText>, number, number, TextAnimation, number]>([
    ['the entrance while it runs', { animIn: 'fade', animInDuration: 0.5 }, 0.25, 4, 'fade', 0.5],
    ['the exit once the entrance is over', { animIn: 'fade', animOut: 'rise', animInDuration: 0.5, animOutDuration: 1 }, 3.5, 4, 'rise', 0.5],
    ['the exit falling to 0 at the end', { animOut: 'pop', animOutDuration: 1 }, 4, 4, 'pop', 0],
    ['no entrance when its duration is 0', { animIn: 'fade', animInDuration: 0, animOut: 'rise' }, 0, 4, 'rise', 4 / 0.3],
    ['no entrance when it is none', { animIn: 'none', animInDuration: 2 }, 0.1, 4, 'none', 1],
  ])('gives %s', (_name, over, t, duration, animation, progress) => {
    const phase = titlePhase(text(over), t, duration);
    expect(phase.animation).toBe(animation);
    expect(phase.progress).toBeCloseTo(progress, 9);
  });
});

describe('text state', () => {
  const p = 100;
  const eased = (q: number) => 1 - (1 - q) ** 3;
  it.each<[TextAnimation, number, Partial<ReturnType<typeof textState>>]>([
    ['none', 0, { alpha: 1, dx: 0, dy: 0, scale: 1, blur: 0, chars: 10 }],
    ['fade', 0, { alpha: 0 }],
    ['fade', 0.5, { alpha: eased(0.5) }],
    ['fade', 2, { alpha: 1 }],
    ['rise', 0, { alpha: 0, dy: 60 }],
    ['rise', 0.5, { dy: (1 - eased(0.5)) * 60 }],
    ['pop', 0, { alpha: 0, scale: 0.6 }],
    ['pop', 0.2, { alpha: 0.6, scale: 0.6 + 0.4 * (1 + 2.2 * -0.512 + 1.2 * 0.64) }],
    ['pop', 1, { alpha: 1, scale: 1 }],
    ['typewriter', 0.55, { alpha: 1, chars: 5 }],
    ['typewriter', -1, { chars: 0 }],
    ['slide-left', 0, { alpha: 0, dx: 200 }],
    ['slide-right', 0, { alpha: 0, dx: -200 }],
    ['slide-right', 1, { alpha: 1, dx: 0 }],
    ['blur-in', 0, { alpha: 0, blur: 25 }],
    ['blur-in', 0.5, { blur: (1 - eased(0.5)) * 25 }],
  ])('%s at %s', (animation, q, expected) => {
    const state = textState(animation, q, 10, p);
    for (const [k, v] of Object.entries(expected)) expect(state[k as keyof typeof state], k).toBeCloseTo(v, 9);
  });
});

describe('font string', () => {
  it.each([
    [{ font: 'Inter', weight: 700, italic: false }, 36, '700 36px Inter, -apple-system, "Segoe UI", system-ui, sans-serif'],
    [{ font: 'Playfair Display', weight: 400, italic: true }, 12.5, 'italic 400 12.5px "Playfair Display", -apple-system, "Segoe UI", system-ui, sans-serif'],
    [{ font: 'A B, serif', weight: 500, italic: false }, 10, '500 10px A B, serif, -apple-system, "Segoe UI", system-ui, sans-serif'],
    [{ font: 'Odd "Name"', weight: 500, italic: false }, 10, '500 10px "Odd Name", -apple-system, "Segoe UI", system-ui, sans-serif'],
  ])('of %j at %s px', (style, p, expected) => {
    expect(fontString(style, p)).toBe(expected);
  });
});

describe('line layout', () => {
  it.each<[string, number, string[]]>([
    ['one two three', 70, ['one two', 'three']],
    ['one two three', 1000, ['one two three']],
    ['averyverylongword x', 50, ['averyverylongword', 'x']],
    ['a b\nc d', 30, ['a b', 'c d']],
    ['', 30, ['']],
  ])('wraps %j at %s', (input, width, lines) => {
    expect(wrapLines(input.split('\n'), width, measure)).toEqual(lines);
  });

  it('wraps a typed-out text only once every character is shown', () => {
    const full = 'one two three';
    const n = [...full].length;
    expect(layoutBlock(full, n - 1, 10, 1, measure, 70).lines).toEqual(['one two thre']);
    expect(layoutBlock(full, n, 10, 1, measure, 70).lines).toEqual(['one two', 'three']);
  });

  it('counts characters as code points', () => {
    expect(layoutBlock('a😀b', 2, 10, 1, measure).lines).toEqual(['a😀']);
  });

  it('measures the block from its widest line and the line height', () => {
    const layout = layoutBlock('ab\nabcd\n', 99, 40, 1.5, measure);
    expect(layout).toMatchObject({ lines: ['ab', 'abcd', ''], widths: [20, 40, 0], S: 60, T: 180, w: 40 });
    expect(layoutBlock('', 0, 40, 1, measure).w).toBe(1);
  });

  it.each<['left' | 'centre' | 'right', number[]]>([
    ['left', [-20, -20]],
    ['centre', [-10, -20]],
    ['right', [0, -20]],
  ])('places lines aligned %s', (align, xs) => {
    const layout = layoutBlock('ab\nabcd', 99, 40, 1.5, measure);
    expect([0, 1].map((i) => linePosition(layout, i, align))).toEqual([
      { x: xs[0], y: -30 },
      { x: xs[1], y: 30 },
    ]);
  });

  it.each([
    [100, 40, 20, 12, 1, { x: -70, y: -32, width: 140, height: 64, r: 12 }],
    [100, 40, 20, 12, 0.5, { x: -60, y: -26, width: 120, height: 52, r: 6 }],
    [100, 40, 0, 500, 1, { x: -50, y: -20, width: 100, height: 40, r: 20 }],
  ])('puts the background of a %sx%s block with padding %s, radius %s at scale %s', (w, T, padding, radius, d, box) => {
    const got = backgroundBox(w, T, padding, radius, d);
    for (const [k, v] of Object.entries(box)) expect(got[k as keyof typeof got], k).toBeCloseTo(v, 9);
  });
});

describe('block bounds', () => {
  const style = DEFAULT_CLIP_TEXT.style;
  const state = textState('none', 1, 4, 72);
  it.each([
    ['a bare block', { ...style, shadow: null }, state],
    ['a block with a box', { ...style, shadow: null, background: { colour: '#000000', opacity: 1, radius: 0, padding: 60 } }, state],
    ['a block with a far shadow', { ...style, shadow: { colour: '#000000', blur: 10, x: 100, y: -40 } }, state],
    ['a moved, grown block', { ...style, shadow: null }, { ...state, dx: 50, dy: -20, scale: 2 }],
  ])('hold %s', (_name, s, st) => {
    const block = { text: 'Text', style: s, d: 1, state: st, cx: 500, cy: 300 };
    const layout = { w: 200, T: 80 };
    const b = blockBounds(block, layout, 72);
    const k = st.scale;
    const bg = s.background ? backgroundBox(200, 80, s.background.padding, 0, 1) : { x: -100, y: -40, width: 200, height: 80 };
    const sx = s.shadow ? s.shadow.x : 0;
    const sy = s.shadow ? s.shadow.y : 0;
    const cx = 500 + st.dx;
    const cy = 300 + st.dy;
    // The box, the letters' outline and the shadow's blur all fit.
    expect(b.x0).toBeLessThanOrEqual(cx + Math.min(bg.x * k, bg.x * k + sx) - 20);
    expect(b.x1).toBeGreaterThanOrEqual(cx + Math.max((bg.x + bg.width) * k, (bg.x + bg.width) * k + sx) + 20);
    expect(b.y0).toBeLessThanOrEqual(cy + Math.min(bg.y * k, bg.y * k + sy) - 20);
    expect(b.y1).toBeGreaterThanOrEqual(cy + Math.max((bg.y + bg.height) * k, (bg.y + bg.height) * k + sy) + 20);
  });
});

import { describe, expect, it } from 'vitest';
import { boxSizes, gaussianBoxBlur, withAlpha } from './canvas';

describe('colours', () => {
  it.each([
    ['#FF8000', 0.6, 'rgba(255,128,0,0.6)'],
    ['#0a0b0d', 2, 'rgba(10,11,13,1)'],
    ['#000000', Number.NaN, 'rgba(0,0,0,1)'],
    ['red', 0.5, 'red'],
    ['rgba(1,2,3,0.4)', 0.6, 'rgba(1,2,3,0.4)'],
  ])('gives %s at alpha %s as %s', (colour, alpha, css) => {
    expect(withAlpha(colour, alpha)).toBe(css);
  });
});

describe('hand-made blur', () => {
  it.each([1, 2.5, 7, 20])('chooses three boxes whose variance is that of a Gaussian of sigma %s', (sigma) => {
    const sizes = boxSizes(sigma);
    for (const s of sizes) expect(s % 2).toBe(1);
    const variance = sizes.reduce((v, s) => v + (s * s - 1) / 12, 0);
    expect(Math.abs(variance - sigma * sigma)).toBeLessThan(Math.max(1, sigma));
  });

  it('spreads a dot like a Gaussian and keeps its coverage', () => {
    const w = 61;
    const data = new Uint8ClampedArray(w * w * 4);
    // A white 5 × 5 dot in the middle.
    for (let y = 28; y < 33; y++) for (let x = 28; x < 33; x++) data.set([255, 255, 255, 255], (y * w + x) * 4);
    gaussianBoxBlur(data, w, w, 3);
    let alpha = 0;
    for (let i = 3; i < data.length; i += 4) alpha += data[i]!;
    expect(alpha / 255).toBeGreaterThan(25 * 0.97);
    expect(alpha / 255).toBeLessThan(25 * 1.03);
    const at = (x: number, y: number) => data[(y * w + x) * 4 + 3]!;
    expect(at(30, 30)).toBeGreaterThan(at(33, 30));
    expect(at(33, 30)).toBeGreaterThan(at(38, 30));
    expect(at(30, 30)).toBe(at(30, 30));
    expect(at(26, 30)).toBe(at(34, 30));
    expect(at(0, 0)).toBe(0);
    // Colour stays white where anything is covered: the blur works on premultiplied colour.
    expect(data[(30 * w + 36) * 4]).toBeGreaterThanOrEqual(254);
  });
});

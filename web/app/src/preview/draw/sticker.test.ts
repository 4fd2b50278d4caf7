import type { Sticker } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { stickerPlacement } from './sticker';

const sticker = (over: Partial<Sticker> = {}): Sticker => ({ set: 'twemoji', id: '1f600', size: 200, ...over });

describe('sticker placement', () => {
  it.each<[string, Sticker, number, number, number, number, { x: number; y: number; w: number; h: number; rotation: number; scale: number }]>([
    ['a square picture at its size', sticker(), 0, 1, 36, 36, { x: 320, y: 180, w: 200, h: 200, rotation: 0, scale: 1 }],
    ['a wide picture by its longer side', sticker(), 0, 0.5, 72, 36, { x: 320, y: 180, w: 100, h: 50, rotation: 0, scale: 1 }],
    ['a still sticker that names an animation', sticker({ animation: 'spin' }), 0.25, 1, 36, 36, { x: 320, y: 180, w: 200, h: 200, rotation: 0, scale: 1 }],
    ['a spinning sticker a quarter into its loop', sticker({ animated: true, animation: 'spin' }), 2.25, 1, 36, 36, { x: 320, y: 180, w: 200, h: 200, rotation: 90, scale: 1 }],
    ['a bouncing sticker at the top of its loop', sticker({ animated: true, animation: 'bounce' }), 0, 1, 36, 36, { x: 320, y: 180 - 24, w: 200, h: 200, rotation: 0, scale: 1 }],
    ['a floating sticker scaled with the frame', sticker({ animated: true, animation: 'float' }), 0.25, 0.5, 36, 36, { x: 320 + 3, y: 180 + 5 * Math.sin(Math.PI / 2 + Math.PI / 3), w: 100, h: 100, rotation: 3, scale: 1 }],
    ['a pulsing sticker', sticker({ animated: true, animation: 'pulse' }), 0.25, 1, 36, 36, { x: 320, y: 180, w: 200, h: 200, rotation: 0, scale: 1.08 }],
  ])('places %s', (_name, s, t, d, pw, ph, expected) => {
    const got = stickerPlacement(s, t, 640, 360, d, pw, ph);
    for (const [k, v] of Object.entries(expected)) expect(got[k as keyof typeof got], k).toBeCloseTo(v, 9);
  });
});

import { describe, expect, it } from 'vitest';
import { drawScope, type ScopeContext } from './draw';
import type { ScopeMode } from './plots';

/** A 2-D context that writes down what is drawn: puts, fills with their blending, lines and arcs. */
function recorder() {
  const log: string[] = [];
  let path: string[] = [];
  const r = (n: number) => Math.round(n * 100) / 100;
  const ctx = {
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    globalCompositeOperation: 'source-over',
    fillRect(x: number, y: number, w: number, h: number) {
      log.push(`rect ${this.fillStyle} ${x},${y} ${w}x${h}`);
    },
    createImageData: (width: number, height: number) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }),
    putImageData: (image: ImageData, x: number, y: number) => void log.push(`put ${image.width}x${image.height} at ${x},${y}`),
    beginPath: () => void (path = []),
    moveTo: (x: number, y: number) => void path.push(`M${r(x)},${r(y)}`),
    lineTo: (x: number, y: number) => void path.push(`L${r(x)},${r(y)}`),
    closePath: () => void path.push('Z'),
    arc: (x: number, y: number, radius: number) => void path.push(`O${r(x)},${r(y)} r${r(radius)}`),
    fill() {
      log.push(`fill ${this.fillStyle} ${this.globalCompositeOperation} ${path.length} points`);
    },
    stroke() {
      log.push(`stroke ${this.strokeStyle} ${path.length > 3 ? `${path.length} points` : path.join(' ')}`);
    },
  };
  return { ctx: ctx as unknown as ScopeContext, log };
}

const grey = { data: new Uint8Array(4 * 4 * 2).fill(128), width: 4, height: 2 };

describe('drawing a scope', () => {
  it.each<[ScopeMode, string[]]>([
    [
      'waveform',
      [
        'rect #07080a 0,0 120x80',
        'put 120x80 at 0,0',
        'stroke rgba(255, 255, 255, 0.1) M0,20.5 L120,20.5',
        'stroke rgba(255, 255, 255, 0.1) M0,40.5 L120,40.5',
        'stroke rgba(255, 255, 255, 0.1) M0,60.5 L120,60.5',
      ],
    ],
    [
      'parade',
      [
        'rect #07080a 0,0 120x80',
        'put 120x80 at 0,0',
        'stroke rgba(255, 255, 255, 0.1) M0,20.5 L120,20.5',
        'stroke rgba(255, 255, 255, 0.1) M0,40.5 L120,40.5',
        'stroke rgba(255, 255, 255, 0.1) M0,60.5 L120,60.5',
        'stroke rgba(255, 255, 255, 0.1) M40,0 L40,80',
        'stroke rgba(255, 255, 255, 0.1) M80,0 L80,80',
      ],
    ],
    [
      'vectorscope',
      [
        'rect #07080a 0,0 120x80',
        'put 80x80 at 20,0',
        'stroke rgba(255, 255, 255, 0.18) O60,40 r36.8',
        'stroke rgba(255, 255, 255, 0.18) M23.2,40 L96.8,40',
        'stroke rgba(255, 255, 255, 0.18) M60,3.2 L60,76.8',
        // The skin-tone line runs up and to the left, 123° from the positive u axis.
        'stroke rgba(255, 194, 51, 0.5) M60,40 L39.96,9.14',
      ],
    ],
    [
      'histogram',
      [
        'rect #07080a 0,0 120x80',
        'fill rgba(255, 90, 80, 0.55) lighter 131 points',
        'fill rgba(90, 230, 120, 0.55) lighter 131 points',
        'fill rgba(80, 170, 255, 0.55) lighter 131 points',
        'stroke rgba(240, 240, 240, 0.8) 128 points',
      ],
    ],
  ])('%s', (mode, expected) => {
    const { ctx, log } = recorder();
    drawScope(ctx, mode, grey, 120, 80);
    expect(log).toEqual(expected);
    expect(ctx.globalCompositeOperation).toBe('source-over');
  });
});

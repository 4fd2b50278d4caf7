/// <reference types="node" />
// The drawing in a real browser: the module is bundled, served on 127.0.0.1 and run in headless
// Chromium, and the pictures are read back pixel by pixel.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  type Caption,
  type CaptionTrack,
  type Clip,
  DEFAULT_CLIP_TEXT,
  DEFAULT_COLOUR_ADJUST,
  DEFAULT_TRANSFORM,
  type Shape,
  type TextAnimation,
  type TextStyle,
} from '@mirvane/engine';
import { type Page } from 'playwright-core';
import { openTestPage, type Route, TEST_PAGE_BUILD, type TestPage } from '../../testing/chromium.test-helper';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const src = fileURLToPath(new URL('../../', import.meta.url));

// Left half red, right half blue, 72 × 72.
const STICKER_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="72" height="72" viewBox="0 0 72 72"><rect width="36" height="72" fill="#ff0000"/><rect x="36" width="36" height="72" fill="#0000ff"/></svg>';

// Helpers that run in the page: measures of a drawn canvas.
const PAGE = `<!doctype html><title>draw</title><script type="module">
import * as draw from './draw.js';
import * as pictures from './pictures.js';
window.draw = draw;
window.pictures = pictures;
window.measure = (canvas) => {
  const ctx = canvas.getContext('2d');
  const { data, width, height } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  let sum = 0, sx = 0, sy = 0, opaque = 0, x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
    const a = data[(y * width + x) * 4 + 3];
    if (a === 0) continue;
    sum += a; sx += a * x; sy += a * y;
    if (a >= 250) opaque++;
    if (x < x0) x0 = x; if (x > x1) x1 = x; if (y < y0) y0 = y; if (y > y1) y1 = y;
  }
  return { alpha: sum / 255, cx: sum ? sx / sum : 0, cy: sum ? sy / sum : 0, opaque, x0, y0, x1, y1, w: x1 - x0 + 1, h: y1 - y0 + 1 };
};
window.pixel = (canvas, x, y) => Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data);
window.pixels = (canvas) => Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
window.ready = true;
</script>`;

let opened: TestPage | undefined;
let page: Page;

beforeAll(async () => {
  const sticker: Route = (path) => (path === '/stickers/test/half.svg' ? { type: 'image/svg+xml', body: STICKER_SVG } : undefined);
  opened = await openTestPage({
    name: 'draw',
    build: {
      root: src,
      build: { ...TEST_PAGE_BUILD, lib: { entry: { draw: join(src, 'preview/draw/index.ts'), pictures: join(src, 'export/pictures.ts') }, formats: ['es'] } },
    },
    html: PAGE,
    ready: 'ready',
    routes: [sticker],
    webgl: false,
  });
  page = opened.page;
}, 120_000);

afterAll(async () => {
  await opened?.close();
});

interface Measure {
  alpha: number;
  cx: number;
  cy: number;
  opaque: number;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  w: number;
  h: number;
}

const clip = (fields: Partial<Clip>): Clip => ({
  id: 'clip_000000000001', name: '', start: 0, duration: 10, in: 0, out: 10, speed: 1, reverse: false, keepPitch: true, volume: 1,
  fadeIn: 0, fadeOut: 0, pan: 0, audioDetached: false, keyframes: {}, transform: DEFAULT_TRANSFORM, colourAdjust: DEFAULT_COLOUR_ADJUST, ...fields,
});
const plain: TextStyle = { ...DEFAULT_CLIP_TEXT.style, size: 60, shadow: null };
const title = (text: string, style: Partial<TextStyle> = {}, animIn: TextAnimation = 'none', animOut: TextAnimation = 'none'): Clip =>
  clip({ text: { text, style: { ...plain, ...style }, animIn, animOut, animInDuration: 1, animOutDuration: 1 } });
const shape = (over: Partial<Shape>): Clip =>
  clip({ shape: { kind: 'rect', width: 200, height: 100, cornerRadius: 0, points: 5, innerRadius: 0.45, seed: 1, fill: { type: 'solid', colour: '#FF0000' }, ...over } });

type Win = Window & {
  draw: typeof import('./index');
  pictures: typeof import('../../export/pictures');
  measure(c: unknown): Measure;
  pixel(c: unknown, x: number, y: number): number[];
  pixels(c: unknown): number[];
};

/** Draws a title at t on 640 × 360 for a 1280-wide project (so d = 0.5) and measures it. */
function titleAt(c: Clip, t: number, filter?: boolean): Promise<Measure> {
  return page.evaluate(
    ([c, t, filter]) => {
      const w = window as unknown as Win;
      w.draw.overrideCanvasFilter(filter);
      try {
        return w.measure(w.draw.drawTitle(c, t, 640, 360, 1280));
      } finally {
        w.draw.overrideCanvasFilter(undefined);
      }
    },
    [c, t, filter] as const,
  );
}

describe('titles in a browser', { timeout: 30_000 }, () => {
  it('draws nothing for a clip without text and something centred for one with it', async () => {
    expect((await titleAt(clip({}), 0)).alpha).toBe(0);
    expect((await titleAt(title(''), 0)).alpha).toBe(0);
    const m = await titleAt(title('Hello'), 0);
    expect(m.alpha).toBeGreaterThan(100);
    expect(Math.abs(m.cx - 320)).toBeLessThan(3);
    expect(Math.abs(m.cy - 180)).toBeLessThan(6);
  });

  // Each entrance at a few progresses against the still title.
  it.each<[TextAnimation, number, (m: Measure, full: Measure) => void]>([
    ['fade', 0, (m) => expect(m.alpha).toBe(0)],
    ['fade', 0.3, (m, full) => {
      expect(m.alpha / full.alpha).toBeGreaterThan(0.55);
      expect(m.alpha / full.alpha).toBeLessThan(0.75);
      expect(m.cx).toBeCloseTo(full.cx, 0);
    }],
    ['rise', 0.3, (m, full) => expect(m.cy - full.cy).toBeGreaterThan(3)],
    ['pop', 0.2, (m, full) => {
      expect(m.w / full.w).toBeGreaterThan(0.8);
      expect(m.w / full.w).toBeLessThan(0.9);
    }],
    ['typewriter', 0, (m) => expect(m.alpha).toBe(0)],
    ['typewriter', 0.5, (m, full) => {
      expect(m.w).toBeLessThan(full.w * 0.7);
      expect(m.x0).toBeGreaterThan(full.x0);
    }],
    ['slide-left', 0.3, (m, full) => expect(m.cx - full.cx).toBeGreaterThan(10)],
    ['slide-right', 0.3, (m, full) => expect(full.cx - m.cx).toBeGreaterThan(10)],
    ['blur-in', 0.3, (m, full) => {
      expect(m.opaque / m.alpha).toBeLessThan((0.5 * full.opaque) / full.alpha);
      expect(m.w).toBeGreaterThan(full.w);
    }],
    ['blur-in', 1, (m, full) => expect(m.opaque).toBe(full.opaque)],
  ])('%s at progress %s changes the picture as it should', async (animation, q, check) => {
    const full = await titleAt(title('Hello world'), 0);
    check(await titleAt(title('Hello world', {}, animation), q), full);
  });

  // The export draws an animated title's resting picture once and uses it for every frame between
  // the entrance and the exit, so that picture must be the still title's to the last byte.
  it.each<TextAnimation>(['fade', 'rise', 'pop', 'typewriter', 'slide-left', 'slide-right', 'blur-in'])('%s rests on the still title, pixel for pixel', async (animation) => {
    const styled = { shadow: DEFAULT_CLIP_TEXT.style.shadow, stroke: { colour: '#112233', width: 3 } };
    // Compared in the page: the pictures are too large to carry out quickly.
    const differing = await page.evaluate(
      ([still, moving]) => {
        const w = window as unknown as Win;
        const data = (c: Clip, t: number) => (w.draw.drawTitle(c, t, 640, 360, 1280) as HTMLCanvasElement).getContext('2d')!.getImageData(0, 0, 640, 360).data;
        const ref = data(still, 0);
        return [1, 5, 9].filter((t) => {
          const d = data(moving, t);
          return d.some((v, i) => v !== ref[i]);
        });
      },
      [title('Hello world', styled), title('Hello world', styled, animation, animation)] as const,
    );
    expect(differing).toEqual([]);
  });

  it('plays the exit out to nothing at the clip end', async () => {
    const c = title('Bye', {}, 'none', 'fade');
    expect((await titleAt(c, 5)).alpha).toBeGreaterThan(50);
    // 0.1 s before the end the eased fade has 1 - 0.9³ of the title left.
    expect((await titleAt(c, 9.9)).alpha / (await titleAt(c, 5)).alpha).toBeCloseTo(1 - 0.9 ** 3, 1);
    expect((await titleAt(c, 10)).alpha).toBe(0);
  });

  // Progress 0.1 of a 120-pixel title blurs by about 11 pixels, 0.45 by about 2.
  it.each([0.1, 0.25, 0.45])('blurs the same with the canvas filter and without it at progress %s', async (t) => {
    const c = title('Soft', { size: 120, stroke: { colour: '#000000', width: 3 }, shadow: { colour: '#000000', blur: 8, x: 30, y: 20 } }, 'blur-in');
    const diff = await page.evaluate(([c, t]) => {
      const w = window as unknown as Win;
      const drawn = (filter: boolean) => {
        w.draw.overrideCanvasFilter(filter);
        const out = w.pixels(w.draw.drawTitle(c, t, 640, 360, 1280));
        w.draw.overrideCanvasFilter(undefined);
        return out;
      };
      const a = drawn(true);
      const b = drawn(false);
      let total = 0;
      let max = 0;
      let covered = 0;
      for (let i = 0; i < a.length; i += 4) {
        if (a[i + 3] === 0 && b[i + 3] === 0) continue;
        covered++;
        // Premultiplied, so that colour under almost no coverage does not count.
        for (let k = 0; k < 4; k++) {
          const pa = k === 3 ? a[i + 3]! : (a[i + k]! * a[i + 3]!) / 255;
          const pb = k === 3 ? b[i + 3]! : (b[i + k]! * b[i + 3]!) / 255;
          const d = Math.abs(pa - pb);
          total += d / 4;
          max = Math.max(max, d);
        }
      }
      return { mean: total / covered, max, covered };
    }, [c, t] as const);
    console.log(`blur at progress ${t} with and without canvas filters: mean difference ${diff.mean.toFixed(3)}/255, largest ${diff.max.toFixed(1)}, over ${diff.covered} pixels`);
    expect(diff.covered).toBeGreaterThan(1000);
    expect(diff.mean).toBeLessThan(1.5);
    expect(diff.max).toBeLessThanOrEqual(6);
  });

  it('spaces letters the same with the canvas setting and without it', async () => {
    const [native, spaced, none] = await page.evaluate((c) => {
      const w = window as unknown as Win;
      const measured = (native: boolean | undefined, clip = c) => {
        w.draw.overrideLetterSpacing(native);
        const m = w.measure(w.draw.drawTitle(clip, 0, 640, 360, 1280));
        w.draw.overrideLetterSpacing(undefined);
        return m;
      };
      return [measured(undefined), measured(false), measured(undefined, { ...c, text: { ...c.text!, style: { ...c.text!.style, letterSpacing: 0 } } })];
    }, title('Spacing', { letterSpacing: 40 }));
    // Six gaps of 40 project pixels at half scale.
    expect(native.w - none.w).toBeGreaterThan(110);
    expect(Math.abs(native.w - spaced.w)).toBeLessThan(4);
    expect(Math.abs(native.cx - spaced.cx)).toBeLessThan(2);
  });

  it('puts the background box around the block with its padding', async () => {
    const bare = await titleAt(title('Boxed'), 0);
    const boxed = await titleAt(title('Boxed', { background: { colour: '#0000FF', opacity: 1, radius: 0, padding: 40 } }), 0);
    // e = 40 × 0.5 = 20 on each side; 0.6 e above and below the block of one line of 60 × 0.5 × 1.15.
    expect(boxed.h).toBeCloseTo(30 * 1.15 + 24, -0.5);
    expect(boxed.w - bare.w).toBeGreaterThan(38);
    const corner = await page.evaluate(([c, x, y]) => {
      const w = window as unknown as Win;
      return w.pixel(w.draw.drawTitle(c, 0, 640, 360, 1280), x, y);
    }, [title('Boxed', { background: { colour: '#0000FF', opacity: 1, radius: 0, padding: 40 } }), boxed.x0 + 1, boxed.y0 + 1] as const);
    expect(corner).toEqual([0, 0, 255, 255]);
  });

  it('strokes the letters and casts the shadow once, to its offset', async () => {
    const colours = await page.evaluate((clips) => {
      const w = window as unknown as Win;
      return clips.map((c) => {
        const data = w.pixels(w.draw.drawTitle(c, 0, 640, 360, 1280));
        let red = 0;
        let green = 0;
        let greenRight = 0;
        for (let i = 0; i < data.length; i += 4) {
          const x = (i / 4) % 640;
          if (data[i + 3]! > 100 && data[i]! > 200 && data[i + 1]! < 60) red++;
          if (data[i + 3]! > 60 && data[i + 1]! > 150 && data[i]! < 100) {
            green++;
            if (x > 330) greenRight++;
          }
        }
        return { red, green, greenRight };
      });
    }, [
      title('Ink'),
      title('Ink', { stroke: { colour: '#FF0000', width: 4 } }),
      title('Ink', { shadow: { colour: '#00FF00', blur: 0, x: 80, y: 0 } }),
    ]);
    expect(colours[0]).toEqual({ red: 0, green: 0, greenRight: 0 });
    expect(colours[1]!.red).toBeGreaterThan(200);
    expect(colours[2]!.green).toBeGreaterThan(100);
    expect(colours[2]!.greenRight / colours[2]!.green).toBeGreaterThan(0.5);
  });
});

describe('captions in a browser', { timeout: 30_000 }, () => {
  const track = (position: number): CaptionTrack => ({ id: 'captions_000000000001', name: 'C', language: 'en', burnIn: true, style: { ...plain, size: 40 }, position, captions: [] });
  const cue = (text: string): Caption => ({ id: 'cap_000000000001', start: 0, end: 1, text });

  it.each([
    ['a short cue on one line', 'Hello there', 0.85, 1],
    ['a long cue wrapped inside 0.86 of the width', 'This caption is far too long to fit on one line of the picture at this size', 0.5, 2],
  ])('draws %s at its position', async (_name, text, position, minLines) => {
    const m = await page.evaluate(([t, c]) => {
      const w = window as unknown as Win;
      return w.measure(w.draw.drawCaption(t, c, 640, 360, undefined, 640));
    }, [track(position), cue(text)] as const);
    expect(Math.abs(m.cy - 360 * position)).toBeLessThan(8);
    expect(m.w).toBeLessThanOrEqual(0.86 * 640 + 2);
    expect(Math.round(m.h / (40 * 1.15))).toBeGreaterThanOrEqual(minLines);
    if (minLines === 1) expect(m.h).toBeLessThan(40 * 1.15);
  });
});

describe('shapes in a browser', { timeout: 30_000 }, () => {
  const px = (c: Clip, points: [number, number][], projectWidth = 640) =>
    page.evaluate(([c, points, pw]) => {
      const w = window as unknown as Win;
      const canvas = w.draw.drawShape(c, 0, 640, 360, pw);
      return points.map(([x, y]) => w.pixel(canvas, x, y));
    }, [c, points, projectWidth] as const);

  it('fills a solid shape at its size about the centre, scaled by the project width', async () => {
    expect(await px(shape({}), [[320, 180], [415, 180], [425, 180], [320, 225], [320, 235]])).toEqual([
      [255, 0, 0, 255], [255, 0, 0, 255], [0, 0, 0, 0], [255, 0, 0, 255], [0, 0, 0, 0],
    ]);
    expect(await px(shape({}), [[365, 180], [375, 180]], 1280)).toEqual([[255, 0, 0, 255], [0, 0, 0, 0]]);
  });

  it('runs a linear gradient along its angle and a radial one from its centre', async () => {
    const stops = [{ at: 0, colour: '#FF0000' }, { at: 1, colour: '#0000FF' }];
    const [left, mid, right] = await px(shape({ fill: { type: 'linear', angle: 0, stops } }), [[222, 180], [320, 180], [418, 180]]);
    expect(left![0]).toBeGreaterThan(240);
    expect(right![2]).toBeGreaterThan(240);
    expect(Math.abs(mid![0]! - 128)).toBeLessThan(6);
    const [top, bottom] = await px(shape({ fill: { type: 'linear', angle: 90, stops } }), [[320, 132], [320, 228]]);
    expect(top![0]).toBeGreaterThan(230);
    expect(bottom![2]).toBeGreaterThan(230);
    const [centre, edge] = await px(shape({ fill: { type: 'radial', cx: 0.5, cy: 0.5, radius: 0.5, stops } }), [[320, 180], [418, 180]]);
    expect(centre![0]).toBeGreaterThan(245);
    expect(centre![2]).toBeLessThan(10);
    expect(edge![2]).toBeGreaterThan(240);
  });

  it('strokes a line with dashes', async () => {
    const dashed = clip({ shape: { kind: 'line', width: 400, height: 0, cornerRadius: 0, points: 5, innerRadius: 0.45, seed: 1, fill: { type: 'solid', colour: '#FF0000' }, stroke: { colour: '#FFFFFF', width: 8, dash: [40, 40] } as never } });
    const along = await px(dashed, Array.from({ length: 8 }, (_, i): [number, number] => [120 + 4 + 10 + i * 40, 180]));
    // With round caps each 40-pixel dash grows by the stroke's half-width at both ends.
    expect(along.map((p) => p[3]! > 0)).toEqual([true, false, true, false, true, false, true, false]);
    expect(along.filter((p) => p[3]! > 0).every((p) => p.join() === '255,255,255,255')).toBe(true);
  });

  it('casts the shadow of the fill and not of the stroke', async () => {
    const shadowed = shape({ shadow: { colour: '#00FF00', opacity: 1, blur: 0, x: 30, y: 0 }, stroke: { colour: '#FFFFFF', width: 6 } });
    const [inShadow, pastShadow, strokeEdge] = await px(shadowed, [[440, 180], [460, 180], [420, 180]]);
    expect(inShadow).toEqual([0, 255, 0, 255]);
    expect(pastShadow).toEqual([0, 0, 0, 0]);
    expect(strokeEdge!.slice(0, 3)).toEqual([255, 255, 255]);
  });

  it('casts the shadow of a line from its stroke, having no fill', async () => {
    const line = clip({ shape: { kind: 'line', width: 400, height: 0, cornerRadius: 0, points: 5, innerRadius: 0.45, seed: 1, stroke: { colour: '#FFFFFF', width: 8 }, shadow: { colour: '#00FF00', opacity: 1, blur: 0, x: 0, y: 30 } } });
    expect(await px(line, [[320, 180], [320, 210], [320, 240]])).toEqual([[255, 255, 255, 255], [0, 255, 0, 255], [0, 0, 0, 0]]);
  });
});

describe('stickers in a browser', { timeout: 30_000 }, () => {
  const sticker = (over: object = {}): Clip => clip({ sticker: { set: 'test', id: 'half', size: 100, ...over } });

  it('loads the picture once, asks for a redraw, and refuses a missing one', async () => {
    const result = await page.evaluate(async () => {
      const w = window as unknown as Win;
      let redraws = 0;
      const images = new w.draw.StickerImages(() => redraws++);
      const first = images.get('test', 'half');
      const picture = await images.ready('test', 'half');
      const later = images.get('test', 'half');
      const missing = await images.ready('test', 'nothing').then(
        () => 'loaded',
        (e: Error) => e.message,
      );
      return { first, same: later === picture, redraws, missing };
    });
    expect(result).toEqual({ first: null, same: true, redraws: 1, missing: 'That sticker could not be loaded.' });
  });

  it.each<[string, object, number, [number, number, number[]][]]>([
    ['still, at its size about the centre', {}, 0, [[296, 180, [255, 0, 0, 255]], [344, 180, [0, 0, 255, 255]], [375, 180, [0, 0, 0, 0]]]],
    ['spinning half a turn', { animated: true, animation: 'spin' }, 0.5, [[296, 180, [0, 0, 255, 255]], [344, 180, [255, 0, 0, 255]]]],
    ['bouncing up by 0.12 of its size', { animated: true, animation: 'bounce' }, 0, [[300, 116, [0, 0, 0, 0]], [300, 120, [255, 0, 0, 255]], [300, 216, [255, 0, 0, 255]], [300, 220, [0, 0, 0, 0]]]],
  ])('places a sticker %s', async (_name, over, t, expected) => {
    const got = await page.evaluate(async ([c, t, points]) => {
      const w = window as unknown as Win;
      const picture = await new w.draw.StickerImages().ready('test', 'half');
      const canvas = w.draw.drawSticker(c, t, 640, 360, 640, picture);
      return points.map(([x, y]) => w.pixel(canvas, x, y));
    }, [sticker(over), t, expected.map(([x, y]): [number, number] => [x, y])] as const);
    expect(got).toEqual(expected.map(([, , p]) => p));
  });

  it('leaves the canvas clear until the picture has loaded, and reuses the canvas it is given', async () => {
    const result = await page.evaluate((c) => {
      const w = window as unknown as Win;
      const canvas = w.draw.newCanvas(10, 10);
      const drawn = w.draw.drawSticker(c, 0, 64, 36, 640, null, canvas);
      return { same: drawn === canvas, size: [drawn.width, drawn.height], alpha: w.measure(drawn).alpha, offscreen: drawn instanceof OffscreenCanvas };
    }, sticker());
    expect(result).toEqual({ same: true, size: [64, 36], alpha: 0, offscreen: true });
  });
});

describe('the picture step in a browser', { timeout: 30_000 }, () => {
  it('writes real PNG pictures of the output size', async () => {
    const project = {
      settings: { width: 1280, height: 720 },
      tracks: [{ id: 't', kind: 'video', name: 't', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: [title('Hi'), { ...shape({}), id: 'clip_000000000002' }, { ...clip({ sticker: { set: 'test', id: 'half', size: 100 } }), id: 'clip_000000000003' }] }],
      captions: [],
    };
    const written = await page.evaluate(async (project) => {
      const w = window as unknown as Win;
      const files: { name: string; signature: number[]; width: number; height: number }[] = [];
      await w.pictures.drawPictures(
        project as never,
        { width: 320, height: 180, fps: { num: 30, den: 1 }, burnInCaptions: false } as never,
        '/tmp/x',
        {
          write: async (dir, name, bytes) => {
            const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/png' }));
            files.push({ name, signature: Array.from(bytes.slice(0, 8)), width: bitmap.width, height: bitmap.height });
            return `${dir}/${name}`;
          },
        },
      );
      return files;
    }, project);
    expect(written.map((f) => f.name)).toEqual(['clip_000000000001.png', 'clip_000000000002.png', 'clip_000000000003.png']);
    for (const f of written) expect(f).toMatchObject({ signature: [137, 80, 78, 71, 13, 10, 26, 10], width: 320, height: 180 });
  });
});

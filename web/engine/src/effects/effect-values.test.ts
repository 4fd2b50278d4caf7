import { describe, expect, it } from 'vitest';
import { type EvalEnv, evaluate } from '../expr/evaluate';
import type { Channel, Expr, VarName } from '../expr/expr';
import { PICTURE_EFFECTS } from './catalogue';
import { createPictureEffect, pictureChainFfmpeg, pictureSteps } from './chain';
import type { PictureStep, StepContext } from './steps';

// Every expected value here was worked out apart from this code, from each effect's step
// definition (a separate double-precision calculation for the programs, by hand for the
// filter texts), so that a changed constant or mapping fails. The layer is 320 x 180 in a
// 540-line frame, so every pixel size in the parameters counts half.

function context(): StepContext {
  let next = 0;
  return { w: 320, h: 180, frameHeight: 540, fps: 30, rate: '30', head: 0, length: 2, fresh: () => `l${next++}` };
}

const stepsOf = (kind: string, values: Record<string, unknown> = {}): PictureStep[] =>
  pictureSteps([createPictureEffect(kind, values)], context()).map((p) => p.step);
const chainOf = (kind: string, values: Record<string, unknown> = {}): string =>
  pictureChainFfmpeg([createPictureEffect(kind, values)], context());

describe('effects whose steps carry plain numbers', () => {
  it.each([
    ['gaussian-blur', { radius: 30 }, 'format=gbrap,gblur=sigma=15:steps=3'],
    ['gaussian-blur', { radius: 0.1 }, 'format=gbrap,gblur=sigma=0.1:steps=3'],
    ['directional-blur', { angle: 45, length: 40 }, 'format=gbrap,dblur=angle=45:radius=20'],
    ['directional-blur', { angle: 10, length: 0.6 }, 'format=gbrap,dblur=angle=10:radius=0.5'],
    ['sharpen', { amount: 2 }, 'unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=2:chroma_amount=0'],
    [
      'glow',
      { threshold: 0.5, intensity: 1.5, radius: 30 },
      "format=gbrap,split[l0][l1];[l1]lutrgb=r='clip(255*clip((val/255-0.5)/0.5,0,1)*1.5,0,255)'" +
        ":g='clip(255*clip((val/255-0.5)/0.5,0,1)*1.5,0,255)':b='clip(255*clip((val/255-0.5)/0.5,0,1)*1.5,0,255)'," +
        'gblur=sigma=15:steps=3,format=gbrap[l2];[l0][l2]blend=all_mode=screen:c3_mode=normal',
    ],
    ['glow', { radius: 1 }, "format=gbrap,split[l0][l1];[l1]lutrgb=r='clip(255*clip((val/255-0.6)/0.4,0,1)*1,0,255)'"],
    ['vignette', { amount: 0.4 }, 'format=gbrap,vignette=angle=0.628319'],
    ['film-grain', {}, 'format=yuva444p,noise=c0s=21:c0f=t+u'],
    ['film-grain', { amount: 0.5, colour: true }, 'format=yuva444p,noise=c0s=30:c1s=30:c2s=30:c0f=t+u:c1f=t+u:c2f=t+u'],
    ['sepia', { amount: 0.6 }, 'colorchannelmixer=rr=0.6358:rg=0.4614:rb=0.1134:gr=0.2094:gg=0.8116:gb=0.1008:br=0.1632:bg=0.3204:bb=0.4786'],
    ['black-and-white', { filter: 'orange', contrast: 0 }, 'colorchannelmixer=rr=0.5:rg=0.42:rb=0.08:gr=0.5:gg=0.42:gb=0.08:br=0.5:bg=0.42:bb=0.08'],
    ['black-and-white', { filter: 'red', contrast: 0 }, 'colorchannelmixer=rr=0.7:rg=0.25:rb=0.05:gr=0.7:gg=0.25:gb=0.05:br=0.7:bg=0.25:bb=0.05'],
    ['black-and-white', { filter: 'yellow', contrast: 0 }, 'colorchannelmixer=rr=0.38:rg=0.55:rb=0.07:gr=0.38:gg=0.55:gb=0.07:br=0.38:bg=0.55:bb=0.07'],
    ['black-and-white', { filter: 'green', contrast: 0 }, 'colorchannelmixer=rr=0.18:rg=0.74:rb=0.08:gr=0.18:gg=0.74:gb=0.08:br=0.18:bg=0.74:bb=0.08'],
    ['black-and-white', { filter: 'blue', contrast: 0 }, 'colorchannelmixer=rr=0.1:rg=0.3:rb=0.6:gr=0.1:gg=0.3:gb=0.6:br=0.1:bg=0.3:bb=0.6'],
    ['black-and-white', { contrast: 0 }, 'colorchannelmixer=rr=0.2126:rg=0.7152:rb=0.0722:gr=0.2126:gg=0.7152:gb=0.0722:br=0.2126:bg=0.7152:bb=0.0722'],
    ['thermal', {}, 'colorchannelmixer=rr=0.2126:rg=0.7152:rb=0.0722:gr=0.2126:gg=0.7152:gb=0.0722:br=0.2126:bg=0.7152:bb=0.0722,format=gbrap,lutrgb='],
    ['outline', {}, 'format=gbrap,pad=336:196:8:8:color=black@0,format=gbrap,split[l0][l1];[l1]lutrgb=r=255:g=255:b=255,gblur=sigma=1.8:steps=3,' +
      "lutrgb=a='if(gt(val,20),255,0)'[l2];[l2][l0]overlay=x=0:y=0:format=auto"],
    [
      'drop-shadow',
      { x: 12, y: -20, blur: 16, colour: '#336699', opacity: 0.6 },
      'format=gbrap,pad=392:252:36:36:color=black@0,format=gbrap,split=3[l0][l1][l3];' +
        "[l1]lutrgb=r=51:g=102:b=153:a='val*0.6',gblur=sigma=8:steps=3[l2];[l3]lutrgb=a=0[l4];" +
        '[l4][l2]overlay=x=6:y=-10:format=auto[l5];[l5][l0]overlay=x=0:y=0:format=auto',
    ],
    [
      'chroma-key',
      {},
      'format=yuva444p,chromakey=color=0x00b140:similarity=0.12:blend=0.08,' +
        'format=rgba,despill=type=green:mix=0.5:expand=0:red=0:green=-0.5:blue=0:brightness=0:alpha=0',
    ],
    [
      'chroma-key',
      { colour: '#2040E0', similarity: 0.3, softness: 0.1, spill: 0.8 },
      'format=yuva444p,chromakey=color=0x2040e0:similarity=0.3:blend=0.1,' +
        'format=rgba,despill=type=blue:mix=0.5:expand=0:red=0:green=0:blue=-0.8:brightness=0:alpha=0',
    ],
    ['chroma-key', { spill: 0 }, 'format=yuva444p,chromakey=color=0x00b140:similarity=0.12:blend=0.08'],
  ])('%s with %j', (kind, values, want) => {
    const text = chainOf(kind, values);
    if (want.endsWith('lutrgb=') || want.endsWith("0,255)'")) expect(text.startsWith(want), text).toBe(true);
    else expect(text).toBe(want);
  }, 10_000);

  it.each([
    ['vhs', { amount: 1 }, [
      { op: 'chromashift', shift: 2 },
      { op: 'blur', sigma: 0.8, sigmaV: 0.01 },
      { op: 'matrix', m: [1.23622, -0.21456, -0.02166, -0.06378, 1.08544, -0.02166, -0.06378, -0.21456, 1.27834] },
      { op: 'grain', strength: 24, colour: false },
    ]],
    ['vhs', { amount: 0.1 }, [
      { op: 'chromashift', shift: 1 },
      { op: 'blur', sigma: 0.1, sigmaV: 0.01 },
      { op: 'matrix', m: [1.023622, -0.021456, -0.002166, -0.006378, 1.008544, -0.002166, -0.006378, -0.021456, 1.027834] },
      { op: 'grain', strength: 2, colour: false },
    ]],
    ['old-film', { amount: 0.5 }, [
      { op: 'matrix', m: [0.802725, 0.249925, 0.061425, 0.113425, 0.89795, 0.0546, 0.0884, 0.17355, 0.717575] },
      undefined,
      { op: 'grain', strength: 15, colour: false },
      { op: 'vignette', angle: 0.65 },
    ]],
    ['crt', { amount: 0.6, line: 6 }, [
      { op: 'matrix', m: [1.070866, -0.064368, -0.006498, -0.019134, 1.025632, -0.006498, -0.019134, -0.064368, 1.083502] },
      undefined,
      { op: 'vignette', angle: 0.6 },
    ]],
    ['night-vision', { gain: 1.2, noise: 0.5 }, [
      { op: 'matrix', m: [0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722] },
      undefined,
      { op: 'grain', strength: 20, colour: false },
      { op: 'vignette', angle: 1.1 },
    ]],
    ['duotone', {}, [{ op: 'matrix', m: [0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722] }]],
  ] as const)('%s with %j', (kind, values, want) => {
    const got = stepsOf(kind, values);
    want.forEach((w, i) => {
      if (w === undefined) return;
      const g = got[i] as unknown as Record<string, unknown>;
      expect(g.op).toBe(w.op);
      for (const [k, v] of Object.entries(w)) {
        if (Array.isArray(v)) (g[k] as number[]).forEach((x, j) => expect(x, `${k}[${j}]`).toBeCloseTo(v[j]!, 6));
        else if (typeof v === 'number') expect(g[k], k).toBeCloseTo(v, 6);
        else expect(g[k], k).toBe(v);
      }
    });
  }, 10_000);

  it('the spin blur pads around its centre and turns nine taps through its amount', () => {
    const text = chainOf('radial-blur', { amount: 8, x: 0.25, y: 0.5 });
    expect(text.startsWith('format=gbrap,pad=540:240:190:30:color=black@0,fillborders=left=190:right=30:top=30:bottom=30:mode=smear,split=9'), text).toBe(true);
    const angles = [...text.matchAll(/rotate=a=([-\d.]+):/g)].map((m) => Number(m[1]));
    expect(angles).toEqual([-0.069813, -0.05236, -0.034907, -0.017453, 0.017453, 0.034907, 0.05236, 0.069813]);
    expect(text.endsWith('mix=inputs=9:duration=first,crop=320:180:190:30'), text).toBe(true);
  }, 10_000);

  it('the zoom blur scales nine taps down to 1 - 0.3 x amount', () => {
    const text = chainOf('zoom-blur', { amount: 0.5 });
    expect(text.startsWith('format=gbrap,pad=328:188:4:4:color=black@0,fillborders=left=4:right=4:top=4:bottom=4:mode=smear,split=9'), text).toBe(true);
    const sizes = [...text.matchAll(/scale=(\d+):(\d+),crop=328:188/g)].map((m) => [Number(m[1]), Number(m[2])]);
    expect(sizes).toEqual([[334, 192], [340, 196], [348, 200], [354, 204], [362, 208], [370, 212], [378, 216], [386, 222]]);
    expect(text).not.toContain('rotate');
  }, 10_000);

  it('the letterbox paints two bars of round((h - w / shape) / 2) rows', () => {
    const text = chainOf('letterbox', { colour: '#102030' });
    expect(text).toContain(';color=c=0x102030:s=320x23:r=30,format=gbrap[');
    expect(text).toContain('overlay=x=0:y=0:format=auto:shortest=1');
    expect(text).toContain('overlay=x=0:y=157:format=auto:shortest=1');
  }, 10_000);

  it('the picture frame paints four bands of the scaled width', () => {
    const text = chainOf('border', { width: 24, colour: '#FF0000' });
    const boxes = [...text.matchAll(/color=c=0xff0000:s=(\d+)x(\d+):r=30,format=gbrap\[l\d+\];\[l\d+\]\[l\d+\]overlay=x=(\d+):y=(\d+)/g)].map((m) =>
      m.slice(1, 5).map(Number),
    );
    expect(boxes).toEqual([[320, 12, 0, 0], [320, 12, 0, 168], [12, 180, 0, 0], [12, 180, 308, 0]]);
  }, 10_000);

  it('the generated pictures of light leak and lens flare are an eighth and a quarter of the layer', () => {
    expect(chainOf('light-leak')).toContain('color=c=black:s=40x23:r=30,');
    expect(chainOf('lens-flare')).toContain('color=c=black:s=80x45:r=30,');
    expect(chainOf('flash')).toContain('color=c=black:s=2x2:r=30,');
  }, 10_000);

  it('the camera shake scales to the layer plus four times the amount, each side even', () => {
    const [shift] = stepsOf('shake');
    expect(shift).toMatchObject({ op: 'shift', width: 352, height: 212 });
  }, 10_000);
});

type Probe = readonly [Partial<Record<VarName, number>>, string | null, Readonly<Record<string, number | readonly number[]>>];

const PROBES: readonly (readonly [string, Record<string, unknown>, number, string, readonly Probe[]])[] = [
  ['tilt-shift', {"focus": 0.4, "band": 0.2, "blur": 20}, 0, 'mask', [
    [{"X": 10, "Y": 0}, null, {mask: 1.0}],
    [{"X": 10, "Y": 50}, null, {mask: 0.026518561}],
    [{"X": 10, "Y": 72}, null, {mask: 0.0}],
    [{"X": 10, "Y": 90}, null, {mask: 0.000573345}],
    [{"X": 10, "Y": 120}, null, {mask: 0.937108839}],
    [{"X": 10, "Y": 179}, null, {mask: 1.0}]
  ]],
  ['light-leak', {"intensity": 0.6, "speed": 0.5}, 0, 'generate', [
    [{"X": 3, "Y": 4, "T": 0, "W": 40, "H": 23}, null, {r: 0.211025652, g: 0.114202118, b: 0.050480646}],
    [{"X": 20, "Y": 11, "T": 1.7, "W": 40, "H": 23}, null, {r: 0.902186156, g: 0.48824192, b: 0.21581708}],
    [{"X": 37, "Y": 20, "T": 5.2, "W": 40, "H": 23}, null, {r: 0.268978136, g: 0.145564638, b: 0.064343789}]
  ]],
  ['lens-flare', {}, 0, 'generate', [
    [{"X": 23, "Y": 10, "T": 0, "W": 80, "H": 45}, null, {r: 0.687437355, g: 0.58499571, b: 0.431333242}],
    [{"X": 24, "Y": 11, "T": 0, "W": 80, "H": 45}, null, {r: 1.0, g: 0.856830004, b: 0.631764058}],
    [{"X": 40, "Y": 22, "T": 0, "W": 80, "H": 45}, null, {r: 6.23e-07, g: 5.3e-07, b: 3.91e-07}],
    [{"X": 60, "Y": 35, "T": 0, "W": 80, "H": 45}, null, {r: 0.094177531, g: 0.080143232, b: 0.059091784}],
    [{"X": 10, "Y": 40, "T": 0, "W": 80, "H": 45}, null, {r: 0.0, g: 0.0, b: 0.0}]
  ]],
  ['flash', {"at": 1, "duration": 0.4, "intensity": 0.8, "colour": "#FF8000"}, 0, 'generate', [
    [{"X": 0, "Y": 0, "T": 0.9, "W": 2, "H": 2}, null, {r: 1.0, g: 0.501960784, b: 0.0, alpha: 0.0}],
    [{"X": 0, "Y": 0, "T": 1.1, "W": 2, "H": 2}, null, {r: 1.0, g: 0.501960784, b: 0.0, alpha: 0.4}],
    [{"X": 0, "Y": 0, "T": 1.2, "W": 2, "H": 2}, null, {r: 1.0, g: 0.501960784, b: 0.0, alpha: 0.8}],
    [{"X": 0, "Y": 0, "T": 1.35, "W": 2, "H": 2}, null, {r: 1.0, g: 0.501960784, b: 0.0, alpha: 0.2}],
    [{"X": 0, "Y": 0, "T": 1.5, "W": 2, "H": 2}, null, {r: 1.0, g: 0.501960784, b: 0.0, alpha: 0.0}]
  ]],
  ['strobe', {"rate": 8, "duty": 0.3, "intensity": 0.85}, 0, 'generate', [
    [{"X": 0, "Y": 0, "T": 0.01, "W": 2, "H": 2}, null, {r: 1.0, g: 1.0, b: 1.0, alpha: 0.85}],
    [{"X": 0, "Y": 0, "T": 0.05, "W": 2, "H": 2}, null, {r: 1.0, g: 1.0, b: 1.0, alpha: 0.0}],
    [{"X": 0, "Y": 0, "T": 0.13, "W": 2, "H": 2}, null, {r: 1.0, g: 1.0, b: 1.0, alpha: 0.85}],
    [{"X": 0, "Y": 0, "T": 0.2, "W": 2, "H": 2}, null, {r: 1.0, g: 1.0, b: 1.0, alpha: 0.0}]
  ]],
  ['vhs', {"amount": 1}, 4, 'strip', [
    [{"X": 0, "Y": 0}, null, {value: 1.0}],
    [{"X": 0, "Y": 1}, null, {value: 0.72}],
    [{"X": 0, "Y": 2}, null, {value: 1.0}],
    [{"X": 0, "Y": 7}, null, {value: 0.72}]
  ]],
  ['crt', {"amount": 0.6, "line": 6}, 1, 'strip', [
    [{"X": 0, "Y": 0}, null, {value: 1.0}],
    [{"X": 0, "Y": 1}, null, {value: 1.0}],
    [{"X": 0, "Y": 2}, null, {value: 0.76}],
    [{"X": 0, "Y": 5}, null, {value: 0.76}]
  ]],
  ['old-film', {"amount": 0.5}, 1, 'strip', [
    [{"X": 5, "Y": 0, "T": 0.0}, null, {value: 0.974999992}],
    [{"X": 100, "Y": 0, "T": 0.0}, null, {value: 0.975}],
    [{"X": 0, "Y": 0, "T": 0.0}, null, {value: 0.706875}],
    [{"X": 80, "Y": 0, "T": 0.0}, null, {value: 0.717392192}],
    [{"X": 5, "Y": 0, "T": 0.3}, null, {value: 0.959494171}],
    [{"X": 100, "Y": 0, "T": 0.3}, null, {value: 0.959494171}],
    [{"X": 164, "Y": 0, "T": 0.3}, null, {value: 0.959494171}],
    [{"X": 94, "Y": 0, "T": 0.3}, null, {value: 0.703059384}],
    [{"X": 5, "Y": 0, "T": 1.0}, null, {value: 0.951657897}],
    [{"X": 100, "Y": 0, "T": 1.0}, null, {value: 0.951657897}],
    [{"X": 253, "Y": 0, "T": 1.0}, null, {value: 0.951657897}],
    [{"X": 309, "Y": 0, "T": 1.0}, null, {value: 0.693137023}],
    [{"X": 5, "Y": 0, "T": 2.45}, null, {value: 0.939038596}],
    [{"X": 100, "Y": 0, "T": 2.45}, null, {value: 0.939038596}],
    [{"X": 117, "Y": 0, "T": 2.45}, null, {value: 0.939038596}],
    [{"X": 262, "Y": 0, "T": 2.45}, null, {value: 0.697775486}]
  ]],
  ['rgb-split', {"amount": 8, "angle": 30}, 0, 'colour', [
    [{"X": 50, "Y": 60}, "xy", {r: [46.535898385, 58.0], g: [50.0, 60.0], b: [53.464101615, 62.0], a: [50.0, 60.0]}]
  ]],
  ['glitch-blocks', {"amount": 0.8, "speed": 10, "block": 32}, 0, 'colour', [
    [{"X": 100, "Y": 0, "T": 0.0}, "xy", {r: [100.0, 0.0], g: [100.0, 0.0], b: [100.0, 0.0], a: [100.0, 0.0]}],
    [{"X": 100, "Y": 0, "T": 0.35}, "xy", {r: [100.0, 0.0], g: [100.0, 0.0], b: [100.0, 0.0], a: [100.0, 0.0]}],
    [{"X": 100, "Y": 16, "T": 0.0}, "xy", {r: [93.079987232, 16.0], g: [89.079987232, 16.0], b: [85.079987232, 16.0], a: [89.079987232, 16.0]}],
    [{"X": 100, "Y": 16, "T": 0.35}, "xy", {r: [100.0, 16.0], g: [100.0, 16.0], b: [100.0, 16.0], a: [100.0, 16.0]}],
    [{"X": 100, "Y": 32, "T": 0.0}, "xy", {r: [100.0, 32.0], g: [100.0, 32.0], b: [100.0, 32.0], a: [100.0, 32.0]}],
    [{"X": 100, "Y": 32, "T": 0.35}, "xy", {r: [100.0, 32.0], g: [100.0, 32.0], b: [100.0, 32.0], a: [100.0, 32.0]}],
    [{"X": 100, "Y": 48, "T": 0.0}, "xy", {r: [100.0, 48.0], g: [100.0, 48.0], b: [100.0, 48.0], a: [100.0, 48.0]}],
    [{"X": 100, "Y": 48, "T": 0.35}, "xy", {r: [117.94649332, 48.0], g: [113.94649332, 48.0], b: [109.94649332, 48.0], a: [113.94649332, 48.0]}],
    [{"X": 100, "Y": 64, "T": 0.0}, "xy", {r: [100.0, 64.0], g: [100.0, 64.0], b: [100.0, 64.0], a: [100.0, 64.0]}],
    [{"X": 100, "Y": 64, "T": 0.35}, "xy", {r: [97.553163578, 64.0], g: [93.553163578, 64.0], b: [89.553163578, 64.0], a: [93.553163578, 64.0]}],
    [{"X": 100, "Y": 80, "T": 0.0}, "xy", {r: [99.046569569, 80.0], g: [95.046569569, 80.0], b: [91.046569569, 80.0], a: [95.046569569, 80.0]}],
    [{"X": 100, "Y": 80, "T": 0.35}, "xy", {r: [72.002787021, 80.0], g: [68.002787021, 80.0], b: [64.002787021, 80.0], a: [68.002787021, 80.0]}],
    [{"X": 100, "Y": 96, "T": 0.0}, "xy", {r: [97.7036471, 96.0], g: [93.7036471, 96.0], b: [89.7036471, 96.0], a: [93.7036471, 96.0]}],
    [{"X": 100, "Y": 96, "T": 0.35}, "xy", {r: [106.176382399, 96.0], g: [102.176382399, 96.0], b: [98.176382399, 96.0], a: [102.176382399, 96.0]}],
    [{"X": 100, "Y": 112, "T": 0.0}, "xy", {r: [127.469857226, 112.0], g: [123.469857226, 112.0], b: [119.469857226, 112.0], a: [123.469857226, 112.0]}],
    [{"X": 100, "Y": 112, "T": 0.35}, "xy", {r: [100.0, 112.0], g: [100.0, 112.0], b: [100.0, 112.0], a: [100.0, 112.0]}],
    [{"X": 100, "Y": 128, "T": 0.0}, "xy", {r: [86.315273375, 128.0], g: [82.315273375, 128.0], b: [78.315273375, 128.0], a: [82.315273375, 128.0]}],
    [{"X": 100, "Y": 128, "T": 0.35}, "xy", {r: [100.0, 128.0], g: [100.0, 128.0], b: [100.0, 128.0], a: [100.0, 128.0]}],
    [{"X": 100, "Y": 144, "T": 0.0}, "xy", {r: [100.0, 144.0], g: [100.0, 144.0], b: [100.0, 144.0], a: [100.0, 144.0]}],
    [{"X": 100, "Y": 144, "T": 0.35}, "xy", {r: [100.0, 144.0], g: [100.0, 144.0], b: [100.0, 144.0], a: [100.0, 144.0]}],
    [{"X": 100, "Y": 160, "T": 0.0}, "xy", {r: [100.0, 160.0], g: [100.0, 160.0], b: [100.0, 160.0], a: [100.0, 160.0]}],
    [{"X": 100, "Y": 160, "T": 0.35}, "xy", {r: [124.157650418, 160.0], g: [120.157650418, 160.0], b: [116.157650418, 160.0], a: [120.157650418, 160.0]}],
    [{"X": 100, "Y": 176, "T": 0.0}, "xy", {r: [100.0, 176.0], g: [100.0, 176.0], b: [100.0, 176.0], a: [100.0, 176.0]}],
    [{"X": 100, "Y": 176, "T": 0.35}, "xy", {r: [100.0, 176.0], g: [100.0, 176.0], b: [100.0, 176.0], a: [100.0, 176.0]}]
  ]],
  ['chromatic-aberration', {"amount": 0.5}, 0, 'colour', [
    [{"X": 0, "Y": 0}, "xy", {r: [3.12745098, 1.754901961], g: [1.579207921, 0.886138614], b: [0.0, 0.0], a: [0.0, 0.0]}],
    [{"X": 300, "Y": 170}, "xy", {r: [297.245098039, 168.421568627], g: [298.608910891, 169.202970297], b: [300.0, 170.0], a: [300.0, 170.0]}],
    [{"X": 160, "Y": 90}, "xy", {r: [159.990196078, 89.990196078], g: [159.995049505, 89.995049505], b: [160.0, 90.0], a: [160.0, 90.0]}]
  ]],
  ['pixelate', {"size": 24}, 0, 'warp', [
    [{"X": 0, "Y": 0}, null, {sx: 6.0, sy: 6.0}],
    [{"X": 13, "Y": 25}, null, {sx: 18.0, sy: 30.0}],
    [{"X": 319, "Y": 179}, null, {sx: 318.0, sy: 174.0}],
    [{"X": 250, "Y": 100}, null, {sx: 246.0, sy: 102.0}]
  ]],
  ['mosaic', {"size": 28, "grout": 4}, 0, 'colour', [
    [{"X": 1, "Y": 5}, "pos", {r: 0.101960784, g: 0.101960784, b: 0.101960784, a: 6.5065}],
    [{"X": 5, "Y": 5}, "pos", {r: 6.5065, g: 6.5065, b: 6.5065, a: 6.5065}],
    [{"X": 20, "Y": 1}, "pos", {r: 0.101960784, g: 0.101960784, b: 0.101960784, a: 20.5065}],
    [{"X": 30, "Y": 40}, "pos", {r: 34.5345, g: 34.5345, b: 34.5345, a: 34.5345}],
    [{"X": 319, "Y": 179}, "pos", {r: 314.6745, g: 314.6745, b: 314.6745, a: 314.6745}]
  ]],
  ['posterise', {"levels": 4.4}, 0, 'curve', [
    [{"V": 0}, null, {r: 0.0}],
    [{"V": 0.3}, null, {r: 0.333333333}],
    [{"V": 0.74}, null, {r: 0.666666667}],
    [{"V": 0.76}, null, {r: 1.0}],
    [{"V": 1}, null, {r: 1.0}]
  ]],
  ['halftone', {"size": 24, "angle": 30}, 0, 'colour', [
    [{"X": 0, "Y": 0}, "grey25", {r: 0.968627451, g: 0.952941176, b: 0.917647059, a: 1.0}],
    [{"X": 6, "Y": 3}, "grey25", {r: 0.078431373, g: 0.078431373, b: 0.078431373, a: 1.0}],
    [{"X": 0, "Y": 27}, "grey25", {r: 0.178320441, g: 0.176560281, b: 0.172599922, a: 1.0}],
    [{"X": 29, "Y": 46}, "grey25", {r: 0.545295636, g: 0.537068953, b: 0.518558916, a: 1.0}],
    [{"X": 59, "Y": 21}, "grey25", {r: 0.123967716, g: 0.123165313, b: 0.121359908, a: 1.0}],
    [{"X": 100, "Y": 101}, "grey25", {r: 0.078431373, g: 0.078431373, b: 0.078431373, a: 1.0}]
  ]],
  ['duotone', {"contrast": 0.5}, 1, 'curve', [
    [{"V": 0.1}, null, {r: 0.105882353, g: 0.164705882, b: 0.28627451}],
    [{"V": 0.4}, null, {r: 0.418823529, g: 0.352745098, b: 0.332941176}],
    [{"V": 0.7}, null, {r: 0.821176471, g: 0.594509804, b: 0.392941176}],
    [{"V": 0.95}, null, {r: 1.0, g: 0.701960784, b: 0.419607843}]
  ]],
  ['thermal', {}, 1, 'curve', [
    [{"V": 0}, null, {r: 0.02, g: 0.02, b: 0.12}],
    [{"V": 0.1}, null, {r: 0.012, g: 0.112, b: 0.472}],
    [{"V": 0.3}, null, {r: 0.0, g: 0.4, b: 0.8875}],
    [{"V": 0.5}, null, {r: 0.25, g: 0.8675, b: 0.4125}],
    [{"V": 0.7}, null, {r: 1.0, g: 0.77, b: 0.0}],
    [{"V": 0.9}, null, {r: 1.0, g: 0.546666667, b: 0.333333333}],
    [{"V": 1}, null, {r: 1.0, g: 1.0, b: 1.0}]
  ]],
  ['night-vision', {"gain": 1.2, "noise": 0.5}, 1, 'curve', [
    [{"V": 0}, null, {r: 0.0072, g: 0.04, b: 0.0048}],
    [{"V": 0.3}, null, {r: 0.1044, g: 0.58, b: 0.0696}],
    [{"V": 0.6}, null, {r: 0.18, g: 1.0, b: 0.12}]
  ]],
  ['black-and-white', {"filter": "orange", "contrast": 0.4}, 1, 'curve', [
    [{"V": 0.1}, null, {r: 0.0}],
    [{"V": 0.45}, null, {r: 0.43}],
    [{"V": 0.8}, null, {r: 0.92}]
  ]],
  ['invert', {"amount": 0.7}, 0, 'curve', [
    [{"V": 0}, null, {r: 0.7}],
    [{"V": 0.2}, null, {r: 0.62}],
    [{"V": 0.9}, null, {r: 0.34}]
  ]],
  ['colour-pop', {}, 0, 'colour', [
    [{"X": 5, "Y": 5}, "const:[0.85, 0.25, 0.2]", {r: 0.85, g: 0.25, b: 0.2, a: 1.0}],
    [{"X": 5, "Y": 5}, "const:[0.6, 0.3, 0.3]", {r: 0.6, g: 0.3, b: 0.3, a: 1.0}],
    [{"X": 5, "Y": 5}, "const:[0.2, 0.6, 0.3]", {r: 0.36559954, g: 0.368160644, b: 0.366239816, a: 1.0}]
  ]],
  ['mirror', {"mode": "left"}, 0, 'warp', [
    [{"X": 10, "Y": 20}, null, {sx: 10.0, sy: 20.0}],
    [{"X": 200, "Y": 150}, null, {sx: 119.0, sy: 150.0}],
    [{"X": 319, "Y": 179}, null, {sx: 0.0, sy: 179.0}]
  ]],
  ['mirror', {"mode": "right"}, 0, 'warp', [
    [{"X": 10, "Y": 20}, null, {sx: 309.0, sy: 20.0}],
    [{"X": 200, "Y": 150}, null, {sx: 200.0, sy: 150.0}],
    [{"X": 319, "Y": 179}, null, {sx: 319.0, sy: 179.0}]
  ]],
  ['mirror', {"mode": "top"}, 0, 'warp', [
    [{"X": 10, "Y": 20}, null, {sx: 10.0, sy: 20.0}],
    [{"X": 200, "Y": 150}, null, {sx: 200.0, sy: 29.0}],
    [{"X": 319, "Y": 179}, null, {sx: 319.0, sy: 0.0}]
  ]],
  ['mirror', {"mode": "bottom"}, 0, 'warp', [
    [{"X": 10, "Y": 20}, null, {sx: 10.0, sy: 159.0}],
    [{"X": 200, "Y": 150}, null, {sx: 200.0, sy: 150.0}],
    [{"X": 319, "Y": 179}, null, {sx: 319.0, sy: 179.0}]
  ]],
  ['mirror', {"mode": "quad"}, 0, 'warp', [
    [{"X": 10, "Y": 20}, null, {sx: 10.0, sy: 20.0}],
    [{"X": 200, "Y": 150}, null, {sx: 119.0, sy: 29.0}],
    [{"X": 319, "Y": 179}, null, {sx: 0.0, sy: 0.0}]
  ]],
  ['kaleidoscope', {"segments": 6, "rotation": 20}, 0, 'warp', [
    [{"X": 200, "Y": 90}, null, {sx: 191.0, sy: 115.0}],
    [{"X": 100, "Y": 30}, null, {sx: 219.0, sy: 149.0}],
    [{"X": 30, "Y": 170}, null, {sx: 294.0, sy: 161.0}],
    [{"X": 250, "Y": 10}, null, {sx: 272.0, sy: 133.0}]
  ]],
  ['fisheye', {"strength": 0.5}, 0, 'colour', [
    [{"X": 160, "Y": 90}, "xy", {r: [160.0, 90.0], g: [160.0, 90.0], b: [160.0, 90.0], a: [160.0, 90.0]}],
    [{"X": 200, "Y": 120}, "xy", {r: [200.75834955, 120.568762162], g: [200.75834955, 120.568762162], b: [200.75834955, 120.568762162], a: [200.75834955, 120.568762162]}],
    [{"X": 40, "Y": 30}, "xy", {r: [21.408659053, 20.704329527], g: [21.408659053, 20.704329527], b: [21.408659053, 20.704329527], a: [21.408659053, 20.704329527]}]
  ]],
  ['fisheye', {"strength": 0.5}, 0, 'colour', [
    [{"X": 2, "Y": 2}, "const:[0.5, 0.5, 0.5]", {r: 0.0, g: 0.0, b: 0.0, a: 0.0}]
  ]],
  ['swirl', {"angle": 90, "radius": 0.5}, 0, 'warp', [
    [{"X": 170, "Y": 95}, null, {sx: 158.0, sy: 101.0}],
    [{"X": 200, "Y": 60}, null, {sx: 207.0, sy: 74.0}],
    [{"X": 100, "Y": 120}, null, {sx: 97.0, sy: 113.0}],
    [{"X": 5, "Y": 5}, null, {sx: 5.0, sy: 5.0}]
  ]],
  ['wave', {}, 0, 'warp', [
    [{"X": 10, "Y": 20, "T": 0}, null, {sx: 20.0, sy: 20.0}],
    [{"X": 10, "Y": 20, "T": 0.3}, null, {sx: 6.909830056, sy: 20.0}],
    [{"X": 100, "Y": 150, "T": 1.1}, null, {sx: 90.123116594, sy: 150.0}]
  ]],
  ['wave', {"direction": "vertical", "speed": 2}, 0, 'warp', [
    [{"X": 10, "Y": 20, "T": 0}, null, {sx: 10.0, sy: 27.071067812}],
    [{"X": 55, "Y": 20, "T": 0.3}, null, {sx: 55.0, sy: 25.224985647}]
  ]],
  ['ripple', {}, 0, 'warp', [
    [{"X": 200, "Y": 90, "T": 0}, null, {sx: 200.473618231, sy: 90.005847139}],
    [{"X": 100, "Y": 30, "T": 0.4}, null, {sx: 104.063938388, sy: 34.063938388}],
    [{"X": 159.5, "Y": 89.5, "T": 0.2}, null, {sx: 159.5, sy: 89.5}]
  ]],
  ['shake', {}, 0, 'shift', [
    [{"T": 0}, null, {x: 19.0, y: 21.0}],
    [{"T": 0.05}, null, {x: 18.0, y: 9.0}],
    [{"T": 0.4}, null, {x: 20.0, y: 16.0}],
    [{"T": 1.3}, null, {x: 13.0, y: 22.0}]
  ]],
  ['zoom-punch', {"amount": 0.5, "at": 1, "duration": 0.5}, 0, 'warp', [
    [{"X": 20, "Y": 30, "T": 0.9}, null, {sx: 20.0, sy: 30.0}],
    [{"X": 20, "Y": 30, "T": 1.05}, null, {sx: 54.875, sy: 44.875}],
    [{"X": 20, "Y": 30, "T": 1.25}, null, {sx: 40.575221239, sy: 38.775811209}],
    [{"X": 20, "Y": 30, "T": 1.6}, null, {sx: 20.0, sy: 30.0}]
  ]],
  ['luma-key', {"threshold": 0.5, "tolerance": 0.1, "softness": 0.2}, 0, 'colour', [
    [{"X": 1, "Y": 1}, "const:[0.5, 0.5, 0.5]", {r: 0.5, g: 0.5, b: 0.5, a: 0.0}],
    [{"X": 1, "Y": 1}, "const:[0.2, 0.3, 0.1]", {r: 0.2, g: 0.3, b: 0.1, a: 0.756375177}],
    [{"X": 1, "Y": 1}, "const:[0.9, 0.8, 0.95]", {r: 0.9, g: 0.8, b: 0.95, a: 1.0}],
    [{"X": 1, "Y": 1}, "const:[0.7, 0.6, 0.65]", {r: 0.7, g: 0.6, b: 0.65, a: 0.042543139}]
  ]],
  ['luma-key', {"threshold": 0.5, "tolerance": 0.1, "softness": 0.2, "invert": true}, 0, 'colour', [
    [{"X": 1, "Y": 1}, "const:[0.7, 0.6, 0.65]", {a: 0.957456861}]
  ]],
  ['mask', {}, 0, 'colour', [
    [{"X": 160, "Y": 90}, "const:[1, 1, 1]", {a: 1.0}],
    [{"X": 256, "Y": 90}, "const:[1, 1, 1]", {a: 0.5}],
    [{"X": 253, "Y": 90}, "const:[1, 1, 1]", {a: 0.74351416}],
    [{"X": 250, "Y": 90}, "const:[1, 1, 1]", {a: 0.929363281}],
    [{"X": 262, "Y": 90}, "const:[1, 1, 1]", {a: 0.070636719}],
    [{"X": 160, "Y": 146}, "const:[1, 1, 1]", {a: 0.216}]
  ]],
  ['mask', {"shape": "rect", "x": 0.25, "width": 0.2, "height": 0.5, "feather": 40, "invert": true}, 0, 'colour', [
    [{"X": 80, "Y": 90}, "const:[1, 1, 1]", {a: 0.0}],
    [{"X": 112, "Y": 90}, "const:[1, 1, 1]", {a: 0.5}],
    [{"X": 120, "Y": 40}, "const:[1, 1, 1]", {a: 0.972}],
    [{"X": 80, "Y": 135}, "const:[1, 1, 1]", {a: 0.5}]
  ]],
];

function sampler(mode: string | null, axis: 0 | 1): EvalEnv['sample'] {
  if (mode === null) return undefined;
  if (mode === 'xy') return (_ch, x, y) => (axis === 0 ? x : y);
  if (mode === 'pos') return (_ch, x, y) => x + y / 1000;
  const colour: number[] = mode === 'grey25' ? [0.25, 0.25, 0.25] : (JSON.parse(mode.slice('const:'.length)) as number[]);
  return (ch: Channel) => (ch === 'a' ? 1 : ch === 'lum' ? 0 : colour['rgb'.indexOf(ch)]!);
}

/** The expressions a step computes, by the names the probes use. */
function expressionsOf(step: PictureStep, what: string): { exprs: Record<string, Expr>; params: Record<string, number> } {
  switch (what) {
    case 'mask':
      if (step.op !== 'maskblur') break;
      return { exprs: { mask: step.mask }, params: step.params };
    case 'generate':
      if (step.op !== 'generate') break;
      return { exprs: { r: step.r, g: step.g, b: step.b, ...(step.alpha ? { alpha: step.alpha } : {}) }, params: step.params };
    case 'strip':
      if (step.op !== 'strip') break;
      return { exprs: { value: step.value }, params: step.params };
    case 'curve':
      if (step.op !== 'curve') break;
      return { exprs: { r: step.r, g: step.g, b: step.b }, params: step.params };
    case 'shift':
      if (step.op !== 'shift') break;
      return { exprs: { x: step.x, y: step.y }, params: step.params };
    case 'colour': {
      if (step.op === 'native') {
        const p = step.preview;
        return { exprs: { r: p.r, g: p.g, b: p.b, a: p.a }, params: step.params };
      }
      if (step.op !== 'pixel' || step.program.mode !== 'colour') break;
      const p = step.program;
      return { exprs: { r: p.r, g: p.g, b: p.b, a: p.a }, params: step.params };
    }
    case 'warp':
      if (step.op !== 'pixel' || step.program.mode !== 'warp') break;
      return { exprs: { sx: step.program.sx, sy: step.program.sy }, params: step.params };
  }
  throw new Error(`step ${step.op} is not a ${what}`);
}

describe('effects whose steps are programs give their formulas at sampled pixels', () => {
  it('every offered effect is covered by a case above', () => {
    const covered = new Set([
      ...PROBES.map(([kind]) => kind),
      'gaussian-blur', 'directional-blur', 'radial-blur', 'zoom-blur', 'sharpen', 'glow', 'vignette', 'film-grain',
      'sepia', 'letterbox', 'border', 'drop-shadow', 'outline', 'chroma-key',
    ]);
    expect(PICTURE_EFFECTS.filter((e) => !e.helper && !covered.has(e.kind)).map((e) => e.kind)).toEqual([]);
  });

  it.each(PROBES)('%s with %j, step %i', (kind, values, index, what, probes) => {
    const step = stepsOf(kind, values)[index]!;
    const { exprs, params } = expressionsOf(step, what);
    for (const [vars, mode, want] of probes) {
      const env = (axis: 0 | 1): EvalEnv => ({
        vars: { X: 0, Y: 0, W: 320, H: 180, T: 0, V: 0, ...vars },
        params,
        sample: sampler(mode, axis),
      });
      for (const [name, value] of Object.entries(want)) {
        const label = `${name} at ${JSON.stringify(vars)}`;
        if (Array.isArray(value)) {
          expect(evaluate(exprs[name]!, env(0)), `${label} across`).toBeCloseTo(value[0]!, 6);
          expect(evaluate(exprs[name]!, env(1)), `${label} down`).toBeCloseTo(value[1]!, 6);
        } else {
          expect(evaluate(exprs[name]!, env(0)), label).toBeCloseTo(value as number, 6);
        }
      }
    }
  }, 10_000);
});

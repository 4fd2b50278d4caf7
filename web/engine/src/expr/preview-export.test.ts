/// <reference types="node" />
/// <reference lib="dom" />
// Preview equals export: every colour, warp and curve program of the picture effects
// (and a synthetic tree with every node kind) is drawn twice on the same small picture,
// once by the GLSL compile in headless Chromium's WebGL2 and once by the ffmpeg compile
// in the machine's ffmpeg, and the two must agree within 1/255 per channel. When they do
// not, the double-precision evaluator says which side is wrong.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { type Server, createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { type Browser, type Page, chromium } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { offeredPictureEffects } from '../effects/catalogue';
import { FFMPEG_TIMEOUT, runFfmpeg } from '../effects/ffmpeg-run.test-helper';
import { type ParamDef, normaliseParams } from '../effects/params';
import { type ColourProgram, type StepContext, colourProgramFfmpeg, stepToFfmpeg } from '../effects/steps';
import { toGlslMany } from './compile';
import { evaluate } from './evaluate';
import {
  type Channel,
  type Expr,
  H,
  T,
  V,
  W,
  X,
  Y,
  abs,
  atan2,
  clip,
  cos,
  diff,
  exp,
  floor,
  gt,
  hypot,
  lt,
  max,
  min,
  param,
  prod,
  quot,
  sample,
  sin,
  sqrt,
  sum,
} from './expr';

const PW = 32;
const PH = 18;
const TIMES = [0.3, 1.7] as const;

/** A picture with smooth and sharp changes in every channel, alpha included. */
function testPicture(): Uint8Array {
  const out = new Uint8Array(PW * PH * 4);
  for (let y = 0; y < PH; y++) {
    for (let x = 0; x < PW; x++) {
      const i = (y * PW + x) * 4;
      out[i] = (x * 8 + y * 3) % 256;
      out[i + 1] = ((x * 37) ^ (y * 23)) & 255;
      out[i + 2] = Math.round(127.5 + 127.5 * Math.sin(x * 0.4 + y * 0.7));
      out[i + 3] = 160 + ((x + 2 * y) % 96);
    }
  }
  return out;
}

type Program =
  | { readonly kind: 'colour'; readonly r: Expr; readonly g: Expr; readonly b: Expr; readonly a: Expr }
  | { readonly kind: 'curve'; readonly r: Expr; readonly g: Expr; readonly b: Expr };

interface Case {
  readonly name: string;
  readonly program: Program;
  readonly params: Readonly<Record<string, number>>;
  readonly time: number;
  /** The filter the export writes for it. */
  readonly ffmpeg: string;
}

function context(): StepContext {
  let next = 0;
  return { w: PW, h: PH, frameHeight: 108, fps: 1000, rate: '1000', head: 0, length: 2, fresh: () => `p${next++}` };
}

/** A second set of values: numbers part-way up their range, other kinds changed. */
function otherValues(params: readonly ParamDef[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const p of params) {
    switch (p.type) {
      case 'number':
        out[p.key] = p.min + 0.37 * (p.max - p.min);
        break;
      case 'colour':
        out[p.key] = '#3366CC';
        break;
      case 'boolean':
        out[p.key] = !p.default;
        break;
      case 'choice':
        out[p.key] = p.choices[p.choices.length > 1 ? 1 : 0]!.value;
        break;
      default: {
        const never: never = p;
        throw new Error(String(never));
      }
    }
  }
  return out;
}

function catalogueCases(): Case[] {
  const cases: Case[] = [];
  for (const def of offeredPictureEffects()) {
    const sets = [
      ['defaults', normaliseParams(def.params, {})],
      ['other values', normaliseParams(def.params, otherValues(def.params))],
    ] as const;
    for (const [setName, values] of sets) {
      for (const time of TIMES) {
        const ctx = context();
        def.steps(values, ctx).forEach((step, i) => {
          const name = `${def.kind} step ${i + 1}, ${setName}, at ${time} s`;
          switch (step.op) {
            case 'pixel':
              if (step.program.mode === 'colour') {
                const p = step.program;
                cases.push({ name, program: { kind: 'colour', r: p.r, g: p.g, b: p.b, a: p.a }, params: step.params, time, ffmpeg: colourProgramFfmpeg(p, ctx, step.params) });
              } else {
                const { sx, sy } = step.program;
                cases.push({
                  name,
                  program: { kind: 'colour', r: sample('r', sx, sy), g: sample('g', sx, sy), b: sample('b', sx, sy), a: sample('a', sx, sy) },
                  params: step.params,
                  time,
                  ffmpeg: stepToFfmpeg(step, ctx),
                });
              }
              break;
            case 'native': {
              const p: ColourProgram = step.preview;
              cases.push({ name, program: { kind: 'colour', r: p.r, g: p.g, b: p.b, a: p.a }, params: step.params, time, ffmpeg: step.ff });
              break;
            }
            case 'curve':
              cases.push({ name, program: { kind: 'curve', r: step.r, g: step.g, b: step.b }, params: step.params, time, ffmpeg: stepToFfmpeg(step, ctx) });
              break;
            default:
              break;
          }
        });
      }
    }
  }
  return cases;
}

/** Trees that use every node kind, function and sample channel. */
function syntheticCases(): Case[] {
  const k = param('k');
  const r = clip(
    sum(
      prod(0.1, sin(prod(X, 0.3))),
      prod(0.1, cos(prod(Y, k))),
      prod(0.05, atan2(diff(Y, 9), diff(X, 16))),
      quot(hypot(X, Y), 80),
      quot(sqrt(W), 20),
      prod(0.1, exp(prod(-1, T))),
      quot(floor(quot(X, 5)), 20),
      quot(abs(diff(X, 16)), 64),
      quot(min(X, Y), 60),
      quot(max(X, Y), 120),
      prod(-0.2, k),
    ),
    0,
    1,
  );
  const g = lt(sample('lum', sum(X, prod(3, k)), diff(Y, 1.5)), 0.5, sample('g', diff(H, Y), X), sample('b', quot(X, 2), quot(Y, 3)));
  const b = gt(sample('r', sum(X, 0.25), sum(Y, 0.75)), k, diff(1, sample('r', X, Y)), prod(T, 0.3));
  const a = sample('a', diff(W, sum(X, 1)), Y);
  // Curves see only their input value (lutrgb knows no time).
  const curve = clip(sum(prod(V, V, sum(1, k)), prod(-0.1, k)), 0, 1);
  const cases: Case[] = [];
  for (const kv of [0.3, 0.8]) {
    for (const time of TIMES) {
      const ctx = context();
      const params = { k: kv };
      const colour: ColourProgram = { mode: 'colour', r, g, b, a };
      cases.push({ name: `synthetic colour tree, k ${kv}, at ${time} s`, program: { kind: 'colour', r, g, b, a }, params, time, ffmpeg: colourProgramFfmpeg(colour, ctx, params) });
      const step = { op: 'curve', r: curve, g: diff(1, V), b: quot(floor(prod(V, 4)), 4), params } as const;
      cases.push({ name: `synthetic curve, k ${kv}, at ${time} s`, program: { kind: 'curve', r: step.r, g: step.g, b: step.b }, params, time, ffmpeg: stepToFfmpeg(step, ctx) });
    }
  }
  return cases;
}

const FRAGMENT_HEAD = `#version 300 es
precision highp float;
precision highp int;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uTex;
uniform vec2 uSize;
uniform float uTime;
vec4 fxPixel(ivec2 p) { return texelFetch(uTex, clamp(p, ivec2(0), ivec2(uSize) - 1), 0); }
// Bilinear between pixel positions, held at the picture's edges.
vec4 fxSample(float x, float y) {
  x = clamp(x, 0.0, uSize.x - 1.0);
  y = clamp(y, 0.0, uSize.y - 1.0);
  float xi = floor(x);
  float yi = floor(y);
  ivec2 p = ivec2(int(xi), int(yi));
  vec4 top = mix(fxPixel(p), fxPixel(p + ivec2(1, 0)), x - xi);
  vec4 bottom = mix(fxPixel(p + ivec2(0, 1)), fxPixel(p + ivec2(1, 1)), x - xi);
  return mix(top, bottom, y - yi);
}
float fxLum(float x, float y) { vec4 c = fxSample(x, y); return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
`;

function fragmentShader(program: Program, params: readonly string[]): string {
  const uniforms = params.map((p) => `uniform float u_${p};`).join('\n');
  if (program.kind === 'colour') {
    const out = toGlslMany([program.r, program.g, program.b, program.a]);
    const [r, g, b, a] = out.expressions;
    return `${FRAGMENT_HEAD}${uniforms}\nvoid main() {\n${out.declarations}\n  outColor = clamp(vec4(${r}, ${g}, ${b}, ${a}), 0.0, 1.0);\n}\n`;
  }
  const channel = (e: Expr, ch: 'r' | 'g' | 'b') => toGlslMany([e], { variables: { V: `v${ch}` }, prefix: `${ch}e` });
  const [cr, cg, cb] = [channel(program.r, 'r'), channel(program.g, 'g'), channel(program.b, 'b')];
  return (
    `${FRAGMENT_HEAD}${uniforms}\nvoid main() {\n` +
    '  vec4 src = fxPixel(ivec2(floor(vUv.x * uSize.x), floor((1.0 - vUv.y) * uSize.y)));\n' +
    '  float vr = src.r; float vg = src.g; float vb = src.b;\n' +
    `${cr.declarations}\n${cg.declarations}\n${cb.declarations}\n` +
    `  outColor = vec4(clamp(vec3(${cr.expressions[0]}, ${cg.expressions[0]}, ${cb.expressions[0]}), 0.0, 1.0), src.a);\n}\n`
  );
}

/** The double-precision answer for one pixel, in 0..255, to say which side is wrong. */
function reference(c: Case, picture: Uint8Array, x: number, y: number): number[] {
  const vars = { X: x, Y: y, W: PW, H: PH, T: c.time, V: 0 };
  const px = (ix: number, iy: number, ch: number): number => {
    const cx = Math.min(PW - 1, Math.max(0, ix));
    const cy = Math.min(PH - 1, Math.max(0, iy));
    return picture[(cy * PW + cx) * 4 + ch]! / 255;
  };
  const sampleAt = (ch: Channel, sx: number, sy: number): number => {
    const fx = Math.min(PW - 1, Math.max(0, sx));
    const fy = Math.min(PH - 1, Math.max(0, sy));
    const xi = Math.floor(fx);
    const yi = Math.floor(fy);
    const bil = (k: number): number => {
      const top = px(xi, yi, k) + (px(xi + 1, yi, k) - px(xi, yi, k)) * (fx - xi);
      const bottom = px(xi, yi + 1, k) + (px(xi + 1, yi + 1, k) - px(xi, yi + 1, k)) * (fx - xi);
      return top + (bottom - top) * (fy - yi);
    };
    if (ch === 'lum') return 0.2126 * bil(0) + 0.7152 * bil(1) + 0.0722 * bil(2);
    return bil({ r: 0, g: 1, b: 2, a: 3 }[ch]);
  };
  const at = (e: Expr, v = 0): number =>
    Math.round(255 * Math.min(1, Math.max(0, evaluate(e, { vars: { ...vars, V: v }, params: c.params, sample: sampleAt }))));
  const p = c.program;
  if (p.kind === 'colour') return [at(p.r), at(p.g), at(p.b), at(p.a)];
  return [at(p.r, px(x, y, 0)), at(p.g, px(x, y, 1)), at(p.b, px(x, y, 2)), picture[(y * PW + x) * 4 + 3]!];
}

interface Drawn {
  readonly pixels?: number[];
  readonly error?: string;
}

async function drawAll(page: Page, cases: readonly Case[]): Promise<Drawn[]> {
  const jobs = cases.map((c) => ({ fragment: fragmentShader(c.program, Object.keys(c.params)), params: c.params, time: c.time }));
  const picture = Array.from(testPicture());
  return page.evaluate(
    ({ jobs, picture, w, h }) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const gl = canvas.getContext('webgl2', { antialias: false })!;
      const vs = `#version 300 es\nin vec2 aPos;\nout vec2 vUv;\nvoid main() { vUv = aPos * 0.5 + 0.5; gl_Position = vec4(aPos, 0.0, 1.0); }\n`;
      const tex = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, tex);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(picture));
      const target = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, target);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      const fb = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, target, 0);
      const quad = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, quad);
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
      gl.viewport(0, 0, w, h);
      const compile = (type: number, text: string): WebGLShader => {
        const s = gl.createShader(type)!;
        gl.shaderSource(s, text);
        gl.compileShader(s);
        if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s) ?? 'compile failed');
        return s;
      };
      return jobs.map((job) => {
        try {
          const prog = gl.createProgram()!;
          gl.attachShader(prog, compile(gl.VERTEX_SHADER, vs));
          gl.attachShader(prog, compile(gl.FRAGMENT_SHADER, job.fragment));
          gl.linkProgram(prog);
          if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(prog) ?? 'link failed');
          gl.useProgram(prog);
          const loc = gl.getAttribLocation(prog, 'aPos');
          gl.bindBuffer(gl.ARRAY_BUFFER, quad);
          gl.enableVertexAttribArray(loc);
          gl.vertexAttribPointer(loc, 2, gl.FLOAT, false, 0, 0);
          gl.activeTexture(gl.TEXTURE0);
          gl.bindTexture(gl.TEXTURE_2D, tex);
          gl.uniform1i(gl.getUniformLocation(prog, 'uTex'), 0);
          gl.uniform2f(gl.getUniformLocation(prog, 'uSize'), w, h);
          gl.uniform1f(gl.getUniformLocation(prog, 'uTime'), job.time);
          for (const [name, value] of Object.entries(job.params)) {
            const u = gl.getUniformLocation(prog, `u_${name}`);
            if (u) gl.uniform1f(u, value);
          }
          gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
          gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
          const out = new Uint8Array(w * h * 4);
          gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, out);
          gl.deleteProgram(prog);
          // Rows come bottom first: turn them to top first like the picture.
          const rows: number[] = [];
          for (let y = h - 1; y >= 0; y--) rows.push(...out.subarray(y * w * 4, (y + 1) * w * 4));
          return { pixels: rows };
        } catch (e) {
          return { error: String(e) };
        }
      });
    },
    { jobs, picture, w: PW, h: PH },
  );
}

const dir = mkdtempSync(join(tmpdir(), 'mirvane-preview-export-'));
const pictureFile = join(dir, 'picture.rgba');
let server: Server;
let browser: Browser;
let drawn = new Map<string, Drawn>();
const CASES = [...syntheticCases(), ...catalogueCases()];

beforeAll(async () => {
  writeFileSync(pictureFile, testPicture());
  server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>preview</title>');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader',
    ],
  });
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${address.port}/`);
  const results = await drawAll(page, CASES);
  drawn = new Map(CASES.map((c, i) => [c.name, results[i]!]));
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  rmSync(dir, { recursive: true, force: true });
});

async function exported(c: Case, index: number): Promise<Uint8Array> {
  const out = join(dir, `out-${index}.rgba`);
  const result = await runFfmpeg([
    '-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', `${PW}x${PH}`, '-framerate', '1000', '-i', pictureFile,
    '-vf', `setpts=${Math.round(c.time * 1000)},${c.ffmpeg},format=rgba`,
    '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-y', out,
  ]);
  expect(result.stderr).toBe('');
  return readFileSync(out);
}

describe('the preview draws what the export writes', () => {
  it('has programs to compare from most of the catalogue', () => {
    expect(new Set(CASES.map((c) => c.name.split(' ')[0])).size).toBeGreaterThan(20);
  });

  it.concurrent.each(CASES.map((c, i) => [c.name, i] as const))('%s', async (name, index) => {
    const c = CASES[index]!;
    const preview = drawn.get(name)!;
    expect(preview.error).toBeUndefined();
    const exp = await exported(c, index);
    const picture = testPicture();
    const problems: string[] = [];
    for (let y = 0; y < PH && problems.length < 5; y++) {
      for (let x = 0; x < PW && problems.length < 5; x++) {
        for (let ch = 0; ch < 4; ch++) {
          const i = (y * PW + x) * 4 + ch;
          const p = preview.pixels![i]!;
          const e = exp[i]!;
          if (Math.abs(p - e) > 1) {
            const ref = reference(c, picture, x, y)[ch]!;
            const wrong = Math.abs(p - ref) > Math.abs(e - ref) ? 'preview' : 'export';
            problems.push(`(${x}, ${y}) channel ${ch}: preview ${p}, export ${e}, exact ${ref}: the ${wrong} is off`);
          }
        }
      }
    }
    expect(problems).toEqual([]);
    // The trees made for this test are also checked against the exact evaluator, so
    // that agreement cannot come from both sides sharing one mistake.
    if (name.startsWith('synthetic')) {
      for (let y = 0; y < PH; y++) {
        for (let x = 0; x < PW; x++) {
          const ref = reference(c, picture, x, y);
          for (let ch = 0; ch < 4; ch++) expect(Math.abs(exp[(y * PW + x) * 4 + ch]! - ref[ch]!)).toBeLessThanOrEqual(1);
        }
      }
    }
  }, FFMPEG_TIMEOUT);
});

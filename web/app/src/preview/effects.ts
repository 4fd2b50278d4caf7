// Picture effects on the GPU: the engine expands a layer's effects into steps, and each step is
// one or a few full-screen passes here. Expression steps use the engine's own GLSL compile, so
// the preview computes what the export's filters compute.
import { type EffectInstance, effects as fx, expr } from '@mirvane/engine';
import { FX_HEAD } from './programs';
import { QUAD_VERTEX } from './gpu';
import type { GpuContext, Target } from './gpu';

type Step = fx.PictureStep;
type Uniforms = Record<string, number | readonly number[]>;

const g = expr.glslNumber;
const vec3 = (c: readonly number[]): string => `vec3(${g(c[0]!)}, ${g(c[1]!)}, ${g(c[2]!)})`;

/** A second picture for the passes that combine two. */
const SECOND = `uniform sampler2D uB;
vec4 fxB(ivec2 p) {
  ivec2 q = clamp(p, ivec2(0), ivec2(uSize) - 1);
  return texelFetch(uB, ivec2(q.x, int(uSize.y) - 1 - q.y), 0);
}
`;

function paramUniforms(params: Readonly<Record<string, number>>): string {
  return Object.keys(params).map((p) => `uniform float u_${p};`).join('\n');
}

function paramValues(params: Readonly<Record<string, number>>): Uniforms {
  const out: Uniforms = {};
  for (const [k, v] of Object.entries(params)) out[`u_${k}`] = Number.isFinite(v) ? v : 0;
  return out;
}

/** A colour program: four expressions of the pixel. */
function colourBody(p: fx.ColourProgram, params: Readonly<Record<string, number>>): string {
  const out = expr.toGlslMany([p.r, p.g, p.b, p.a]);
  const [r, gg, b, a] = out.expressions;
  return `${paramUniforms(params)}\nvoid main() {\n${out.declarations}\n  outColor = clamp(vec4(${r}, ${gg}, ${b}, ${a}), 0.0, 1.0);\n}\n`;
}

function warpBody(p: fx.WarpProgram, params: Readonly<Record<string, number>>): string {
  const out = expr.toGlslMany([p.sx, p.sy]);
  return `${paramUniforms(params)}\nvoid main() {\n${out.declarations}\n  outColor = fxSample(${out.expressions[0]}, ${out.expressions[1]});\n}\n`;
}

/** One expression per channel of the channel's own value, as lutrgb does. */
function curveBody(step: Extract<Step, { op: 'curve' }>): string {
  const ch = (e: expr.Expr, c: 'r' | 'g' | 'b') => expr.toGlslMany([e], { variables: { V: `v${c}` }, prefix: `${c}e` });
  const [r, gg, b] = [ch(step.r, 'r'), ch(step.g, 'g'), ch(step.b, 'b')];
  return (
    `${paramUniforms(step.params)}\nvoid main() {\n  vec4 src = fxPixel(ivec2(fxHere()));\n  float vr = src.r; float vg = src.g; float vb = src.b;\n` +
    `${r.declarations}\n${gg.declarations}\n${b.declarations}\n` +
    `  outColor = vec4(clamp(vec3(${r.expressions[0]}, ${gg.expressions[0]}, ${b.expressions[0]}), 0.0, 1.0), src.a);\n}\n`
  );
}

/** Gaussian along a direction: n taps per side at stride reach / n, centre weight 1. */
const GAUSS_BODY = `uniform vec2 uDir;
uniform float uSigma;
void main() {
  vec2 here = fxHere();
  float reach = ceil(3.0 * uSigma);
  float n = min(reach, 64.0);
  float stride = reach / max(n, 1.0);
  vec4 sum = fxSample(here.x, here.y);
  float total = 1.0;
  for (int i = 1; i <= 64; i++) {
    if (float(i) > n) break;
    float x = float(i) * stride;
    float w = exp(-x * x / (2.0 * uSigma * uSigma));
    sum += (fxSample(here.x + uDir.x * x, here.y + uDir.y * x) + fxSample(here.x - uDir.x * x, here.y - uDir.y * x)) * w;
    total += 2.0 * w;
  }
  outColor = sum / total;
}
`;

export interface RunContext {
  readonly frameHeight: number;
  readonly fps: number;
  readonly time: number;
}

/** Runs a layer's effect steps on a picture held in a pooled target. */
export class EffectRunner {
  constructor(private readonly gpu: GpuContext) {}

  /** The steps of the enabled effects at this size. */
  steps(effects: readonly EffectInstance[], w: number, h: number, ctx: RunContext): fx.PlacedStep[] {
    let n = 0;
    return fx.pictureSteps(effects, {
      w, h, frameHeight: ctx.frameHeight, fps: ctx.fps, rate: String(ctx.fps), head: 0, length: 1e9, fresh: () => `p${n++}`,
    });
  }

  /** Pixels the padding steps add on every side. */
  margin(steps: readonly fx.PlacedStep[]): number {
    return steps.reduce((m, s) => (s.step.op === 'pad' ? m + s.step.px : m), 0);
  }

  /** Runs the steps in order; the input is released once a step has read it. Answers the result. */
  run(input: Target, steps: readonly fx.PlacedStep[], ctx: RunContext): Target {
    let current = input;
    for (const { step } of steps) {
      const next = this.step(current, step, ctx);
      if (next !== current) {
        this.gpu.release(current);
        current = next;
      }
    }
    return current;
  }

  /** One pass of a fragment body over a picture into a new pooled target. */
  private pass(input: Target, body: string, uniforms: Uniforms, ctx: RunContext, size?: { w: number; h: number }, second?: Target): Target {
    const gl = this.gpu.gl;
    const program = this.gpu.program(QUAD_VERTEX, FX_HEAD + (second ? SECOND : '') + body);
    const out = this.gpu.borrow(size?.w ?? input.w, size?.h ?? input.h);
    gl.useProgram(program.program);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, input.texture);
    gl.uniform1i(program.uniform('uTex'), 0);
    if (second) {
      gl.activeTexture(gl.TEXTURE1);
      gl.bindTexture(gl.TEXTURE_2D, second.texture);
      gl.uniform1i(program.uniform('uB'), 1);
    }
    gl.uniform2f(program.uniform('uSize'), size ? size.w : input.w, size ? size.h : input.h);
    gl.uniform1f(program.uniform('uTime'), ctx.time);
    gl.uniform1f(program.uniform('uFps'), ctx.fps);
    for (const [name, v] of Object.entries(uniforms)) {
      const loc = program.uniform(name);
      if (!loc) continue;
      if (typeof v === 'number') gl.uniform1f(loc, v);
      else if (v.length === 2) gl.uniform2f(loc, v[0]!, v[1]!);
      else if (v.length === 3) gl.uniform3f(loc, v[0]!, v[1]!, v[2]!);
      else gl.uniform4f(loc, v[0]!, v[1]!, v[2]!, v[3]!);
    }
    gl.disable(gl.BLEND);
    this.gpu.draw(out, out.w, out.h);
    return out;
  }

  private gauss(input: Target, sigma: number, sigmaV: number, ctx: RunContext): Target {
    let cur = input;
    if (sigma > 0.05) cur = this.pass(cur, GAUSS_BODY, { uDir: [1, 0], uSigma: sigma }, ctx);
    if (sigmaV > 0.05) {
      const next = this.pass(cur, GAUSS_BODY, { uDir: [0, 1], uSigma: sigmaV }, ctx);
      if (cur !== input) this.gpu.release(cur);
      cur = next;
    }
    return cur === input ? this.pass(input, 'void main() { outColor = fxPixel(ivec2(fxHere())); }', {}, ctx) : cur;
  }

  private step(input: Target, step: Step, ctx: RunContext): Target {
    switch (step.op) {
      case 'matrix': {
        const m = step.m;
        const body = `void main() {\n  vec4 c = fxPixel(ivec2(fxHere()));\n  mat3 m = mat3(${[0, 3, 6, 1, 4, 7, 2, 5, 8].map((i) => g(m[i]!)).join(', ')});\n  outColor = vec4(clamp(m * c.rgb, 0.0, 1.0), c.a);\n}\n`;
        return this.pass(input, body, {}, ctx);
      }
      case 'curve':
        return this.pass(input, curveBody(step), paramValues(step.params), ctx);
      case 'pixel':
        return this.pass(
          input,
          step.program.mode === 'colour' ? colourBody(step.program, step.params) : warpBody(step.program, step.params),
          paramValues(step.params),
          ctx,
        );
      case 'native':
        return this.pass(input, colourBody(step.preview, step.params), paramValues(step.params), ctx);
      case 'blur':
        return this.gauss(input, step.sigma, step.sigmaV ?? step.sigma, ctx);
      case 'dblur': {
        const a = (step.angle * Math.PI) / 180;
        return this.pass(input, GAUSS_BODY, { uDir: [Math.cos(a), -Math.sin(a)], uSigma: step.radius * 1.25 }, ctx);
      }
      case 'unsharp': {
        const body = `uniform float uAmount;
void main() {
  vec2 h = fxHere();
  vec4 c = fxPixel(ivec2(h));
  float m = 0.0;
  for (int j = -2; j <= 2; j++) for (int i = -2; i <= 2; i++) m += luma(fxPixel(ivec2(h) + ivec2(i, j)).rgb);
  outColor = vec4(clamp(c.rgb + uAmount * (luma(c.rgb) - m / 25.0), 0.0, 1.0), c.a);
}
`;
        return this.pass(input, body, { uAmount: step.amount }, ctx);
      }
      case 'grain': {
        const body = `uniform float uStrength;
uniform bool uColour;
void main() {
  vec2 h = fxHere();
  vec4 c = fxPixel(ivec2(h));
  float f = mod(floor(uTime * uFps), 997.0);
  vec3 n = uColour
    ? vec3(hash13(vec3(h, f)), hash13(vec3(h + 17.0, f)), hash13(vec3(h + 41.0, f))) - 0.5
    : vec3(hash13(vec3(h, f)) - 0.5);
  outColor = vec4(clamp(c.rgb + n * uStrength / 219.0, 0.0, 1.0), c.a);
}
`;
        return this.pass(input, body, { uStrength: step.strength, uColour: step.colour ? 1 : 0 }, ctx);
      }
      case 'vignette': {
        const body = `uniform float uAngle;
void main() {
  vec2 h = fxHere();
  vec4 c = fxPixel(ivec2(h));
  float d = distance(h, uSize * 0.5) / (0.5 * length(uSize));
  float k = d > 1.0 ? 0.0 : cos(uAngle * d);
  outColor = vec4(c.rgb * k * k * k * k, c.a);
}
`;
        return this.pass(input, body, { uAngle: step.angle }, ctx);
      }
      case 'strip': {
        const o = expr.toGlslMany([step.value]);
        const body = `${paramUniforms(step.params)}\nvoid main() {\n${o.declarations}\n  vec4 c = fxPixel(ivec2(fxHere()));\n  outColor = vec4(c.rgb * clamp(${o.expressions[0]}, 0.0, 1.0), c.a);\n}\n`;
        return this.pass(input, body, paramValues(step.params), ctx);
      }
      case 'generate': {
        const o = expr.toGlslMany([step.r, step.g, step.b, ...(step.alpha ? [step.alpha] : [])]);
        const [r, gg, b, a] = o.expressions;
        const mixText = step.blend === 'screen' ? 'vec3(1.0) - (vec3(1.0) - c.rgb) * (vec3(1.0) - q)' : `mix(c.rgb, q, clamp(${a ?? '1.0'}, 0.0, 1.0))`;
        const body = `${paramUniforms(step.params)}\nvoid main() {\n${o.declarations}\n  vec4 c = fxPixel(ivec2(fxHere()));\n  vec3 q = clamp(vec3(${r}, ${gg}, ${b}), 0.0, 1.0);\n  outColor = vec4(clamp(${mixText}, 0.0, 1.0), c.a);\n}\n`;
        return this.pass(input, body, paramValues(step.params), ctx);
      }
      case 'glow': {
        const bright = this.pass(
          input,
          `uniform float uT; uniform float uGain;\nvoid main() { vec4 c = fxPixel(ivec2(fxHere())); outColor = vec4(clamp(clamp((c.rgb - uT) / (1.0 - uT), 0.0, 1.0) * uGain, 0.0, 1.0), c.a); }\n`,
          { uT: step.threshold, uGain: step.gain },
          ctx,
        );
        const blurred = this.gauss(bright, step.sigma, step.sigma, ctx);
        this.gpu.release(bright);
        const out = this.pass(
          input,
          'void main() { vec2 h = fxHere(); vec4 c = fxPixel(ivec2(h)); vec3 q = fxB(ivec2(h)).rgb; outColor = vec4(vec3(1.0) - (vec3(1.0) - c.rgb) * (vec3(1.0) - q), c.a); }\n',
          {},
          ctx,
          undefined,
          blurred,
        );
        this.gpu.release(blurred);
        return out;
      }
      case 'chromashift': {
        const body = `uniform float uShift;
vec3 yuv(vec3 c) { float y = luma(c); return vec3(y, (c.b - y) / 1.8556, (c.r - y) / 1.5748); }
void main() {
  vec2 h = fxHere();
  vec4 c = fxPixel(ivec2(h));
  float y = luma(c.rgb);
  float u = yuv(fxSample(h.x - uShift, h.y).rgb).y;
  float v = yuv(fxSample(h.x + uShift, h.y).rgb).z;
  vec3 rgb = vec3(y + 1.5748 * v, y - 0.1873 * u - 0.4681 * v, y + 1.8556 * u);
  outColor = vec4(clamp(rgb, 0.0, 1.0), c.a);
}
`;
        return this.pass(input, body, { uShift: step.shift }, ctx);
      }
      case 'shift': {
        const o = expr.toGlslMany([step.x, step.y], { variables: { W: 'uSize.x', H: 'uSize.y' } });
        const body = `${paramUniforms(step.params)}\nuniform vec2 uScaled;\nvoid main() {\n${o.declarations}\n  vec2 h = fxHere();\n  vec2 s = (h + vec2(${o.expressions[0]}, ${o.expressions[1]}) + 0.5) * uSize / uScaled - 0.5;\n  outColor = fxSample(s.x, s.y);\n}\n`;
        return this.pass(input, body, { ...paramValues(step.params), uScaled: [step.width, step.height] }, ctx);
      }
      case 'pad': {
        const p = step.px;
        const body = `uniform float uPad;\nvoid main() {\n  vec2 h = fxHere() - uPad;\n  vec2 inner = uSize - 2.0 * uPad;\n  if (h.x < 0.0 || h.y < 0.0 || h.x >= inner.x || h.y >= inner.y) { outColor = vec4(0.0); return; }\n  outColor = texelFetch(uTex, ivec2(int(h.x), int(inner.y) - 1 - int(h.y)), 0);\n}\n`;
        return this.pass(input, body, { uPad: p }, ctx, { w: input.w + 2 * p, h: input.h + 2 * p });
      }
      case 'shadow': {
        const sil = this.pass(
          input,
          `uniform vec2 uOff; uniform float uOpacity;\nvoid main() { vec2 h = fxHere() - uOff; float a = (h.x < 0.0 || h.y < 0.0 || h.x >= uSize.x || h.y >= uSize.y) ? 0.0 : fxPixel(ivec2(h)).a; outColor = vec4(${vec3(step.colour)}, a * uOpacity); }\n`,
          { uOff: [Math.round(step.dx), Math.round(step.dy)], uOpacity: step.opacity },
          ctx,
        );
        const blurred = this.gauss(sil, step.sigma, step.sigma, ctx);
        this.gpu.release(sil);
        return this.under(input, blurred, ctx);
      }
      case 'outline': {
        const sil = this.pass(input, `void main() { outColor = vec4(${vec3(step.colour)}, fxPixel(ivec2(fxHere())).a); }\n`, {}, ctx);
        const blurred = this.gauss(sil, step.sigma, step.sigma, ctx);
        this.gpu.release(sil);
        const limit = Math.round(step.threshold * 255) / 255;
        const hard = this.pass(blurred, `void main() { vec4 c = fxPixel(ivec2(fxHere())); outColor = vec4(c.rgb, c.a > ${g(limit)} ? 1.0 : 0.0); }\n`, {}, ctx);
        this.gpu.release(blurred);
        return this.under(input, hard, ctx);
      }
      case 'chromakey': {
        const body = `uniform vec3 uKey; uniform float uSim; uniform float uBlend; uniform float uSpill; uniform bool uBlue;
vec2 uv(vec3 c) { vec3 b = c * 255.0; return vec2((-38.0 * b.r - 74.0 * b.g + 112.0 * b.b) / 256.0 + 128.0, (112.0 * b.r - 94.0 * b.g - 18.0 * b.b) / 256.0 + 128.0); }
void main() {
  vec2 h = fxHere();
  vec4 c = fxPixel(ivec2(h));
  vec2 k = uv(uKey);
  float diff = 0.0;
  for (int j = -1; j <= 1; j++) for (int i = -1; i <= 1; i++) {
    vec2 d = uv(fxPixel(ivec2(h) + ivec2(i, j)).rgb) - k;
    diff += sqrt(dot(d, d) / (255.0 * 255.0 * 2.0));
  }
  diff /= 9.0;
  float a = uBlend > 0.0001 ? clamp((diff - uSim) / uBlend, 0.0, 1.0) : (diff > uSim ? 1.0 : 0.0);
  vec3 rgb = c.rgb;
  if (uSpill > 0.0) {
    if (uBlue) rgb.b -= uSpill * max(rgb.b - (rgb.r + rgb.g) * 0.5, 0.0);
    else rgb.g -= uSpill * max(rgb.g - (rgb.r + rgb.b) * 0.5, 0.0);
  }
  outColor = vec4(clamp(rgb, 0.0, 1.0), c.a * a);
}
`;
        return this.pass(input, body, { uKey: step.key, uSim: step.similarity, uBlend: step.blend, uSpill: step.spill, uBlue: step.spillType === 'blue' ? 1 : 0 }, ctx);
      }
      case 'maskblur': {
        const blurred = this.gauss(input, step.sigma, step.sigma, ctx);
        const o = expr.toGlslMany([step.mask], { variables: { W: 'uSize.x', H: 'uSize.y' } });
        const body = `${paramUniforms(step.params)}\nvoid main() {\n${o.declarations}\n  vec2 h = fxHere();\n  outColor = mix(fxPixel(ivec2(h)), fxB(ivec2(h)), clamp(${o.expressions[0]}, 0.0, 1.0));\n}\n`;
        const out = this.pass(input, body, paramValues(step.params), ctx, undefined, blurred);
        this.gpu.release(blurred);
        return out;
      }
      case 'average': {
        const taps = step.taps.slice(0, 16);
        const lines = taps
          .map((t) => {
            const c = Math.cos(t.angle);
            const s = Math.sin(t.angle);
            return `  { vec2 d = (h - ctr) / ${g(t.zoom || 1)}; sum += fxSample(ctr.x + d.x * ${g(c)} - d.y * ${g(s)}, ctr.y + d.x * ${g(s)} + d.y * ${g(c)}); }`;
          })
          .join('\n');
        const body = `uniform vec2 uCentre;\nvoid main() {\n  vec2 h = fxHere();\n  vec2 ctr = uCentre * uSize;\n  vec4 sum = vec4(0.0);\n${lines}\n  outColor = sum / ${g(Math.max(1, taps.length))};\n}\n`;
        return this.pass(input, body, { uCentre: [step.cx, step.cy] }, ctx);
      }
      default: {
        const never: never = step;
        throw new Error(`Unknown picture step ${String(never)}`);
      }
    }
  }

  /** Places a picture under the input with straight-alpha "over". */
  private under(input: Target, below: Target, ctx: RunContext): Target {
    const out = this.pass(
      input,
      `void main() {
  vec2 h = fxHere();
  vec4 t = fxPixel(ivec2(h));
  vec4 b = fxB(ivec2(h));
  float a = t.a + b.a * (1.0 - t.a);
  vec3 c = a > 0.0 ? (t.rgb * t.a + b.rgb * b.a * (1.0 - t.a)) / a : vec3(0.0);
  outColor = vec4(c, a);
}
`,
      {},
      ctx,
      undefined,
      below,
    );
    this.gpu.release(below);
    return out;
  }
}

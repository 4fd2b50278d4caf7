// Shader transitions: one fragment program per transition that mixes the outgoing picture (uA)
// and the incoming one (uB). The xfade family is written to draw what ffmpeg's xfade draws (its
// pixel grid, its progress running from 1 down to 0, its noise); the transitions an older ffmpeg
// lacks are compiled from the very expressions the export hands to xfade's custom mode. The
// collection family runs the published shader texts unchanged.
import { expr, transitions as tr } from '@mirvane/engine';
import type { GpuContext, Program } from './gpu';

const g = expr.glslNumber;

export const XFADE_VERTEX = `#version 300 es
in vec2 aPos;
out vec2 vUv;
void main() { vUv = aPos; gl_Position = vec4(aPos * 2.0 - 1.0, 0.0, 1.0); }
`;

export const COLLECTION_VERTEX = `attribute vec2 aPos;
varying vec2 vUv;
void main() { vUv = aPos; gl_Position = vec4(aPos * 2.0 - 1.0, 0.0, 1.0); }
`;

// BT.709 RGB to YCbCr (full scale) and back; the scale of the 8-bit studio range per component.
const K = [0.2126, 0.7152, 0.0722, -0.114572, -0.385428, 0.5, 0.5, -0.454153, -0.045847] as const;

function inverse3(m: readonly number[]): number[] {
  const [a, b, c, d, e, f, g2, h, i] = m as [number, number, number, number, number, number, number, number, number];
  const A = e * i - f * h;
  const B = -(d * i - f * g2);
  const C = d * h - e * g2;
  const det = a * A + b * B + c * C;
  return [A, -(b * i - c * h), b * f - c * e, B, a * i - c * g2, -(a * f - c * d), C, -(a * h - b * g2), a * e - b * d].map((x) => x / det);
}

/** A row-major 3 x 3 matrix as GLSL's column-major mat3. */
const mat3 = (m: readonly number[]): string => `mat3(${[0, 3, 6, 1, 4, 7, 2, 5, 8].map((i) => g(m[i]!)).join(', ')})`;

const XFADE_HEAD = `#version 300 es
precision highp float;
precision highp int;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uA;
uniform sampler2D uB;
uniform float uP;
uniform vec2 uSize;
const mat3 K = ${mat3(K)};
const mat3 KI = ${mat3(inverse3(K))};
const vec3 S = vec3(219.0, 224.0, 224.0) / 255.0;
// Pixels by integer position, y down; targets are stored bottom row first.
vec4 A(float x, float y) {
  ivec2 q = clamp(ivec2(int(x), int(y)), ivec2(0), ivec2(uSize) - 1);
  return texelFetch(uA, ivec2(q.x, int(uSize.y) - 1 - q.y), 0);
}
vec4 B(float x, float y) {
  ivec2 q = clamp(ivec2(int(x), int(y)), ivec2(0), ivec2(uSize) - 1);
  return texelFetch(uB, ivec2(q.x, int(uSize.y) - 1 - q.y), 0);
}
// The sine of the export's noise, worked out the same way on every GPU.
float xsin(float s) {
  float k = floor(s * 0.15915494 + 0.5);
  float q = s - k * 6.28125 - k * 0.0019353072;
  if (abs(q) > 1.5707964) q = sign(q) * 3.1415927 - q;
  float q2 = q * q;
  return q * (1.0 + q2 * (-0.16666667 + q2 * (0.008333334 + q2 * (-0.00019841270 + q2 * (0.0000027557319 + q2 * (-0.000000025052108 + q2 * 0.00000000016059044))))));
}
float noise(float s) { return fract(xsin(s) * 43758.545); }
// The export mixes 8-bit studio-range YCbCr planes and truncates what it writes; the mixing
// transitions here do the same, so that their rounding leans the way the export's does.
const vec3 OFF = vec3(16.0, 128.0, 128.0);
vec3 y8(vec3 rgb) { return clamp(floor(K * rgb * S * 255.0 + OFF + 0.5), 0.0, 255.0); }
vec3 rgbOf(vec3 y) { return KI * ((y - OFF) / (S * 255.0)); }
vec4 stored(vec3 y, float alpha) { return vec4(rgbOf(clamp(floor(y), 0.0, 255.0)), alpha); }
vec4 mixv(vec4 m, vec4 n, float k) { vec3 ym = y8(m.rgb); return stored(ym + (y8(n.rgb) - ym) * k, m.a + (n.a - m.a) * k); }
`;

function xfadeBody(result: string, extra = ''): string {
  return `${XFADE_HEAD}${extra}
void main() {
  float W = uSize.x;
  float H = uSize.y;
  float x = floor(vUv.x * W);
  float y = floor((1.0 - vUv.y) * H);
  float P = 1.0 - uP;
  vec4 a = A(x, y);
  vec4 b = B(x, y);
  vec2 c = floor(uSize / 2.0);
  ${result}
}
`;
}

const smooth = (e: string): string => `float e = ${e};\n  outColor = mixv(a, b, smoothstep(0.0, 1.0, e));`;

/** Through a colour given as YCbCr planes of the pixel's own picture (C stands for it). */
const fadeThrough = (k: string): string =>
  `vec3 ya = y8(a.rgb); vec3 yb = y8(b.rgb);\n  vec3 ka = ${k.replace(/C/g, 'ya')}; vec3 kb = ${k.replace(/C/g, 'yb')};\n` +
  '  vec3 m = yb + (kb - yb) * smoothstep(0.2, 1.0, P);\n  vec3 n = ka + (ya - ka) * smoothstep(0.8, 1.0, P);\n' +
  '  outColor = stored(m + (n - m) * P, b.a + (a.a - b.a) * P);';

/** xfade's fadefast and fadeslow: the weight of each plane grows with the planes' difference. */
const fadeWeighted = (w: string): string =>
  `vec3 ya = y8(a.rgb); vec3 yb = y8(b.rgb);\n  vec3 d = abs(ya - yb) / 255.0;\n  vec3 w = pow(vec3(P), ${w});\n` +
  '  outColor = stored(yb + (ya - yb) * w, b.a + (a.a - b.a) * w.x);';

const slice = (e: string): string => `float e = ${e};\n  float k = smoothstep(-0.5, 0.0, e - 1.5 * P);\n  outColor = k > fract(10.0 * e) ? b : a;`;

/** The result line of each xfade transition the program draws natively. */
const XFADE_GLSL: Readonly<Record<string, string>> = {
  fade: 'outColor = mixv(b, a, P);',
  fadefast: fadeWeighted('1.0 + log(1.0 + d)'),
  fadeslow: fadeWeighted('1.0 + log(2.0 - d)'),
  fadeblack: fadeThrough('vec3(0.0, 128.0, 128.0)'),
  fadewhite: fadeThrough('vec3(255.0, 128.0, 128.0)'),
  fadegrays: fadeThrough('vec3(C.x, 128.0, 128.0)'),
  dissolve: 'outColor = noise(x * 12.9898 + y * 78.233) * 2.0 + P * 2.0 - 1.5 >= 0.5 ? a : b;',
  distance:
    'vec3 ya = y8(a.rgb); vec3 yb = y8(b.rgb);\n' +
    '  vec4 pick = length((ya - yb) / 255.0) <= P ? a : b;\n  outColor = mixv(b, pick, P);',
  wipeleft: 'outColor = x > floor(W * P) ? b : a;',
  wiperight: 'outColor = x > floor(W * (1.0 - P)) ? a : b;',
  wipeup: 'outColor = y > floor(H * P) ? b : a;',
  wipedown: 'outColor = y > floor(H * (1.0 - P)) ? a : b;',
  wipetl: 'outColor = (y <= floor(H * P) && x <= floor(W * P)) ? a : b;',
  wipetr: 'outColor = (y <= floor(H * P) && x > floor(W * (1.0 - P))) ? a : b;',
  wipebl: 'outColor = (y > floor(H * (1.0 - P)) && x <= floor(W * P)) ? a : b;',
  wipebr: 'outColor = (y > floor(H * (1.0 - P)) && x > floor(W * (1.0 - P))) ? a : b;',
  smoothleft: smooth('1.0 + x / W - 2.0 * P'),
  smoothright: smooth('1.0 + (W - 1.0 - x) / W - 2.0 * P'),
  smoothup: smooth('1.0 + y / H - 2.0 * P'),
  smoothdown: smooth('1.0 + (H - 1.0 - y) / H - 2.0 * P'),
  diagtl: smooth('1.0 + x / W * y / H - 2.0 * P'),
  diagtr: smooth('1.0 + (W - 1.0 - x) / W * y / H - 2.0 * P'),
  diagbl: smooth('1.0 + x / W * (H - 1.0 - y) / H - 2.0 * P'),
  diagbr: smooth('1.0 + (W - 1.0 - x) / W * (H - 1.0 - y) / H - 2.0 * P'),
  radial: smooth('atan(x - floor(W / 2.0), y - floor(H / 2.0)) - (P - 0.5) * 3.14159265 * 2.5'),
  vertopen: smooth('2.0 - abs((x - W / 2.0) / (W / 2.0)) - 2.0 * P'),
  vertclose: smooth('1.0 + abs((x - W / 2.0) / (W / 2.0)) - 2.0 * P'),
  horzopen: smooth('2.0 - abs((y - H / 2.0) / (H / 2.0)) - 2.0 * P'),
  horzclose: smooth('1.0 + abs((y - H / 2.0) / (H / 2.0)) - 2.0 * P'),
  slideleft: 'float z = x - floor(P * W);\n  outColor = z >= 0.0 ? B(z, y) : A(z + W, y);',
  slideright: 'float z = x + floor(P * W);\n  outColor = z < W ? B(z, y) : A(z - W, y);',
  slideup: 'float z = y - floor(P * H);\n  outColor = z >= 0.0 ? B(x, z) : A(x, z + H);',
  slidedown: 'float z = y + floor(P * H);\n  outColor = z < H ? B(x, z) : A(x, z - H);',
  circleopen: 'float z = length(c);\n  float e = length(vec2(x, y) - c) / z + (P - 0.5) * 3.0;\n  outColor = mixv(b, a, smoothstep(0.0, 1.0, e));',
  circleclose: 'float z = length(c);\n  float e = length(vec2(x, y) - c) / z + (1.0 - P - 0.5) * 3.0;\n  outColor = mixv(a, b, smoothstep(0.0, 1.0, e));',
  circlecrop:
    'float z = pow(2.0 * abs(P - 0.5), 3.0) * length(c);\n  outColor = z < length(vec2(x, y) - c) ? vec4(0.0, 0.0, 0.0, 1.0) : (P < 0.5 ? b : a);',
  rectcrop:
    'vec2 z = floor(abs(P - 0.5) * uSize);\n  bool inside = abs(x - c.x) < z.x && abs(y - c.y) < z.y;\n  outColor = inside ? (P < 0.5 ? b : a) : vec4(0.0, 0.0, 0.0, 1.0);',
  hlslice: slice('x / W'),
  hrslice: slice('(W - 1.0 - x) / W'),
  vuslice: slice('y / H'),
  vdslice: slice('(H - 1.0 - y) / H'),
  squeezeh: 'float z = 0.5 + (y / H - 0.5) / P;\n  outColor = (P <= 0.0 || z < 0.0 || z > 1.0) ? b : A(x, floor(z * (H - 1.0) + 0.5));',
  squeezev: 'float z = 0.5 + (x / W - 0.5) / P;\n  outColor = (P <= 0.0 || z < 0.0 || z > 1.0) ? b : A(floor(z * (W - 1.0) + 0.5), y);',
  zoomin:
    'float f = smoothstep(0.5, 1.0, P);\n  vec2 q = (vec2(x / W, y / H) - 0.5) * f + 0.5;\n' +
    '  outColor = mixv(b, A(ceil(q.x * (W - 1.0)), ceil(q.y * (H - 1.0))), smoothstep(0.0, 0.5, P));',
  hblur:
    'float r = P <= 0.5 ? 2.0 * P : 2.0 * (1.0 - P);\n  float n = 1.0 + floor(floor(W / 2.0) * r);\n' +
    '  vec4 sa = vec4(0.0); vec4 sb = vec4(0.0); float count = 0.0;\n' +
    '  for (int i = 0; i < 4096; i++) {\n    float xx = x + float(i);\n    if (float(i) >= n || xx >= W) break;\n' +
    '    vec4 pa = A(xx, y); vec4 pb = B(xx, y);\n    sa += vec4(y8(pa.rgb), pa.a); sb += vec4(y8(pb.rgb), pb.a); count += 1.0;\n  }\n' +
    '  sa /= count; sb /= count;\n  outColor = stored(sb.rgb + (sa.rgb - sb.rgb) * P, sb.a + (sa.a - sb.a) * P);',
  pixelize:
    'float d = min(P, 1.0 - P);\n  float dist = ceil(50.0 * d) / 50.0;\n  float q = dist * min(W, H) / 10.0;\n  vec2 at = vec2(x, y);\n' +
    '  if (dist > 0.0) at = vec2(floor(min((floor(x / q) + 0.5) * q, W - 1.0)), floor(min((floor(y / q) + 0.5) * q, H - 1.0)));\n' +
    '  outColor = mixv(B(at.x, at.y), A(at.x, at.y), P);',
};

/**
 * The transitions the export draws with xfade's custom expressions, compiled from the same trees.
 * In those trees T is xfade's P, and the four sample channels name the pictures: r the outgoing
 * picture at a pixel, g the incoming one, a and b the two values at the current pixel. Each
 * channel of the export's planes runs the same expression, so here it runs on all four at once.
 */
function customBody(tree: expr.Expr): string {
  const text = expr
    .toGlsl(tree, { variables: { T: 'P', X: 'x', Y: 'y', W: 'W', H: 'H' } })
    .replace(/\bsin\(/g, 'xsin(');
  // The expression reads and writes plane values 0..255, as xfade's custom mode does.
  const extra = `struct Pictures { vec4 r; vec4 g; vec4 a; vec4 b; };
vec4 planes(vec4 c) { return vec4(y8(c.rgb), floor(c.a * 255.0 + 0.5)); }
Pictures fxSample(float x, float y) { vec4 pa = planes(A(x, y)); vec4 pb = planes(B(x, y)); return Pictures(pa, pb, pa, pb); }
`;
  return xfadeBody(`vec4 r = ${text};\n  outColor = stored(r.rgb, clamp(floor(r.a) / 255.0, 0.0, 1.0));`, extra);
}

/** The fragment text of an xfade transition by its ffmpeg name; unknown names fade. */
export function xfadeFragment(name: string): string {
  const custom = tr.XFADE_EXPRESSIONS[name];
  if (custom) return customBody(custom);
  return xfadeBody(XFADE_GLSL[name] ?? XFADE_GLSL.fade!);
}

/** Names the xfade family draws natively here (the custom ones come from the engine). */
export const XFADE_NATIVE_NAMES: readonly string[] = Object.keys(XFADE_GLSL);

const COLLECTION_HEAD = `precision highp float;
varying vec2 vUv;
uniform sampler2D uA;
uniform sampler2D uB;
uniform float progress;
uniform float ratio;
vec4 getFromColor(vec2 uv) { return texture2D(uA, uv); }
vec4 getToColor(vec2 uv) { return texture2D(uB, uv); }
`;

const LINEAR_FADE = 'vec4 transition(vec2 uv) { return mix(getFromColor(uv), getToColor(uv), progress); }\n';

/** The fragment text of a collection transition; an id without a shader text cross-fades. */
export function collectionFragment(id: string): string {
  const src = tr.shaderSource(id);
  return `${COLLECTION_HEAD}${src ? src.glsl : LINEAR_FADE}\nvoid main() { gl_FragColor = transition(vUv); }\n`;
}

export type TransitionProgram =
  | { readonly kind: 'xfade'; readonly program: Program }
  | { readonly kind: 'collection'; readonly program: Program; readonly id: string };

/** The program for a transition id: its collection shader, else its xfade program, else a fade. */
export function transitionProgram(gpu: GpuContext, id: string): TransitionProgram {
  const def = tr.transition(id);
  const preview = def?.preview ?? '';
  if (preview.startsWith('gl:')) return { kind: 'collection', program: gpu.program(COLLECTION_VERTEX, collectionFragment(id)), id };
  const name = preview.startsWith('xfade:') ? preview.slice(6) : 'fade';
  return { kind: 'xfade', program: gpu.program(XFADE_VERTEX, xfadeFragment(name)) };
}

type Value = number | boolean | readonly number[];

/** Numbers for a uniform of a type: array elements (missing ones 0), a lone number fills the first. */
export function uniformNumbers(type: tr.UniformType, value: unknown): number[] {
  const size = { float: 1, int: 1, bool: 1, vec2: 2, ivec2: 2, vec3: 3, vec4: 4 }[type];
  const list: unknown[] = Array.isArray(value) ? value : [value];
  const out: number[] = [];
  for (let i = 0; i < size; i++) {
    const v = list[i];
    let n = typeof v === 'number' && Number.isFinite(v) ? v : typeof v === 'boolean' ? (v ? 1 : 0) : 0;
    if (type === 'bool') n = v === true || v === 1 ? 1 : 0;
    if (type === 'int' || type === 'ivec2') n = Math.round(n);
    out.push(n);
  }
  return out;
}

/** Sets the uniforms of a transition program for progress p on a w x h frame. */
export function setTransitionUniforms(
  gl: WebGL2RenderingContext,
  t: TransitionProgram,
  params: Readonly<Record<string, unknown>> | undefined,
  p: number,
  w: number,
  h: number,
): void {
  const u = (name: string) => t.program.uniform(name);
  if (t.kind === 'xfade') {
    gl.uniform1i(u('uA'), 0);
    gl.uniform1i(u('uB'), 1);
    gl.uniform1f(u('uP'), p);
    gl.uniform2f(u('uSize'), w, h);
    return;
  }
  gl.uniform1i(u('uA'), 0);
  gl.uniform1i(u('uB'), 1);
  gl.uniform1f(u('progress'), p);
  gl.uniform1f(u('ratio'), w / h);
  const src = tr.shaderSource(t.id);
  if (!src) return;
  const values: Record<string, Value> = tr.transitionParamValues(t.id, params ?? {});
  for (const [name, type] of Object.entries(src.uniforms)) {
    const loc = u(name);
    if (!loc) continue;
    const n = uniformNumbers(type, values[name]);
    switch (type) {
      case 'float':
        gl.uniform1f(loc, n[0]!);
        break;
      case 'int':
      case 'bool':
        gl.uniform1i(loc, n[0]!);
        break;
      case 'ivec2':
        gl.uniform2i(loc, n[0]!, n[1]!);
        break;
      case 'vec2':
        gl.uniform2f(loc, n[0]!, n[1]!);
        break;
      case 'vec3':
        gl.uniform3f(loc, n[0]!, n[1]!, n[2]!);
        break;
      case 'vec4':
        gl.uniform4f(loc, n[0]!, n[1]!, n[2]!, n[3]!);
        break;
      default: {
        const never: never = type;
        throw new Error(`Unknown uniform type ${String(never)}`);
      }
    }
  }
}

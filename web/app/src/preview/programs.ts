// Shader texts of the compositor's own passes: placing a layer with its colour grade, copying,
// blurring, and the full-screen stage every effect pass shares.

/** Places the unit quad by a 3 x 3 matrix; the texture coordinate walks the crop rectangle. */
export const LAYER_VERTEX = `#version 300 es
in vec2 aPos;
uniform mat3 uMatrix;
uniform vec4 uCrop; // left, top, width, height in the upright picture, y down
uniform int uRotation; // 0..3 quarter turns of the stored picture
out vec2 vTex;
out vec2 vLocal;
void main() {
  vec3 p = uMatrix * vec3(aPos, 1.0);
  gl_Position = vec4(p.xy, 0.0, 1.0);
  vec2 t = uCrop.xy + aPos * uCrop.zw;
  if (uRotation == 1) t = vec2(t.y, 1.0 - t.x);
  else if (uRotation == 2) t = vec2(1.0 - t.x, 1.0 - t.y);
  else if (uRotation == 3) t = vec2(1.0 - t.y, t.x);
  vTex = t;
  vLocal = aPos;
}
`;

/**
 * The colour order is the export's: sharpen, brightness, contrast and saturation, exposure,
 * temperature, tint, the curve table, vignette; then the grade's 1-D table and its
 * 3-D lattice, as lut1d and lut3d follow the colour filters there.
 */
// BT.709 RGB to Y'CbCr (luma 0..1, chroma -0.5..0.5) and back, as GLSL's column-major mat3.
const BT709 = [0.2126, 0.7152, 0.0722, -0.114572, -0.385428, 0.5, 0.5, -0.454153, -0.045847] as const;
const BT709_INVERSE = [1, 0, 1.5748, 1, -0.187324, -0.468124, 1, 1.8556, 0] as const;
const mat3 = (m: readonly number[]): string => `mat3(${[0, 3, 6, 1, 4, 7, 2, 5, 8].map((i) => m[i]!.toFixed(7)).join(', ')})`;
const YUV = mat3(BT709);
const YUV_INVERSE = mat3(BT709_INVERSE);

export const LAYER_FRAGMENT = `#version 300 es
precision highp float;
precision highp sampler3D;
in vec2 vTex;
in vec2 vLocal;
out vec4 outColor;
uniform sampler2D uTex;
uniform sampler2D uCurve;
uniform sampler2D uTable;
uniform sampler3D uLattice;
uniform vec4 uSolid;
uniform bool uUseSolid;
uniform float uOpacity;
uniform bool uGrade;
uniform float uExposure;
uniform vec3 uEqLuma; // factor, shift, on
uniform vec3 uEqChroma;
uniform vec3 uTemperature;
uniform float uTint;
uniform float uVignette;
uniform vec2 uPictureSize; // the placed picture's size in pixels, the vignette's grid
uniform float uSharpen;
uniform bool uUseCurve;
uniform vec2 uTexel;
uniform bool uUseTable;
uniform float uTableSize;
uniform bool uUseLattice;
uniform float uLatticeSize;
uniform bool uStraight;
const vec3 LUMA = vec3(0.2126, 0.7152, 0.0722);
const mat3 YUV = ${YUV};
const mat3 YUV_INVERSE = ${YUV_INVERSE};
void main() {
  vec4 src = uUseSolid ? uSolid : texture(uTex, vTex);
  vec3 c = src.rgb;
  if (uGrade) {
    if (uSharpen > 0.0 && !uUseSolid) {
      vec3 n = texture(uTex, vTex + vec2(uTexel.x, 0.0)).rgb + texture(uTex, vTex - vec2(uTexel.x, 0.0)).rgb
        + texture(uTex, vTex + vec2(0.0, uTexel.y)).rgb + texture(uTex, vTex - vec2(0.0, uTexel.y)).rgb;
      c = c + uSharpen * (c - n * 0.25);
    }
    // Brightness, contrast, saturation and exposure as the export's eq and lutyuv filters work:
    // whole codes of the studio-range planes, each scaled by a factor in 4096ths and shifted.
    vec3 yc = YUV * c;
    float y = floor(yc.x * 219.0 + 16.5);
    vec2 uv = floor(yc.yz * 224.0 + 128.5);
    if (uEqLuma.z > 0.0) y = clamp(floor(y * uEqLuma.x / 4096.0) + uEqLuma.y, 0.0, 255.0);
    if (uEqChroma.z > 0.0) uv = clamp(floor(uv * uEqChroma.x / 4096.0) + uEqChroma.y, 0.0, 255.0);
    if (uExposure != 0.0) y = clamp(floor(y * exp2(uExposure)), 16.0, 235.0);
    c = YUV_INVERSE * vec3((y - 16.0) / 219.0, (uv - 128.0) / 224.0);
    // Temperature, tint and curves run in the export on 8-bit RGB made from those codes:
    // colortemperature truncates what it writes, colorbalance rounds it. Without them the codes
    // stay as they are, colours beyond RGB included, until the vignette.
    if (uTemperature != vec3(1.0) || uTint != 0.0 || uUseCurve) {
      c = floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) / 255.0;
      if (uTemperature != vec3(1.0)) c = floor(c * 255.0 * uTemperature) / 255.0;
      if (uTint != 0.0) c.g = floor(clamp(c.g + uTint, 0.0, 1.0) * 255.0 + 0.5) / 255.0;
      if (uUseCurve) {
        vec3 at = c * (255.0 / 256.0) + 0.5 / 256.0;
        c = vec3(texture(uCurve, vec2(at.r, 0.5)).r, texture(uCurve, vec2(at.g, 0.5)).g, texture(uCurve, vec2(at.b, 0.5)).b);
      }
    }
    // The export's vignette filter: on the picture's own pixel grid, the whole-pixel offsets from
    // its centre over half its diagonal (nothing beyond), cos(angle d)^4 applied to the 8-bit
    // studio-range codes it holds there: luma scaled towards 0, chroma towards 127. Its dither
    // adds 0 .. 1 before truncating, which is this value on average.
    if (uVignette > 0.0) {
      vec2 centre = uPictureSize * 0.5;
      float d = length(trunc(floor(vLocal * uPictureSize) - centre)) / length(centre);
      float k = cos(min(uVignette, 1.5707964) * d);
      float f = d > 1.0 ? 0.0 : k * k * k * k;
      vec3 q = YUV * c;
      vec3 code = floor(vec3(q.x * 219.0 + 16.0, q.yz * 224.0 + 128.0) + 0.5);
      code = vec3(code.x * f, (code.yz - 127.0) * f + 127.0);
      c = YUV_INVERSE * vec3((code.x - 16.0) / 219.0, (code.yz - 128.0) / 224.0);
    }
  }
  if (uUseTable) {
    vec3 at = clamp(c, 0.0, 1.0) * ((uTableSize - 1.0) / uTableSize) + 0.5 / uTableSize;
    c = vec3(texture(uTable, vec2(at.r, 0.5)).r, texture(uTable, vec2(at.g, 0.5)).g, texture(uTable, vec2(at.b, 0.5)).b);
  }
  if (uUseLattice) {
    vec3 at = clamp(c, 0.0, 1.0) * ((uLatticeSize - 1.0) / uLatticeSize) + 0.5 / uLatticeSize;
    c = texture(uLattice, at).rgb;
  }
  float a = src.a * uOpacity;
  c = clamp(c, 0.0, 1.0);
  outColor = uStraight ? vec4(c, a) : vec4(c * a, a);
}
`;

/** Copies a target, multiplied by an alpha (premultiplied pictures stay premultiplied). */
export const COPY_FRAGMENT = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uTex;
uniform float uAlpha;
void main() { outColor = texture(uTex, vUv) * uAlpha; }
`;

/** 25 taps along one direction, Gaussian weights, normalised. */
export const BLUR_FRAGMENT = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uTex;
uniform vec2 uStep; // one texel along the blur's direction
uniform float uRadius;
void main() {
  float sigma = max(uRadius / 2.5, 0.001);
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int i = -12; i <= 12; i++) {
    float x = float(i) * uRadius / 12.0;
    float w = exp(-x * x / (2.0 * sigma * sigma));
    sum += texture(uTex, vUv + uStep * x) * w;
    total += w;
  }
  outColor = sum / total;
}
`;

/**
 * The head of every effect pass. Targets are stored bottom row first, so a pixel's row y (down
 * from the top) is texel row H - 1 - y. Sampling is bilinear between pixel positions and held at
 * the edges, as the export's geq reads between pixels.
 */
export const FX_HEAD = `#version 300 es
precision highp float;
precision highp int;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uTex;
uniform vec2 uSize;
uniform float uTime;
uniform float uFps;
vec4 fxPixel(ivec2 p) {
  ivec2 q = clamp(p, ivec2(0), ivec2(uSize) - 1);
  return texelFetch(uTex, ivec2(q.x, int(uSize.y) - 1 - q.y), 0);
}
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
float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
float fxLum(float x, float y) { return luma(fxSample(x, y).rgb); }
float hash13(vec3 p) {
  vec3 q = fract(p * 0.1031);
  q += dot(q, q.zyx + 31.32);
  return fract((q.x + q.y) * q.z);
}
vec2 fxHere() { return vec2(floor(vUv.x * uSize.x), floor((1.0 - vUv.y) * uSize.y)); }
`;

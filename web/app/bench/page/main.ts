// The benchmark's page: draws the same 1080p scene of three video layers, two effects and a
// transition many times with the compositor, and the same three pictures with a bare WebGL2
// program that only uploads and blits them, and reports both rates.
import { effects as fx } from '@mirvane/engine';
import { Compositor } from '../../src/preview/compositor';
import type { Layer, Scene } from '../../src/preview/scene';

/** A frame of "video": a picture that differs for each source. */
function picture(w: number, h: number, seed: number): HTMLCanvasElement {
  const c = Object.assign(document.createElement('canvas'), { width: w, height: h });
  const ctx = c.getContext('2d')!;
  const g = ctx.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, `hsl(${seed * 120}, 80%, 30%)`);
  g.addColorStop(1, `hsl(${seed * 120 + 60}, 80%, 70%)`);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, w, h);
  return c;
}

function layer(source: HTMLCanvasElement, frameKey: string, extra: Partial<Layer> = {}): Layer {
  return {
    source, srcW: source.width, srcH: source.height, rotation: 0, x: 0, y: 0, scale: 1, rotationDeg: 0, opacity: 1, fit: 'fit',
    flipH: false, flipV: false, crop: { top: 0, right: 0, bottom: 0, left: 0 }, grade: null, blurPx: 0, time: 0, frameKey, ...extra,
  };
}

/** Frames per second over `frames` frames, the GPU's work included. */
function rate(gl: WebGL2RenderingContext, frames: number, draw: (f: number) => void): number {
  draw(0);
  const px = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  const started = performance.now();
  for (let f = 1; f <= frames; f++) draw(f);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  return (frames * 1000) / (performance.now() - started);
}

function compositorRate(sources: readonly HTMLCanvasElement[], frames: number): number {
  const [w, h] = [sources[0]!.width, sources[0]!.height];
  const canvas = document.createElement('canvas');
  const c = new Compositor(canvas);
  c.resize(w, h);
  const sepia = [fx.createPictureEffect('sepia', {}, 'fx1')];
  const vignette = [fx.createPictureEffect('vignette', {}, 'fx2')];
  // Every frame is a new picture of each source, so each is uploaded again, as video is.
  const scene = (f: number): Scene => ({
    background: [0, 0, 0],
    items: [
      { transition: 'cross-dissolve', p: (f % 60) / 60, a: layer(sources[0]!, `a${f}`), b: layer(sources[1]!, `b${f}`, { effects: sepia }) },
      { layer: layer(sources[2]!, `c${f}`, { scale: 0.5, x: w / 4, y: h / 4, effects: vignette, time: f / 30 }) },
    ],
  });
  const gl = canvas.getContext('webgl2')!;
  const out = rate(gl, frames, (f) => c.render(scene(f)));
  c.dispose();
  return out;
}

function blitRate(sources: readonly HTMLCanvasElement[], frames: number): number {
  const [w, h] = [sources[0]!.width, sources[0]!.height];
  const canvas = Object.assign(document.createElement('canvas'), { width: w, height: h });
  const gl = canvas.getContext('webgl2', { antialias: false, depth: false, alpha: false })!;
  const compile = (type: number, text: string) => {
    const s = gl.createShader(type)!;
    gl.shaderSource(s, text);
    gl.compileShader(s);
    return s;
  };
  const prog = gl.createProgram()!;
  gl.attachShader(prog, compile(gl.VERTEX_SHADER, '#version 300 es\nin vec2 aPos;\nout vec2 vUv;\nvoid main() { vUv = aPos; gl_Position = vec4(aPos * 2.0 - 1.0, 0.0, 1.0); }\n'));
  gl.attachShader(prog, compile(gl.FRAGMENT_SHADER, '#version 300 es\nprecision highp float;\nin vec2 vUv;\nout vec4 o;\nuniform sampler2D uTex;\nvoid main() { o = texture(uTex, vUv); }\n'));
  gl.bindAttribLocation(prog, 0, 'aPos');
  gl.linkProgram(prog);
  gl.useProgram(prog);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  const textures = sources.map(() => {
    const t = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return t;
  });
  gl.viewport(0, 0, w, h);
  return rate(gl, frames, () => {
    sources.forEach((s, i) => {
      gl.bindTexture(gl.TEXTURE_2D, textures[i]!);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, s);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    });
  });
}

function run(w: number, h: number, frames: number): { compositor: number; blit: number } {
  const sources = [0, 1, 2].map((i) => picture(w, h, i));
  return { compositor: compositorRate(sources, frames), blit: blitRate(sources, frames) };
}

declare global {
  interface Window {
    compositorBench: typeof run;
  }
}

window.compositorBench = run;

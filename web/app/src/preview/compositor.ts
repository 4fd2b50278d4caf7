// Draws a scene with WebGL2: each layer placed and graded into a target, composited over the frame
// with premultiplied "over", adjustment clips and transitions in between, then copied to the canvas.
import { GpuContext, QUAD_VERTEX, type Target } from './gpu';
import { EffectRunner } from './effects';
import { BLUR_FRAGMENT, COPY_FRAGMENT, LAYER_FRAGMENT, LAYER_VERTEX } from './programs';
import type { CurveTable, GradeTables, GradeValues } from './grade';
import type { Layer, Scene } from './scene';
import { renderStats } from './stats';
import { setTransitionUniforms, transitionProgram } from './transitions';

export interface CompositorOptions {
  /** Keep the drawn picture after it is shown, to read it back. */
  readonly preserve?: boolean;
}

interface SourceTexture {
  readonly texture: WebGLTexture;
  key: string | undefined;
  used: number;
}

interface GradeTextures {
  readonly table?: WebGLTexture;
  readonly lattice?: WebGLTexture;
  readonly size: number;
  readonly latticeSize: number;
}

const PRUNE_EVERY = 120;
const UNUSED_FOR = 240;
const NO_CROP = { top: 0, right: 0, bottom: 0, left: 0 } as const;

/** A placement that fills a w x h target, unturned and uncropped. */
function fillLayer(w: number, h: number): Layer {
  return {
    source: null, srcW: w, srcH: h, rotation: 0, x: 0, y: 0, scale: 1, rotationDeg: 0, opacity: 1, fit: 'stretch',
    flipH: false, flipV: false, crop: NO_CROP, grade: null, blurPx: 0, time: 0,
  };
}

/**
 * The factor (in 4096ths) and shift of the export's eq filter for one plane, worked out as it
 * works them out: from its single-precision settings, in whole numbers.
 */
export function eqPlane(factor: number, shift: number): [number, number] {
  const f = Math.trunc(Math.fround(factor) * 4096);
  const b = Math.trunc((Math.trunc(100 * Math.fround(shift) + 100) * 511) / 200) - 128 - Math.trunc(f / 32);
  return [f, b];
}

export class Compositor {
  fps = 30;
  width = 0;
  height = 0;

  private readonly gl: WebGL2RenderingContext;
  private readonly gpu: GpuContext;
  private readonly runner: EffectRunner;
  private targets: Record<'main' | 'a' | 'b' | 'tmp', Target> | null = null;
  private readonly bySource = new Map<object, SourceTexture>();
  private readonly byKey = new Map<string, WebGLTexture>();
  private readonly slots: [SourceTexture, SourceTexture];
  private readonly curves = new Map<string, WebGLTexture>();
  private readonly grades = new Map<string, GradeTextures>();
  private readonly noLattice: WebGLTexture;
  private readonly noCurve: WebGLTexture;
  private renders = 0;

  constructor(canvas: HTMLCanvasElement | OffscreenCanvas, options: CompositorOptions = {}) {
    const gl = canvas.getContext('webgl2', {
      alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: true, preserveDrawingBuffer: options.preserve ?? false,
    }) as WebGL2RenderingContext | null;
    if (!gl) throw new Error('WebGL2 is not available');
    this.gl = gl;
    this.gpu = new GpuContext(gl);
    this.runner = new EffectRunner(this.gpu);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    // Pictures reach the GPU with their stored values, as ffmpeg reads them.
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    this.slots = [
      { texture: this.gpu.texture(), key: undefined, used: 0 },
      { texture: this.gpu.texture(), key: undefined, used: 0 },
    ];
    this.noCurve = this.gpu.texture();
    const identity = new Uint8Array(256 * 4);
    for (let i = 0; i < 256; i++) identity.set([i, i, i, 255], i * 4);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 256, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, identity);
    this.noLattice = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_3D, this.noLattice);
    gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA8, 1, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array([0, 0, 0, 255]));
  }

  resize(width: number, height: number): void {
    const w = Math.max(2, Math.round(width));
    const h = Math.max(2, Math.round(height));
    if (this.targets && w === this.width && h === this.height) return;
    if (this.targets) for (const t of Object.values(this.targets)) this.gpu.freeTarget(t);
    const canvas = this.gl.canvas;
    canvas.width = w;
    canvas.height = h;
    this.width = w;
    this.height = h;
    const make = () => this.gpu.makeTarget(w, h);
    this.targets = { main: make(), a: make(), b: make(), tmp: make() };
    this.gpu.trim(0);
  }

  render(scene: Scene): void {
    const T = this.targets;
    if (!T) return;
    const started = performance.now();
    const gl = this.gl;
    this.renders++;
    if (this.renders % PRUNE_EVERY === 0) this.prune();
    gl.bindFramebuffer(gl.FRAMEBUFFER, T.main.framebuffer);
    gl.viewport(0, 0, this.width, this.height);
    gl.clearColor(scene.background[0], scene.background[1], scene.background[2], 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    for (const item of scene.items) {
      if ('layer' in item) {
        // A blurred layer needs a picture of its own to blur; any other is drawn straight over
        // the frame with the same premultiplied "over", saving a full-frame pass.
        if (item.layer.blurPx > 0.3) {
          this.drawLayer(item.layer, T.a, 0);
          this.over(T.a, 1);
        } else this.drawLayer(item.layer, T.main, 0, true);
      } else if ('adjust' in item) {
        const adj = item.adjust;
        const copy = this.gpu.borrow(this.width, this.height);
        this.clear(copy);
        const whole = { ...fillLayer(this.width, this.height), grade: adj.grade, ...(adj.gradeTables ? { gradeTables: adj.gradeTables } : {}) };
        this.layerPass(T.main.texture, whole, copy, { straight: true, fromTarget: true, size: [this.width, this.height] });
        let result = copy;
        if (adj.effects?.some((e) => e.enabled)) {
          const ctx = { frameHeight: this.height, fps: this.fps, time: adj.time };
          result = this.runner.run(copy, this.runner.steps(adj.effects, this.width, this.height, ctx), ctx);
        }
        this.over(result, Math.min(1, Math.max(0, adj.opacity)));
        this.gpu.release(result);
      } else {
        if (item.a) this.drawLayer(item.a, T.a, 0);
        else this.clear(T.a);
        if (item.b) this.drawLayer(item.b, T.b, 1);
        else this.clear(T.b);
        const prog = transitionProgram(this.gpu, item.transition);
        gl.useProgram(prog.program.program);
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, T.a.texture);
        gl.activeTexture(gl.TEXTURE1);
        gl.bindTexture(gl.TEXTURE_2D, T.b.texture);
        setTransitionUniforms(gl, prog, item.params, item.p, this.width, this.height);
        // Drawn straight over the frame: the program's picture is what the mix target would hold.
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
        this.gpu.draw(T.main, this.width, this.height);
        gl.disable(gl.BLEND);
      }
    }
    // Shown as it stands: the frame is opaque.
    this.copy(T.main, null, 1, false);
    this.gpu.releaseAll();
    const ms = performance.now() - started;
    renderStats.renders++;
    renderStats.renderMs += ms;
    renderStats.renderMaxMs = Math.max(renderStats.renderMaxMs, ms);
  }

  /** The frame as RGBA bytes, rows from the top. */
  readPixels(): Uint8Array {
    const T = this.targets;
    if (!T) return new Uint8Array(0);
    return this.readTarget(T.main);
  }

  /** The frame scaled into w x h by a linear blit, as RGBA bytes, rows from the top. */
  readSmall(w: number, h: number): Uint8Array {
    const T = this.targets;
    if (!T) return new Uint8Array(0);
    const gl = this.gl;
    const small = this.gpu.borrow(w, h);
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, T.main.framebuffer);
    gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, small.framebuffer);
    // Turned upright on the way: row 0 of the small picture is the frame's top.
    gl.blitFramebuffer(0, 0, this.width, this.height, 0, small.h, small.w, 0, gl.COLOR_BUFFER_BIT, gl.LINEAR);
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
    gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, null);
    const out = new Uint8Array(small.w * small.h * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, small.framebuffer);
    gl.readPixels(0, 0, small.w, small.h, gl.RGBA, gl.UNSIGNED_BYTE, out);
    this.gpu.release(small);
    return out;
  }

  /** Drops the texture of an unchanging picture. */
  forget(cacheKey: string): void {
    const t = this.byKey.get(cacheKey);
    if (t) this.gl.deleteTexture(t);
    this.byKey.delete(cacheKey);
  }

  dispose(): void {
    const gl = this.gl;
    for (const s of this.bySource.values()) gl.deleteTexture(s.texture);
    this.bySource.clear();
    for (const t of this.byKey.values()) gl.deleteTexture(t);
    this.byKey.clear();
    for (const s of this.slots) gl.deleteTexture(s.texture);
    for (const t of this.curves.values()) gl.deleteTexture(t);
    this.curves.clear();
    this.dropGrades();
    gl.deleteTexture(this.noCurve);
    gl.deleteTexture(this.noLattice);
    if (this.targets) for (const t of Object.values(this.targets)) this.gpu.freeTarget(t);
    this.targets = null;
    this.gpu.dispose();
  }

  private readTarget(t: Target): Uint8Array {
    const gl = this.gl;
    const raw = new Uint8Array(t.w * t.h * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.framebuffer);
    gl.readPixels(0, 0, t.w, t.h, gl.RGBA, gl.UNSIGNED_BYTE, raw);
    const out = new Uint8Array(raw.length);
    const row = t.w * 4;
    for (let y = 0; y < t.h; y++) out.set(raw.subarray((t.h - 1 - y) * row, (t.h - y) * row), y * row);
    return out;
  }

  private prune(): void {
    for (const [source, s] of this.bySource) {
      if (this.renders - s.used > UNUSED_FOR) {
        this.gl.deleteTexture(s.texture);
        this.bySource.delete(source);
      }
    }
  }

  private clear(t: Target): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.framebuffer);
    gl.viewport(0, 0, t.w, t.h);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }

  /** Copies a target into another (or the canvas) times an alpha, blended "over" or not. */
  private copy(from: Target, to: Target | null, alpha: number, blend: boolean): void {
    const gl = this.gl;
    const p = this.gpu.program(QUAD_VERTEX, COPY_FRAGMENT);
    gl.useProgram(p.program);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, from.texture);
    gl.uniform1i(p.uniform('uTex'), 0);
    gl.uniform1f(p.uniform('uAlpha'), alpha);
    if (blend) {
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    } else gl.disable(gl.BLEND);
    this.gpu.draw(to, to ? to.w : this.width, to ? to.h : this.height);
    gl.disable(gl.BLEND);
  }

  private over(t: Target, alpha: number): void {
    this.copy(t, this.targets!.main, alpha, true);
  }

  /** The texture holding a layer's picture, uploaded only when it changed. */
  private textureFor(layer: Layer, slot: 0 | 1): WebGLTexture {
    const gl = this.gl;
    const source = layer.source;
    if (!source) return this.slots[slot].texture;
    if (layer.cacheKey !== undefined) {
      const hit = this.byKey.get(layer.cacheKey);
      if (hit) return hit;
      const t = this.gpu.texture();
      this.upload(t, source);
      this.byKey.set(layer.cacheKey, t);
      return t;
    }
    // Decoded stills are new objects for every frame: keyed by object they would each keep a
    // frame-sized texture until pruning, so they share the slot's texture and its last key.
    if (layer.frameKey !== undefined && typeof ImageBitmap !== 'undefined' && source instanceof ImageBitmap) {
      const s = this.slots[slot];
      if (s.key !== layer.frameKey) s.key = this.upload(s.texture, source) ? layer.frameKey : undefined;
      return s.texture;
    }
    if (layer.frameKey !== undefined) {
      let s = this.bySource.get(source as object);
      if (!s) this.bySource.set(source as object, (s = { texture: this.gpu.texture(), key: undefined, used: 0 }));
      s.used = this.renders;
      if (s.key !== layer.frameKey) s.key = this.upload(s.texture, source) ? layer.frameKey : undefined;
      return s.texture;
    }
    const s = this.slots[slot];
    this.upload(s.texture, source);
    s.key = undefined;
    return s.texture;
  }

  /** Uploads a picture; one that cannot be read leaves a transparent texel. */
  private upload(texture: WebGLTexture, source: NonNullable<Layer['source']>): boolean {
    const gl = this.gl;
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    try {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, source as TexImageSource);
      return true;
    } catch {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      return false;
    }
  }

  private curveTexture(curve: CurveTable): WebGLTexture {
    const hit = this.curves.get(curve.key);
    if (hit) return hit;
    const gl = this.gl;
    if (this.curves.size > 64) {
      for (const t of this.curves.values()) gl.deleteTexture(t);
      this.curves.clear();
    }
    const t = this.gpu.texture();
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 256, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, curve.data);
    this.curves.set(curve.key, t);
    return t;
  }

  private dropGrades(): void {
    for (const g of this.grades.values()) {
      if (g.table) this.gl.deleteTexture(g.table);
      if (g.lattice) this.gl.deleteTexture(g.lattice);
    }
    this.grades.clear();
  }

  private gradeTextures(tables: GradeTables): GradeTextures {
    const hit = this.grades.get(tables.key);
    if (hit) return hit;
    const gl = this.gl;
    if (this.grades.size > 32) this.dropGrades();
    const rgba = (rgb: Float32Array, n: number): Float32Array => {
      const out = new Float32Array(n * 4);
      for (let i = 0; i < n; i++) out.set([rgb[i * 3]!, rgb[i * 3 + 1]!, rgb[i * 3 + 2]!, 1], i * 4);
      return out;
    };
    let table: WebGLTexture | undefined;
    if (tables.table) {
      table = this.gpu.texture();
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA16F, tables.table.size, 1, 0, gl.RGBA, gl.FLOAT, rgba(tables.table.data, tables.table.size));
    }
    let lattice: WebGLTexture | undefined;
    if (tables.lattice) {
      const n = tables.lattice.size;
      lattice = gl.createTexture()!;
      gl.bindTexture(gl.TEXTURE_3D, lattice);
      for (const p of [gl.TEXTURE_MIN_FILTER, gl.TEXTURE_MAG_FILTER]) gl.texParameteri(gl.TEXTURE_3D, p, gl.LINEAR);
      for (const p of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) gl.texParameteri(gl.TEXTURE_3D, p, gl.CLAMP_TO_EDGE);
      gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA16F, n, n, n, 0, gl.RGBA, gl.FLOAT, rgba(tables.lattice.data, n * n * n));
    }
    const g: GradeTextures = { ...(table ? { table } : {}), ...(lattice ? { lattice } : {}), size: tables.table?.size ?? 2, latticeSize: tables.lattice?.size ?? 2 };
    this.grades.set(tables.key, g);
    return g;
  }

  /** The fitted size of a layer before its scale: turned, cropped and fitted to the frame. */
  private fitted(layer: Layer): [number, number] {
    const W = this.width;
    const H = this.height;
    if (layer.fit === 'stretch' || layer.fit === 'canvas') return [W, H];
    const turned = layer.rotation === 90 || layer.rotation === 270;
    const sw = turned ? layer.srcH : layer.srcW;
    const sh = turned ? layer.srcW : layer.srcH;
    const c = layer.crop;
    const w = sw * Math.max(0.001, 1 - c.left - c.right);
    const h = sh * Math.max(0.001, 1 - c.top - c.bottom);
    const k = layer.fit === 'fill' ? Math.max(W / w, H / h) : Math.min(W / w, H / h);
    return [w * k, h * k];
  }

  /** Draws one layer into a cleared target, or over what a target holds. */
  private drawLayer(layer: Layer, target: Target, slot: 0 | 1, over = false): void {
    if (!over) this.clear(target);
    const texture = this.textureFor(layer, slot);
    if (layer.effects?.some((e) => e.enabled)) {
      this.drawWithEffects(layer, texture, target, over);
      return;
    }
    this.layerPass(texture, layer, target, { over });
    if (layer.blurPx > 0.3) this.blur(target, layer.blurPx);
  }

  private drawWithEffects(layer: Layer, texture: WebGLTexture, target: Target, over: boolean): void {
    const [fw, fh] = this.fitted(layer);
    const s = Math.abs(layer.scale);
    const ow = Math.min(4096, Math.max(2, Math.round(fw * s)));
    const oh = Math.min(4096, Math.max(2, Math.round(fh * s)));
    // The picture covers its whole target and is drawn without blending, so no clear is needed.
    const picture = this.gpu.borrow(ow, oh);
    this.layerPass(texture, { ...layer, x: 0, y: 0, rotationDeg: 0, opacity: 1 }, picture, { straight: true, size: [ow, oh] });
    if (layer.blurPx > 0.3) this.blur(picture, layer.blurPx);
    const ctx = { frameHeight: this.height, fps: this.fps, time: layer.time };
    const result = this.runner.run(picture, this.runner.steps(layer.effects!, ow, oh, ctx), ctx);
    // Padding may have grown the picture: it is placed at its own size around the same centre.
    const placed: Layer = {
      ...layer,
      fit: 'stretch',
      scale: 1,
      flipH: false,
      flipV: false,
      crop: NO_CROP,
      rotation: 0,
      grade: null,
      blurPx: 0,
    };
    delete (placed as { gradeTables?: unknown }).gradeTables;
    this.layerPass(result.texture, placed, target, { size: [fw * s * (result.w / ow), fh * s * (result.h / oh)], fromTarget: true, over });
    this.gpu.release(result);
  }

  /**
   * The layer program over a texture. `size` overrides the fitted size; `fromTarget` reads a render
   * target (whole, its rows stored bottom first); `straight` writes straight alpha; `over` blends
   * over what the target holds instead of replacing it.
   */
  private layerPass(
    texture: WebGLTexture,
    layer: Layer,
    target: Target,
    { straight = false, fromTarget = false, size, over = false }: { straight?: boolean; fromTarget?: boolean; size?: [number, number]; over?: boolean } = {},
  ): void {
    const gl = this.gl;
    const p = this.gpu.program(LAYER_VERTEX, LAYER_FRAGMENT);
    gl.useProgram(p.program);
    const W = target.w;
    const H = target.h;
    let w: number;
    let h: number;
    if (size) [w, h] = size;
    else {
      const [fw, fh] = this.fitted(layer);
      w = fw * layer.scale;
      h = fh * layer.scale;
    }
    if (layer.flipH) w = -w;
    if (layer.flipV) h = -h;
    const th = (layer.rotationDeg * Math.PI) / 180;
    const cos = Math.cos(th);
    const sin = Math.sin(th);
    const cx = W / 2 + layer.x;
    const cy = H / 2 + layer.y;
    const m = [
      (2 * cos * w) / W, (-2 * sin * w) / H, 0,
      (-2 * sin * h) / W, (-2 * cos * h) / H, 0,
      (2 * (cx - 0.5 * cos * w + 0.5 * sin * h)) / W - 1, 1 - (2 * (cy - 0.5 * sin * w - 0.5 * cos * h)) / H, 1,
    ];
    gl.uniformMatrix3fv(p.uniform('uMatrix'), false, m);
    const c = layer.crop;
    const cw = Math.max(0.001, 1 - c.left - c.right);
    const ch = Math.max(0.001, 1 - c.top - c.bottom);
    if (fromTarget) gl.uniform4f(p.uniform('uCrop'), 0, 1, 1, -1);
    else gl.uniform4f(p.uniform('uCrop'), c.left, c.top, cw, ch);
    gl.uniform1i(p.uniform('uRotation'), fromTarget ? 0 : layer.rotation / 90);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.uniform1i(p.uniform('uTex'), 0);
    const solid = layer.solid;
    gl.uniform1i(p.uniform('uUseSolid'), solid && !fromTarget ? 1 : 0);
    gl.uniform4f(p.uniform('uSolid'), solid?.[0] ?? 0, solid?.[1] ?? 0, solid?.[2] ?? 0, solid?.[3] ?? 1);
    gl.uniform1f(p.uniform('uOpacity'), layer.opacity);
    gl.uniform1i(p.uniform('uStraight'), straight ? 1 : 0);
    gl.uniform2f(p.uniform('uPictureSize'), Math.abs(w), Math.abs(h));
    this.setGrade(p, layer.grade, layer.srcW, layer.srcH);
    this.setTables(p, layer.gradeTables);
    if (over) {
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    } else gl.disable(gl.BLEND);
    this.gpu.draw(target, W, H);
    gl.disable(gl.BLEND);
  }

  private setGrade(p: ReturnType<GpuContext['program']>, grade: GradeValues | null, srcW: number, srcH: number): void {
    const gl = this.gl;
    gl.uniform1i(p.uniform('uGrade'), grade ? 1 : 0);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, grade?.curve ? this.curveTexture(grade.curve) : this.noCurve);
    gl.uniform1i(p.uniform('uCurve'), 1);
    gl.uniform1i(p.uniform('uUseCurve'), grade?.curve ? 1 : 0);
    if (!grade) return;
    gl.uniform1f(p.uniform('uExposure'), grade.exposure);
    const luma = eqPlane(grade.contrast, grade.brightness);
    const chroma = eqPlane(grade.saturation, 0);
    gl.uniform3f(p.uniform('uEqLuma'), luma[0], luma[1], grade.contrast !== 1 || grade.brightness !== 0 ? 1 : 0);
    gl.uniform3f(p.uniform('uEqChroma'), chroma[0], chroma[1], grade.saturation !== 1 ? 1 : 0);
    gl.uniform3f(p.uniform('uTemperature'), grade.temperature[0], grade.temperature[1], grade.temperature[2]);
    gl.uniform1f(p.uniform('uTint'), grade.tint);
    gl.uniform1f(p.uniform('uVignette'), grade.vignette);
    gl.uniform1f(p.uniform('uSharpen'), grade.sharpen);
    gl.uniform2f(p.uniform('uTexel'), 1 / Math.max(1, srcW), 1 / Math.max(1, srcH));
  }

  private setTables(p: ReturnType<GpuContext['program']>, tables: GradeTables | undefined): void {
    const gl = this.gl;
    const g = tables ? this.gradeTextures(tables) : undefined;
    gl.activeTexture(gl.TEXTURE2);
    gl.bindTexture(gl.TEXTURE_2D, g?.table ?? this.noCurve);
    gl.uniform1i(p.uniform('uTable'), 2);
    gl.uniform1i(p.uniform('uUseTable'), g?.table ? 1 : 0);
    gl.uniform1f(p.uniform('uTableSize'), g?.size ?? 2);
    gl.activeTexture(gl.TEXTURE3);
    gl.bindTexture(gl.TEXTURE_3D, g?.lattice ?? this.noLattice);
    gl.uniform1i(p.uniform('uLattice'), 3);
    gl.uniform1i(p.uniform('uUseLattice'), g?.lattice ? 1 : 0);
    gl.uniform1f(p.uniform('uLatticeSize'), g?.latticeSize ?? 2);
  }

  /**
   * Blurs a target in place: horizontal into a scratch target, then vertical back. The radius
   * is 2.5 sigma, so that sigma equals the blur the export's gblur is given.
   */
  private blur(target: Target, blurPx: number): void {
    const gl = this.gl;
    const T = this.targets!;
    const scratch = target.w === this.width && target.h === this.height && target !== T.tmp ? T.tmp : this.gpu.borrow(target.w, target.h);
    const p = this.gpu.program(QUAD_VERTEX, BLUR_FRAGMENT);
    gl.useProgram(p.program);
    gl.uniform1i(p.uniform('uTex'), 0);
    gl.uniform1f(p.uniform('uRadius'), 2.5 * blurPx);
    gl.disable(gl.BLEND);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, target.texture);
    gl.uniform2f(p.uniform('uStep'), 1 / target.w, 0);
    this.gpu.draw(scratch, scratch.w, scratch.h);
    gl.bindTexture(gl.TEXTURE_2D, scratch.texture);
    gl.uniform2f(p.uniform('uStep'), 0, 1 / target.h);
    this.gpu.draw(target, target.w, target.h);
    if (scratch !== T.tmp) this.gpu.release(scratch);
  }
}

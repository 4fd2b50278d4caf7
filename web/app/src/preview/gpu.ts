// The WebGL2 plumbing the compositor shares between its passes: one unit quad, programs cached
// by their text, new textures, and render targets pooled by size.

export interface Program {
  readonly program: WebGLProgram;
  /** Uniform locations by name, looked up once; null for a uniform the program lacks. */
  uniform(name: string): WebGLUniformLocation | null;
}

export interface Target {
  readonly texture: WebGLTexture;
  readonly framebuffer: WebGLFramebuffer;
  readonly w: number;
  readonly h: number;
  busy: boolean;
}

export const QUAD_VERTEX = `#version 300 es
in vec2 aPos;
out vec2 vUv;
void main() { vUv = aPos; gl_Position = vec4(aPos * 2.0 - 1.0, 0.0, 1.0); }
`;

export class GpuContext {
  private readonly programs = new Map<string, Program>();
  private readonly pool = new Map<string, Target[]>();
  private readonly quad: WebGLBuffer;
  private readonly vao: WebGLVertexArrayObject;

  constructor(readonly gl: WebGL2RenderingContext) {
    this.quad = gl.createBuffer()!;
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
    this.vao = gl.createVertexArray()!;
    gl.bindVertexArray(this.vao);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  }

  /** The program for a pair of texts, compiled and linked once; a failure raises the log. */
  program(vertex: string, fragment: string): Program {
    const key = `${vertex}\u0000${fragment}`;
    const hit = this.programs.get(key);
    if (hit) return hit;
    const gl = this.gl;
    const compile = (type: number, text: string): WebGLShader => {
      const s = gl.createShader(type)!;
      gl.shaderSource(s, text);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) {
        const log = gl.getShaderInfoLog(s) || 'shader';
        gl.deleteShader(s);
        throw new Error(log);
      }
      return s;
    };
    const vs = compile(gl.VERTEX_SHADER, vertex);
    let fs: WebGLShader;
    try {
      fs = compile(gl.FRAGMENT_SHADER, fragment);
    } catch (e) {
      gl.deleteShader(vs);
      throw e;
    }
    const program = gl.createProgram()!;
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.bindAttribLocation(program, 0, 'aPos');
    gl.linkProgram(program);
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      const log = gl.getProgramInfoLog(program) || 'link';
      gl.deleteProgram(program);
      throw new Error(log);
    }
    const locations = new Map<string, WebGLUniformLocation | null>();
    const p: Program = {
      program,
      uniform(name) {
        let loc = locations.get(name);
        if (loc === undefined) {
          loc = gl.getUniformLocation(program, name);
          locations.set(name, loc);
        }
        return loc;
      },
    };
    this.programs.set(key, p);
    return p;
  }

  /** A new texture: linear filtering, clamped edges, one transparent texel. */
  texture(): WebGLTexture {
    const gl = this.gl;
    const t = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    return t;
  }

  /** A render target kept outside the pool (the compositor's fixed ones). */
  makeTarget(w: number, h: number): Target {
    const gl = this.gl;
    const texture = this.texture();
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    const framebuffer = gl.createFramebuffer()!;
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    return { texture, framebuffer, w, h, busy: false };
  }

  freeTarget(t: Target): void {
    this.gl.deleteFramebuffer(t.framebuffer);
    this.gl.deleteTexture(t.texture);
  }

  /** An idle pooled target of this size, or a new one; it stays busy until released. */
  borrow(w: number, h: number): Target {
    const W = Math.min(8192, Math.max(1, Math.round(w)));
    const H = Math.min(8192, Math.max(1, Math.round(h)));
    const key = `${W}x${H}`;
    let list = this.pool.get(key);
    if (!list) this.pool.set(key, (list = []));
    let t = list.find((x) => !x.busy);
    if (!t) {
      t = this.makeTarget(W, H);
      list.push(t);
    }
    t.busy = true;
    return t;
  }

  release(t: Target): void {
    t.busy = false;
  }

  releaseAll(): void {
    for (const list of this.pool.values()) for (const t of list) t.busy = false;
  }

  /** Frees the idle targets of each size beyond the first `keep`. */
  trim(keep = 2): void {
    for (const [key, list] of this.pool) {
      let idle = 0;
      const kept = list.filter((t) => {
        if (t.busy) return true;
        idle++;
        if (idle <= keep) return true;
        this.freeTarget(t);
        return false;
      });
      if (kept.length) this.pool.set(key, kept);
      else this.pool.delete(key);
    }
  }

  /** Draws the unit quad into a target (or the canvas for null) with the program in use. */
  draw(target: Target | null, w: number, h: number): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, target ? target.framebuffer : null);
    gl.viewport(0, 0, w, h);
    gl.bindVertexArray(this.vao);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  dispose(): void {
    const gl = this.gl;
    for (const p of this.programs.values()) gl.deleteProgram(p.program);
    this.programs.clear();
    for (const list of this.pool.values()) for (const t of list) this.freeTarget(t);
    this.pool.clear();
    gl.deleteBuffer(this.quad);
    gl.deleteVertexArray(this.vao);
  }
}

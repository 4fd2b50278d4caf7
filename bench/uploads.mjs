// Page-side source shared by the playback benchmarks: wraps WebGL2's texImage2D so that `seen` is
// told of every picture uploaded from a video element or a decoded frame drawn in its place, with
// its size and `read(x, y)`, which reads one texel back from the texture the picture went into. A
// copy of the whole picture into a 2-D canvas would cost the page more than the preview's own
// drawing and slow down what is measured.
export const WATCH_UPLOADS = `(seen) => {
  const original = WebGL2RenderingContext.prototype.texImage2D;
  const fbs = new WeakMap();
  WebGL2RenderingContext.prototype.texImage2D = function (...args) {
    const out = original.apply(this, args);
    const src = args[args.length - 1];
    const video = src instanceof HTMLVideoElement && src.videoWidth > 0;
    const bitmap = typeof ImageBitmap !== 'undefined' && src instanceof ImageBitmap && src.width > 0;
    if (video || bitmap) {
      const gl = this;
      const tex = gl.getParameter(gl.TEXTURE_BINDING_2D);
      const read = (x, y) => {
        const before = gl.getParameter(gl.READ_FRAMEBUFFER_BINDING);
        if (!fbs.has(gl)) fbs.set(gl, gl.createFramebuffer());
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, fbs.get(gl));
        gl.framebufferTexture2D(gl.READ_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
        const px = new Uint8Array(4);
        gl.readPixels(Math.round(x), Math.round(y), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
        gl.framebufferTexture2D(gl.READ_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, null, 0);
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, before);
        return px;
      };
      seen({ width: video ? src.videoWidth : src.width, height: video ? src.videoHeight : src.height, decoded: bitmap, read });
    }
    return out;
  };
}`;

// The longest stand of one picture (a picture whose grey differs by 3 or more is another) among the
// uploads between `from` and `to`, when it began, and the changes per second then.
export function holds(ups, from, to) {
  const inside = ups.filter((u) => u.at >= from && u.at <= to);
  const changes = [from];
  let last = null;
  for (const u of inside) {
    if (last !== null && Math.abs(u.grey - last) >= 3) changes.push(u.at);
    last = u.grey;
  }
  changes.push(to);
  let longest = 0;
  let since = from;
  for (let i = 1; i < changes.length; i++) {
    if (changes[i] - changes[i - 1] > longest) since = changes[i - 1];
    longest = Math.max(longest, changes[i] - changes[i - 1]);
  }
  return { longest: longest / 1000, since, perSecond: (changes.length - 2) / Math.max(0.001, (to - from) / 1000) };
}

// What the window benchmarks count inside the page beside the processes' memory: media elements
// made and still holding a source, WebGL textures and framebuffers made minus deleted, bitmaps and
// video frames not yet closed, object URLs not yet revoked, and the elements in the document.
// `COUNTERS` wraps the page's constructors once (before the editor makes its preview, so that its
// canvas and elements are counted); `PAGE_COUNTS` reads them.

export const COUNTERS = `() => {
  if (window.__mirvaneCounts) return true;
  const n = (window.__mirvaneCounts = { media: [], bitmaps: 0, frames: 0, textures: 0, framebuffers: 0, urls: 0 });
  const made = document.createElement.bind(document);
  document.createElement = (tag, options) => {
    const el = made(tag, options);
    if (/^(video|audio)$/i.test(tag)) n.media.push(new WeakRef(el));
    return el;
  };
  const wrapClose = (o, field) => {
    n[field]++;
    const close = o.close.bind(o);
    let open = true;
    o.close = () => { if (open) { open = false; n[field]--; } close(); };
    return o;
  };
  const bitmap = window.createImageBitmap;
  if (bitmap) window.createImageBitmap = (...a) => bitmap.apply(window, a).then((b) => wrapClose(b, 'bitmaps'));
  if (window.VideoDecoder) {
    const Decoder = window.VideoDecoder;
    window.VideoDecoder = class extends Decoder {
      constructor(init) { super({ ...init, output: (f) => init.output(wrapClose(f, 'frames')) }); }
    };
  }
  const createUrl = URL.createObjectURL;
  URL.createObjectURL = (o) => { n.urls++; return createUrl(o); };
  const revokeUrl = URL.revokeObjectURL;
  URL.revokeObjectURL = (u) => { n.urls--; return revokeUrl(u); };
  for (const C of [window.WebGL2RenderingContext, window.WebGLRenderingContext]) {
    if (!C) continue;
    const p = C.prototype;
    for (const [make, drop, field] of [['createTexture', 'deleteTexture', 'textures'], ['createFramebuffer', 'deleteFramebuffer', 'framebuffers']]) {
      const m = p[make];
      const d = p[drop];
      p[make] = function () { n[field]++; return m.call(this); };
      p[drop] = function (o) { if (o) n[field]--; return d.call(this, o); };
    }
  }
  return true;
}`;

export const PAGE_COUNTS = `() => {
  const n = window.__mirvaneCounts;
  const media = n ? n.media.map((r) => r.deref()).filter((el) => el !== undefined) : [];
  return {
    nodes: document.getElementsByTagName('*').length,
    imgs: document.images.length,
    elements: media.length,
    sourced: media.filter((el) => !!el.getAttribute('src')).length,
    bitmaps: n?.bitmaps, frames: n?.frames, textures: n?.textures, framebuffers: n?.framebuffers, urls: n?.urls,
    undo: window.__mirvaneTest.app.editor.get().undoLabel,
    clips: window.__mirvaneTest.app.editor.get().project?.tracks.reduce((c, t) => c + t.clips.length, 0) ?? 0,
  };
}`;

/** The counts as one line. */
export const countsLine = (c) =>
  `nodes ${c.nodes}  imgs ${c.imgs}  media ${c.elements}/${c.sourced} sourced  textures ${c.textures}  framebuffers ${c.framebuffers}  ` +
  `bitmaps ${c.bitmaps}  frames ${c.frames}  urls ${c.urls}  clips ${c.clips}`;

// What the window benchmarks count inside the page beside the processes' memory: media elements
// made and still holding a source, WebGL textures and framebuffers made minus deleted, bitmaps and
// video frames not yet closed, object URLs not yet revoked, and the elements in the document.
// `COUNTERS` wraps the page's constructors once (before the editor makes its preview, so that its
// canvas and elements are counted); `PAGE_COUNTS` reads them.

import { readFileSync } from 'node:fs';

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

// Everything that wakes the page up, by kind and by the code that asked for it: animation frames,
// timers, intervals, video frame callbacks, messages from workers, media elements' events and
// requests to the back end.
// `WAKE_COUNTERS` wraps the page's functions once, before the editor makes its preview, so that
// the preview's own clock, timers and elements go through the wrappers from their start; while not
// counting the wrappers only pass calls on. `WAKE_COUNT(true)` starts a count from zero,
// `WAKE_COUNT(false)` ends it and answers it: each entry is one kind of callback from one caller
// (the first frames of the stack at the time it was asked for), with how many times it ran and
// how many of its kind are waiting at the end. A callback asked for before the count began is
// counted under "before the count".
export const WAKE_COUNTERS = `() => {
  if (window.__mirvaneWakes) return true;
  const w = (window.__mirvaneWakes = { on: false, counts: new Map(), waiting: new Map() });
  const caller = () => {
    if (!w.on) return 'before the count';
    return (new Error().stack ?? '').split('\\n').slice(3, 7).map((l) => l.trim()).filter((l) => l !== '').join(' < ');
  };
  const tally = (key) => {
    if (!w.on) return;
    w.counts.set(key, (w.counts.get(key) ?? 0) + 1);
  };
  // A callback asked for now, that runs once: counted when it runs, waiting until then.
  const once = (kind, run) => {
    const key = kind + ' ' + caller();
    const token = {};
    w.waiting.set(token, key);
    return { key, token, wrapped: (...a) => { w.waiting.delete(token); tally(key); return run(...a); } };
  };
  const raf = window.requestAnimationFrame.bind(window);
  const caf = window.cancelAnimationFrame.bind(window);
  const frames = new Map();
  window.requestAnimationFrame = (cb) => {
    const o = once('frame', cb);
    const id = raf((t) => { frames.delete(id); o.wrapped(t); });
    frames.set(id, o.token);
    return id;
  };
  window.cancelAnimationFrame = (id) => { w.waiting.delete(frames.get(id)); frames.delete(id); caf(id); };
  const st = window.setTimeout.bind(window);
  const ct = window.clearTimeout.bind(window);
  const timeouts = new Map();
  window.setTimeout = (cb, ms, ...a) => {
    if (typeof cb !== 'function') return st(cb, ms, ...a);
    const o = once('timeout ' + Math.round(ms ?? 0) + ' ms', cb);
    const id = st((...x) => { timeouts.delete(id); o.wrapped(...x); }, ms, ...a);
    timeouts.set(id, o.token);
    return id;
  };
  window.clearTimeout = (id) => { w.waiting.delete(timeouts.get(id)); timeouts.delete(id); ct(id); };
  const si = window.setInterval.bind(window);
  const ci = window.clearInterval.bind(window);
  const intervals = new Map();
  window.setInterval = (cb, ms, ...a) => {
    if (typeof cb !== 'function') return si(cb, ms, ...a);
    // An interval is named when it is set, counted or not: it runs on into any later count.
    const key = 'interval ' + Math.round(ms ?? 0) + ' ms ' + (new Error().stack ?? '').split('\\n').slice(1, 5).map((l) => l.trim()).join(' < ');
    const token = {};
    w.waiting.set(token, key);
    const id = si((...x) => { tally(key); cb(...x); }, ms, ...a);
    intervals.set(id, token);
    return id;
  };
  window.clearInterval = (id) => { w.waiting.delete(intervals.get(id)); intervals.delete(id); ci(id); };
  const video = window.HTMLVideoElement && window.HTMLVideoElement.prototype;
  if (video && typeof video.requestVideoFrameCallback === 'function') {
    const rvfc = video.requestVideoFrameCallback;
    const cvfc = video.cancelVideoFrameCallback;
    const calls = new WeakMap();
    video.requestVideoFrameCallback = function (cb) {
      const o = once('video frame callback', cb);
      const id = rvfc.call(this, (...a) => { calls.get(this)?.delete(id); o.wrapped(...a); });
      if (!calls.has(this)) calls.set(this, new Map());
      calls.get(this).set(id, o.token);
      return id;
    };
    video.cancelVideoFrameCallback = function (id) {
      w.waiting.delete(calls.get(this)?.get(id));
      calls.get(this)?.delete(id);
      return cvfc.call(this, id);
    };
  }
  const Worker = window.Worker;
  if (Worker) {
    window.Worker = class extends Worker {
      constructor(url, options) {
        super(url, options);
        const name = String(url).split('/').pop().split('?')[0];
        this.addEventListener('message', () => tally('worker message from ' + name));
      }
    };
  }
  const f = window.fetch.bind(window);
  window.fetch = (input, init) => { tally('request ' + String(input instanceof Request ? input.url : input).split('?')[0]); return f(input, init); };
  const made = document.createElement.bind(document);
  const mediaEvents = ['timeupdate', 'progress', 'suspend', 'stalled', 'waiting', 'seeking', 'seeked', 'loadeddata', 'canplay', 'canplaythrough', 'playing', 'pause', 'durationchange', 'ratechange', 'resize', 'emptied', 'error'];
  document.createElement = (tag, options) => {
    const el = made(tag, options);
    if (/^(video|audio)$/i.test(tag)) for (const e of mediaEvents) el.addEventListener(e, () => tally('media ' + tag.toLowerCase() + ' ' + e));
    return el;
  };
  return true;
}`;

export const WAKE_COUNT = (on) => `() => {
  const w = window.__mirvaneWakes;
  if (!w) return null;
  const counts = [...w.counts].map(([at, n]) => ({ at, n }));
  const waiting = new Map();
  for (const key of w.waiting.values()) waiting.set(key, (waiting.get(key) ?? 0) + 1);
  w.counts = new Map();
  w.on = ${on ? 'true' : 'false'};
  w.since = performance.now();
  return { counts, waiting: [...waiting].map(([at, n]) => ({ at, n })) };
}`;

// The page's scripts as built (web/app/dist), to name a caller's stack frame by the code there.
const distAssets = new URL('../web/app/dist/assets/', import.meta.url);
const scripts = new Map();
function script(name) {
  if (!scripts.has(name)) {
    try {
      scripts.set(name, readFileSync(new URL(name, distAssets), 'utf8').split('\n'));
    } catch {
      scripts.set(name, null);
    }
  }
  return scripts.get(name);
}

/**
 * A caller as `WAKE_COUNT` names it, each stack frame ("name@address:line:column") given with the
 * built code around its column, which keeps the source's property and method names.
 */
export function describeCaller(at) {
  return at.replace(/(\S*)@app:\/\/localhost\/assets\/([^:\s]+):(\d+):(\d+)/g, (_, fn, file, line, column) => {
    const text = script(file)?.[Number(line) - 1];
    const c = Number(column) - 1;
    const code = text === undefined ? '' : ` «${text.slice(Math.max(0, c - 50), c + 30).replace(/\s+/g, ' ')}»`;
    return `${fn || '(anonymous)'}@${file}:${column}${code}`;
  });
}

/** Prints a wake-up count over `seconds`: each caller's callbacks a second, busiest first, and what waits. */
export function printWakeUps(title, count, seconds) {
  const kinds = new Map();
  for (const c of count.counts) {
    const kind = c.at.startsWith('timeout') ? 'timeouts' : c.at.startsWith('interval') ? 'intervals' : c.at.startsWith('frame ') ? 'animation frames'
      : c.at.startsWith('video frame') ? 'video frame callbacks' : c.at.startsWith('worker') ? 'worker messages' : c.at.startsWith('request') ? 'requests' : 'media events';
    kinds.set(kind, (kinds.get(kind) ?? 0) + c.n);
  }
  const total = count.counts.reduce((s, c) => s + c.n, 0);
  console.log(`${title}: ${(total / seconds).toFixed(2)} wake-ups/s over ${seconds.toFixed(1)} s (${[...kinds].map(([k, n]) => `${k} ${(n / seconds).toFixed(2)}/s`).join(', ') || 'none'})`);
  for (const c of count.counts.sort((a, b) => b.n - a.n).slice(0, 20)) console.log(`  ${(c.n / seconds).toFixed(2).padStart(7)}/s  ${describeCaller(c.at)}`);
  for (const c of count.waiting) console.log(`  waiting at the end: ${c.n} × ${describeCaller(c.at)}`);
}

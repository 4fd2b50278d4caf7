// The soak's floor: what the program's page does with the web view's media machinery, recorded
// while the soak runs and replayed afterwards in a bare web view (bench_bare_web_view) that does
// nothing else. `RECORD` wraps the page's media elements and video decoders once (before the
// editor makes its preview): each element made, each source set or taken away, each play, pause,
// load and seek; each decoder made, configured, fed, flushed, reset and closed, with the bytes it
// was fed (kept once each); each picture made of a decoded frame; and each element or decoder the
// page let go of (collected), with the page's time. `DRAIN` hands over what was recorded since the
// last call and the bytes first seen since then. `floorServer` serves the replaying page, the same
// media files (with byte ranges, as the program's media server does), the record minute by minute
// and the bytes.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { basename } from 'node:path';

export const RECORD = `() => {
  if (window.__mediaLog) return true;
  window.__mediaLog = [];
  const log = { push: (entry) => window.__mediaLog.push(entry) };
  const ids = new WeakMap();
  let next = 0;
  const collected = new FinalizationRegistry((id) => log.push([performance.now(), id, 'gone', null]));
  const isMedia = (el) => el instanceof HTMLMediaElement;
  const idOf = (el) => ids.get(el);
  const note = (el, op, value) => { const id = idOf(el); if (id !== undefined) log.push([performance.now(), id, op, value ?? null]); };
  const make = document.createElement.bind(document);
  document.createElement = (tag, options) => {
    const el = make(tag, options);
    if (isMedia(el)) {
      const id = next++;
      ids.set(el, id);
      collected.register(el, id);
      log.push([performance.now(), id, 'make', el.localName]);
    }
    return el;
  };
  const P = HTMLMediaElement.prototype;
  for (const name of ['src', 'currentTime', 'playbackRate', 'preload', 'crossOrigin', 'muted', 'volume', 'loop']) {
    const d = Object.getOwnPropertyDescriptor(P, name);
    if (!d || !d.set) continue;
    Object.defineProperty(P, name, { ...d, set(v) { note(this, name, v); d.set.call(this, v); } });
  }
  for (const name of ['play', 'pause', 'load']) {
    const f = P[name];
    P[name] = function (...a) { note(this, name); return f.apply(this, a); };
  }
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (isMedia(this) && String(name).toLowerCase() === 'src') note(this, 'src', String(value));
    return setAttribute.call(this, name, value);
  };
  const removeAttribute = Element.prototype.removeAttribute;
  Element.prototype.removeAttribute = function (name) {
    if (isMedia(this) && String(name).toLowerCase() === 'src') note(this, 'unsrc');
    return removeAttribute.call(this, name);
  };
  // Decoded frames are handed on by the decoder's output; the floor makes the same pictures of them.
  const frameOf = new WeakMap();
  window.__mediaBytes = {};
  const seen = new Set();
  const bytesOf = (d) => d instanceof ArrayBuffer ? new Uint8Array(d) : new Uint8Array(d.buffer, d.byteOffset, d.byteLength);
  const keep = (b) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < b.length; i++) { h ^= b[i]; h = Math.imul(h, 0x01000193); }
    const key = b.length + '-' + (h >>> 0).toString(16);
    if (!seen.has(key)) {
      seen.add(key);
      let s = '';
      for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
      window.__mediaBytes[key] = btoa(s);
    }
    return key;
  };
  const Decoder = window.VideoDecoder;
  if (Decoder) {
    window.VideoDecoder = class extends Decoder {
      constructor(init) {
        const id = next++;
        super({ ...init, output: (f) => { frameOf.set(f, id); init.output(f); } });
        ids.set(this, id);
        collected.register(this, id);
        log.push([performance.now(), id, 'decoder', null]);
      }
      configure(c) { note(this, 'configure', { ...c, description: c.description ? keep(bytesOf(c.description)) : null }); return super.configure(c); }
      decode(chunk) {
        const b = new Uint8Array(chunk.byteLength);
        chunk.copyTo(b);
        note(this, 'decode', { type: chunk.type, timestamp: chunk.timestamp, duration: chunk.duration, data: keep(b) });
        return super.decode(chunk);
      }
      flush() { note(this, 'flush'); return super.flush(); }
      reset() { note(this, 'reset'); return super.reset(); }
      close() { note(this, 'close'); return super.close(); }
    };
  }
  const bitmap = window.createImageBitmap;
  window.createImageBitmap = function (source, ...rest) {
    const id = frameOf.get(source);
    if (id !== undefined) log.push([performance.now(), id, 'bitmap', { timestamp: source.timestamp, options: (rest.length === 4 ? null : rest.length === 5 ? rest[4] : rest[0]) ?? null }]);
    return bitmap.call(window, source, ...rest);
  };
  return true;
}`;

export const DRAIN = `() => {
  const log = window.__mediaLog ?? [];
  const bytes = window.__mediaBytes ?? {};
  window.__mediaLog = [];
  window.__mediaBytes = {};
  return { log, bytes };
}`;

// The replaying page: asks for the record a minute at a time (with the bytes first fed to a decoder
// in that minute) and does the same at the same times (from its own start) with elements and
// decoders of its own, on media served from the same place as the page. Frames are made into the
// same pictures as there and both are let go at once: what the page keeps of them is its own.
const FLOOR_PAGE = `<!doctype html><meta charset="utf-8"><title>Floor</title><body style="margin:0;background:#202020">
<script>
(async () => {
  const els = new Map();
  const decoders = new Map();
  const bytes = new Map();
  const pictures = new Map();
  const t0 = performance.now();
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const fromBase64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
  const output = (id) => (frame) => {
    const key = id + ':' + frame.timestamp;
    if (!pictures.has(key)) { frame.close(); return; }
    const options = pictures.get(key);
    pictures.delete(key);
    (options ? createImageBitmap(frame, options) : createImageBitmap(frame)).then((b) => b.close(), () => undefined).finally(() => frame.close());
  };
  const decoderOp = (id, op, v) => {
    if (op === 'decoder') { decoders.set(id, { decoder: new VideoDecoder({ output: output(id), error: () => undefined }), flushed: Promise.resolve() }); return; }
    const d = decoders.get(id);
    if (!d) return;
    try {
      if (op === 'configure') {
        const { description, ...config } = v;
        d.decoder.configure(description ? { ...config, description: bytes.get(description) } : config);
      } else if (op === 'decode') {
        const chunk = { type: v.type, timestamp: v.timestamp, data: bytes.get(v.data) };
        if (v.duration !== null && v.duration !== undefined) chunk.duration = v.duration;
        d.decoder.decode(new EncodedVideoChunk(chunk));
      } else if (op === 'flush') d.flushed = d.decoder.flush().catch(() => undefined);
      else if (op === 'reset') d.decoder.reset();
      else if (op === 'close') d.flushed.then(() => { if (d.decoder.state !== 'closed') d.decoder.close(); });
      else if (op === 'gone') decoders.delete(id);
    } catch { /* a call the decoder refuses in its state, as it may have there */ }
  };
  for (let minute = 0; ; minute++) {
    const answer = await fetch('/log/' + minute);
    if (answer.status === 404) break;
    const { log, bytes: fresh } = await answer.json();
    for (const [key, data] of Object.entries(fresh)) bytes.set(key, fromBase64(data));
    for (const [, id, op, v] of log) if (op === 'bitmap') pictures.set(id + ':' + v.timestamp, v.options);
    for (const [t, id, op, v] of log) {
      if (op === 'bitmap') continue;
      const ahead = t - (performance.now() - t0);
      if (ahead > 4) await wait(ahead);
      if (op === 'decoder' || decoders.has(id)) { decoderOp(id, op, v); continue; }
      if (op === 'make') { els.set(id, document.createElement(v)); continue; }
      const el = els.get(id);
      if (!el) continue;
      if (op === 'gone') els.delete(id);
      else if (op === 'play') el.play().catch(() => undefined);
      else if (op === 'pause') el.pause();
      else if (op === 'load') el.load();
      else if (op === 'unsrc') el.removeAttribute('src');
      else if (op === 'src') el.src = v === null || v === '' ? '' : '/media/' + encodeURIComponent(v);
      else { try { el[op] = v; } catch { /* a value the element refuses, as it did there */ } }
    }
  }
  document.title = 'Floor done';
})();
</script>`;

/** The whole path of the file a media server address names (it ends with the path in base64url), or null. */
export const mediaPath = (url) => {
  try {
    const last = decodeURIComponent(new URL(url).pathname.split('/').pop() ?? '');
    if (!/^[A-Za-z0-9_-]+$/.test(last)) return null;
    const path = Buffer.from(last, 'base64url').toString('utf8');
    return path.startsWith('/') ? path : null;
  } catch {
    return null;
  }
};

/** The file name a media URL names: the program's media server ends its addresses with the file's
 * whole path in base64url, its local-file protocol with the path itself. */
export const mediaName = (url) => {
  const path = mediaPath(url);
  if (path !== null) return basename(path);
  try {
    return decodeURIComponent(new URL(url).pathname.split('/').pop() ?? '');
  } catch {
    return '';
  }
};

// Serves the floor on 127.0.0.1: the page at "/", `minutes[i]` ({ log, bytes }: entries with times
// in ms from the floor's start, sources already cut to file names, and the bytes first fed to a
// decoder in that minute, in base64 by key) at "/log/<i>", and the files in `files` (name
// to path) at "/media/<name>" with byte ranges. Answers { url, close }.
export async function floorServer(minutes, files) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(FLOOR_PAGE);
      return;
    }
    const log = /^\/log\/(\d+)$/.exec(path);
    if (log) {
      const i = Number(log[1]);
      if (i >= minutes.length) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(minutes[i]));
      return;
    }
    const media = /^\/media\/(.+)$/.exec(path);
    const file = media ? files.get(basename(media[1])) : undefined;
    if (!file) { res.writeHead(404); res.end(); return; }
    const size = statSync(file).size;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    const headers = { 'content-type': 'video/mp4', 'accept-ranges': 'bytes', 'access-control-allow-origin': '*' };
    if (range) {
      const start = range[1] === '' ? Math.max(0, size - Number(range[2])) : Number(range[1]);
      const end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), size - 1) : size - 1;
      if (start > end || start >= size) { res.writeHead(416, { 'content-range': `bytes */${size}` }); res.end(); return; }
      res.writeHead(206, { ...headers, 'content-range': `bytes ${start}-${end}/${size}`, 'content-length': end - start + 1 });
      createReadStream(file, { start, end }).pipe(res);
    } else {
      res.writeHead(200, { ...headers, 'content-length': size });
      createReadStream(file).pipe(res);
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => { const closed = new Promise((r) => server.close(r)); server.closeAllConnections(); return closed; },
  };
}

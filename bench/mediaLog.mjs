// The soak's floor: what the program's page does with media elements, recorded while the soak
// runs and replayed afterwards in a bare web view (bench_bare_web_view) that does nothing else.
// `RECORD` wraps the page's media elements once (before the editor makes its preview): each element
// made, each source set or taken away, each play, pause, load and seek, and each element the page
// let go of (collected), with the page's time. `DRAIN` hands over what was recorded since the last
// call. `floorServer` serves the replaying page, the same media files (with byte ranges, as the
// program's media server does) and the record, minute by minute.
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
  return true;
}`;

export const DRAIN = `() => { const l = window.__mediaLog ?? []; window.__mediaLog = []; return l; }`;

// The replaying page: asks for the record a minute at a time and does the same at the same times
// (from its own start) with elements of its own, on media served from the same place as the page.
const FLOOR_PAGE = `<!doctype html><meta charset="utf-8"><title>Floor</title><body style="margin:0;background:#202020">
<script>
(async () => {
  const els = new Map();
  const t0 = performance.now();
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let minute = 0; ; minute++) {
    const answer = await fetch('/log/' + minute);
    if (answer.status === 404) break;
    for (const [t, id, op, v] of await answer.json()) {
      const ahead = t - (performance.now() - t0);
      if (ahead > 4) await wait(ahead);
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

/** The file name a media URL of the program's media server names. */
export const mediaName = (url) => {
  try {
    return decodeURIComponent(new URL(url).pathname.split('/').pop() ?? '');
  } catch {
    return '';
  }
};

// Serves the floor on 127.0.0.1: the page at "/", `minutes[i]` (entries with times in ms from the
// floor's start, sources already cut to file names) at "/log/<i>", and the files in `files` (name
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

// The Fontsource stand-in of the fonts story: the catalogue's API (the font list and one font's
// record, with the members the program reads) and the file server's font files, on 127.0.0.1 at
// the port that the test build sends both hosts to. It lists one free font, "Story Script", whose
// files are the Pacifico face that the interface ships (SIL Open Font License 1.1, which allows
// passing the unchanged file on under another name), so that a title drawn in it looks nothing
// like the default face. Every request is kept, so the story can see what the program fetched.
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const STORY_FONT = { id: 'story-script', family: 'Story Script' };

const here = dirname(fileURLToPath(import.meta.url));
const FACE = join(here, '../../web/node_modules/@fontsource/pacifico/files/pacifico-latin-400-normal.woff2');

// One catalogue entry as the API lists it; the record of one font adds its files.
const entry = (id, family, category) => ({
  id, family, subsets: ['latin'], weights: [400], styles: ['normal'], defSubset: 'latin', variable: false,
  lastModified: '2026-01-01', category, license: 'OFL-1.1', type: 'other',
});
const LIST = [entry(STORY_FONT.id, STORY_FONT.family, 'handwriting'), entry('story-plain', 'Story Plain', 'sans-serif')];

function record(font) {
  const file = (ext) => `https://cdn.jsdelivr.net/fontsource/fonts/${font.id}@latest/latin-400-normal.${ext}`;
  return {
    ...font, unicodeRange: { latin: 'U+0000-00FF' }, version: 'v1',
    variants: { 400: { normal: { latin: { url: { woff2: file('woff2'), woff: file('woff') } } } } },
  };
}

// Answers the `port` of the build's loopback list; `requests` holds each request's method and path.
export async function startFontsourceStandIn(port) {
  if (!existsSync(FACE)) throw new Error(`${FACE} is missing: the web packages must be installed (npm ci in web/)`);
  const face = readFileSync(FACE);
  const requests = [];
  const send = (res, status, type, body) => {
    res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(body) });
    res.end(body);
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://stand-in').pathname;
    requests.push({ method: req.method, host: req.headers.host ?? '', path });
    if (req.method !== 'GET') return send(res, 405, 'text/plain', 'GET only');
    if (path === '/v1/fonts') return send(res, 200, 'application/json', JSON.stringify(LIST));
    const one = /^\/v1\/fonts\/([a-z0-9-]+)$/.exec(path);
    if (one) {
      const font = LIST.find((f) => f.id === one[1]);
      return font ? send(res, 200, 'application/json', JSON.stringify(record(font))) : send(res, 404, 'application/json', '{"error":"Not found"}');
    }
    if (path === `/fontsource/fonts/${STORY_FONT.id}@latest/latin-400-normal.woff2`) return send(res, 200, 'font/woff2', face);
    return send(res, 404, 'text/plain', 'Not found');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

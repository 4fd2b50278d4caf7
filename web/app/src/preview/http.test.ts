/// <reference types="node" />
// Reads byte ranges from small servers on 127.0.0.1 that honour ranges, ignore them, or fail.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { httpByteSource, type HttpByteSource } from './http';

const FILE = Uint8Array.from({ length: 1000 }, (_, i) => (i * 7 + 3) & 255);
const TIMEOUT = 60_000;

type Handler = (req: IncomingMessage, res: ServerResponse) => void;

/** Answers ranges the way a well-behaved server does. */
const ranged: Handler = (req, res) => {
  const m = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? '');
  if (m === null) {
    res.writeHead(200, { 'Content-Length': FILE.length }).end(FILE);
    return;
  }
  const from = Number(m[1]);
  const to = Math.min(Number(m[2]), FILE.length - 1);
  if (from >= FILE.length || from > to) {
    res.writeHead(416, { 'Content-Range': `bytes */${FILE.length}` }).end();
    return;
  }
  res.writeHead(206, { 'Content-Range': `bytes ${from}-${to}/${FILE.length}`, 'Content-Length': to - from + 1 }).end(FILE.subarray(from, to + 1));
};

const handlers: Record<string, Handler> = {
  '/ranged': ranged,
  '/whole': (_req, res) => res.writeHead(200, { 'Content-Length': FILE.length }).end(FILE),
  '/broken': (_req, res) => res.writeHead(500).end('nope'),
  '/unsatisfiable': (_req, res) => res.writeHead(416).end(),
  '/empty': (_req, res) => res.writeHead(200, { 'Content-Length': 0 }).end(),
  // Honours the size probe, then sends fewer bytes than a later range asked for.
  '/short': (req, res) => {
    if (req.headers.range === 'bytes=0-0') ranged(req, res);
    else res.writeHead(206, { 'Content-Range': `bytes 10-13/${FILE.length}`, 'Content-Length': 4 }).end(FILE.subarray(10, 14));
  },
  // Sends a part other than the one asked for.
  '/shifted': (req, res) => {
    if (req.headers.range === 'bytes=0-0') ranged(req, res);
    else res.writeHead(206, { 'Content-Range': `bytes 0-9/${FILE.length}`, 'Content-Length': 10 }).end(FILE.subarray(0, 10));
  },
};

let server: Server;
let base = '';
const seen: string[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    seen.push(`${req.url} ${req.headers.range ?? ''}`);
    const handler = handlers[req.url ?? ''];
    if (handler === undefined) res.writeHead(404).end();
    else handler(req, res);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  base = `http://127.0.0.1:${address.port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

async function open(path: string): Promise<HttpByteSource> {
  const opened = await httpByteSource(base + path);
  if (opened.kind !== 'source') throw new Error(opened.message);
  return opened.source;
}

describe('httpByteSource', () => {
  it.each(['/ranged', '/whole'])('reads the asked bytes from %s whether or not the server honours ranges', { timeout: TIMEOUT }, async (path) => {
    const source = await open(path);
    expect(source.size).toBe(FILE.length);
    expect(source.seekable).toBe(path === '/ranged');
    for (const [offset, length] of [
      [0, 1],
      [0, 16],
      [123, 77],
      [999, 1],
      [0, 1000],
      [500, 0],
    ] as const) {
      expect(Array.from(await source.read(offset, length))).toEqual(Array.from(FILE.subarray(offset, offset + length)));
    }
  });

  it('asks for inclusive byte ranges', { timeout: TIMEOUT }, async () => {
    seen.length = 0;
    const source = await open('/ranged');
    await source.read(10, 5);
    expect(seen).toEqual(['/ranged bytes=0-0', '/ranged bytes=10-14']);
  });

  it.each([
    ['/broken', 'size 500'],
    ['/unsatisfiable', 'size 416'],
    ['/missing', 'size 404'],
    ['/empty', 'the file has no size'],
  ])('refuses to open %s', { timeout: TIMEOUT }, async (path, message) => {
    expect(await httpByteSource(base + path)).toEqual({ kind: 'refused', message });
  });

  it('refuses to open when the server cannot be reached', { timeout: TIMEOUT }, async () => {
    const opened = await httpByteSource('http://127.0.0.1:1/file');
    expect(opened.kind).toBe('refused');
  });

  it.each([
    ['/short', 10, 20, /short read/],
    ['/shifted', 10, 10, /sent bytes from 0/],
    ['/ranged', 995, 10, /past the end/],
    ['/ranged', -1, 2, /past the end/],
  ])('rejects a read from %s at %i+%i', { timeout: TIMEOUT }, async (path, offset, length, message) => {
    const source = await open(path);
    await expect(source.read(offset, length)).rejects.toThrow(message);
  });

  it('rejects a read the server answers with an error status', { timeout: TIMEOUT }, async () => {
    const responses = [new Response(new Uint8Array(1), { status: 206, headers: { 'Content-Range': 'bytes 0-0/50' } }), new Response('x', { status: 500 })];
    const opened = await httpByteSource('app://file', async () => responses.shift() ?? new Response(null, { status: 599 }));
    if (opened.kind !== 'source') throw new Error(opened.message);
    await expect(opened.source.read(0, 10)).rejects.toThrow('read 500');
  });

  it('does not take the length of a partial answer for the size of the file', { timeout: TIMEOUT }, async () => {
    const opened = await httpByteSource('app://file', async () => new Response(new Uint8Array(1), { status: 206, headers: { 'Content-Range': 'bytes 0-0/*', 'Content-Length': '1' } }));
    expect(opened).toEqual({ kind: 'refused', message: 'the file has no size' });
  });
});

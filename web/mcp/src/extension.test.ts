// The bundled extension as an assistant runs it: the SDK's own client starts mirvane-mcp.mjs over
// standard input and output, against a stand-in of the editor's control server on 127.0.0.1.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { bundleServer } from '../build.mjs';
import { ACCESS_OFF, APP_ID, NOT_RUNNING, dataFolder, readControl } from './editor';
import { METHODS, inputSchema, toolName } from './methods';

const TOKEN = 'ab'.repeat(32);

type Seen = { method: string; url: string; headers: IncomingHttpHeaders; body: string };

/** The editor's control server as the extension meets it; answers are set per test. */
function standIn(answers: { enabled: boolean; call: (body: unknown) => unknown }) {
  const seen: Seen[] = [];
  const server: Server = createServer((req, res) => {
    const parts: Buffer[] = [];
    req.on('data', (c: Buffer) => parts.push(c));
    req.on('end', () => {
      const body = Buffer.concat(parts).toString('utf8');
      seen.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body });
      const reply = (status: number, value: unknown) => {
        res.writeHead(status, { 'content-type': 'application/json', connection: 'close' });
        res.end(JSON.stringify(value));
      };
      if (req.headers.authorization !== `Bearer ${TOKEN}` || req.headers.origin !== undefined) return reply(401, { error: 'Not allowed.', ok: false });
      if (req.method === 'GET' && req.url === '/v1/status') return reply(200, { ok: true, result: { enabled: answers.enabled, version: '1.4.0' } });
      if (req.method === 'POST' && req.url === '/v1/call') {
        if (!answers.enabled) return reply(403, { error: ACCESS_OFF, ok: false });
        return reply(200, answers.call(JSON.parse(body)));
      }
      return reply(404, { error: 'Not found.', ok: false });
    });
  });
  return {
    seen,
    async listen(): Promise<number> {
      await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
      return (server.address() as AddressInfo).port;
    },
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

let root: string;
let script: string;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'mirvane-mcp-'));
  script = join(root, 'mirvane-mcp.mjs');
  await bundleServer(script);
}, 60_000);

afterAll(() => rmSync(root, { recursive: true, force: true }));

const cleanups: (() => Promise<void> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

/** A data folder of its own for one test, with control.json when given. */
function dataHome(control?: string): string {
  const home = mkdtempSync(join(root, 'data-'));
  if (control !== undefined) {
    mkdirSync(join(home, APP_ID), { recursive: true });
    writeFileSync(join(home, APP_ID, 'control.json'), control, { mode: 0o600 });
  }
  return home;
}

const controlJson = (port: number, pid = process.pid, token = TOKEN) => JSON.stringify({ pid, port, token, version: '1.4.0' });

async function connect(home: string): Promise<Client> {
  const client = new Client({ name: 'mirvane-test', version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [script],
    env: { PATH: process.env['PATH'] ?? '', HOME: home, XDG_DATA_HOME: home },
    stderr: 'pipe',
  });
  await client.connect(transport);
  cleanups.push(() => client.close());
  return client;
}

async function running(answers: { enabled: boolean; call: (body: unknown) => unknown }) {
  const editor = standIn(answers);
  const port = await editor.listen();
  cleanups.push(editor.close);
  return { editor, port, home: dataHome(controlJson(port)) };
}

const textOf = (result: Awaited<ReturnType<Client['callTool']>>) => (result.content as { type: string; text: string }[])[0]?.text;

describe('the bundled extension', () => {
  it('lists one tool per editor method, with its parameter schema', async () => {
    const { home } = await running({ enabled: true, call: () => ({ ok: true, result: null }) });
    const { tools } = await (await connect(home)).listTools();
    expect(tools).toHaveLength(27);
    expect(tools.map((t) => t.name)).toEqual(METHODS.map((m) => toolName(m.name)));
    for (const [i, method] of METHODS.entries()) expect(tools[i]!.inputSchema).toEqual(inputSchema(method));
    expect(tools.find((t) => t.name === 'timeline_add')!.inputSchema.required).toEqual(['assetId']);
  }, 20_000);

  it('passes a tool call to the editor with its token and hands back the answer', async () => {
    const clips = [{ id: 'clip1', start: 0, duration: 2 }];
    const { editor, port, home } = await running({ enabled: true, call: () => ({ ok: true, result: clips }) });
    const result = await (await connect(home)).callTool({ name: 'timeline_add', arguments: { assetId: 'asset1', mode: 'append' } });
    expect(result.isError).toBeFalsy();
    expect(JSON.parse(textOf(result)!)).toEqual(clips);
    const call = editor.seen.find((s) => s.url === '/v1/call')!;
    expect(call.method).toBe('POST');
    expect(call.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(call.headers.origin).toBeUndefined();
    expect(call.headers.host).toBe(`127.0.0.1:${port}`);
    expect(JSON.parse(call.body)).toEqual({ method: 'timeline.add', params: { assetId: 'asset1', mode: 'append' } });
    expect(editor.seen.map((s) => `${s.method} ${s.url}`)).toEqual(['GET /v1/status', 'POST /v1/call']);
  }, 20_000);

  it("shows the editor's refusal as a tool error", async () => {
    const { home } = await running({ enabled: true, call: () => ({ ok: false, error: 'That media is not in the project.' }) });
    const result = await (await connect(home)).callTool({ name: 'timeline_add', arguments: { assetId: 'nope' } });
    expect(result.isError).toBe(true);
    expect(textOf(result)).toBe('That media is not in the project.');
  }, 20_000);

  it('says to turn AI access on, and calls nothing, while the editor refuses assistants', async () => {
    const { editor, home } = await running({ enabled: false, call: () => ({ ok: true, result: null }) });
    const result = await (await connect(home)).callTool({ name: 'project_summary', arguments: {} });
    expect(result.isError).toBe(true);
    expect(textOf(result)).toBe(ACCESS_OFF);
    expect(editor.seen.map((s) => s.url)).toEqual(['/v1/status']);
  }, 20_000);

  it.each([
    ['no control.json', async () => dataHome()],
    ['a control.json that is not JSON', async () => dataHome('{"port":')],
    ['a control.json left by a run that ended', async () => dataHome(controlJson(1, 2 ** 22 + 12345))],
    [
      'an editor that has closed its port',
      async () => {
        const gone = standIn({ enabled: true, call: () => null });
        const port = await gone.listen();
        await gone.close();
        return dataHome(controlJson(port));
      },
    ],
    [
      'a control.json whose token the editor refuses',
      async () => {
        const { port } = await running({ enabled: true, call: () => ({ ok: true, result: null }) });
        return dataHome(controlJson(port, process.pid, 'cd'.repeat(32)));
      },
    ],
  ])('says the editor is not running with %s', async (_, makeHome) => {
    const result = await (await connect(await makeHome())).callTool({ name: 'app_status', arguments: {} });
    expect(result.isError).toBe(true);
    expect(textOf(result)).toBe(NOT_RUNNING);
  }, 20_000);

  it('answers an unknown tool with a tool error', async () => {
    const { editor, home } = await running({ enabled: true, call: () => ({ ok: true, result: null }) });
    const result = await (await connect(home)).callTool({ name: 'timeline_explode', arguments: {} });
    expect(result.isError).toBe(true);
    expect(textOf(result)).toBe('Mirvane has no tool called timeline_explode.');
    expect(editor.seen).toEqual([]);
  }, 20_000);
});

describe('finding the editor', () => {
  it.each([
    [{ XDG_DATA_HOME: '/data' }, `/data/${APP_ID}`],
    [{ XDG_DATA_HOME: 'relative/data' }, `/home/u/.local/share/${APP_ID}`],
    [{ XDG_DATA_HOME: '' }, `/home/u/.local/share/${APP_ID}`],
    [{}, `/home/u/.local/share/${APP_ID}`],
  ])('the data folder for %j is %s', (env, folder) => {
    expect(dataFolder(env, '/home/u')).toBe(folder);
  });

  it.each([
    [controlJson(4000), { pid: process.pid, port: 4000, token: TOKEN }],
    [controlJson(0), null],
    [controlJson(70000), null],
    [controlJson(4000, process.pid, 'AB'.repeat(32)), null],
    [controlJson(4000, process.pid, 'ab'), null],
    [JSON.stringify({ port: '4000', token: TOKEN, pid: 1 }), null],
    ['[]', null],
    ['', null],
  ])('control.json %s reads as %j', (text, control) => {
    expect(readControl(text)).toEqual(control);
  });
});

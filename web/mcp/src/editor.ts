// Finding the running editor through the file it publishes in its data folder, and calling it over
// its loopback control server. Every failure becomes a sentence an assistant can pass on.
import { readFile } from 'node:fs/promises';
import { request } from 'node:http';
import { isAbsolute, join } from 'node:path';

export const APP_ID = 'com.quordevelopers.mirvane';

export const NOT_RUNNING = 'Mirvane is not running. Open Mirvane on this computer, then try again.';
export const ACCESS_OFF = 'Turn on Settings > Connections > Let AI assistants use Mirvane.';
export const NO_ANSWER = 'Mirvane did not answer in time.';
export const ODD_ANSWER = "Mirvane's answer could not be read. Restart Mirvane, then try again.";

/** The editor's published address and secret, checked as it enters. */
export type Control = { readonly port: number; readonly token: string; readonly pid: number };

/** What a call answers: the editor's own result or a sentence for the assistant. */
export type Answer = { readonly ok: true; readonly result: unknown } | { readonly ok: false; readonly error: string };

/** The editor's data folder, found as the editor finds it (the XDG data folder, else ~/.local/share). */
export function dataFolder(env: Readonly<Record<string, string | undefined>>, home: string): string {
  const xdg = env['XDG_DATA_HOME'];
  // The XDG rules say a relative value is to be ignored.
  const base = xdg && isAbsolute(xdg) ? xdg : join(home, '.local', 'share');
  return join(base, APP_ID);
}

/** Reads control.json; null when it is missing or is not what the editor writes. */
export function readControl(text: string): Control | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { port, token, pid } = value as Record<string, unknown>;
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  if (typeof token !== 'string' || !/^[0-9a-f]{64}$/.test(token)) return null;
  if (typeof pid !== 'number' || !Number.isInteger(pid) || pid < 1) return null;
  return { port, token, pid };
}

/** Whether a process with that id exists (a file left by an earlier run names a dead one). */
function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    // EPERM: it exists but belongs to someone else; the token check will tell.
    return (error as NodeJS.ErrnoException).code === 'EPERM';
  }
}

async function findControl(folder: string): Promise<Control | null> {
  const text = await readFile(join(folder, 'control.json'), 'utf8').catch(() => null);
  const control = text === null ? null : readControl(text);
  return control && alive(control.pid) ? control : null;
}

type Reply = { readonly status: number; readonly body: unknown } | 'unreachable' | 'timeout';

/** Longest answer read from the editor; a project summary is far below it. */
const MAX_ANSWER = 64 * 1024 * 1024;

function send(control: Control, method: 'GET' | 'POST', path: string, body: string | null, timeoutMs: number): Promise<Reply> {
  return new Promise((resolve) => {
    const headers: Record<string, string> = { authorization: `Bearer ${control.token}` };
    if (body !== null) {
      headers['content-type'] = 'application/json';
      headers['content-length'] = String(Buffer.byteLength(body));
    }
    const req = request({ host: '127.0.0.1', port: control.port, method, path, headers, timeout: timeoutMs }, (res) => {
      const parts: Buffer[] = [];
      let size = 0;
      res.on('data', (chunk: Buffer) => {
        size += chunk.length;
        if (size > MAX_ANSWER) {
          req.destroy();
          resolve({ status: res.statusCode ?? 0, body: null });
          return;
        }
        parts.push(chunk);
      });
      res.on('end', () => {
        let parsed: unknown = null;
        try {
          parsed = JSON.parse(Buffer.concat(parts).toString('utf8'));
        } catch {
          parsed = null;
        }
        resolve({ status: res.statusCode ?? 0, body: parsed });
      });
      res.on('error', () => resolve('unreachable'));
    });
    req.on('timeout', () => {
      req.destroy();
      resolve('timeout');
    });
    req.on('error', () => resolve('unreachable'));
    req.end(body ?? undefined);
  });
}

function readAnswer(body: unknown): Answer {
  if (typeof body === 'object' && body !== null) {
    const b = body as Record<string, unknown>;
    if (b['ok'] === true) return { ok: true, result: b['result'] ?? null };
    if (b['ok'] === false && typeof b['error'] === 'string' && b['error'] !== '') return { ok: false, error: b['error'] };
  }
  return { ok: false, error: ODD_ANSWER };
}

export interface EditorLink {
  call(method: string, params: unknown): Promise<Answer>;
}

export interface LinkOptions {
  /** The editor's data folder. */
  readonly folder: string;
  /** How long a status question may take. */
  readonly statusMs?: number;
  /** How long a call may take; a little over the editor's own limit for an answer. */
  readonly callMs?: number;
}

/**
 * Calls the editor. control.json is read again for every call: the editor picks a new port and
 * token at every start, so an assistant that outlives one run of the editor still finds the next.
 */
export function editorLink(options: LinkOptions): EditorLink {
  const statusMs = options.statusMs ?? 5000;
  const callMs = options.callMs ?? 125_000;
  return {
    async call(method, params) {
      const control = await findControl(options.folder);
      if (!control) return { ok: false, error: NOT_RUNNING };
      const status = await send(control, 'GET', '/v1/status', null, statusMs);
      // A refused token means control.json belongs to another run: as good as not running.
      if (status === 'unreachable' || status === 'timeout' || status.status === 401) return { ok: false, error: NOT_RUNNING };
      const state = readAnswer(status.body);
      if (!state.ok) return state;
      const enabled = (state.result as { enabled?: unknown } | null)?.enabled;
      if (enabled !== true) return { ok: false, error: ACCESS_OFF };
      const body = JSON.stringify(params === undefined ? { method } : { method, params });
      const reply = await send(control, 'POST', '/v1/call', body, callMs);
      if (reply === 'unreachable') return { ok: false, error: NOT_RUNNING };
      if (reply === 'timeout') return { ok: false, error: NO_ANSWER };
      return readAnswer(reply.body);
    },
  };
}

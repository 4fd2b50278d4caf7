// The stock search: free video, pictures and sound found through the maker's web site, which asks
// each library it offers. The provider list is kept for ten minutes; a search asks every library
// that offers the kind for its next page and interleaves their items, keeping one library's
// failure apart from the others' results. Answers from outside are read once, here.
// Nothing in this file may touch the screen or the project.
import type { Backend } from '../backend/facade';
import { errorCode } from '../backend/errors';

export type StockBackend = Pick<Backend, 'siteUrl' | 'httpGetJson'>;
export type StockKind = 'video' | 'photo' | 'audio';

export const STOCK_MESSAGES = {
  rate_limited: 'Too many searches for a moment. Try again shortly.',
  bad_request: 'That search didn’t work.',
  failed: 'That library didn’t answer. Try again shortly.',
} as const satisfies Record<string, string>;
export type StockErrorCode = keyof typeof STOCK_MESSAGES;

export interface StockFailure {
  readonly code: StockErrorCode;
  readonly message: string;
}

export const PROVIDERS_KEEP_MS = 10 * 60 * 1000;
export const STOCK_PAGE_SIZE = 24;
export const PAGE_FAILED = 'Failed.';
/** The library a failure of a whole page is told against. */
export const WHOLE_PAGE = 'openverse';

export const PROVIDER_NAMES = {
  openverse: 'Openverse',
  pexels: 'Pexels',
  pixabay: 'Pixabay',
  freesound: 'Freesound',
  jamendo: 'Jamendo',
  mirvane: 'Mirvane',
} as const satisfies Record<string, string>;

export const providerName = (id: string): string => (PROVIDER_NAMES as Record<string, string>)[id] ?? id;

export interface StockProvider {
  readonly id: string;
  readonly available: boolean;
  readonly kinds: readonly string[];
}

export interface StockFileChoice {
  readonly url: string;
  readonly quality: string;
  readonly width?: number;
  readonly height?: number;
  readonly format?: string;
}

/** One item of a library as the site answers it, checked. */
export interface StockResult {
  readonly provider: string;
  readonly id: string;
  readonly kind: StockKind;
  readonly title: string;
  readonly author: string;
  readonly tags: readonly string[];
  readonly duration?: number;
  /** Music's tempo, where the library knows it. */
  readonly bpm?: number;
  readonly width?: number;
  readonly height?: number;
  readonly preview?: string;
  readonly previewSound?: string;
  readonly downloads: readonly StockFileChoice[];
  readonly licence: string;
  readonly attribution: string;
  readonly attributionRequired: boolean;
  readonly commercial: boolean;
  readonly authorUrl?: string;
  readonly licenceUrl?: string;
  readonly sourceUrl?: string;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const positive = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined);
const address = (v: unknown): string | undefined => (typeof v === 'string' && /^https?:\/\//i.test(v) ? v : undefined);

function optional<K extends string, V>(key: K, value: V | undefined): { [P in K]?: V } {
  return (value === undefined ? {} : { [key]: value }) as { [P in K]?: V };
}

/** Reads one item of a search answer; null when it is not usable. */
export function readStockResult(raw: unknown, provider: string): StockResult | null {
  if (!isRecord(raw)) return null;
  const id = text(raw.id);
  const kind = raw.kind === 'video' || raw.kind === 'photo' || raw.kind === 'audio' ? raw.kind : null;
  if (id === '' || kind === null) return null;
  const downloads: StockFileChoice[] = [];
  if (Array.isArray(raw.downloads))
    for (const d of raw.downloads) {
      if (!isRecord(d) || typeof d.url !== 'string') continue;
      downloads.push({ url: d.url, quality: text(d.quality), ...optional('width', positive(d.width)), ...optional('height', positive(d.height)), ...optional('format', typeof d.format === 'string' && d.format !== '' ? d.format : undefined) });
    }
  const tags = Array.isArray(raw.tags) ? raw.tags.filter((t): t is string => typeof t === 'string') : [];
  return {
    provider,
    id,
    kind,
    title: text(raw.title),
    author: text(raw.author),
    tags,
    ...optional('duration', positive(raw.duration)),
    ...optional('bpm', kind === 'audio' ? positive(raw.bpm) : undefined),
    ...optional('width', positive(raw.width)),
    ...optional('height', positive(raw.height)),
    ...optional('preview', address(raw.preview)),
    ...optional('previewSound', address(raw.previewSound)),
    downloads,
    licence: text(raw.licence),
    attribution: text(raw.attribution),
    attributionRequired: raw.attributionRequired === true,
    commercial: raw.commercial !== false,
    ...optional('authorUrl', address(raw.authorUrl)),
    ...optional('licenceUrl', address(raw.licenceUrl)),
    ...optional('sourceUrl', address(raw.sourceUrl)),
  };
}

/** A failure's own text, or "Failed." when it carries none. */
export function failureText(error: unknown): string {
  if (isRecord(error) && typeof error.message === 'string' && error.message !== '') return error.message;
  if (typeof error === 'string' && error !== '') return error;
  return PAGE_FAILED;
}

export const resultKey = (r: Pick<StockResult, 'provider' | 'id'>): string => `${r.provider}:${r.id}`;

/** What a failed request reads as: the site's statuses become the panel's sentences. */
export function failureOf(status: number, body: unknown): StockFailure | null {
  if (status === 429) return { code: 'rate_limited', message: STOCK_MESSAGES.rate_limited };
  if (status === 400) {
    const said = isRecord(body) && typeof body.error === 'string' && body.error !== '' ? body.error : STOCK_MESSAGES.bad_request;
    return { code: 'bad_request', message: said };
  }
  if (status >= 400) return { code: 'failed', message: STOCK_MESSAGES.failed };
  return null;
}

export interface StockClient {
  /** The site's base address as this build was configured, asked once (a failure is not kept). */
  site(): Promise<string>;
  /** The libraries the site offers; kept ten minutes (a failure is not kept). */
  providers(): Promise<readonly StockProvider[]>;
  /** The answer of one stock path ("" for the list, "/<id>/search?…"); a failure is a StockFailure. */
  get(path: string): Promise<unknown>;
}

export function createStockClient(backend: StockBackend, now: () => number = Date.now): StockClient {
  let site: Promise<string> | null = null;
  let kept: { readonly at: number; readonly list: Promise<readonly StockProvider[]> } | null = null;

  function siteUrl(): Promise<string> {
    site ??= backend.siteUrl().catch((error: unknown) => {
      site = null;
      throw error;
    });
    return site;
  }

  async function get(path: string): Promise<unknown> {
    const reply = await backend.httpGetJson(`${await siteUrl()}/api/stock${path}`);
    const failure = failureOf(reply.status, reply.body);
    if (failure) throw failure;
    return reply.body;
  }

  async function load(): Promise<readonly StockProvider[]> {
    const body = await get('');
    const list = isRecord(body) && Array.isArray(body.providers) ? body.providers : [];
    return list.flatMap((p): StockProvider[] => {
      if (!isRecord(p) || typeof p.id !== 'string' || p.id === '') return [];
      const kinds = Array.isArray(p.kinds) ? p.kinds.filter((k): k is string => typeof k === 'string') : [];
      return [{ id: p.id, available: p.available === true, kinds }];
    });
  }

  return {
    site: siteUrl,
    get,
    providers() {
      const at = now();
      if (kept && at - kept.at < PROVIDERS_KEEP_MS) return kept.list;
      const list = load();
      const entry = { at, list };
      kept = entry;
      list.catch(() => {
        if (kept === entry) kept = null;
      });
      return list;
    },
  };
}

/** One library's place in a search. */
interface ProviderRun {
  readonly id: string;
  page: number;
  more: boolean;
  error: string | null;
}

export interface SearchPage {
  /** Items new in this page, interleaved across libraries. */
  readonly items: readonly StockResult[];
  /** Each library's failure text in this search so far. */
  readonly errors: ReadonlyMap<string, string>;
  readonly hasMore: boolean;
}

export interface StockSearch {
  /** The next page of every library that may have more; one request at a time. */
  more(): Promise<SearchPage>;
  readonly hasMore: boolean;
}

export interface SearchOptions {
  readonly q: string;
  readonly kind: StockKind;
  readonly allowed?: readonly string[];
  readonly perPage?: number;
}

export function createStockSearch(client: StockClient, options: SearchOptions): StockSearch {
  const perPage = options.perPage ?? STOCK_PAGE_SIZE;
  const seen = new Set<string>();
  const errors = new Map<string, string>();
  let runs: ProviderRun[] | null = null;
  let running: Promise<SearchPage> | null = null;
  let anyMore = true;

  async function targets(): Promise<ProviderRun[]> {
    const list = await client.providers();
    return list
      .filter((p) => p.available && p.kinds.includes(options.kind) && (!options.allowed || options.allowed.includes(p.id)))
      .map((p) => ({ id: p.id, page: 1, more: true, error: null }));
  }

  async function ask(run: ProviderRun): Promise<StockResult[]> {
    const query = new URLSearchParams({ q: options.q, kind: options.kind, page: String(run.page), perPage: String(perPage) });
    try {
      const body = await client.get(`/${encodeURIComponent(run.id)}/search?${query.toString()}`);
      if (!isRecord(body) || body.available !== true) {
        run.more = false;
        return [];
      }
      run.more = body.hasMore === true;
      run.page += 1;
      const items = Array.isArray(body.items) ? body.items : [];
      const fresh: StockResult[] = [];
      for (const raw of items) {
        const result = readStockResult(raw, run.id);
        if (!result || seen.has(resultKey(result))) continue;
        seen.add(resultKey(result));
        fresh.push(result);
      }
      return fresh;
    } catch (error) {
      // A bad request will not get better by asking again; anything else may.
      run.error = failureText(error);
      errors.set(run.id, run.error);
      if (errorCode(error) === 'bad_request') run.more = false;
      return [];
    }
  }

  async function next(): Promise<SearchPage> {
    if (runs === null) {
      try {
        runs = await targets();
      } catch (error) {
        // Without the list no library can be asked; the whole page failed, and is asked again.
        errors.set(WHOLE_PAGE, failureText(error));
        return { items: [], errors: new Map(errors), hasMore: true };
      }
    }
    const asking = runs.filter((r) => r.more);
    const pages = await Promise.all(asking.map(ask));
    const items: StockResult[] = [];
    const longest = Math.max(0, ...pages.map((p) => p.length));
    for (let i = 0; i < longest; i++) for (const page of pages) if (i < page.length) items.push(page[i]!);
    anyMore = runs.some((r) => r.more);
    return { items, errors: new Map(errors), hasMore: anyMore };
  }

  return {
    get hasMore() {
      return anyMore;
    },
    more() {
      if (running) return running;
      if (!anyMore) return Promise.resolve({ items: [], errors: new Map(errors), hasMore: false });
      const pending = next().finally(() => {
        running = null;
      });
      running = pending;
      return pending;
    },
  };
}

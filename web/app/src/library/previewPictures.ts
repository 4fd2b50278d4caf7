// The preview pictures of effect, look and transition tiles: made one at a time by a renderer
// handed in (the shared off-screen compositor), kept in memory for the page's life and, for the
// pictures that do not depend on the user's footage, kept across starts in a key-value text. A
// computer that renders slowly gets cheap stand-ins instead, and tiles scrolled past before their
// turn cost nothing.
import type { Backend } from '../backend/facade';
import { realTimers, type Timers } from '../kit/timers';

export type PreviewJob =
  | { readonly kind: 'effect'; readonly effectId: string; readonly frame: string | null }
  | { readonly kind: 'look'; readonly gradeKey: string; readonly frame: string | null }
  | { readonly kind: 'transition'; readonly transition: string; readonly progress: number };

/** Draws a job as a 160 x 90 JPEG picture address; the sample is the plain first sample picture. */
export interface PreviewRenderer {
  render(job: PreviewJob): Promise<string>;
  sample(): Promise<string>;
}

export const SLOW_RENDER_MS = 300;
export const WRITE_BACK_MS = 1500;

export function previewKey(job: PreviewJob): string {
  switch (job.kind) {
    case 'effect':
      return `fx|${job.effectId}|${job.frame ?? ''}`;
    case 'look':
      return `look|${job.gradeKey}|${job.frame ?? ''}`;
    case 'transition':
      return `tr|${job.transition}|${job.progress}`;
    default: {
      const never: never = job;
      return never;
    }
  }
}

/** The key-value text the pictures are kept in for an application version, "thumbs-1-4-0" for 1.4.0. */
export function storedName(version: string): string {
  return `thumbs-${version.replace(/[^A-Za-z0-9]+/g, '-').toLowerCase()}`.slice(0, 40);
}

/** Pictures that do not show the user's footage are the same on every start. */
const keptAcrossStarts = (key: string) => key.endsWith('|') || key.startsWith('tr|');

export interface PreviewPicturesOptions {
  readonly renderer: PreviewRenderer;
  readonly kv: Pick<Backend, 'kvRead' | 'kvWrite'>;
  readonly version: string;
  readonly timers?: Timers;
  /** Gives the page a frame and a timer tick before each render. */
  readonly yieldToPage?: () => Promise<void>;
}

export interface PreviewPictures {
  /** The picture for a job: at once when known, else after its turn; null when none could be made. */
  get(job: PreviewJob): Promise<string | null>;
  /** A tile showing this key; its render is skipped once no tile wants it any more. */
  want(key: string): void;
  release(key: string): void;
  peek(key: string): string | undefined;
}

function pageYield(): Promise<void> {
  return new Promise((resolve) => {
    const tick = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(tick);
    else tick();
  });
}

export function createPreviewPictures(options: PreviewPicturesOptions): PreviewPictures {
  const { renderer, kv } = options;
  const timers = options.timers ?? realTimers;
  const yieldToPage = options.yieldToPage ?? pageYield;
  const name = storedName(options.version);
  const memory = new Map<string, string>();
  const pending = new Map<string, Promise<string | null>>();
  const wants = new Map<string, number>();
  let stored: Promise<Record<string, string>> | null = null;
  let queue: Promise<unknown> = Promise.resolve();
  let light = false;
  let sample: Promise<string | null> | null = null;
  let writing: unknown = null;

  const readStored = () =>
    (stored ??= kv.kvRead(name).then(
      (text) => {
        const out: Record<string, string> = {};
        if (typeof text !== 'string') return out;
        let parsed: unknown;
        try {
          parsed = JSON.parse(text);
        } catch {
          return out;
        }
        if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return out;
        for (const [key, value] of Object.entries(parsed)) if (typeof value === 'string' && value.startsWith('data:image/')) out[key] = value;
        return out;
      },
      (): Record<string, string> => ({}),
    ));

  const scheduleWrite = () => {
    if (writing !== null) timers.clearTimeout(writing);
    writing = timers.setTimeout(() => {
      writing = null;
      const out: Record<string, string> = {};
      for (const [key, value] of memory) if (keptAcrossStarts(key)) out[key] = value;
      kv.kvWrite(name, JSON.stringify(out)).catch(() => undefined);
    }, WRITE_BACK_MS);
  };

  const lightPicture = (job: PreviewJob): Promise<string | null> => {
    if ((job.kind === 'effect' || job.kind === 'look') && job.frame !== null) return Promise.resolve(job.frame);
    return (sample ??= renderer.sample().catch(() => {
      sample = null;
      return null;
    }));
  };

  async function make(key: string, job: PreviewJob): Promise<string | null> {
    const kept = (await readStored())[key];
    if (kept !== undefined) {
      memory.set(key, kept);
      return kept;
    }
    await yieldToPage();
    if (wants.get(key) === 0) return null;
    // A look is one pass over the frame, cheap however slow the effects were: its tile without the
    // look would show every look alike, and choosing one would be blind.
    if (light && job.kind !== 'look') {
      const picture = await lightPicture(job);
      if (picture !== null) memory.set(key, picture);
      return picture;
    }
    const started = timers.now();
    try {
      const picture = await renderer.render(job);
      memory.set(key, picture);
      if (keptAcrossStarts(key)) scheduleWrite();
      return picture;
    } catch {
      return null;
    } finally {
      if (timers.now() - started > SLOW_RENDER_MS) light = true;
    }
  }

  return {
    get(job) {
      const key = previewKey(job);
      const known = memory.get(key);
      if (known !== undefined) return Promise.resolve(known);
      const shared = pending.get(key);
      if (shared) return shared;
      const turn = queue.then(() => make(key, job));
      queue = turn.catch(() => undefined);
      const result = turn.finally(() => pending.delete(key));
      pending.set(key, result);
      return result;
    },
    want(key) {
      wants.set(key, (wants.get(key) ?? 0) + 1);
    },
    release(key) {
      const n = wants.get(key);
      if (n !== undefined) wants.set(key, Math.max(0, n - 1));
    },
    peek: (key) => memory.get(key),
  };
}

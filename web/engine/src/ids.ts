// Identifiers for every record that carries an `id`, and the clock that stamps changes.
// Both are injectable so that tests and replays give the same output every time.

export type IdPrefix =
  | 'project'
  | 'track'
  | 'clip'
  | 'asset'
  | 'marker'
  | 'bin'
  | 'captions'
  | 'cap'
  | 'fx'
  | 'afx'
  | 'import';

/** Where an operation takes new ids and the current time from. */
export interface EngineEnv {
  readonly newId: (prefix: IdPrefix) => string;
  /** The current time in milliseconds since the Unix epoch. */
  readonly now: () => number;
}

interface CryptoLike {
  readonly randomUUID?: () => string;
}

function randomTwelve(): string {
  const crypto = (globalThis as { crypto?: CryptoLike }).crypto;
  if (crypto?.randomUUID) return crypto.randomUUID().replace(/-/g, '').slice(0, 12);
  // Older web views lack randomUUID: the clock plus a random fraction is unique enough for one user.
  const fallback = Date.now().toString(16) + Math.random().toString(16).slice(2);
  return fallback.slice(0, 12).padEnd(12, '0');
}

export function newId(prefix: IdPrefix): string {
  return `${prefix}_${randomTwelve()}`;
}

export const systemEnv: EngineEnv = { newId, now: () => Date.now() };

/** A deterministic environment: ids count up from 1 per prefix run, the clock ticks by `step` ms per read. */
export function fixedEnv(start = 0, step = 0): EngineEnv {
  let counter = 0;
  let clock = start;
  return {
    newId: (prefix) => `${prefix}_${(++counter).toString(16).padStart(12, '0')}`,
    now: () => {
      const t = clock;
      clock += step;
      return t;
    },
  };
}

export function isoTime(ms: number): string {
  return new Date(ms).toISOString();
}

// Reading an assistant's parameters. Every value arrives as outside JSON; each reader turns one
// member into a checked value or refuses with a sentence the assistant can act on.

/** A refusal for the assistant; its message is the answer's error as it stands. */
export class Refusal extends Error {
  override readonly name = 'Refusal';
}

export type Params = Readonly<Record<string, unknown>>;

/** The call's params as a record; anything else counts as none. */
export function paramsOf(value: unknown): Params {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Params) : {};
}

const say = (what: string): Refusal => new Refusal(`Say ${what}.`);

/** A text the call must give: missing, empty or not a text is refused with "Say <what>.". */
export function requiredText(params: Params, key: string, what: string): string {
  const value = params[key];
  if (typeof value !== 'string' || value === '') throw say(what);
  return value;
}

/** A text the call may give. */
export function optionalText(params: Params, key: string): string | undefined {
  const value = params[key];
  return typeof value === 'string' ? value : undefined;
}

/** A number as the assistant may write it: a number or a numeric text. */
function asNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

/** A number the call may give; `fallback` when it does not, refused when it is not a finite number. */
export function numberOr<T extends number | undefined>(params: Params, key: string, fallback: T, what = key): number | T {
  const value = params[key];
  if (value === undefined || value === null) return fallback;
  const n = asNumber(value);
  if (!Number.isFinite(n)) throw new Refusal(`${what} must be a number.`);
  return n;
}

/** A number the call must give; missing counts as not a number unless `what` asks for it by name. */
export function requiredNumber(params: Params, key: string, what: string, sayWhat?: string): number {
  const value = params[key];
  if ((value === undefined || value === null || value === '') && sayWhat !== undefined) throw say(sayWhat);
  const n = asNumber(value);
  if (!Number.isFinite(n)) throw new Refusal(`${what} must be a number.`);
  return n;
}

/** A list of ids the call must give: missing, empty or not a list of texts is refused. */
export function requiredIds(params: Params, key: string, what: string): string[] {
  const value = params[key];
  if (!Array.isArray(value) || value.length === 0) throw say(what);
  const ids = value.filter((v): v is string => typeof v === 'string' && v !== '');
  if (ids.length === 0) throw say(what);
  return ids;
}

/** A list of ids used only when the call gives one. */
export function optionalIds(params: Params, key: string): string[] | undefined {
  const value = params[key];
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : undefined;
}

/** A switch that is on unless the call gives false. */
export const onUnlessFalse = (params: Params, key: string): boolean => params[key] !== false;

/** A record the call may give (effect settings, a text style). */
export function optionalRecord(params: Params, key: string): Readonly<Record<string, unknown>> | undefined {
  const value = params[key];
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

/** A number rounded to three decimals, as every time and rate in the answers. */
export const round3 = (n: number): number => Math.round(n * 1000) / 1000;

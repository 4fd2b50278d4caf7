// Parameter definitions shared by the picture and sound effect catalogues, and the
// one rule for turning stored values into usable ones.

export type ParamUnit = 'px' | 'deg' | 's' | 'Hz' | 'x' | 'dB' | 'ms' | 'st' | 'LUFS';

export type ParamDef =
  | {
      readonly type: 'number';
      readonly key: string;
      readonly name: string;
      readonly default: number;
      readonly min: number;
      readonly max: number;
      readonly step: number;
      readonly unit?: ParamUnit;
    }
  | { readonly type: 'colour'; readonly key: string; readonly name: string; readonly default: string }
  | { readonly type: 'boolean'; readonly key: string; readonly name: string; readonly default: boolean }
  | {
      readonly type: 'choice';
      readonly key: string;
      readonly name: string;
      readonly default: string;
      readonly choices: readonly { readonly value: string; readonly name: string }[];
    };

export type ParamValue = number | boolean | string | readonly number[];
export type ParamValues = Readonly<Record<string, ParamValue>>;

/** A picture or sound effect on a clip, as the project stores it. */
export interface EffectInstance {
  readonly id: string;
  readonly kind: string;
  readonly params: ParamValues;
  readonly enabled: boolean;
}

export function numberParam(
  key: string,
  name: string,
  def: number,
  min: number,
  max: number,
  unit?: ParamUnit,
  step?: number,
): ParamDef {
  const base = { type: 'number' as const, key, name, default: def, min, max, step: step ?? (max - min) / 100 };
  return unit === undefined ? base : { ...base, unit };
}

export const colourParam = (key: string, name: string, def: string): ParamDef => ({
  type: 'colour',
  key,
  name,
  default: def,
});

export const booleanParam = (key: string, name: string, def: boolean): ParamDef => ({
  type: 'boolean',
  key,
  name,
  default: def,
});

export function choiceParam(
  key: string,
  name: string,
  def: string,
  choices: readonly (readonly [string, string])[],
): ParamDef {
  return { type: 'choice', key, name, default: def, choices: choices.map(([value, n]) => ({ value, name: n })) };
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

/**
 * Values for every definition: a stored value of the right kind (numbers held to
 * their range), else the default. Keys without a definition are dropped.
 */
export function normaliseParams(defs: readonly ParamDef[], stored: unknown): Record<string, ParamValue> {
  const src: Record<string, unknown> =
    typeof stored === 'object' && stored !== null && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const out: Record<string, ParamValue> = {};
  for (const def of defs) {
    const v = Object.prototype.hasOwnProperty.call(src, def.key) ? src[def.key] : undefined;
    switch (def.type) {
      case 'number': {
        const n = typeof v === 'number' && Number.isFinite(v) ? v : def.default;
        out[def.key] = Math.min(def.max, Math.max(def.min, n));
        break;
      }
      case 'boolean':
        out[def.key] = typeof v === 'boolean' ? v : def.default;
        break;
      case 'colour':
        out[def.key] = typeof v === 'string' && HEX_COLOUR.test(v) ? v : def.default;
        break;
      case 'choice':
        out[def.key] = typeof v === 'string' && def.choices.some((c) => c.value === v) ? v : def.default;
        break;
      default: {
        const never: never = def;
        throw new Error(`Unknown parameter type ${String(never)}`);
      }
    }
  }
  return out;
}

/** Readers of normalised values; a missing or wrong value is a program fault. */
export function readNumber(values: ParamValues, key: string): number {
  const v = values[key];
  if (typeof v !== 'number') throw new Error(`Parameter ${key} is not a number`);
  return v;
}
export function readBoolean(values: ParamValues, key: string): boolean {
  const v = values[key];
  if (typeof v !== 'boolean') throw new Error(`Parameter ${key} is not a boolean`);
  return v;
}
export function readText(values: ParamValues, key: string): string {
  const v = values[key];
  if (typeof v !== 'string') throw new Error(`Parameter ${key} is not a text`);
  return v;
}

/** A "#RRGGBB" colour as r, g, b in 0..1; an unreadable colour is black. */
export function colourRgb(text: string): readonly [number, number, number] {
  if (!HEX_COLOUR.test(text)) return [0, 0, 0];
  const n = Number.parseInt(text.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

declare const crypto: { randomUUID(): string };

/** A prefix, "_" and 12 hexadecimal digits of a random UUID. */
export function randomId(prefix: string): string {
  return `${prefix}_${crypto.randomUUID().replace(/-/g, '').slice(0, 12)}`;
}

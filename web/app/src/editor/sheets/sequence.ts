// The sequence settings sheet's working copy: the size typed into it checked as the project will
// read it, the format and aspect shown beside it, and the one edit Apply makes.
import { EditError, changeSettings, isHexColour, PROJECT_FORMATS, systemEnv, type EditResult, type EngineEnv, type Project, type Rational } from '@mirvane/engine';

export const SIZE_LIMITS = { min: 16, max: 8192 } as const;

export const FRAME_RATES = [
  { id: '23.976', label: '23.976 fps', fps: { num: 24000, den: 1001 } },
  { id: '24', label: '24 fps', fps: { num: 24, den: 1 } },
  { id: '25', label: '25 fps', fps: { num: 25, den: 1 } },
  { id: '29.97', label: '29.97 fps', fps: { num: 30000, den: 1001 } },
  { id: '30', label: '30 fps', fps: { num: 30, den: 1 } },
  { id: '50', label: '50 fps', fps: { num: 50, den: 1 } },
  { id: '59.94', label: '59.94 fps', fps: { num: 60000, den: 1001 } },
  { id: '60', label: '60 fps', fps: { num: 60, den: 1 } },
] as const satisfies readonly { id: string; label: string; fps: Rational }[];

export type FrameRateId = (typeof FRAME_RATES)[number]['id'];

export const SAMPLE_RATES = [
  { value: 48000, label: '48 kHz' },
  { value: 44100, label: '44.1 kHz' },
] as const;

/** The formats a user can pick by name; the free one is the "Custom size" choice instead. */
export const SEQUENCE_FORMATS = PROJECT_FORMATS.filter((f) => f.id !== 'custom');
export const CUSTOM_SIZE = 'custom';
export const CUSTOM_SIZE_LABEL = 'Custom size';

export const RATE_NOTE = 'Clips move to the nearest frame of the new rate.';

/** The fields of the sheet as typed: width and height stay text so a half-typed number can be shown. */
export interface SequenceDraft {
  readonly width: string;
  readonly height: string;
  readonly rate: Rational;
  readonly sampleRate: 48000 | 44100;
  readonly background: string;
}

export function draftOf(project: Project): SequenceDraft {
  const s = project.settings;
  return { width: String(s.width), height: String(s.height), rate: s.fps, sampleRate: s.sampleRate, background: s.background.toUpperCase() };
}

/** A size field's whole number, or null for text that is no number. */
export function sizeValue(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '' || !/^[+-]?(\d+\.?\d*|\.\d+)$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? Math.round(n) : null;
}

export type CheckedSize = { readonly ok: true; readonly width: number; readonly height: number } | { readonly ok: false; readonly message: string };

/** The checks in the order the sheet reports them; the first one that fails is shown. */
export function checkSize(width: string, height: string): CheckedSize {
  const w = sizeValue(width);
  const h = sizeValue(height);
  if (w === null || h === null) return { ok: false, message: 'Type a width and a height.' };
  if (w < SIZE_LIMITS.min || h < SIZE_LIMITS.min) return { ok: false, message: 'The smallest size is 16 by 16.' };
  if (w > SIZE_LIMITS.max || h > SIZE_LIMITS.max) return { ok: false, message: 'The largest size is 8192 on either side.' };
  if (w % 2 !== 0 || h % 2 !== 0) return { ok: false, message: 'Use even numbers, so every video format can encode it.' };
  return { ok: true, width: w, height: h };
}

function gcd(a: number, b: number): number {
  let x = Math.abs(a);
  let y = Math.abs(b);
  while (y !== 0) [x, y] = [y, x % y];
  return x;
}

/** "16:9" while both reduced numbers are small, else the ratio with two decimals ("2.39"). */
export function aspectText(width: number, height: number): string {
  if (!(width > 0 && height > 0) || !Number.isInteger(width) || !Number.isInteger(height)) return '';
  const d = gcd(width, height);
  const w = width / d;
  const h = height / d;
  return w <= 64 && h <= 64 ? `${w}:${h}` : (width / height).toFixed(2);
}

/** The format whose size is exactly the typed one, else the custom choice. */
export function formatOf(width: string, height: string): string {
  const w = sizeValue(width);
  const h = sizeValue(height);
  return SEQUENCE_FORMATS.find((f) => f.width === w && f.height === h)?.id ?? CUSTOM_SIZE;
}

export function sameRate(a: Rational, b: Rational): boolean {
  return a.num * b.den === b.num * a.den;
}

export function rateIdOf(fps: Rational): FrameRateId | undefined {
  return FRAME_RATES.find((r) => sameRate(r.fps, fps))?.id;
}

/**
 * The settings change Apply makes. The rate is handed on only when it differs, since a new rate
 * moves every clip onto its frame grid. A draft that changes nothing answers the same project, so
 * no empty undo step is recorded; one that fails the sheet's checks is refused with their message.
 */
export function applySequence(project: Project, draft: SequenceDraft, env: EngineEnv = systemEnv): EditResult<Project> {
  const size = checkSize(draft.width, draft.height);
  if (!size.ok) return new EditError(size.message);
  if (!isHexColour(draft.background)) return new EditError('Colours look like #38BDF8.');
  const s = project.settings;
  const presetId = formatOf(draft.width, draft.height) === CUSTOM_SIZE ? CUSTOM_SIZE : s.presetId;
  const rateChanged = !sameRate(draft.rate, s.fps);
  const background = draft.background.toUpperCase();
  const sampleRate = draft.sampleRate === 44100 ? 44100 : 48000;
  if (size.width === s.width && size.height === s.height && presetId === s.presetId && !rateChanged && sampleRate === s.sampleRate && background === s.background.toUpperCase()) {
    return project;
  }
  const resized = changeSettings(project, { width: size.width, height: size.height, presetId, ...(rateChanged ? { fps: draft.rate } : {}) }, env);
  return { ...resized, settings: { ...resized.settings, sampleRate, background } };
}

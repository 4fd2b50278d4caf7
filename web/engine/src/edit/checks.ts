// The checks a value given to an edit passes before the edit uses or stores it. They apply the
// project reader's own bounds and forms, so that whatever an edit keeps is written and read back
// unchanged, and a value the reader would repair or drop is refused instead of saved.
import { refuse } from '../project/errors';
import { MAX_TIME, isFiniteNumber } from '../project/fields';
import type { TrackKind } from '../project/types';

export const NOT_A_TIME = 'That time is not a number.';
export const NOT_A_NUMBER = 'That value is not a number.';
export const NOT_USABLE = 'That value is not usable.';
export const OUTSIDE_TIMELINE = 'That time is outside the timeline.';
export const PAST_THE_END = 'That goes past the end of the timeline.';
export const NO_LENGTH = 'A clip needs some length.';
export const UNKNOWN_TRACK_KIND = 'That kind of track is not in this version of Mirvane.';

/** A time or a distance in time: a finite number of seconds within a project's reach either side of 0. */
export function timeArg(value: unknown): number {
  if (!isFiniteNumber(value)) refuse(NOT_A_TIME);
  if (Math.abs(value) > MAX_TIME) refuse(OUTSIDE_TIMELINE);
  return value;
}

/** An optional length in seconds; what a length at or below 0 means is the caller's rule. */
export function lengthArg(value: unknown, fallback: number): number {
  if (value === undefined) return fallback;
  if (!isFiniteNumber(value)) refuse(NO_LENGTH);
  if (value > MAX_TIME) refuse(PAST_THE_END);
  return value;
}

export function numberArg(value: unknown): number {
  if (!isFiniteNumber(value)) refuse(NOT_A_NUMBER);
  return value;
}

/** An optional text: absent gives the fallback, anything but a text is refused. */
export function textArg(value: unknown, fallback: string): string {
  if (value === undefined) return fallback;
  if (typeof value !== 'string') refuse(NOT_USABLE);
  return value;
}

export function boolArg(value: unknown, fallback: boolean): boolean {
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') refuse(NOT_USABLE);
  return value;
}

const TRACK_KINDS: readonly TrackKind[] = ['video', 'audio', 'text'];

export function trackKindArg(value: unknown): TrackKind {
  if (!(TRACK_KINDS as readonly unknown[]).includes(value)) refuse(UNKNOWN_TRACK_KIND);
  return value as TrackKind;
}

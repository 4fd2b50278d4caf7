// Readers of a rejected back-end call. A rejection may be the back end's error record, the shell's
// plain text, or anything else a broken channel produces; screens show the message and branch on
// the code.

export const FALLBACK_MESSAGE = 'Something went wrong.';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** The sentence to show for a failed call. */
export function errorMessage(error: unknown): string {
  if (isRecord(error) && typeof error.message === 'string') return error.message;
  if (typeof error === 'string') return error;
  return FALLBACK_MESSAGE;
}

/** The failure's code as text, or the empty text when it carries none. */
export function errorCode(error: unknown): string {
  if (isRecord(error) && 'code' in error && error.code !== undefined && error.code !== null) {
    return String(error.code);
  }
  return '';
}

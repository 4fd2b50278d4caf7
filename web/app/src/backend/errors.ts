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

/**
 * The notice for chosen files that cannot be added, naming each one and why ("a.mp4 couldn't be
 * added. That file is missing."), or null when there are none.
 */
export function refusedFilesMessage(refused: readonly { readonly name: string; readonly why: string }[]): string | null {
  if (refused.length === 0) return null;
  if (refused.length === 1) return `${refused[0]!.name} couldn't be added. ${refused[0]!.why}`;
  const shared = refused.every((r) => r.why === refused[0]!.why);
  const named = shared ? `${refused.map((r) => r.name).join(', ')}. ${refused[0]!.why}` : refused.map((r) => `${r.name}: ${r.why}`).join(' ');
  return `${refused.length} files couldn't be added: ${named}`;
}

/** The failure's code as text, or the empty text when it carries none. */
export function errorCode(error: unknown): string {
  if (isRecord(error) && 'code' in error && error.code !== undefined && error.code !== null) {
    return String(error.code);
  }
  return '';
}

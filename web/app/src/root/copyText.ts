// The recovery copy's text of a project, made again two seconds after every edit. Records keep
// their identity across edits, so each record's part of the text is kept beside it: an edit of a
// project with a thousand clips costs the records it replaced and one join, not a new
// serialisation of the whole project (which stalled the editor for a frame or more every time).
// Nothing in this file may read editor state; callers pass the project.

/** The escaped text of every record and list met so far, by identity; records are never changed in place. */
const parts = new WeakMap<object, string>();

/** A JSON text as it appears inside a JSON string: quotes, backslashes and controls escaped. */
const escape = (text: string): string => JSON.stringify(text).slice(1, -1);

/** Whether JSON leaves the value out of an object (and writes null for it in a list). */
const omitted = (value: unknown): boolean => value === undefined || typeof value === 'function' || typeof value === 'symbol';

function part(value: unknown): string {
  if (value === null || typeof value !== 'object') return typeof value === 'string' ? escape(JSON.stringify(value)) : JSON.stringify(value);
  const kept = parts.get(value);
  if (kept !== undefined) return kept;
  let text: string;
  if (typeof (value as { toJSON?: unknown }).toJSON === 'function') text = escape(JSON.stringify(value));
  else if (Array.isArray(value)) text = `[${value.map((v) => (omitted(v) ? 'null' : part(v))).join(',')}]`;
  else {
    const record = value as Record<string, unknown>;
    const members: string[] = [];
    for (const key of Object.keys(record).sort()) {
      const v = record[key];
      if (!omitted(v)) members.push(`${escape(JSON.stringify(key))}:${part(v)}`);
    }
    text = `{${members.join(',')}}`;
  }
  parts.set(value, text);
  return text;
}

/**
 * The project's JSON text (keys sorted at every depth, as the project writer sorts them, without
 * its spacing), already escaped for the inside of a JSON string, so that the copy holding it is
 * put together without escaping the whole project again.
 */
export function escapedProjectText(project: object): string {
  return part(project);
}

/** Works out the text of these records now, so that a copy holding them later only puts it together. */
export function prepareRecords(records: readonly object[]): void {
  for (const record of records) part(record);
}

/** The text of the recovery copy of a project: its path, name, time and the project as JSON text. */
export function recoveryCopyText(copy: { readonly path: string | null; readonly name: string; readonly savedAt: number }, project: object): string {
  return `{"path":${JSON.stringify(copy.path)},"name":${JSON.stringify(copy.name)},"savedAt":${JSON.stringify(copy.savedAt)},"json":"${escapedProjectText(project)}"}`;
}

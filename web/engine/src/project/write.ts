// Writes a project as text. Keys are sorted at every depth so that the same project always gives
// the same bytes, whatever order its records were built in.

export function writeProject(project: unknown): string {
  // The fast road: a copy with sorted keys, printed by the platform's JSON writer. Objects put keys
  // that look like array indices first whatever their insertion order, so a document holding such
  // a key is printed by hand instead.
  const state = { indexKey: false };
  const copy = sortedCopy(project, state);
  if (!state.indexKey) return `${JSON.stringify(copy, null, 2)}\n`;
  return `${writeValue(project, '')}\n`;
}

const INDEX_KEY = /^(0|[1-9][0-9]*)$/;

function sortedCopy(value: unknown, state: { indexKey: boolean }): unknown {
  if (typeof value !== 'object' || value === null) return value;
  if (Array.isArray(value)) return value.map((v) => sortedCopy(v, state));
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record).sort();
  const out: Record<string, unknown> = {};
  for (const k of keys) {
    const v = record[k];
    if (v === undefined) continue;
    if (INDEX_KEY.test(k)) state.indexKey = true;
    // A key named "__proto__" is defined as a key; assigned, it would replace the copy's prototype.
    if (k === '__proto__') Object.defineProperty(out, k, { value: sortedCopy(v, state), enumerable: true, writable: true, configurable: true });
    else out[k] = sortedCopy(v, state);
  }
  return out;
}

function writeValue(value: unknown, indent: string): string {
  if (Array.isArray(value)) {
    if (value.length === 0) return '[]';
    const inner = indent + '  ';
    return `[\n${value.map((v) => inner + (v === undefined ? 'null' : writeValue(v, inner))).join(',\n')}\n${indent}]`;
  }
  if (typeof value === 'object' && value !== null) {
    const keys = Object.keys(value)
      .filter((k) => (value as Record<string, unknown>)[k] !== undefined)
      .sort();
    if (keys.length === 0) return '{}';
    const inner = indent + '  ';
    const body = keys.map((k) => `${inner}${JSON.stringify(k)}: ${writeValue((value as Record<string, unknown>)[k], inner)}`);
    return `{\n${body.join(',\n')}\n${indent}}`;
  }
  const text = JSON.stringify(value);
  return text === undefined ? 'null' : text;
}

// Writes a project as text. Keys are sorted at every depth so that the same project always gives
// the same bytes, whatever order its records were built in.

export function writeProject(project: unknown): string {
  return `${writeValue(project, '')}\n`;
}

function writeValue(value: unknown, indent: string): string {
  if (Array.isArray(value)) {
    if (value.length === 0) return '[]';
    const inner = indent + '  ';
    return `[\n${value.map((v) => inner + (v === undefined ? 'null' : writeValue(v, inner))).join(',\n')}\n${indent}]`;
  }
  if (typeof value === 'object' && value !== null) {
    // Sorting by UTF-16 code units; building the text by hand keeps that order even for keys
    // that look like array indices, which an object would move to the front.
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

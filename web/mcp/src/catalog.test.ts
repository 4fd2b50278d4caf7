// The web site's connector serves tools.json; it must say what the extension says.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { catalogue, INSTRUCTIONS, SERVER_NAME, TOOLS } from './catalog';
import { METHODS } from './methods';

const file = JSON.parse(readFileSync(new URL('../tools.json', import.meta.url), 'utf8')) as ReturnType<typeof catalogue>;

describe('tools.json', () => {
  it('holds the extension catalogue as it stands (run npm run tools in web/mcp when it does not)', () => {
    expect(file).toEqual(JSON.parse(JSON.stringify(catalogue())));
  });

  it('names each tool once, with the method it calls, in the order of the method table', () => {
    expect(file.name).toBe(SERVER_NAME);
    expect(file.instructions).toBe(INSTRUCTIONS);
    expect(file.tools.map((t) => t.method)).toEqual(METHODS.map((m) => m.name));
    expect(new Set(file.tools.map((t) => t.name)).size).toBe(TOOLS.length);
  });
});

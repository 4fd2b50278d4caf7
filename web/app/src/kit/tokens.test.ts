/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const read = (name: string) => readFileSync(new URL(name, import.meta.url), 'utf8');
const tokens = read('./tokens.css');
const controls = read('./controls.tsx');
const sheets = { 'kit.css': read('./kit.css'), 'gallery/gallery.tsx': read('./gallery/gallery.tsx'), 'icons.tsx': read('./icons.tsx') };

/** The custom properties declared inside the first block that follows `opening`. */
function block(opening: string): Map<string, string> {
  const start = tokens.indexOf(opening);
  expect(start, opening).toBeGreaterThanOrEqual(0);
  const open = tokens.indexOf('{', start + opening.length - 1);
  const close = tokens.indexOf('}', open);
  const body = tokens.slice(open + 1, close);
  return new Map([...body.matchAll(/(--m-[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

describe('design tokens', () => {
  const light = block(':root {');
  const dark = block(":root[data-theme='dark'] {");
  const desktopDark = block(":root:not([data-theme='light']) {");

  it('the dark palette is the same whether chosen or taken from a dark desktop', () => {
    expect(Object.fromEntries(desktopDark)).toEqual(Object.fromEntries(dark));
  });

  it('every colour the dark palette changes also has a light value', () => {
    expect([...dark.keys()].filter((name) => !light.has(name))).toEqual([]);
  });

  it('there are about a hundred tokens, all with the --m- prefix', () => {
    expect(light.size).toBeGreaterThanOrEqual(90);
    expect(light.size).toBeLessThanOrEqual(130);
  });

  it.each(Object.entries(sheets))('every token used in %s is defined', (_name, text) => {
    const used = new Set([...text.matchAll(/var\((--m-[\w-]+)/g)].map((m) => m[1]!));
    // Tokens a control sets for itself (the slider's accent, the segmented thumb's place).
    const local = new Set([...(text + controls).matchAll(/'?(--m-[\w-]+)'?\s*:/g)].map((m) => m[1]!));
    expect([...used].filter((name) => !light.has(name) && !local.has(name))).toEqual([]);
  });

  it.each([
    ['--m-sky', '#38bdf8'],
    ['--m-gold-1', '#ffe07a'],
    ['--m-gold-2', '#ffc233'],
    ['--m-gold-3', '#f5a30a'],
    ['--m-success', '#22c55e'],
    ['--m-warning', '#f5a30a'],
    ['--m-error', '#ff453a'],
    ['--m-fast', '0.12s'],
    ['--m-base', '0.18s'],
    ['--m-slow', '0.24s'],
    ['--m-h-s', '24px'],
    ['--m-h-m', '30px'],
    ['--m-h-l', '38px'],
    ['--m-h-xl', '48px'],
  ])('%s is %s', (name, value) => {
    expect(light.get(name)).toBe(value);
  });
});

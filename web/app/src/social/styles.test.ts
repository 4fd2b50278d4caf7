/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const read = (name: string) => readFileSync(new URL(name, import.meta.url), 'utf8');
const sheet = read('./social.css');

describe('the social lists\' styles', () => {
  // The accounts list shows in the Accounts sheet opened from Settings, in the publish sheet and on
  // the empty Posts screen: each of its parts needs a rule of its own, or it lies as bare text.
  it.each(['./AccountsList.tsx', './Uploads.tsx'])('every class %s gives its parts has a rule', (file) => {
    const own = [...new Set([...read(file).matchAll(/(?<![\w-])m-(?:social|upload)[\w-]*/g)].map((m) => m[0]))];
    expect(own.length).toBeGreaterThan(0);
    expect(own.filter((name) => !new RegExp(`\\.${name}(?![\\w-])`).test(sheet))).toEqual([]);
  });
});

// The committed corpus of export jobs is the one this engine builds. Write it anew with
// MIRVANE_WRITE_CORPUS=1 after a change to the builder or a catalogue.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { type CorpusEntry, exportCorpus } from './checker-corpus';

const FIXTURE = fileURLToPath(new URL('../../../../tests/export/fixtures/export-corpus.json', import.meta.url));

// A 3-D table is a megabyte of text and every look writes one; the checker reads them all the same
// way, so the fixture keeps the first table of each kind once, and each side file names its kind
// ("@TABLE:1d@", "@TABLE:3d@") for the reader to put that table in its place.
function compact(corpus: readonly CorpusEntry[]): { tables: Record<string, string>; jobs: CorpusEntry[] } {
  const tables: Record<string, string> = {};
  const jobs = corpus.map((entry) => {
    const files = entry.job.files?.map((file) => {
      const kind = /-(1d|3d)\.cube$/.exec(file.name)?.[1] ?? 'other';
      tables[kind] ??= file.text;
      return { ...file, text: `@TABLE:${kind}@` };
    });
    return files ? { ...entry, job: { ...entry.job, files } } : entry;
  });
  return { tables, jobs };
}

const TIMEOUT = 240_000;

describe('the export corpus fixture', () => {
  const corpus = exportCorpus();

  it('holds exactly the jobs this engine builds', { timeout: TIMEOUT }, () => {
    const text = `${JSON.stringify(compact(corpus), null, 1)}\n`;
    if (process.env.MIRVANE_WRITE_CORPUS === '1') writeFileSync(FIXTURE, text);
    expect(existsSync(FIXTURE)).toBe(true);
    expect(readFileSync(FIXTURE, 'utf8')).toBe(text);
  });

  it('covers every kind of job at least once', () => {
    const names = corpus.map((e) => e.name);
    for (const prefix of ['preset ', 'form ', 'effect ', 'sound effect ', 'look ', 'filter look ', 'transition ', 'clip '])
      expect(names.some((n) => n.startsWith(prefix))).toBe(true);
  });
});

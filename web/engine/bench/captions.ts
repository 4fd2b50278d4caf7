// Times the caption reader (readSubtitles) on large inputs: cues built to make a backtracking reader
// slow, files of tiny cues with each kind of line break, and one million tiny cues. Each input is
// read at 1.25, 2.5 and 5 MiB: a reader whose time is linear in its input takes about the same time
// per MiB at each size. Two rows for scale time what any reader must do on the tiny cues: split the
// text into lines, and make the caption objects. Prints the median of a few runs.
//
// Run from web/:  npx rolldown engine/bench/captions.ts --platform node --format esm --file /tmp/mirvane-captions.mjs && node /tmp/mirvane-captions.mjs
import { readSubtitles } from '../src/captions/subtitles';
import { fixedEnv } from '../src/ids';
import type { Caption } from '../src/project/types';

const MiB = 1024 * 1024;
const timing = '00:00:01.000 --> 00:00:02.000\n';

/** Tiny cues, the i-th from i s to i + 0.5 s with the text i, until `count` cues or `bytes` characters. */
function tinyCues(limit: { count?: number; bytes?: number }, eol: string): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; (limit.count === undefined || i < limit.count) && (limit.bytes === undefined || length < limit.bytes); i++) {
    const t = `${Math.floor(i / 3600)}:${pad(Math.floor(i / 60) % 60)}:${pad(i % 60)}`;
    const cue = `${t}.0-->${t}.5${eol}${i}${eol}${eol}`;
    parts.push(cue);
    length += cue.length;
  }
  return parts.join('');
}

/** A cue whose text repeats `unit` to about `bytes` characters. */
const repeated = (unit: string) => (bytes: number) => timing + unit.repeat(Math.floor(bytes / unit.length));

function median(run: () => void, times: number): number {
  run();
  const samples: number[] = [];
  for (let i = 0; i < times; i++) {
    const t0 = performance.now();
    run();
    samples.push(performance.now() - t0);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

function row(name: string, size: number, cues: number, ms: number): void {
  const mib = size / MiB;
  console.log(
    `${name.padEnd(30)} ${mib.toFixed(2).padStart(6)} MiB ${String(cues).padStart(8)} cues  median ${ms.toFixed(1).padStart(8)} ms  ${(ms / mib).toFixed(1).padStart(7)} ms/MiB`,
  );
}

function bench(name: string, text: string): void {
  let cues = 0;
  const ms = median(() => {
    cues = readSubtitles(text, fixedEnv()).length;
  }, 5);
  row(name, text.length, cues, ms);
}

const kinds: [string, (bytes: number) => string][] = [
  ['cue of <', repeated('<')],
  ['cue of <a on many lines', repeated('<a\n')],
  ['cue of open time tags', repeated('<00:00.000')],
  ['cue of <i>a</i>', repeated('<i>a</i>')],
  ['cue of &', repeated('&')],
  ['cue of &#1', repeated('&#1')],
  ['cue of &amp;', repeated('&amp;')],
  ['timing line of digits', (bytes) => '0'.repeat(bytes) + ':00.000 --> 0:01.000\nx\n'],
  ['tiny cues, LF', (bytes) => tinyCues({ bytes }, '\n')],
  ['tiny cues, CRLF', (bytes) => tinyCues({ bytes }, '\r\n')],
  ['tiny cues, CR', (bytes) => tinyCues({ bytes }, '\r')],
  ['tiny cues, LF, BOM', (bytes) => '\uFEFF' + tinyCues({ bytes }, '\n')],
];

for (const [name, make] of kinds) for (const size of [1.25, 2.5, 5]) bench(name, make(size * MiB));
bench('1,000,000 tiny cues, LF', tinyCues({ count: 1_000_000 }, '\n'));
bench('1,000,000 tiny cues, CRLF', tinyCues({ count: 1_000_000 }, '\r\n'));

console.log('for scale, on the same tiny cues:');
const tiny = tinyCues({ bytes: 5 * MiB }, '\n');
const count = readSubtitles(tiny, fixedEnv()).length;
row('split at "\\n" only', tiny.length, count, median(() => tiny.split('\n'), 5));
row('make the caption objects only', tiny.length, count, median(() => {
  const env = fixedEnv();
  const list: Caption[] = [];
  for (let i = 0; i < count; i++) list.push({ id: env.newId('cap'), start: i, end: i + 0.5, text: String(i) });
  list.sort((a, b) => a.start - b.start);
}, 5));

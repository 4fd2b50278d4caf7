import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DecodingMode, decodeHTML } from 'entities';
import { describe, expect, it } from 'vitest';
import { fixedEnv } from '../ids';
import { EditError } from '../project/errors';
import type { Caption } from '../project/types';
import { deepFreeze, ok, sample } from '../testing/fixtures';
import { addCaptionTrack, changeCaption, changeCaptionTrack, deleteCaption, removeCaptionTrack } from './edit';
import { readSubtitles, writeSrt, writeVtt } from './subtitles';

const times = (list: readonly Caption[]) => list.map((c) => [c.start, c.end, c.text]);

describe('reading subtitles', () => {
  it.each<[string, string, (string | number)[][]]>([
    ['a SubRip block with short fractions', '1\n00:00:01,5 --> 00:00:02,250\nHi\n', [[1.5, 2.25, 'Hi']]],
    [
      'WebVTT with a header, a note and cue identifiers',
      'WEBVTT\n\nNOTE this is skipped\n\nintro\n00:01.000 --> 00:02.000 align:start\nHello\n\n00:00:03.000 --> 00:00:04.000\nthere\n',
      [
        [1, 2, 'Hello'],
        [3, 4, 'there'],
      ],
    ],
    ['tags removed', '00:00:01.000 --> 00:00:02.000\n<i>Hello</i> <b>you</b>\n', [[1, 2, 'Hello you']]],
    ['a cue of only tags dropped', '00:00:01.000 --> 00:00:02.000\n<i></i>\n', []],
    ['a cue with equal start and end dropped', '00:00:01.000 --> 00:00:01.000\nx\n', []],
    ['a timing line on the third line skips the block', 'a\nb\n00:00:01.000 --> 00:00:02.000\nx\n', []],
    ['a byte-order mark and Windows line breaks', '\uFEFF1\r\n00:00:05,000 --> 00:00:06,000\r\nTwo\r\nlines\r\n\r\n', [[5, 6, 'Two\nlines']]],
    ['hours of three digits', '100:00:00,000 --> 100:00:01,000\nlate\n', [[360000, 360001, 'late']]],
    [
      'cues sorted by start',
      '00:00:05,000 --> 00:00:06,000\nb\n\n00:00:01,000 --> 00:00:02,000\na\n',
      [
        [1, 2, 'a'],
        [5, 6, 'b'],
      ],
    ],
    ['nothing readable', 'hello\nworld', []],
  ])('%s', (_, text, expected) => {
    expect(times(readSubtitles(text, fixedEnv()))).toEqual(expected);
  });

  // One cue from 1 s to 2 s with the given text lines.
  const one = (text: string) => `00:00:01.000 --> 00:00:02.000\n${text}\n`;

  it.each<[string, string, (string | number)[][]]>([
    // Escapes are decoded after the tags are removed.
    ['the three escapes WebVTT requires', one('Tom &amp; Jerry &lt;3 &gt;_&gt;'), [[1, 2, 'Tom & Jerry <3 >_>']]],
    ['quotes, a non-breaking space and direction marks', one('&quot;a&nbsp;b&quot; &apos;c&apos; &lrm;d&rlm;'), [[1, 2, '"a\u00a0b" \'c\' \u200ed\u200f']]],
    ['decimal and hexadecimal references', one('&#65;&#x42;&#X43;&#x1f600;&#0233;'), [[1, 2, 'ABC\u{1f600}é']]],
    ['invalid code points become U+FFFD', one('&#0;&#xD800;&#xDFFF;&#x110000;&#99999999999999999999999;'), [[1, 2, '\ufffd'.repeat(5)]]],
    ['an & that starts no known reference stays as written', one('R&D & &foo; &#; &#x; &#xG; &constructor; &toString;'), [[1, 2, 'R&D & &foo; &#; &#x; &#xG; &constructor; &toString;']]],
    ['every named reference of HTML', one('&copy; &eacute;t&eacute; &notin; &AMP; &hearts; &NotNestedGreaterGreater;'), [[1, 2, '\u00a9 \u00e9t\u00e9 \u2209 & \u2665 \u2aa2\u0338']]],
    ['legacy references without their ";", as HTML reads them', one('&amp &not &notit; &copy2026 &#65 &nbspx;'), [[1, 2, '& \u00ac \u00acit; \u00a92026 A \u00a0x;']]],
    ['escaped tags are text, decoded once', one('&lt;i&gt;not a tag&lt;/i&gt; <b>&amp;</b> &amp;lt;'), [[1, 2, '<i>not a tag</i> & &lt;']]],
    ['text is trimmed after decoding, so a cue of only &nbsp; is dropped', one('&nbsp;&#32;'), []],
    // Blocks: blank lines and lines of spaces and tabs end them.
    ['a file beginning with an empty line', '\n1\n00:00:01,000 --> 00:00:02,000\nHi\n', [[1, 2, 'Hi']]],
    ['a file beginning with blank lines of spaces', ' \n\t\n\n1\n00:00:01,000 --> 00:00:02,000\nHi\n', [[1, 2, 'Hi']]],
    [
      'a line of spaces and tabs separates two cues',
      '1\n00:00:01,000 --> 00:00:02,000\nOne\n \t \n2\n00:00:03,000 --> 00:00:04,000\nTwo\n',
      [
        [1, 2, 'One'],
        [3, 4, 'Two'],
      ],
    ],
    // Tags are "<", anything but ">", then ">" on one line.
    ['a tag closed on a later line eats nothing', one('x <font\ncolor="red"> y'), [[1, 2, 'x <font\ncolor="red"> y']]],
    ['tags on each line of a cue', one('<i>two\nlines</i>'), [[1, 2, 'two\nlines']]],
    ['a < with no > on its line is text', one('a < b <c\n<d'), [[1, 2, 'a < b <c\n<d']]],
    ['a < followed by a > on its line opens a tag', one('1 < 2 > 0'), [[1, 2, '1  0']]],
    ['a timestamp tag left open at the end of a cue is removed', one('<c>Hello</c> <00:00:01.500'), [[1, 2, 'Hello']]],
    ['an open timestamp tag at the end of an inner line is removed', one('one <00:00.500\ntwo <00:01.500>too'), [[1, 2, 'one \ntwo too']]],
    ['an open tag that is not a timestamp stays', one('a <00:00.5x\nb <b'), [[1, 2, 'a <00:00.5x\nb <b']]],
    // Times.
    ['seconds of 60 are invalid', '00:00:60.000 --> 00:01:00.000\nx\n', []],
    ['minutes of 60 are invalid', '00:60:00.000 --> 01:00:00.000\nx\n', []],
    ['minutes of 60 without hours are invalid', '00:01.000 --> 60:00.000\nx\n', []],
    ['the last valid minute and second', '00:59:59.999 --> 01:00:00.000\nx\n', [[3599.999, 3600, 'x']]],
    ['a start time followed by extra characters', '00:00:01.0x00 --> 00:00:02.000\nx\n', []],
    ['an end time followed by extra characters', '00:00:01.000 --> 00:00:02.0x00\nx\n', []],
    ['four digits of fraction', '00:00:01.0000 --> 00:00:02.000\nx\n', []],
    ['an end time run into a setting', '00:00:01.000 --> 00:00:02.000align:start\nx\n', []],
    ['tabs and form feeds around -->', '\t00:00:01.000\t-->\f00:00:02.000\tline:0\nx\n', [[1, 2, 'x']]],
    ['no spaces around -->', '00:00:01.000-->00:00:02.000\nx\n', [[1, 2, 'x']]],
    ['NUL characters become U+FFFD', one('a\0b'), [[1, 2, 'a\ufffdb']]],
    ['a NUL in a time makes it invalid', '00:00:01.0\0 --> 00:00:02.000\nx\n', []],
    // Line breaks and the byte-order mark.
    ['CR-only line breaks', '1\r00:00:01,000 --> 00:00:02,000\rOne\rtwo\r\r2\r00:00:03,000 --> 00:00:04,000\rThree\r', [[1, 2, 'One\ntwo'], [3, 4, 'Three']]],
    ['mixed line breaks', '\uFEFF\r\n1\r\n00:00:01,000 --> 00:00:02,000\rOne\ntwo\r\n\r\r\n00:00:03,000 --> 00:00:04,000\nThree', [[1, 2, 'One\ntwo'], [3, 4, 'Three']]],
    ['a byte-order mark only at the start is removed', '\uFEFF00:00:01.000 --> 00:00:02.000\n\uFEFFx\n', [[1, 2, 'x']]],
    // Looser forms this reader takes on purpose, beyond the strict WebVTT grammar.
    ['commas and points in times, no header', '00:00:01,000 --> 00:00:02.000\nx\n', [[1, 2, 'x']]],
    ['one-digit minutes and fractions of one or two digits', '1:02.5 --> 0:01:02.75\nx\n', [[62.5, 62.75, 'x']]],
    ['a WEBVTT header line right before a timing line reads as an identifier', 'WEBVTT\n00:00:01.000 --> 00:00:02.000\nx\n', [[1, 2, 'x']]],
    ['an end before the start is dropped', '00:00:02.000 --> 00:00:01.000\nx\n', []],
    ['a cue without text is dropped', '00:00:01.000 --> 00:00:02.000\n\nx\n', []],
    ['the text is trimmed as a whole, inner indents stay', one('  a\n  b  '), [[1, 2, 'a\n  b']]],
    ['a cue number, an identifier and settings are not kept', '7\n00:00:01.000 --> 00:00:02.000 align:start position:10%\nx\n', [[1, 2, 'x']]],
  ])('%s', (_, text, expected) => {
    expect(times(readSubtitles(text, fixedEnv()))).toEqual(expected);
  });

  it('gives each caption a new caption id', () => {
    const [c] = readSubtitles('00:00:01.000 --> 00:00:02.000\nx', fixedEnv());
    expect(c!.id).toBe('cap_000000000001');
  });
});

// The reader against a short statement of the same rules written with regular expressions (fine on
// small inputs), on many small files pieced together at random from the parts that matter.
describe('reading random small files like the rules say', () => {
  const SP = '[ \\t\\f]';
  const TIME = String.raw`(?:(\d{1,3}):)?(\d{1,2}):(\d{2})[.,](\d{1,3})`;
  const TIMING = new RegExp(`^${SP}*${TIME}${SP}*-->${SP}*${TIME}(?:${SP}|$)`);
  const OPEN_TIME_TAG = new RegExp(`^<${TIME}${SP}*$`);

  const ms = (m: RegExpExecArray, k: number): number | undefined => {
    const [h, mm, ss, f] = [Number(m[k] ?? 0), Number(m[k + 1]), Number(m[k + 2]), m[k + 3]!];
    return mm > 59 || ss > 59 ? undefined : h * 3_600_000 + mm * 60_000 + ss * 1000 + Number(f.padEnd(3, '0'));
  };
  const stripLine = (line: string): string => {
    const rest = line.replace(/<[^>]*>/g, '');
    const last = rest.lastIndexOf('<');
    return last >= 0 && OPEN_TIME_TAG.test(rest.slice(last)) && ms(OPEN_TIME_TAG.exec(rest.slice(last))!, 1) !== undefined ? rest.slice(0, last) : rest;
  };
  // References are decoded as HTML decodes text, by the same package (its own cases are above):
  // what is checked here is which text reaches it.
  const decode = (text: string) => decodeHTML(text, DecodingMode.Legacy);

  function rules(source: string): (string | number)[][] {
    const lines = source.replace(/^\uFEFF/, '').replaceAll('\0', '\ufffd').split(/\r\n|\r|\n/);
    const blocks: string[][] = [[]];
    for (const line of lines) {
      if (new RegExp(`^${SP}*$`).test(line)) blocks.push([]);
      else blocks[blocks.length - 1]!.push(line);
    }
    const cues: (string | number)[][] = [];
    for (const block of blocks) {
      const at = block.slice(0, 2).findIndex((l) => TIMING.test(l) && ms(TIMING.exec(l)!, 1) !== undefined && ms(TIMING.exec(l)!, 5) !== undefined);
      if (at < 0) continue;
      const m = TIMING.exec(block[at]!)!;
      const [start, end] = [ms(m, 1)!, ms(m, 5)!];
      const text = decode(block.slice(at + 1).map(stripLine).join('\n')).trim();
      if (end > start && text !== '') cues.push([start / 1000, end / 1000, text]);
    }
    return cues.sort((a, b) => (a[0] as number) - (b[0] as number));
  }

  const pick = <T,>(random: () => number, list: readonly T[]): T => list[Math.floor(random() * list.length)]!;
  const BREAKS = ['\n', '\n', '\r\n', '\r'];
  const SEPARATORS = ['', ' ', '\t', ' \t', '\f'];
  const TIMINGS = [
    '00:00:01.000 --> 00:00:02.000', '00:02,5-->00:03.75', ' 0:00:03.25\t-->\f0:00:04.5 line:0', '00:00:60.000 --> 00:01:00.000',
    '00:00:01.0x00 --> 00:00:02.000', '00:00:02.000 --> 00:00:01.000', '1:00:00.000 --> 1:00:00.0001', '00:01.000 --> 00:02.000x',
  ];
  const WORDS = [
    'a', 'b c', ' ', '\t', '<', '>', '<i>', '</i>', '<c.x y>', '<00:00.500', '<00:00:01.5>', '&amp;', '&lt;', '&#65;', '&#x1F600;',
    '&#0;', '&', '&am', ';', '#', '\0', '\uFEFF', '-->', '1', '00:00:05.000 --> 00:00:06.000',
  ];

  /** A file of a few blocks, each of an optional identifier, most often a timing line, and lines of text pieced together. */
  function randomFile(random: () => number): string {
    let text = random() < 0.2 ? pick(random, ['\uFEFF', '\n', ' \n', 'WEBVTT\n\n', 'WEBVTT\n']) : '';
    for (let b = Math.floor(random() * 4); b >= 0; b--) {
      const lines: string[] = [];
      if (random() < 0.4) lines.push(pick(random, ['1', 'intro', 'NOTE x', '']));
      if (random() < 0.9) lines.push(pick(random, TIMINGS));
      for (let l = Math.floor(random() * 4); l > 0; l--) lines.push(Array.from({ length: 1 + Math.floor(random() * 5) }, () => pick(random, WORDS)).join(''));
      for (const line of lines) text += line + pick(random, BREAKS);
      text += pick(random, SEPARATORS) + pick(random, BREAKS);
    }
    return text;
  }

  it('gives what the rules give on 5,000 random files', () => {
    // mulberry32: a small seeded generator, so that every run reads the same files.
    let seed = 12345;
    const random = () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
    };
    for (let n = 0; n < 5000; n++) {
      const text = randomFile(random);
      expect(times(readSubtitles(text, fixedEnv())), JSON.stringify(text)).toEqual(rules(text));
    }
  });
});

// Large inputs: the reader must take time linear in its input. Only results are checked here; the
// times are printed by engine/bench/captions.ts.
describe('reading large files', { timeout: 120_000 }, () => {
  const MiB = 1024 * 1024;
  const timing = '00:00:01.000 --> 00:00:02.000\n';

  it.each<[string, string, string | undefined]>([
    ['<', timing + '<'.repeat(5 * MiB), '<'.repeat(5 * MiB)],
    ['< on many lines', timing + 'a<\n'.repeat(2 * MiB), 'a<\n'.repeat(2 * MiB).trim()],
    ['open timestamp tags', timing + '<00:00.000'.repeat(MiB / 2), '<00:00.000'.repeat(MiB / 2 - 1)],
    ['&', timing + '&'.repeat(5 * MiB), '&'.repeat(5 * MiB)],
    ['numeric references without their ";"', timing + '&#49'.repeat(MiB), '1'.repeat(MiB)],
    ['references', timing + '&amp;'.repeat(MiB), '&'.repeat(MiB)],
    ['a timing line of digits', '0'.repeat(5 * MiB) + ':00.000 --> 0:01.000\nx\n', undefined],
  ])('a 5 MiB cue of %s', (_, text, expected) => {
    const read = readSubtitles(text, fixedEnv());
    expect(read.map((c) => c.text)).toEqual(expected === undefined ? [] : [expected]);
  });

  /** Tiny SubRip-like cues, the i-th from i s to i + 0.5 s with the text i, until `count` cues or `bytes` characters. */
  function tinyCues(limit: { count?: number; bytes?: number }, eol: string): [string, number] {
    const pad = (n: number) => String(n).padStart(2, '0');
    const parts: string[] = [];
    let length = 0;
    let i = 0;
    while ((limit.count === undefined || i < limit.count) && (limit.bytes === undefined || length < limit.bytes)) {
      const t = `${Math.floor(i / 3600)}:${pad(Math.floor(i / 60) % 60)}:${pad(i % 60)}`;
      const cue = `${t}.0-->${t}.5${eol}${i}${eol}${eol}`;
      parts.push(cue);
      length += cue.length;
      i++;
    }
    return [parts.join(''), i];
  }

  function expectTiny(read: Caption[], count: number): void {
    expect(read.length).toBe(count);
    const wrong = read.findIndex((c, i) => c.start !== i || c.end !== i + 0.5 || c.text !== String(i));
    expect(wrong).toBe(-1);
  }

  it.each([
    ['LF', '\n', ''],
    ['CRLF', '\r\n', ''],
    ['CR-only', '\r', ''],
    ['LF with a byte-order mark', '\n', '\uFEFF'],
    ['CRLF with a byte-order mark', '\r\n', '\uFEFF'],
  ])('a 5 MiB file of tiny cues, %s line breaks', (_, eol, bom) => {
    const [text, count] = tinyCues({ bytes: 5 * MiB }, eol);
    expectTiny(readSubtitles(bom + text, fixedEnv()), count);
  });

  it('one million tiny cues', () => {
    const [text, count] = tinyCues({ count: 1_000_000 }, '\n');
    expectTiny(readSubtitles(text, fixedEnv()), count);
  });
});

describe('writing subtitles', () => {
  const captions: Caption[] = [
    { id: 'a', start: 3725.5, end: 3726, text: 'One\n\n\ntwo ' },
    { id: 'b', start: -1, end: 0.0004, text: 'Three' },
  ];

  it('writes SubRip and WebVTT times and folds blank lines in the text', () => {
    expect(writeSrt(captions)).toBe('1\n01:02:05,500 --> 01:02:06,000\nOne\ntwo\n\n2\n00:00:00,000 --> 00:00:00,000\nThree\n');
    expect(writeVtt(captions)).toBe('WEBVTT\n\n01:02:05.500 --> 01:02:06.000\nOne\ntwo\n\n00:00:00.000 --> 00:00:00.000\nThree\n');
  });

  it('keeps times to the millisecond through a SubRip round trip', () => {
    const list: Caption[] = Array.from({ length: 50 }, (_, i) => ({ id: `c${i}`, start: i * 1.237 + 0.001, end: i * 1.237 + 1.111, text: `Line ${i}` }));
    const back = readSubtitles(writeSrt(list), fixedEnv());
    expect(times(back)).toEqual(times(list).map(([s, e, t]) => [Math.round((s as number) * 1000) / 1000, Math.round((e as number) * 1000) / 1000, t]));
    expect(times(readSubtitles(writeVtt(list), fixedEnv()))).toEqual(times(back));
  });

  it('writes files that ffprobe reads as subtitles', { timeout: 60_000 }, () => {
    const dir = mkdtempSync(join(tmpdir(), 'mirvane-captions-'));
    try {
      for (const [name, text, codec] of [
        ['a.srt', writeSrt(captions.slice(0, 1)), 'subrip'],
        ['a.vtt', writeVtt(captions.slice(0, 1)), 'webvtt'],
      ] as const) {
        const path = join(dir, name);
        writeFileSync(path, text);
        const out = execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', path], { encoding: 'utf8' });
        const stream = JSON.parse(out).streams[0];
        expect([stream.codec_type, stream.codec_name]).toEqual(['subtitle', codec]);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('caption track edits', () => {
  const env = fixedEnv(1000, 1);
  const base = sample();
  const withTrack = ok(addCaptionTrack(base, { id: 'k', name: 'English', language: 'en', captions: [{ id: 'c2', start: 5, end: 6, text: 'b' }, { id: 'c1', start: 1, end: 2, text: 'a' }] }, env));

  it('adds a track with its captions sorted and the default look', () => {
    expect(withTrack.captions[0]).toMatchObject({ id: 'k', burnIn: false, position: 0.85 });
    expect(withTrack.captions[0]!.captions.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(withTrack.tracks).toBe(base.tracks);
  });

  it('changes and deletes captions, keeping them sorted', () => {
    const moved = ok(changeCaption(withTrack, { trackId: 'k', captionId: 'c1', fields: { start: 7, end: 8 } }, env));
    expect(moved.captions[0]!.captions.map((c) => c.id)).toEqual(['c2', 'c1']);
    const gone = ok(deleteCaption(moved, { trackId: 'k', captionId: 'c2' }, env));
    expect(gone.captions[0]!.captions.map((c) => c.id)).toEqual(['c1']);
    const renamed = ok(changeCaptionTrack(gone, { trackId: 'k', fields: { name: 'Captions 2', burnIn: true } }, env));
    expect(renamed.captions[0]).toMatchObject({ name: 'Captions 2', burnIn: true, id: 'k' });
    expect(ok(removeCaptionTrack(renamed, { trackId: 'k' }, env)).captions).toEqual([]);
  });

  it.each<[string, () => unknown, string]>([
    ['an end at its start', () => changeCaption(deepFreeze(withTrack), { trackId: 'k', captionId: 'c1', fields: { end: 1 } }, env), 'A caption must end after it starts.'],
    ['a start below 0', () => changeCaption(withTrack, { trackId: 'k', captionId: 'c1', fields: { start: -1 } }, env), 'A caption must end after it starts.'],
    ['an unknown track', () => removeCaptionTrack(withTrack, { trackId: 'x' }, env), 'That caption track is not there any more.'],
    ['an unknown caption', () => deleteCaption(withTrack, { trackId: 'k', captionId: 'x' }, env), 'That caption is not there any more.'],
  ])('refuses %s', (_, op, message) => {
    expect((op() as EditError).message).toBe(message);
  });
});

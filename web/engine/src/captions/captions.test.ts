import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

  it('gives each caption a new caption id', () => {
    const [c] = readSubtitles('00:00:01.000 --> 00:00:02.000\nx', fixedEnv());
    expect(c!.id).toBe('cap_000000000001');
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

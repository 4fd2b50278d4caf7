import { describe, expect, it } from 'vitest';
import { errorCode, errorMessage, refusedFilesMessage } from './errors';

describe('error readers', () => {
  it.each([
    ['the error record', { code: 'not_found', message: 'That file is missing.' }, 'That file is missing.', 'not_found'],
    ['a plain text', 'Command probe_media not found', 'Command probe_media not found', ''],
    ['a record with the code io and no message', { code: 'io' }, 'Something went wrong.', 'io'],
    ['an empty record', {}, 'Something went wrong.', ''],
    ['a record whose message is not text', { code: 'x', message: 42 }, 'Something went wrong.', 'x'],
    ['a numeric code', { code: 503, message: 'Busy' }, 'Busy', '503'],
    ['a null code', { code: null, message: 'm' }, 'm', ''],
    ['null', null, 'Something went wrong.', ''],
    ['undefined', undefined, 'Something went wrong.', ''],
    ['a number', 7, 'Something went wrong.', ''],
    ['an Error thrown by the page', new TypeError('Load failed'), 'Load failed', ''],
  ])('%s', (_name, error, message, code) => {
    expect(errorMessage(error)).toBe(message);
    expect(errorCode(error)).toBe(code);
  });
});

describe('the notice for files that cannot be added', () => {
  const missing = 'That file is missing.';
  it.each([
    ['none', [], null],
    ['one', [{ name: 'a.mp4', why: missing }], "a.mp4 couldn't be added. That file is missing."],
    ['several for one reason', [{ name: 'a.mp4', why: missing }, { name: 'b.mov', why: missing }], "2 files couldn't be added: a.mp4, b.mov. That file is missing."],
    ['several for reasons of their own', [{ name: 'a.mp4', why: missing }, { name: 'b.mov', why: "Mirvane can't open that file." }],
      "2 files couldn't be added: a.mp4: That file is missing. b.mov: Mirvane can't open that file."],
  ])('%s', (_, refused, text) => {
    expect(refusedFilesMessage(refused)).toBe(text);
  });
});

import { describe, expect, it } from 'vitest';
import { errorCode, errorMessage } from './errors';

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

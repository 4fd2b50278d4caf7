import { describe, expect, it } from 'vitest';
import { firstScheduleTime, localInputValue, parseLocalInput } from './when';

const at = (h: number, m: number, s = 0) => new Date(2027, 2, 4, h, m, s).getTime();

describe('the schedule field', () => {
  it.each([
    [at(10, 7, 31), '2027-03-04T11:00'],
    [at(10, 0), '2027-03-04T11:00'],
    [at(10, 15), '2027-03-04T11:15'],
    [at(10, 59, 59), '2027-03-04T11:45'],
    [at(23, 20), '2027-03-05T00:15'],
  ])('starts one hour after the quarter hour began (%s)', (now, shown) => {
    expect(localInputValue(firstScheduleTime(now))).toBe(shown);
  });

  it('reads back what it shows, to the minute', () => {
    const shown = localInputValue(at(9, 41));
    expect(parseLocalInput(shown)).toBe(at(9, 41) / 1000);
  });

  it.each(['', '2027-03-04', '2027-02-30T10:00', '2027-03-04T25:00', '2027-03-04T10:00:00'])('refuses %j', (value) => {
    expect(parseLocalInput(value)).toBeNull();
  });
});

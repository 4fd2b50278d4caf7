import { describe, expect, it } from 'vitest';
import { dropCount, floorToFrames, frameOf, rateValue, readRate, snap, timebase, timeOfFrame, type Rational } from './rational';
import { ffSeconds, parseTimecode, shortDuration, timecode } from './timecode';

const NTSC30: Rational = { num: 30000, den: 1001 };
const NTSC60: Rational = { num: 60000, den: 1001 };
const R30: Rational = { num: 30, den: 1 };
const R25: Rational = { num: 25, den: 1 };

describe('frame arithmetic', () => {
  it.each([
    [1.0, NTSC30, 30],
    [1.001, NTSC30, 30],
    [-0.001, R30, 0],
    [0.5 / 30, R30, 1],
  ])('time %s at %o is frame %s', (t, r, f) => {
    expect(Object.is(frameOf(t, r), f)).toBe(true);
  });

  it('snaps to the nearest frame boundary and floors with a hair of tolerance', () => {
    expect(snap(0.049, R30)).toBeCloseTo(1 / 30, 12);
    expect(timeOfFrame(30, NTSC30)).toBeCloseTo(1.001, 12);
    expect(floorToFrames(0.1 - 1e-9, R30)).toBeCloseTo(0.1, 12);
  });

  it('drops labels only at 29.97 and 59.94', () => {
    expect([dropCount(NTSC30), dropCount(NTSC60), dropCount({ num: 24000, den: 1001 }), dropCount(R30)]).toEqual([2, 4, 0, 0]);
  });
});

describe('reading a rate', () => {
  it.each([
    [29.97, { num: 30000, den: 1001 }],
    [29.975, { num: 30000, den: 1001 }],
    [23.98, { num: 24000, den: 1001 }],
    [59.94, { num: 60000, den: 1001 }],
    [29.9, { num: 30, den: 1 }],
    [25, { num: 25, den: 1 }],
    [{ num: 50, den: 2 }, { num: 50, den: 2 }],
    [0, undefined],
    [-30, undefined],
    [0.4, undefined],
    [Number.NaN, undefined],
    [{ num: 0, den: 1 }, undefined],
    ['30', undefined],
    [null, undefined],
  ])('%o reads as %o', (value, expected) => {
    expect(readRate(value)).toEqual(expected);
  });
});

describe('timecode text', () => {
  it.each([
    [1.0, NTSC30, {}, '00:00:01:00'],
    [1.0, NTSC30, { dropFrame: true }, '00:00:01;00'],
    [timeOfFrame(1800, NTSC30), NTSC30, { dropFrame: true }, '00:01:00;02'],
    [timeOfFrame(17982, NTSC30), NTSC30, { dropFrame: true }, '00:10:00;00'],
    [timeOfFrame(1799, NTSC30), NTSC30, { dropFrame: true }, '00:00:59;29'],
    [-2, R25, {}, '-00:00:02:00'],
    [3600 * 100, R25, {}, '100:00:00:00'],
    [61.5, R30, { withFrames: false }, '00:01:01'],
    [timeOfFrame(3600, NTSC60), NTSC60, { dropFrame: true }, '00:01:00;04'],
  ])('%s s at %o with %o is %s', (t, r, options, text) => {
    expect(timecode(t, r, options)).toBe(text);
  });

  it('reads back every drop-frame label it writes over the first eleven minutes', () => {
    for (let f = 0; f < 17982 + 1900; f += 7) {
      const t = timeOfFrame(f, NTSC30);
      const text = timecode(t, NTSC30, { dropFrame: true });
      expect(frameOf(parseTimecode(text, NTSC30)!, NTSC30), text).toBe(f);
    }
  });
});

describe('parsing timecode', () => {
  it.each([
    ['00:01:00;02', NTSC30, timeOfFrame(1800, NTSC30)],
    ['00:01:00;00', NTSC30, undefined],
    ['00:01:00;01', NTSC30, undefined],
    ['00:10:00;00', NTSC30, timeOfFrame(17982, NTSC30)],
    ['00:01:00:00', NTSC30, timeOfFrame(1800, NTSC30)],
    ['90:30', R30, 5430],
    ['1:90:00', R30, undefined],
    ['00:00:61', R30, undefined],
    ['1.5:00', R30, undefined],
    ['2.5', R30, 2.5],
    ['2.51', R30, snap(2.51, R30)],
    ['00:00:00:30', R30, undefined],
    ['00:00:00:29', R30, 29 / 30],
    [' 1:02:03 ', R30, 3723],
    ['', R30, undefined],
    ['abc', R30, undefined],
    ['1:2:3:4:5', R30, undefined],
    ['-1', R30, undefined],
  ])('%j at %o reads as %s', (text, r, expected) => {
    const got = parseTimecode(text, r);
    if (expected === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(expected, 9);
  });
});

describe('short durations and ffmpeg numbers', () => {
  it.each([
    [4, '4.0s'],
    [59.94, '59.9s'],
    [59.96, '1:00'],
    [-3, '0.0s'],
    [125.4, '2:05'],
    [3600, '1:00:00'],
    [3725.5, '1:02:06'],
  ])('%s s is shown as %s', (t, text) => {
    expect(shortDuration(t)).toBe(text);
  });

  it.each([
    [2.5, '2.5'],
    [0.0417083, '0.041708'],
    [12, '12'],
    [-0, '0'],
    [-0.0000001, '0'],
    [1e-6, '0.000001'],
    [-1.25, '-1.25'],
  ])('%s is written %s', (n, text) => {
    expect(ffSeconds(n)).toBe(text);
  });
});

describe('drop-frame timecode over several hours', () => {
  // The number a label stands for if no label were skipped: HH:MM:SS;FF read as plain frames.
  const labelNumber = (text: string, tb: number): number => {
    const [hh, mm, ss, ff] = text.split(/[:;]/).map(Number) as [number, number, number, number];
    return (hh * 3600 + mm * 60 + ss) * tb + ff;
  };

  it.each([
    // At 29.97 a ten-minute block holds 17982 frames and every minute but the tenth 1798.
    [NTSC30, 0, '00:00:00;00'],
    [NTSC30, 1799, '00:00:59;29'],
    [NTSC30, 1800, '00:01:00;02'],
    [NTSC30, 3597, '00:01:59;29'],
    [NTSC30, 3598, '00:02:00;02'],
    [NTSC30, 17981, '00:09:59;29'],
    [NTSC30, 17982, '00:10:00;00'],
    [NTSC30, 19781, '00:10:59;29'],
    [NTSC30, 19782, '00:11:00;02'],
    [NTSC30, 107891, '00:59:59;29'],
    [NTSC30, 107892, '01:00:00;00'],
    [NTSC30, 107892 + 1800, '01:01:00;02'],
    [NTSC30, 3 * 107892 + 5 * 17982 + 1800 + 1798 * 3 + 30 * 7 + 11, '03:54:07;13'],
    [NTSC30, 24 * 107892 - 1, '23:59:59;29'],
    [NTSC30, 24 * 107892, '24:00:00;00'],
    // At 59.94 a ten-minute block holds 35964 frames and every minute but the tenth 3596.
    [NTSC60, 3599, '00:00:59;59'],
    [NTSC60, 3600, '00:01:00;04'],
    [NTSC60, 7195, '00:01:59;59'],
    [NTSC60, 7196, '00:02:00;04'],
    [NTSC60, 35963, '00:09:59;59'],
    [NTSC60, 35964, '00:10:00;00'],
    [NTSC60, 215783, '00:59:59;59'],
    [NTSC60, 215784, '01:00:00;00'],
    [NTSC60, 2 * 215784 + 3 * 35964 + 3600 + 3596 + 60 * 30 + 4, '02:32:30;08'],
  ])('at %o frame %i reads %s', (r, frame, text) => {
    expect(timecode(timeOfFrame(frame, r), r, { dropFrame: true })).toBe(text);
    expect(frameOf(parseTimecode(text, r)!, r)).toBe(frame);
  });

  it.each([
    ['00:02:00;00', NTSC30],
    ['00:02:00;01', NTSC30],
    ['01:59:00;01', NTSC30],
    ['00:01:00;03', NTSC60],
    ['03:07:00;00', NTSC60],
  ])('%s at %o is a label drop-frame skips', (text, r) => {
    expect(parseTimecode(text, r)).toBeUndefined();
  });

  it.each([
    ['29.97', 5, NTSC30, 2],
    ['59.94', 3, NTSC60, 4],
  ] as const)(
    'at %s every frame over %i hours reads back to itself, and labels advance by one except at the minutes that skip',
    (_name, hours, r, drop) => {
      const tb = timebase(r);
      const frames = hours * 3600 * rateValue(r);
      let previous = -1;
      let skips = 0;
      for (let f = 0; f < frames; f++) {
        const text = timecode(timeOfFrame(f, r), r, { dropFrame: true });
        const back = parseTimecode(text, r);
        if (back === undefined || frameOf(back, r) !== f) expect.fail(`${f} wrote ${text}, read back as ${back}`);
        const label = labelNumber(text, tb);
        if (f > 0) {
          const minuteStart = label % (tb * 60) === drop;
          const tenth = Math.floor(label / (tb * 60)) % 10 === 0;
          const step = label - previous;
          if (minuteStart && !tenth) {
            if (step !== 1 + drop) expect.fail(`${text} follows a label ${step} before it`);
            skips++;
          } else if (step !== 1) expect.fail(`${text} follows a label ${step} before it`);
        }
        previous = label;
      }
      // Nine minutes in every ten skip labels.
      expect(skips).toBe(hours * 54);
    },
    120_000,
  );
});

import { describe, expect, it } from 'vitest';
import { smoothRateChanges, steer, type SteerInput } from './steer';

const base: SteerInput = { drift: 0, framed: true, wanted: 4, rate: 1, current: 1, last: 9.98, seekMs: undefined, sinceResync: Infinity, smooth: true };

describe('steering a playing element', () => {
  it.each<[string, Partial<SteerInput>, ReturnType<typeof steer>]>([
    ['a drift of 0.1 s at 1x is nudged by at most 6 %', { drift: 0.1 }, { playbackRate: 0.94 }],
    ['a drift behind is nudged faster', { drift: -0.02 }, { playbackRate: 1.04 }],
    ['a drift under 4 ms leaves the rate alone', { drift: 0.003 }, {}],
    ['a tiny nudge that rounds to the current rate is not written', { drift: 0.005, current: 0.99 }, {}],
    ['a drift of 0.2 s causes one seek ahead by the default lead', { drift: 0.2 }, { seek: 4.08 }],
    ['the lead follows the average seek time', { drift: 0.3, seekMs: 200 }, { seek: 4.2 }],
    ['the lead is at most half a second and scales with the rate', { drift: 1.9, seekMs: 900, rate: 2, current: 2 }, { seek: 5 }],
    ['a drift smaller than a slow seek would cost is nudged, not sought', { drift: 0.6, seekMs: 900 }, { playbackRate: 0.94 }],
    ['a drift beyond what a slow seek costs is sought', { drift: 1.2, seekMs: 900 }, { seek: 4.5 }],
    ['slow seeks come at least four seek times apart', { drift: 1.2, seekMs: 900, sinceResync: 3500 }, {}],
    ['the seek never passes the last frame', { drift: 0.2, wanted: 9.95 }, { seek: 9.98 }],
    ['no second seek within 1200 ms', { drift: 0.2, sinceResync: 1199 }, {}],
    ['no seek with less than half a second of the clip left', { drift: 0.2, end: 4.45 }, {}],
    ['no seek with less than two seeks of the clip left', { drift: 1.2, seekMs: 400, end: 4.75 }, {}],
    ['a seek with enough of the clip left', { drift: 1.2, seekMs: 400, end: 4.85 }, { seek: 4.4 }],
    ['what is left is counted in time played at the rate', { drift: 0.4, rate: 2, current: 2, end: 4.9 }, {}],
    ['without frame callbacks the limit is 0.3 s', { drift: 0.2, framed: false, current: 1.03 }, { playbackRate: 1 }],
    ['without smooth rate changes the rate is simply the clip rate', { drift: 0.1, smooth: false, current: 0.97 }, { playbackRate: 1 }],
    ['the limit grows with the rate', { drift: 0.25, rate: 2, current: 2 }, { playbackRate: 1.88 }],
  ])('%s', (_name, input, expected) => {
    expect(steer({ ...base, ...input })).toEqual(expected);
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36', true],
    ['Mozilla/5.0 Edg/120.0', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', false],
  ])('knows whether %s changes rates smoothly', (ua, smooth) => {
    expect(smoothRateChanges(ua)).toBe(smooth);
  });
});

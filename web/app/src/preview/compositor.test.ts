import { describe, expect, it } from 'vitest';
import { eqPlane } from './compositor';

describe('the export’s eq arithmetic', () => {
  // Factors and shifts read back from ffmpeg 5.1's eq on a ramp of codes 0..255.
  it.each([
    [1.18, 0.06, [4833, -11]],
    [1.18, 0, [4833, -24]],
    [1, 0.06, [4096, 12]],
    [1, 0.2, [4096, 50]],
    [1, -0.1, [4096, -29]],
    [1.5, 0, [6144, -65]],
    [0.5, 0, [2048, 63]],
    [0.6, 0, [2457, 51]],
  ] as const)('contrast %d with brightness %d is a factor and shift of %j', (factor, shift, expected) => {
    expect(eqPlane(factor, shift)).toEqual(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { END_MARGIN, fileFrame, lastShownTime } from './fileTimes';

describe('the latest time shown of a file', () => {
  it.each([
    // Long frames: the margin before the end, well inside the last frame.
    [10, 24, 10 - END_MARGIN],
    [10, 25, 10 - END_MARGIN],
    // Short frames: the middle of the last frame.
    [10, 60, 10 - 0.5 / 60],
    [10, 120, 10 - 0.5 / 120],
    // A rate that is not known keeps the margin; a file shorter than it, its start.
    [10, 0, 10 - END_MARGIN],
    [0.01, 30, 0],
  ])('of %d s at %d fps is %d s', (duration, fps, want) => {
    expect(lastShownTime(duration, fps)).toBeCloseTo(want, 9);
  });

  it('lies in the last frame at any common rate', () => {
    for (const fps of [23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 100, 119.88, 120, 240]) {
      const frames = Math.round(10 * fps);
      const duration = frames / fps;
      expect(fileFrame(lastShownTime(duration, fps), fps), `${fps} fps`).toBe(frames - 1);
    }
  });
});

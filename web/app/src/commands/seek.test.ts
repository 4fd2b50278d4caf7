import { createClip, createProject, type Project } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { editPoints, nextEdit, prevEdit, selectionSpan, stepFrames } from './seek';

function project(): Project {
  const p = createProject('P');
  const [video, audio] = p.tracks;
  return {
    ...p,
    tracks: [
      { ...video!, clips: [createClip({ id: 'clip_000000000001', start: 0, duration: 2 }), createClip({ id: 'clip_000000000002', start: 2, duration: 3 })] },
      { ...audio!, clips: [createClip({ id: 'clip_000000000003', start: 1, duration: 5 })] },
    ],
  };
}

describe('playhead moves', () => {
  it('collects each clip edge once, in order', () => {
    expect(editPoints(project())).toEqual([0, 1, 2, 5, 6]);
  });

  it.each([
    [0, 1, 0],
    [1.5, 2, 1],
    [2, 5, 1],
    [2 + 1e-7, 5, 1],
    [6, 6, 5],
    [10, 6, 6],
  ])('from %s the next edit is %s and the previous %s', (t, next, prev) => {
    expect(nextEdit(project(), t)).toBe(next);
    expect(prevEdit(project(), t)).toBe(prev);
  });

  it('steps by frames of the project rate and spans the selection', () => {
    expect(stepFrames(project(), 1, 10)).toBeCloseTo(1 + 10 / 30);
    expect(stepFrames(project(), 1, -1)).toBeCloseTo(1 - 1 / 30);
    expect(selectionSpan(project(), ['clip_000000000002', 'clip_000000000003'])).toEqual({ start: 1, end: 6 });
    expect(selectionSpan(project(), [])).toBeNull();
  });
});

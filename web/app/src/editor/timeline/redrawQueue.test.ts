import { describe, expect, it } from 'vitest';
import { manualTimers } from '../../kit/testing';
import { createRedrawQueue, FRAME_BUDGET_MS, REDRAW_DELAY_MS } from './redrawQueue';

function setup() {
  const clock = manualTimers();
  const frames: (() => void)[] = [];
  const queue = createRedrawQueue({ timers: clock.timers, frame: (run) => void frames.push(run) });
  const runFrame = () => frames.shift()?.();
  return { clock, queue, frames, runFrame };
}

describe('waveform redraw queue', () => {
  it('a later draw waits 180 ms, and a newer request for the same clip replaces it', () => {
    const { clock, queue, runFrame } = setup();
    const drawn: string[] = [];
    queue.later('a', () => void drawn.push('a1'));
    clock.advance(REDRAW_DELAY_MS - 1);
    queue.later('a', () => void drawn.push('a2'));
    clock.advance(REDRAW_DELAY_MS - 1);
    runFrame();
    expect(drawn).toEqual([]);
    clock.advance(1);
    runFrame();
    expect(drawn).toEqual(['a2']);
    expect(queue.pending()).toBe(0);
  });

  it('runs at most 6 ms of draws per frame and carries the rest to the next', () => {
    const { clock, queue, frames, runFrame } = setup();
    const drawn: number[] = [];
    for (let i = 0; i < 5; i++) queue.later(i, () => (drawn.push(i), clock.advance(FRAME_BUDGET_MS / 2)));
    clock.advance(REDRAW_DELAY_MS);
    expect(frames).toHaveLength(1);
    runFrame();
    expect(drawn).toEqual([0, 1]);
    runFrame();
    runFrame();
    expect(drawn).toEqual([0, 1, 2, 3, 4]);
  });

  it('a draw now drops the waiting one', () => {
    const { clock, queue, runFrame } = setup();
    const drawn: string[] = [];
    queue.later('a', () => void drawn.push('late'));
    queue.now('a', () => void drawn.push('now'));
    clock.advance(REDRAW_DELAY_MS);
    runFrame();
    expect(drawn).toEqual(['now']);
  });
});

import { describe, expect, it } from 'vitest';
import { manualTimers } from './testing';
import { createTooltipTimer, tooltipDelay } from './tooltip';

describe('tooltip delay', () => {
  it.each<[string, number, number | null, number]>([
    ['no tooltip shown before', 10_000, null, 480],
    ['one visible a moment ago', 10_000, 9_990, 30],
    ['one visible exactly 600 ms ago', 10_000, 9_400, 30],
    ['one visible 601 ms ago', 10_000, 9_399, 480],
    ['one visible long ago', 10_000, 1_000, 480],
  ])('%s', (_name, now, last, delay) => {
    expect(tooltipDelay(now, last)).toBe(delay);
  });
});

describe('tooltip timer', () => {
  function setUp() {
    const clock = manualTimers();
    const shown: (string | null)[] = [];
    const timer = createTooltipTimer<string>((tip) => shown.push(tip), clock.timers);
    return { clock, shown, timer };
  }

  it('shows after 480 ms of hovering', () => {
    const { clock, shown, timer } = setUp();
    timer.hover('Split');
    clock.advance(479);
    expect(shown).toEqual([]);
    clock.advance(1);
    expect(shown).toEqual(['Split']);
  });

  it('moving from a shown tooltip to the next shows it after 30 ms', () => {
    const { clock, shown, timer } = setUp();
    timer.hover('Split');
    clock.advance(480);
    clock.advance(2000);
    timer.hover('Undo');
    expect(shown).toEqual(['Split', null]);
    clock.advance(30);
    expect(shown).toEqual(['Split', null, 'Undo']);
  });

  it('within 600 ms of one hiding, the next comes after 30 ms; later after 480 ms', () => {
    const { clock, shown, timer } = setUp();
    timer.hover('a');
    clock.advance(480);
    timer.hide();
    clock.advance(600);
    timer.hover('b');
    clock.advance(30);
    expect(shown.at(-1)).toBe('b');
    timer.hide();
    clock.advance(601);
    timer.hover('c');
    clock.advance(479);
    expect(shown.at(-1)).toBe(null);
    clock.advance(1);
    expect(shown.at(-1)).toBe('c');
  });

  it('leaving before the delay shows nothing', () => {
    const { clock, shown, timer } = setUp();
    timer.hover('a');
    clock.advance(200);
    timer.hide();
    clock.advance(1000);
    expect(shown).toEqual([]);
  });

  it('a pending tooltip that never showed does not make the next one quick', () => {
    const { clock, shown, timer } = setUp();
    timer.hover('a');
    clock.advance(100);
    timer.hover('b');
    clock.advance(30);
    expect(shown).toEqual([]);
    clock.advance(450);
    expect(shown).toEqual(['b']);
  });
});

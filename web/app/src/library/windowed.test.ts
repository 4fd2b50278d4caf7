import { describe, expect, it } from 'vitest';
import { cellBox, endReached, keyTarget, scrollToShow, visibleRows, windowedMetrics, WINDOWED_DEFAULTS, type WindowedSizes } from './windowed';

const sizes = (fields: Partial<WindowedSizes> = {}): WindowedSizes => ({ ...WINDOWED_DEFAULTS, ...fields });

describe('windowed metrics', () => {
  it('a grid 700 px wide with the defaults has 4 columns of 161.5 px and rows of 137 px', () => {
    const m = windowedMetrics(sizes(), 700, 10);
    expect([m.columns, m.cellWidth, m.rowHeight, m.rows]).toEqual([4, 161.5, 137, 3]);
    expect(m.totalHeight).toBe(3 * 137 - 10 + 24);
  });

  it.each([
    ['a box too narrow for one cell still has one column', sizes(), 100, 5, { columns: 1, rows: 5 }],
    ['a zero-width box has one column of no width', sizes(), 0, 2, { columns: 1, cellWidth: 0 }],
    ['no items make no rows and only the padding', sizes(), 700, 0, { rows: 0, totalHeight: 24 }],
    ['a list has one column of the inner width and one row per item', sizes({ view: 'list', rowHeight: 52, padding: 4 }), 300, 7, { columns: 1, cellWidth: 292, rowHeight: 52, rows: 7, totalHeight: 7 * 52 + 8 }],
  ] as const)('%s', (_name, s, width, count, expected) => {
    expect(windowedMetrics(s, width, count)).toMatchObject(expected);
  });

  it('places grid cells by column and row, lists by row at full height', () => {
    const grid = windowedMetrics(sizes(), 700, 10);
    expect(cellBox(grid, 5)).toEqual({ left: 12 + 161.5 + 10, top: 12 + 137, width: 161.5, height: 127 });
    const list = windowedMetrics(sizes({ view: 'list' }), 300, 10);
    expect(cellBox(list, 2)).toEqual({ left: 12, top: 12 + 88, width: 276, height: 44 });
  });
});

describe('visible rows', () => {
  const m = windowedMetrics(sizes({ view: 'list', rowHeight: 50, padding: 0 }), 300, 100);

  it.each([
    ['at the top only overscan below', 0, 200, { first: 0, last: 7 }],
    ['in the middle overscan on both sides', 1000, 200, { first: 17, last: 27 }],
    ['at the bottom clamped to the last row', 5000, 200, { first: 97, last: 99 }],
  ])('%s', (_name, offset, height, expected) => {
    expect(visibleRows(m, offset, height)).toEqual(expected);
  });

  it('has none without rows or with a row height that is not positive', () => {
    expect(visibleRows(windowedMetrics(sizes(), 700, 0), 0, 500)).toBeNull();
    expect(visibleRows({ ...m, rowHeight: 0 }, 0, 500)).toBeNull();
    expect(visibleRows({ ...m, rowHeight: Number.NaN }, 0, 500)).toBeNull();
  });

  it('asks for the end near the last rows once the box has a height, and at once when empty', () => {
    expect(endReached(m, visibleRows(m, 0, 200), 200)).toBe(false);
    expect(endReached(m, visibleRows(m, 4400, 200), 200)).toBe(true);
    expect(endReached(m, visibleRows(m, 4400, 200), 0)).toBe(false);
    const empty = windowedMetrics(sizes(), 700, 0);
    expect(endReached(empty, null, 200)).toBe(true);
  });
});

describe('keys', () => {
  it.each([
    ['Home', 9, 0],
    ['End', 0, 39],
    ['ArrowRight', 5, 6],
    ['ArrowLeft', 5, 4],
    ['ArrowDown', 5, 9],
    ['ArrowUp', 5, 1],
    ['PageDown', 0, 20],
    ['PageUp', 25, 5],
    ['ArrowLeft', 0, 0],
    ['ArrowRight', 39, 39],
    ['PageDown', 30, 39],
    ['ArrowRight', -1, 0],
    ['ArrowUp', 2, 0],
  ])('%s from %i in a 4-column grid of 40 goes to %i', (key, from, to) => {
    expect(keyTarget(key, from, 40, 4)).toBe(to);
  });

  it('ignores other keys and moves nowhere without items', () => {
    expect(keyTarget('a', 3, 40, 4)).toBeNull();
    expect(keyTarget('Home', -1, 0, 4)).toBeNull();
  });

  it('scrolls just far enough to show a row whole', () => {
    const m = windowedMetrics(sizes({ view: 'list', rowHeight: 50, padding: 10 }), 300, 100);
    expect(scrollToShow(m, 0, 300, 200)).toBe(10);
    expect(scrollToShow(m, 10, 300, 200)).toBe(10 + 500 + 50 - 200);
    expect(scrollToShow(m, 7, 300, 200)).toBe(300);
  });
});

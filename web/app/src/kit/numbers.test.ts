import { describe, expect, it } from 'vitest';
import { clampToStep, commitFieldText, fieldDecimals, formatField, sliderKey, splitKeyHint, valueAt } from './numbers';

describe('slider values', () => {
  it.each<[string, number, number, number, number, number]>([
    ['held within the maximum', 1.7, 0, 1, 0.01, 1],
    ['held within the minimum', -3, 0, 1, 0.01, 0],
    ['rounded to the step', 0.456, 0, 1, 0.01, 0.46],
    ['rounded to a coarse step from the minimum', 7, 1, 11, 5, 6],
    ['no binary noise', 0.1 + 0.2, 0, 1, 0.1, 0.3],
    ['a non-number becomes the minimum', Number.NaN, -1, 1, 0.5, -1],
  ])('%s', (_name, value, min, max, step, expected) => {
    expect(clampToStep(value, min, max, step)).toBe(expected);
  });

  it.each<[string, string, boolean, number, number | null]>([
    ['Shift+Right from 0.5 gives 0.6', 'ArrowRight', true, 0.5, 0.6],
    ['Right adds one step', 'ArrowRight', false, 0.5, 0.51],
    ['Up adds one step', 'ArrowUp', false, 0.5, 0.51],
    ['Left takes one step', 'ArrowLeft', false, 0.5, 0.49],
    ['Shift+Down takes ten steps', 'ArrowDown', true, 0.5, 0.4],
    ['Right at the maximum stays', 'ArrowRight', true, 0.95, 1],
    ['another key changes nothing', 'Enter', false, 0.5, null],
  ])('%s', (_name, key, shift, value, expected) => {
    expect(sliderKey(key, shift, value, 0, 1, 0.01)).toBe(expected);
  });

  it.each<[number, number]>([
    [100, 0],
    [150, 0.25],
    [300, 1],
    [20, 0],
    [400, 1],
  ])('a pointer at x=%d across a track from 100 to 300 gives %d', (x, expected) => {
    expect(valueAt(x, { left: 100, width: 200 }, 0, 1, 0.01)).toBe(expected);
  });
});

describe('number fields', () => {
  it.each<[number, number, string]>([
    [1, 0, '3'],
    [5, 0, '3'],
    [0.25, 2, '3.00'],
    [0.1, 1, '3.0'],
    [0.001, 3, '3.000'],
    [0.00001, 3, '3.000'],
    [1e-7, 2, '3.00'],
  ])('step %d shows %d decimals', (step, decimals, shown) => {
    expect(fieldDecimals(step)).toBe(decimals);
    expect(formatField(3, step)).toBe(shown);
  });

  it.each<[string, string, number]>([
    ['a number is taken', '12.5', 12.5],
    ['a non-number keeps the old value', 'abc', 4],
    ['an empty text keeps the old value', '  ', 4],
    ['infinity keeps the old value', 'Infinity', 4],
    ['held within the maximum', '500', 100],
    ['held within the minimum', '-5', 0],
  ])('%s', (_name, text, expected) => {
    expect(commitFieldText(text, 4, 0, 100)).toBe(expected);
  });
});

describe('key hints in labels', () => {
  it.each<[string, { label: string; kbd?: string }]>([
    ['Split (S)', { label: 'Split', kbd: 'S' }],
    ['Undo (Ctrl+Z)', { label: 'Undo', kbd: 'Ctrl+Z' }],
    ['Play (Space)', { label: 'Play', kbd: 'Space' }],
    ['Export (Ctrl+Shift+E)', { label: 'Export (Ctrl+Shift+E)' }],
    ['Zoom ()', { label: 'Zoom ()' }],
    ['Settings', { label: 'Settings' }],
    ['(S)', { label: '(S)' }],
  ])('%j', (label, expected) => {
    expect(splitKeyHint(label)).toEqual(expected);
  });
});

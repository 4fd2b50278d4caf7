import { describe, expect, it } from 'vitest';
import { countOf } from './count';

describe('countOf', () => {
  it.each([
    [0, '0 clips'],
    [1, '1 clip'],
    [2, '2 clips'],
    [21, '21 clips'],
  ])('writes %d as "%s"', (n, text) => {
    expect(countOf(n, 'clip', 'clips')).toBe(text);
  });
});

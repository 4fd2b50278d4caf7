import { describe, expect, it } from 'vitest';
import { moveFocus, type MenuEntry } from './menu';

const item = (label: string, disabled = false): MenuEntry => ({ label, disabled, onSelect: () => undefined });

describe('menu focus', () => {
  const lastDisabled = [item('Cut'), item('Copy'), 'gap', item('Paste'), item('Delete', true)] as const;
  it.each<[string, readonly MenuEntry[], number, 1 | -1, number]>([
    ['Down from nothing finds the first item', lastDisabled, -1, 1, 0],
    ['Up from nothing finds the last enabled item', lastDisabled, -1, -1, 3],
    ['Down skips a separator', lastDisabled, 1, 1, 3],
    ['Down from the item before a disabled last item wraps to the first', lastDisabled, 3, 1, 0],
    ['Up from the first wraps to the last enabled item', lastDisabled, 0, -1, 3],
    ['a menu with nothing enabled has no focus', [item('a', true), 'gap'], -1, 1, -1],
    ['an empty menu has no focus', [], -1, 1, -1],
    ['one enabled item keeps the focus', [item('a')], 0, 1, 0],
  ])('%s', (_name, entries, from, direction, expected) => {
    expect(moveFocus(entries, from, direction)).toBe(expected);
  });
});

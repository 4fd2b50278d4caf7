// Menu items and the keyboard focus over them.

import type { AnyIconName } from './icons';

export type MenuItem = {
  readonly label: string;
  readonly icon?: AnyIconName;
  readonly checked?: boolean;
  readonly shortcut?: string;
  readonly danger?: boolean;
  readonly disabled?: boolean;
  readonly onSelect: () => void;
};

/** An item, or "gap" for a separator. */
export type MenuEntry = MenuItem | 'gap';

export function isItem(entry: MenuEntry): entry is MenuItem {
  return entry !== 'gap';
}

/**
 * The next enabled item from `from` in `direction` (1 down, -1 up), wrapping around; -1 when no
 * item is enabled. From -1, Down finds the first enabled item and Up the last.
 */
export function moveFocus(entries: readonly MenuEntry[], from: number, direction: 1 | -1): number {
  const count = entries.length;
  if (count === 0) return -1;
  let at = from < 0 ? (direction === 1 ? -1 : count) : from;
  for (let i = 0; i < count; i++) {
    at = (at + direction + count) % count;
    const entry = entries[at]!;
    if (isItem(entry) && !entry.disabled) return at;
  }
  return -1;
}

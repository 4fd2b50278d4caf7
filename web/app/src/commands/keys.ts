// Key strings: "mod+shift+z" and the like. Turning a key-down into one, showing one to the user,
// and turning one into the native menu's accelerator text.

export interface KeyLike {
  readonly key: string;
  readonly code: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
}

const MODIFIERS = ['mod', 'alt', 'shift'] as const;

export function normaliseKey(event: KeyLike): string {
  let key = event.key === ' ' ? 'space' : event.key.toLowerCase();
  // The GTK web view has no name for Shift+Tab's key; its code still says Tab.
  if (key === 'unidentified' && event.code === 'Tab') key = 'tab';
  // Alt changes the character such keys type on many layouts, so their physical place decides.
  if (event.altKey) {
    const code = event.code;
    if (/^Key[A-Z]$/.test(code)) key = code.slice(3).toLowerCase();
    else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
    else if (code === 'BracketLeft') key = '[';
    else if (code === 'BracketRight') key = ']';
  }
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push('mod');
  if (event.altKey) parts.push('alt');
  // Shift is already in characters such as "+"; it is kept only where it is not.
  if (event.shiftKey && (/^[a-z0-9]$/.test(key) || key.length > 1)) parts.push('shift');
  parts.push(key);
  return parts.join('+');
}

/** The tokens of a key string; a lone "+" and a final "++" are the "+" key. */
export function keyTokens(keys: string): string[] {
  if (keys === '+') return ['+'];
  if (keys.endsWith('++')) return [...keys.slice(0, -2).split('+').filter((t) => t !== ''), '+'];
  return keys.split('+');
}

const LABELS: Record<string, string> = {
  mod: 'Ctrl',
  alt: 'Alt',
  shift: 'Shift',
  space: 'Space',
  backspace: 'Backspace',
  delete: 'Delete',
  escape: 'Esc',
  tab: 'Tab',
  arrowleft: '←',
  arrowright: '→',
  arrowup: '↑',
  arrowdown: '↓',
  home: 'Home',
  end: 'End',
  enter: 'Enter',
};

const MAC_LABELS: Record<string, string> = {
  ...LABELS,
  mod: '⌘',
  alt: '⌥',
  shift: '⇧',
  backspace: '⌫',
  delete: '⌦',
  enter: '↩',
};

export function keyLabel(keys: string, mac = false): string {
  const order: readonly string[] = mac ? ['alt', 'shift', 'mod'] : MODIFIERS;
  const tokens = keyTokens(keys);
  const mods = order.filter((m) => tokens.includes(m));
  const rest = tokens.filter((t) => !order.includes(t));
  const labels = mac ? MAC_LABELS : LABELS;
  return [...mods, ...rest].map((t) => labels[t] ?? t.toUpperCase()).join(mac ? '' : '+');
}

const ACCELERATOR_KEYS: Record<string, string> = {
  arrowleft: 'Left',
  arrowright: 'Right',
  arrowup: 'Up',
  arrowdown: 'Down',
  backspace: 'Backspace',
  delete: 'Delete',
  escape: 'Escape',
  space: 'Space',
  enter: 'Enter',
  tab: 'Tab',
  home: 'Home',
  end: 'End',
  ',': 'Comma',
  '.': 'Period',
  '=': 'Equal',
  '-': 'Minus',
  '[': 'BracketLeft',
  ']': 'BracketRight',
  "'": 'Quote',
};

/**
 * The native menu's accelerator for a key string, or none. Only keys with `mod` (or function keys)
 * get one, so single keys such as Space and the arrows stay with the page.
 */
export function accelerator(keys: string): string | undefined {
  if (keys === '+' || keys.endsWith('++')) return undefined;
  const tokens = keys.split('+');
  const key = tokens.pop() ?? '';
  const fn = /^f[0-9]{1,2}$/.test(key);
  if (!tokens.includes('mod') && !fn) return undefined;
  const mods: string[] = [];
  for (const t of tokens) {
    if (t === 'mod') mods.push('CmdOrCtrl');
    else if (t === 'alt') mods.push('Alt');
    else if (t === 'shift') mods.push('Shift');
    else return undefined;
  }
  const name = ACCELERATOR_KEYS[key] ?? (/^[a-z0-9]$/.test(key) || fn ? key.toUpperCase() : undefined);
  return name === undefined ? undefined : [...mods, name].join('+');
}

// Where keyboard focus goes around overlays: a dialog or popover keeps Tab inside itself and gives
// focus back to whatever opened it when it closes; a list of items moves one real focus among them
// with the arrows (roving focus). Every dialog, popover, menu and roving list of the interface goes
// through here.

const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
  '[contenteditable="true"]',
].join(',');

function shown(element: HTMLElement): boolean {
  // Elements under `inert`, `hidden` or taken out of the accessibility tree cannot take focus.
  if (element.closest('[inert], [hidden], [aria-hidden="true"]')) return false;
  const style = typeof getComputedStyle === 'function' ? getComputedStyle(element) : null;
  return !style || (style.visibility !== 'hidden' && style.display !== 'none');
}

/** The elements inside `container` that Tab stops on, in document order. */
export function tabbables(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(TABBABLE)).filter((element) => {
    const index = element.getAttribute('tabindex');
    if (index !== null && Number(index) < 0) return false;
    return shown(element);
  });
}

/**
 * Whether a key-down is Tab, with or without Shift. The GTK web view sends Shift+Tab as the key
 * "Unidentified" (GTK calls that key "ISO_Left_Tab" and the web view has no name for it); only its
 * code says Tab. A trap that looked at the key alone let Shift+Tab walk out of every dialog.
 */
export function isTabKey(event: Pick<KeyboardEvent, 'key' | 'code'>): boolean {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}

/**
 * Moves focus for a Tab press inside `container`: to the next tabbable (the previous with Shift),
 * wrapping round at either end, so focus never leaves for the page behind. Answers true: the
 * caller stops the browser's own move. With nothing tabbable inside, focus stays on the container.
 */
export function trapTab(container: HTMLElement, backwards: boolean): true {
  const stops = tabbables(container);
  const active = container.ownerDocument.activeElement as HTMLElement | null;
  if (stops.length === 0) {
    container.focus();
    return true;
  }
  const at = active ? stops.indexOf(active) : -1;
  let next: number;
  if (at < 0) next = backwards ? stops.length - 1 : 0;
  else next = (at + (backwards ? -1 : 1) + stops.length) % stops.length;
  stops[next]!.focus();
  return true;
}

/**
 * Puts focus on the first control inside `container`, or on the container itself when it holds
 * none (it needs a tabindex). Answers whether focus is now inside: an element still hidden (a
 * panel not yet placed) cannot take it, and the caller tries again once it is drawn.
 */
export function focusFirst(container: HTMLElement): boolean {
  if (!shown(container)) return false;
  const first = tabbables(container)[0] ?? container;
  first.focus({ preventScroll: true });
  return container.contains(container.ownerDocument.activeElement);
}

/**
 * Remembers what has focus now and answers a function that gives it back, when it is still on the
 * page and focus has not meanwhile gone somewhere on purpose (it is on nothing, or inside `within`,
 * the overlay that is closing).
 */
export function rememberFocus(doc: Document = document, trigger?: HTMLElement | null): (within?: Element | null) => void {
  // A popover names its trigger: a pointer press on it may not have focused it.
  const opener = trigger ?? (doc.activeElement instanceof HTMLElement && doc.activeElement !== doc.body ? doc.activeElement : null);
  return (within) => {
    if (!opener || !opener.isConnected) return;
    const now = doc.activeElement;
    const lost = !now || now === doc.body || !now.isConnected || (within ? within.contains(now) : false);
    if (lost) opener.focus();
  };
}

/** Which of `count` items in a row or column the arrows, Home and End go to from `from`. */
export function rovingIndex(count: number, from: number, key: string, orientation: 'horizontal' | 'vertical' | 'both' = 'both', wrap = true): number | null {
  if (count <= 0) return null;
  const back = (orientation !== 'vertical' && key === 'ArrowLeft') || (orientation !== 'horizontal' && key === 'ArrowUp');
  const forward = (orientation !== 'vertical' && key === 'ArrowRight') || (orientation !== 'horizontal' && key === 'ArrowDown');
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (!back && !forward) return null;
  if (from < 0) return forward ? 0 : count - 1;
  const next = from + (forward ? 1 : -1);
  if (wrap) return (next + count) % count;
  return Math.max(0, Math.min(count - 1, next));
}

// Where focus goes when a screen replaces another: to the new screen's heading, or its main region
// when it has no heading, so a keyboard or screen-reader user starts at the top of what they see
// instead of on nothing. A screen that has already put focus somewhere of its own keeps it.

function startOf(root: Element): HTMLElement | null {
  return root.querySelector<HTMLElement>('h1') ?? root.querySelector<HTMLElement>('main');
}

function focusStart(root: Element): boolean {
  const doc = root.ownerDocument;
  const active = doc.activeElement;
  if (active && active !== doc.body && root.contains(active)) return true;
  const start = startOf(root);
  if (!start) return false;
  if (!start.hasAttribute('tabindex')) start.setAttribute('tabindex', '-1');
  start.focus({ preventScroll: true });
  return true;
}

/**
 * Focuses the start of the screen drawn in `root`. A screen loaded on first use may not be drawn
 * yet, and one that is still settling may draw its main region again (dropping the focus onto
 * nothing): for up to `waitMs`, whenever focus is on nothing and a start is there, it goes to the
 * start. Answers the cancel.
 */
export function focusScreenStart(root: Element, waitMs = 5000): () => void {
  focusStart(root);
  const observer = new MutationObserver(() => {
    const active = root.ownerDocument.activeElement;
    if (!active || active === root.ownerDocument.body || !active.isConnected) focusStart(root);
  });
  const timer = setTimeout(() => stop(), waitMs);
  function stop() {
    observer.disconnect();
    clearTimeout(timer);
  }
  observer.observe(root, { childList: true, subtree: true });
  return stop;
}

// The page-wide hosts: the notice list and the tooltip. Each is put once at the root.

import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { cx } from './controls';
import { Icon } from './icons';
import { noticeIcon, notices as defaultNotices, type Notices } from './notices';
import { placeTooltip, tooltipSide, type Point } from './placement';
import { useStore } from './store';
import { createTooltipTimer } from './tooltip';
import { realTimers, type Timers } from './timers';

export function NoticeHost({ list = defaultNotices }: { readonly list?: Notices }) {
  const items = useStore(list.store);
  return (
    <div className="m-notices" role="status" aria-live="polite">
      {items.map((notice) => (
        <div key={notice.id} className={cx('m-notice', `m-notice--${notice.tone}`, notice.leaving && 'm-leaving')}>
          <Icon name={noticeIcon(notice)} size={16} className="m-notice__icon" />
          <span className="m-notice__text">{notice.text}</span>
          {notice.action && (
            <button
              type="button"
              className="m-notice__action"
              onClick={() => {
                list.dismiss(notice.id);
                notice.action?.run();
              }}
            >
              {notice.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

type Tip = { readonly element: Element; readonly text: string; readonly kbd: string | null; readonly side: string | null };

/**
 * Shows the `data-tooltip` of whatever element is hovered (with `data-kbd` as a key cap and
 * `data-tooltip-side` as its placement). Pressing, scrolling or typing hides it.
 */
export function TooltipHost({ timers = realTimers }: { readonly timers?: Timers }) {
  const [tip, setTip] = useState<Tip | null>(null);
  const [at, setAt] = useState<(Point & { below: boolean }) | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const timer = createTooltipTimer<Tip>((next) => {
      setAt(null);
      setTip(next);
    }, timers);
    let current: Element | null = null;
    const over = (event: PointerEvent) => {
      const target = (event.target as Element | null)?.closest?.('[data-tooltip]') ?? null;
      if (target === current) return;
      current = target;
      const text = target?.getAttribute('data-tooltip');
      if (!target || !text) {
        timer.hide();
        return;
      }
      timer.hover({ element: target, text, kbd: target.getAttribute('data-kbd'), side: target.getAttribute('data-tooltip-side') });
    };
    const hide = () => {
      current = null;
      timer.hide();
    };
    const leaveWindow = (event: PointerEvent) => {
      if (!event.relatedTarget) hide();
    };
    document.addEventListener('pointerover', over);
    document.addEventListener('pointerout', leaveWindow);
    document.addEventListener('pointerdown', hide, true);
    document.addEventListener('keydown', hide, true);
    window.addEventListener('scroll', hide, true);
    window.addEventListener('blur', hide);
    return () => {
      timer.dispose();
      document.removeEventListener('pointerover', over);
      document.removeEventListener('pointerout', leaveWindow);
      document.removeEventListener('pointerdown', hide, true);
      document.removeEventListener('keydown', hide, true);
      window.removeEventListener('scroll', hide, true);
      window.removeEventListener('blur', hide);
    };
  }, [timers]);

  useLayoutEffect(() => {
    if (!tip || !box.current) return;
    const element = tip.element.getBoundingClientRect();
    const size = box.current.getBoundingClientRect();
    setAt(
      placeTooltip(
        { left: element.left, top: element.top, width: element.width, height: element.height },
        { width: size.width, height: size.height },
        { width: window.innerWidth, height: window.innerHeight },
        tooltipSide(tip.side),
      ),
    );
  }, [tip]);

  if (!tip) return null;
  return createPortal(
    <div
      ref={box}
      className={cx('m-tooltip', at?.below && 'm-below', tip.side === 'right' && 'm-right')}
      role="tooltip"
      style={at ? { left: at.x, top: at.y } : { left: -10000, top: -10000, visibility: 'hidden' }}
    >
      <span>{tip.text}</span>
      {tip.kbd && <kbd className="m-kbd">{tip.kbd}</kbd>}
    </div>,
    document.body,
  );
}

/** An element's current width, following its size changes. */
export function useWidth(ref: RefObject<Element | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    setWidth(element.getBoundingClientRect().width);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) setWidth(entry.contentRect.width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

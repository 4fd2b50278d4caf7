// Floating panels, menus, popovers, the context menu and sheets. Each is drawn on top of the page
// in a portal; its keys are taken through a keyboard layer so only the top-most overlay hears them.

import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { createPortal } from 'react-dom';
import { cx, IconButton } from './controls';
import { Icon } from './icons';
import { pushKeyLayer } from './layers';
import { isItem, moveFocus, type MenuEntry, type MenuItem } from './menu';
import { placeFloating, type Align, type Point, type Rect } from './placement';
import { createStore, useStore } from './store';

function viewport() {
  return { width: window.innerWidth, height: window.innerHeight };
}

function rectOf(element: Element): Rect {
  const box = element.getBoundingClientRect();
  return { left: box.left, top: box.top, width: box.width, height: box.height };
}

export type FloatingProps = {
  readonly anchor: Rect | Point;
  readonly align?: Align;
  readonly above?: boolean;
  readonly onClose: () => void;
  readonly children: ReactNode;
  readonly className?: string;
  readonly role?: string;
  readonly label?: string;
  /** Presses inside this element (the trigger) do not count as outside. */
  readonly ignore?: RefObject<Element | null>;
  /** Extra keys for the panel's layer (a menu's arrows); answer true for a key taken. */
  readonly onKey?: (event: KeyboardEvent) => boolean;
};

/**
 * A panel on top of the page. A press anywhere outside it (heard from the next turn on, so the
 * press that opened it does not close it), the window losing focus, or Escape closes it. Until it
 * has been measured it is drawn off screen.
 */
export function FloatingPanel({ anchor, align = 'start', above, onClose, children, className, role, label, ignore, onKey }: FloatingProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<Point | null>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const keys = useRef(onKey);
  keys.current = onKey;

  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    setAt(placeFloating(anchor, { width: box.width, height: box.height }, viewport(), { align, above }));
    // Anchors are compared by their numbers so a new object for the same place does not re-measure.
  }, [JSON.stringify(anchor), align, above]);

  useEffect(() => {
    const outside = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && panel.current?.contains(target)) return;
      if (target && ignore?.current?.contains(target)) return;
      close.current();
    };
    const blur = () => close.current();
    const timer = window.setTimeout(() => document.addEventListener('pointerdown', outside, true), 0);
    window.addEventListener('blur', blur);
    const pop = pushKeyLayer((event) => {
      if (keys.current?.(event)) return true;
      if (event.key === 'Escape') {
        close.current();
        return true;
      }
      return false;
    });
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('blur', blur);
      pop();
    };
  }, [ignore]);

  const style: CSSProperties = at ? { left: at.x, top: at.y } : { left: -10000, top: -10000, visibility: 'hidden' };
  return createPortal(
    <div ref={panel} className={cx('m-float', className)} style={style} role={role} aria-label={label}>
      {children}
    </div>,
    document.body,
  );
}

export type MenuProps = {
  readonly items: readonly MenuEntry[];
  readonly anchor: Rect | Point;
  readonly align?: Align;
  readonly onClose: () => void;
  readonly label?: string;
  readonly ignore?: RefObject<Element | null>;
};

/**
 * A menu: Up and Down move the focus over the enabled items and wrap around, Enter activates,
 * Escape closes; hovering focuses an item. Activating closes the menu first, then runs the item.
 */
export function Menu({ items, anchor, align = 'start', onClose, label, ignore }: MenuProps) {
  const [focus, setFocus] = useState(-1);
  const focusRef = useRef(focus);
  focusRef.current = focus;

  const activate = (item: MenuItem) => {
    if (item.disabled) return;
    onClose();
    item.onSelect();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      setFocus(moveFocus(items, focusRef.current, event.key === 'ArrowDown' ? 1 : -1));
      return true;
    }
    if (event.key === 'Enter') {
      const entry = items[focusRef.current];
      if (entry && isItem(entry)) activate(entry);
      return true;
    }
    return false;
  };

  return (
    <FloatingPanel anchor={anchor} align={align} onClose={onClose} className="m-menu" role="menu" label={label} ignore={ignore} onKey={onKey}>
      {items.map((entry, i) =>
        entry === 'gap' ? (
          <div key={i} className="m-menu__gap" role="separator" />
        ) : (
          <div
            key={i}
            role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            aria-checked={entry.checked}
            aria-disabled={entry.disabled || undefined}
            className={cx('m-menu__item', i === focus && 'm-focused', entry.danger && 'm-danger', entry.disabled && 'm-disabled')}
            onPointerEnter={() => !entry.disabled && setFocus(i)}
            onClick={() => activate(entry)}
          >
            <span className="m-menu__icon">
              {entry.checked ? <Icon name="check" size={16} /> : entry.icon ? <Icon name={entry.icon} size={16} /> : null}
            </span>
            <span className="m-menu__label">{entry.label}</span>
            {entry.shortcut && <kbd className="m-menu__shortcut">{entry.shortcut}</kbd>}
          </div>
        ),
      )}
    </FloatingPanel>
  );
}

export type DropdownMenuProps = {
  readonly items: readonly MenuEntry[] | (() => readonly MenuEntry[]);
  readonly children: ReactNode;
  readonly label?: string;
  readonly align?: Align;
  readonly className?: string;
};

/** A trigger that toggles a menu anchored at its rectangle. */
export function DropdownMenu({ items, children, label, align = 'start', className }: DropdownMenuProps) {
  const trigger = useRef<HTMLSpanElement>(null);
  const [open, setOpen] = useState<{ anchor: Rect; items: readonly MenuEntry[] } | null>(null);
  return (
    <>
      <span
        ref={trigger}
        className={cx('m-trigger', open && 'm-open', className)}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        onClick={() => {
          if (open) setOpen(null);
          else if (trigger.current) setOpen({ anchor: rectOf(trigger.current), items: typeof items === 'function' ? items() : items });
        }}
      >
        {children}
      </span>
      {open && <Menu items={open.items} anchor={open.anchor} align={align} label={label} onClose={() => setOpen(null)} ignore={trigger} />}
    </>
  );
}

export type PopoverProps = {
  readonly content: ReactNode | ((close: () => void) => ReactNode);
  readonly children: ReactNode;
  readonly label?: string;
  readonly align?: Align;
  readonly className?: string;
};

/** A trigger that toggles a floating panel of free content, end-aligned by default. */
export function Popover({ content, children, label, align = 'end', className }: PopoverProps) {
  const trigger = useRef<HTMLSpanElement>(null);
  const [anchor, setAnchor] = useState<Rect | null>(null);
  const close = () => setAnchor(null);
  return (
    <>
      <span
        ref={trigger}
        className={cx('m-trigger', anchor && 'm-open', className)}
        aria-haspopup="dialog"
        aria-expanded={anchor !== null}
        onClick={() => {
          if (anchor) close();
          else if (trigger.current) setAnchor(rectOf(trigger.current));
        }}
      >
        {children}
      </span>
      {anchor && (
        <FloatingPanel anchor={anchor} align={align} onClose={close} className="m-popover" role="dialog" label={label} ignore={trigger}>
          {typeof content === 'function' ? content(close) : content}
        </FloatingPanel>
      )}
    </>
  );
}

export type ContextMenuState = { readonly at: Point | null; readonly items: readonly MenuEntry[] };

export const contextMenu = createStore<ContextMenuState>({ at: null, items: [] });

/** Opens the context menu at the pointer in place of the page's own. */
export function openContextMenu(event: MouseEvent | ReactMouseEvent, items: readonly MenuEntry[]): void {
  event.preventDefault();
  event.stopPropagation();
  contextMenu.set({ at: { x: event.clientX, y: event.clientY }, items });
}

export function closeContextMenu(): void {
  contextMenu.set((state) => (state.at === null ? state : { at: null, items: [] }));
}

/** The one host that draws the context menu; put it once at the root of the page. */
export function ContextMenuHost() {
  const state = useStore(contextMenu);
  if (!state.at) return null;
  return <Menu key={`${state.at.x},${state.at.y}`} items={state.items} anchor={state.at} onClose={closeContextMenu} />;
}

export type SheetProps = {
  /** Names the dialog for assistive technology. */
  readonly label: string;
  readonly title?: ReactNode;
  /** Without it the sheet cannot be closed by the close button, the scrim or Escape. */
  readonly onClose?: () => void;
  readonly width?: number;
  readonly children: ReactNode;
  readonly footer?: ReactNode;
  readonly className?: string;
};

/** A modal dialog over a scrim. */
export function Sheet({ label, title, onClose, width = 460, children, footer, className }: SheetProps) {
  const close = useRef(onClose);
  close.current = onClose;
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const pop = pushKeyLayer((event) => {
      if (event.key !== 'Escape') return false;
      close.current?.();
      return true;
    });
    dialog.current?.focus();
    return pop;
  }, []);

  return createPortal(
    <div
      className="m-scrim"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) close.current?.();
      }}
    >
      <div ref={dialog} className={cx('m-sheet', className)} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} style={{ width }}>
        {(title !== undefined || onClose) && (
          <div className="m-sheet__head">
            {title !== undefined && <h2 className="m-sheet__title">{title}</h2>}
            {onClose && <IconButton className="m-sheet__close" label="Close (Esc)" icon="close" onClick={onClose} />}
          </div>
        )}
        <div className="m-sheet__body">{children}</div>
        {footer && <div className="m-sheet__foot">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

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
import { focusFirst, isTabKey, rememberFocus, trapTab } from './focus';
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
  /** Given the panel's element. */
  readonly panelRef?: RefObject<HTMLDivElement | null>;
};

/**
 * A panel on top of the page. A press anywhere outside it (heard from the next turn on, so the
 * press that opened it does not close it), the window losing focus, or Escape closes it. Until it
 * has been measured it is drawn off screen.
 */
export function FloatingPanel({ anchor, align = 'start', above, onClose, children, className, role, label, ignore, onKey, panelRef }: FloatingProps) {
  const own = useRef<HTMLDivElement>(null);
  const panel = panelRef ?? own;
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
    <div ref={panel} className={cx('m-float', className)} style={style} role={role} aria-label={label} tabIndex={role === 'dialog' ? -1 : undefined}>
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
  const [focus, setFocus] = useState(() => moveFocus(items, -1, 1));
  const focusRef = useRef(focus);
  focusRef.current = focus;
  const itemRefs = useRef<(HTMLDivElement | null)[]>([]);
  const box = useRef<HTMLDivElement | null>(null);

  // Focus really moves through the items, so a screen reader announces each one; closing gives it
  // back to what had it before the menu opened (the trigger, or the clip a context menu is about).
  useEffect(() => {
    const giveBack = rememberFocus();
    const element = box.current;
    return () => giveBack(element);
  }, []);
  useEffect(() => {
    const item = focus >= 0 ? itemRefs.current[focus] : null;
    if (!item) return;
    item.focus({ preventScroll: true });
    // A menu that has just opened is hidden until it has been measured and placed, and a hidden
    // item cannot take focus: then it takes it once the menu is drawn.
    if (document.activeElement === item) return;
    const frame = requestAnimationFrame(() => item.focus({ preventScroll: true }));
    return () => cancelAnimationFrame(frame);
  }, [focus]);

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
    if (event.key === 'Home' || event.key === 'End') {
      setFocus(moveFocus(items, -1, event.key === 'Home' ? 1 : -1));
      return true;
    }
    if (event.key === 'Enter' || event.key === ' ') {
      const entry = items[focusRef.current];
      if (entry && isItem(entry)) activate(entry);
      return true;
    }
    // Tab leaves the menu as Escape does; focus goes back to where it was.
    if (isTabKey(event)) {
      onClose();
      return true;
    }
    return false;
  };

  return (
    <FloatingPanel anchor={anchor} align={align} onClose={onClose} className="m-menu" role="menu" label={label} ignore={ignore} onKey={onKey} panelRef={box}>
      {items.map((entry, i) =>
        entry === 'gap' ? (
          <div key={i} className="m-menu__gap" role="separator" />
        ) : (
          <div
            key={i}
            ref={(element) => void (itemRefs.current[i] = element)}
            role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            tabIndex={-1}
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

function triggerControl(trigger: RefObject<HTMLSpanElement | null>): HTMLElement | null {
  return trigger.current?.querySelector<HTMLElement>('button, [role="button"], a[href], [tabindex]') ?? null;
}

/**
 * The trigger's own button (the first control inside the wrapper) carries the popup's state, as a
 * screen reader looks for it on the control that has focus, not on a wrapper around it.
 */
function useTriggerState(trigger: RefObject<HTMLSpanElement | null>, popup: 'menu' | 'dialog', open: boolean): void {
  useLayoutEffect(() => {
    const control = triggerControl(trigger);
    if (!control) return;
    control.setAttribute('aria-haspopup', popup);
    control.setAttribute('aria-expanded', String(open));
  });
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
  useTriggerState(trigger, 'menu', open !== null);
  return (
    <>
      <span
        ref={trigger}
        className={cx('m-trigger', open && 'm-open', className)}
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

/**
 * A trigger that toggles a floating panel of free content, end-aligned by default. While it is open,
 * focus is inside it and Tab goes round its controls; Escape, a press outside or its own close
 * gives focus back to the trigger.
 */
export function Popover({ content, children, label, align = 'end', className }: PopoverProps) {
  const trigger = useRef<HTMLSpanElement>(null);
  const [anchor, setAnchor] = useState<Rect | null>(null);
  const close = () => setAnchor(null);
  useTriggerState(trigger, 'dialog', anchor !== null);
  return (
    <>
      <span
        ref={trigger}
        className={cx('m-trigger', anchor && 'm-open', className)}
        onClick={() => {
          if (anchor) close();
          else if (trigger.current) setAnchor(rectOf(trigger.current));
        }}
      >
        {children}
      </span>
      {anchor && (
        <PopoverPanel anchor={anchor} align={align} onClose={close} label={label} trigger={trigger}>
          {typeof content === 'function' ? content(close) : content}
        </PopoverPanel>
      )}
    </>
  );
}

function PopoverPanel({ trigger, ...rest }: Omit<FloatingProps, 'className' | 'role' | 'ignore' | 'onKey' | 'panelRef'> & { readonly trigger: RefObject<HTMLSpanElement | null> }) {
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const element = box.current;
    const giveBack = rememberFocus(document, triggerControl(trigger));
    // The panel is hidden until it has been measured and placed, and a hidden control cannot take
    // focus: then it takes it once the panel is drawn.
    const frame = element && !focusFirst(element) ? requestAnimationFrame(() => void focusFirst(element)) : null;
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      giveBack(element);
    };
  }, []);
  const onKey = (event: KeyboardEvent) => (isTabKey(event) && box.current ? trapTab(box.current, event.shiftKey) : false);
  return <FloatingPanel {...rest} className="m-popover" role="dialog" ignore={trigger} onKey={onKey} panelRef={box} />;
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

/** Whether a key press asks for the context menu of what has focus: Shift+F10 or the Menu key. */
export function isContextMenuKey(event: Pick<KeyboardEvent, 'key' | 'shiftKey' | 'ctrlKey' | 'altKey' | 'metaKey'>): boolean {
  if (event.ctrlKey || event.altKey || event.metaKey) return false;
  return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
}

/**
 * Opens the context menu of the focused element from the keyboard: the element is sent the same
 * contextmenu event a right click would send, at its top-left corner, so every clip, tile and row
 * answers with its own menu. Whatever offers no menu of its own gets none: the web view's menu
 * (Back, Reload) belongs to a browser, not to this program. Text fields keep theirs (cut, copy,
 * paste). Answers the removal of the listeners.
 */
export function installContextMenuKeys(target: Window): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!isContextMenuKey(event)) return;
    const element = target.document.activeElement;
    event.preventDefault();
    if (!(element instanceof HTMLElement) || element === target.document.body || isTextField(element)) return;
    const box = element.getBoundingClientRect();
    element.dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: box.left + Math.min(12, box.width / 2), clientY: box.top + Math.min(12, box.height / 2) }),
    );
  };
  const onMenu = (event: MouseEvent) => {
    if (!isTextField(event.target)) event.preventDefault();
  };
  target.addEventListener('keydown', onKey, true);
  target.addEventListener('contextmenu', onMenu);
  return () => {
    target.removeEventListener('keydown', onKey, true);
    target.removeEventListener('contextmenu', onMenu);
  };
}

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'submit', 'range', 'color', 'file'].includes(target.type);
}

/** The one host that draws the context menu; put it once at the root of the page. */
export function ContextMenuHost() {
  useEffect(() => installContextMenuKeys(window), []);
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
    const giveBack = rememberFocus();
    const element = dialog.current;
    const pop = pushKeyLayer((event) => {
      // Tab and Shift+Tab go round the dialog's own controls, never to the page behind the scrim.
      if (isTabKey(event) && element) return trapTab(element, event.shiftKey);
      if (event.key !== 'Escape') return false;
      close.current?.();
      return true;
    });
    element?.focus();
    return () => {
      pop();
      giveBack(element);
    };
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

// @vitest-environment happy-dom
import { act, useRef, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Button } from './controls';
import { TooltipHost, useWidth } from './hosts';
import { closeContextMenu, contextMenu, ContextMenuHost, DropdownMenu, FloatingPanel, openContextMenu, Popover } from './overlays';
import { isMacText } from './platform';
import { manualTimers } from './testing';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
  vi.useRealTimers();
});

const dom = useDomRoot();

function render(node: ReactNode) {
  dom.render(node);
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const press = (target: EventTarget) => act(() => void target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));

describe('floating panel', () => {
  it('a press outside closes it only from the next turn on; a press inside never does', () => {
    vi.useFakeTimers();
    const close = vi.fn();
    render(
      <FloatingPanel anchor={{ x: 10, y: 10 }} onClose={close}>
        <button type="button">inside</button>
      </FloatingPanel>,
    );
    press(document.body);
    expect(close).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    press($('.m-float button')!);
    expect(close).not.toHaveBeenCalled();
    press(document.body);
    expect(close).toHaveBeenCalledOnce();
  });

  it.each<[string, () => void]>([
    ['the window losing focus', () => act(() => void window.dispatchEvent(new Event('blur')))],
    ['Escape', () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })))],
  ])('%s closes it', (_name, run) => {
    const close = vi.fn();
    render(
      <FloatingPanel anchor={{ x: 10, y: 10 }} onClose={close}>
        x
      </FloatingPanel>,
    );
    run();
    expect(close).toHaveBeenCalledOnce();
  });

  it('Escape closes only the newest of two panels', () => {
    const first = vi.fn();
    const second = vi.fn();
    render(
      <>
        <FloatingPanel anchor={{ x: 10, y: 10 }} onClose={first}>
          a
        </FloatingPanel>
        <FloatingPanel anchor={{ x: 20, y: 20 }} onClose={second}>
          b
        </FloatingPanel>
      </>,
    );
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });
});

describe('drop-down menu and popover', () => {
  it('the trigger toggles the menu, and running an item closes it', () => {
    const chosen = vi.fn();
    render(
      <DropdownMenu items={() => [{ label: 'Rename', onSelect: chosen }]}>
        <Button>More</Button>
      </DropdownMenu>,
    );
    const trigger = $('.m-trigger')!;
    const button = trigger.querySelector('button')!;
    expect([button.getAttribute('aria-haspopup'), button.getAttribute('aria-expanded')]).toEqual(['menu', 'false']);
    expect(trigger.hasAttribute('aria-expanded')).toBe(false);
    act(() => trigger.click());
    expect($('[role="menu"]')).not.toBeNull();
    expect(button.getAttribute('aria-expanded')).toBe('true');
    act(() => trigger.click());
    expect($('[role="menu"]')).toBeNull();
    act(() => trigger.click());
    act(() => $<HTMLElement>('[role="menuitem"]')!.click());
    expect(chosen).toHaveBeenCalledOnce();
    expect($('[role="menu"]')).toBeNull();
  });

  it('a popover gives its content a way to close it', () => {
    render(
      <Popover content={(close) => <button type="button" className="done" onClick={close}>Done</button>}>
        <Button>Open</Button>
      </Popover>,
    );
    act(() => $<HTMLElement>('.m-trigger')!.click());
    expect($('.m-popover')).not.toBeNull();
    act(() => $<HTMLButtonElement>('.done')!.click());
    expect($('.m-popover')).toBeNull();
  });
});

describe('context menu', () => {
  it('opening it cancels the page menu and shows the items at the pointer', () => {
    const chosen = vi.fn();
    render(<ContextMenuHost />);
    const event = new MouseEvent('contextmenu', { clientX: 120, clientY: 80, bubbles: true, cancelable: true });
    act(() => openContextMenu(event, [{ label: 'Split', onSelect: chosen }]));
    expect(event.defaultPrevented).toBe(true);
    expect(contextMenu.get().at).toEqual({ x: 120, y: 80 });
    expect($('[role="menu"]')?.textContent).toContain('Split');
    act(() => $<HTMLElement>('[role="menuitem"]')!.click());
    expect(chosen).toHaveBeenCalledOnce();
    expect(contextMenu.get().at).toBeNull();
    expect($('[role="menu"]')).toBeNull();
  });
});

describe('tooltip host', () => {
  function Page() {
    return (
      <>
        <button type="button" data-tooltip="Split" data-kbd="S" className="a">
          a
        </button>
        <button type="button" data-tooltip="Undo" className="b">
          b
        </button>
        <span className="plain">plain</span>
      </>
    );
  }
  const hover = (selector: string) => act(() => void $(selector)!.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));

  it('shows after 480 ms with its key cap, the next one after 30 ms, and hides on a press', () => {
    const clock = manualTimers();
    render(
      <>
        <Page />
        <TooltipHost timers={clock.timers} />
      </>,
    );
    hover('.a');
    act(() => clock.advance(479));
    expect($('[role="tooltip"]')).toBeNull();
    act(() => clock.advance(1));
    expect($('[role="tooltip"]')?.textContent).toBe('SplitS');
    expect($('[role="tooltip"] kbd')?.textContent).toBe('S');
    hover('.b');
    act(() => clock.advance(30));
    expect($('[role="tooltip"]')?.textContent).toBe('Undo');
    press($('.b')!);
    expect($('[role="tooltip"]')).toBeNull();
  });

  it('typing hides it, and an element without a tooltip shows none', () => {
    const clock = manualTimers();
    render(
      <>
        <Page />
        <TooltipHost timers={clock.timers} />
      </>,
    );
    hover('.a');
    act(() => clock.advance(480));
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true })));
    expect($('[role="tooltip"]')).toBeNull();
    hover('.plain');
    act(() => clock.advance(2000));
    expect($('[role="tooltip"]')).toBeNull();
  });
});

describe('width watcher', () => {
  it('gives the element its current width', () => {
    function Probe() {
      const ref = useRef<HTMLDivElement>(null);
      const width = useWidth(ref);
      return (
        <div ref={ref} style={{ width: 240 }} className="probe" data-width={width}>
          x
        </div>
      );
    }
    const box = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 240, height: 10, top: 0, left: 0, right: 240, bottom: 10, x: 0, y: 0, toJSON: () => ({}) } as DOMRect);
    render(<Probe />);
    expect($('.probe')!.getAttribute('data-width')).toBe('240');
    box.mockRestore();
  });
});

describe('platform', () => {
  it.each([
    ['MacIntel', '', true],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', true],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0)', false],
  ])('platform %j with agent %j is a Mac: %s', (platform, agent, mac) => {
    expect(isMacText(platform, agent)).toBe(mac);
  });
});

// @vitest-environment happy-dom
import { act, useState, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { focusScreenStart } from '../root/screenFocus';
import { focusFirst, rememberFocus, rovingIndex, tabbables, trapTab } from './focus';
import { closeContextMenu, ContextMenuHost, isContextMenuKey, openContextMenu, Popover, Sheet } from './overlays';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  vi.useRealTimers();
  closeContextMenu();
});

const dom = useDomRoot();

const render = (node: ReactNode) => dom.render(node);
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const key = (target: EventTarget, k: string, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(event));
  return event;
};
// Shift+Tab as most browsers send it, and as the GTK web view sends it: GTK names the key
// "ISO_Left_Tab", which the web view does not turn into "Tab".
const SHIFT_TABS = [
  ['as most browsers send it', { key: 'Tab', shiftKey: true }],
  ['as the GTK web view sends it', { key: 'Unidentified', code: 'Tab', shiftKey: true }],
] as const;
const shiftTab = (target: EventTarget, form: { readonly key: string; readonly code?: string; readonly shiftKey: boolean }) => key(target, form.key, form);
const named = () => (document.activeElement as HTMLElement | null)?.dataset.name ?? document.activeElement?.tagName;

function box(html: string): HTMLElement {
  const element = document.createElement('div');
  element.tabIndex = -1;
  element.innerHTML = html;
  document.body.appendChild(element);
  return element;
}

describe('focus trap', () => {
  const html = `<button data-name="a">A</button><button data-name="off" disabled>Off</button>
    <span tabindex="-1" data-name="skip">skip</span><input data-name="b" /><div hidden><button data-name="gone">x</button></div>
    <a href="#x" data-name="c">C</a>`;

  it('lists only what Tab stops on, in document order', () => {
    expect(tabbables(box(html)).map((e) => e.dataset.name)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['forwards from the last goes round to the first', 'c', false, 'a'],
    ['backwards from the first goes round to the last', 'a', true, 'c'],
    ['forwards moves to the next stop', 'a', false, 'b'],
    ['backwards moves to the previous stop', 'b', true, 'a'],
  ])('Tab %s', (_, from, backwards, to) => {
    const container = box(html);
    container.querySelector<HTMLElement>(`[data-name="${from}"]`)!.focus();
    trapTab(container, backwards);
    expect(named()).toBe(to);
  });

  it('from the dialog itself or from outside, starts at the first stop (the last with Shift)', () => {
    const container = box(html);
    container.focus();
    trapTab(container, false);
    expect(named()).toBe('a');
    (document.activeElement as HTMLElement).blur();
    trapTab(container, true);
    expect(named()).toBe('c');
  });

  it('keeps focus on a dialog with nothing to stop on', () => {
    const container = box('<p>Only words</p>');
    trapTab(container, false);
    expect(document.activeElement).toBe(container);
  });
});

describe('giving focus back', () => {
  it('returns focus to the opener when it was lost or left inside the closing overlay, not when it moved on purpose', () => {
    const page = box('<button data-name="opener">Open</button><button data-name="other">Other</button>');
    const overlay = box('<button data-name="inside">In</button>');
    page.querySelector<HTMLElement>('[data-name="opener"]')!.focus();
    const giveBack = rememberFocus();
    overlay.querySelector<HTMLElement>('button')!.focus();
    giveBack(overlay);
    expect(named()).toBe('opener');

    const again = rememberFocus();
    (document.activeElement as HTMLElement).blur();
    again();
    expect(named()).toBe('opener');

    const moved = rememberFocus();
    page.querySelector<HTMLElement>('[data-name="other"]')!.focus();
    moved(overlay);
    expect(named()).toBe('other');
  });

  it('does nothing when the opener has left the page', () => {
    const page = box('<button data-name="opener">Open</button>');
    page.querySelector<HTMLElement>('button')!.focus();
    const giveBack = rememberFocus();
    page.remove();
    giveBack();
    expect(document.activeElement).toBe(document.body);
  });
});

describe('first focus', () => {
  it.each([
    ['the first control inside', '<p>Words</p><button data-name="a">A</button><button data-name="b">B</button>', 'a'],
    ['the box itself when it holds no control', '<p>Only words</p>', 'box'],
  ])('goes to %s', (_, html, to) => {
    const container = box(html);
    container.dataset.name = 'box';
    expect(focusFirst(container)).toBe(true);
    expect(named()).toBe(to);
  });

  it('answers false while the box is hidden, so the caller tries again once it is drawn', () => {
    const container = box('<button data-name="a">A</button>');
    container.style.visibility = 'hidden';
    expect(focusFirst(container)).toBe(false);
    expect(document.activeElement).toBe(document.body);
  });

  it('gives focus back to a named trigger even when the press that opened it focused nothing', () => {
    const page = box('<button data-name="trigger">Open</button>');
    const overlay = box('<button data-name="inside">In</button>');
    const giveBack = rememberFocus(document, page.querySelector<HTMLElement>('button'));
    overlay.querySelector<HTMLElement>('button')!.focus();
    giveBack(overlay);
    expect(named()).toBe('trigger');
  });
});

describe('roving focus', () => {
  it.each([
    ['Right from the middle', 3, 1, 'ArrowRight', 'horizontal', true, 2],
    ['Left from the first wraps round', 3, 0, 'ArrowLeft', 'horizontal', true, 2],
    ['Right from the last stops without wrapping', 3, 2, 'ArrowRight', 'horizontal', false, 2],
    ['Down in a row is not a move', 3, 1, 'ArrowDown', 'horizontal', true, null],
    ['Down in a column', 3, 1, 'ArrowDown', 'vertical', true, 2],
    ['Home', 5, 3, 'Home', 'both', true, 0],
    ['End', 5, 1, 'End', 'both', true, 4],
    ['Right from nothing focused goes to the first', 4, -1, 'ArrowRight', 'both', true, 0],
    ['Left from nothing focused goes to the last', 4, -1, 'ArrowLeft', 'both', true, 3],
    ['nothing to move over', 0, -1, 'ArrowRight', 'both', true, null],
    ['another key', 3, 1, 'a', 'both', true, null],
  ] as const)('%s', (_, count, from, k, orientation, wrap, to) => {
    expect(rovingIndex(count, from, k, orientation, wrap)).toBe(to);
  });
});

describe('dialogs keep and give back focus', () => {
  function Opener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" data-name="opener" onClick={() => setOpen(true)}>
          Open
        </button>
        <button type="button" data-name="behind">
          Behind
        </button>
        {open && (
          <Sheet label="Rename" title="Rename" onClose={() => setOpen(false)}>
            <input data-name="field" />
            <button type="button" data-name="save" onClick={() => setOpen(false)}>
              Save
            </button>
          </Sheet>
        )}
      </>
    );
  }

  it.each(SHIFT_TABS)('Tab and Shift+Tab (%s) go round the dialog, and Escape or a button that closes it gives focus back to its opener', (_, back) => {
    render(<Opener />);
    const opener = $('[data-name="opener"]')!;
    for (const close of [() => key(document.activeElement!, 'Escape'), () => act(() => $('[data-name="save"]')!.click())]) {
      opener.focus();
      act(() => opener.click());
      expect(document.activeElement).toBe($('[role="dialog"]'));
      const seen: (string | undefined)[] = [];
      for (let i = 0; i < 4; i++) {
        expect(key(document.activeElement!, 'Tab').defaultPrevented).toBe(true);
        seen.push(named());
      }
      // The close button, the field, Save, and round again: never the page behind.
      expect(seen.slice(1, 4)).toEqual(['field', 'save', seen[0]]);
      expect(shiftTab(document.activeElement!, back).defaultPrevented).toBe(true);
      expect(named()).toBe('save');
      shiftTab(document.activeElement!, back);
      expect(named()).toBe('field');
      close();
      expect($('[role="dialog"]')).toBeNull();
      expect(document.activeElement).toBe(opener);
    }
  });
});

describe('popovers keep and give back focus', () => {
  const panel = () => $('.m-popover');
  function Page({ words }: { readonly words?: boolean }) {
    return (
      <>
        <Popover
          label="Tasks"
          content={(close) =>
            words ? (
              <p>Nothing running</p>
            ) : (
              <>
                <button type="button" data-name="pause">Pause</button>
                <button type="button" data-name="done" onClick={close}>Done</button>
              </>
            )
          }
        >
          <button type="button" data-name="trigger">Tasks</button>
        </Popover>
        <button type="button" data-name="behind">Behind</button>
      </>
    );
  }
  beforeEach(() => void vi.useFakeTimers());
  const open = () => {
    const trigger = $('[data-name="trigger"]')!;
    trigger.focus();
    act(() => trigger.click());
    // The panel is placed, then drawn; a press outside counts from the turn after the opening one.
    act(() => void vi.runAllTimers());
    return trigger;
  };

  it.each(SHIFT_TABS)('focus moves into the open popover, Tab and Shift+Tab (%s) go round its controls, and Escape, its own close or a press outside gives focus back to the trigger', (_, back) => {
    render(<Page />);
    const closings: [string, () => void][] = [
      ['Escape', () => key(document.activeElement!, 'Escape')],
      ['its own close', () => act(() => $('[data-name="done"]')!.click())],
      ['a press outside', () => act(() => void document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })))],
    ];
    for (const [, close] of closings) {
      const trigger = open();
      expect(trigger.getAttribute('aria-expanded')).toBe('true');
      expect(named()).toBe('pause');
      const seen: (string | undefined)[] = [];
      for (let i = 0; i < 3; i++) {
        expect(key(document.activeElement!, 'Tab').defaultPrevented).toBe(true);
        seen.push(named());
      }
      expect(seen).toEqual(['done', 'pause', 'done']);
      expect(shiftTab(document.activeElement!, back).defaultPrevented).toBe(true);
      expect(named()).toBe('pause');
      close();
      expect(panel()).toBeNull();
      expect(document.activeElement).toBe(trigger);
      expect(trigger.getAttribute('aria-expanded')).toBe('false');
    }
  });

  it('a popover with no control takes focus itself, so Escape still reaches it', () => {
    render(<Page words />);
    const trigger = open();
    expect(document.activeElement).toBe(panel());
    expect(key(document.activeElement!, 'Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(panel());
    key(document.activeElement!, 'Escape');
    expect(document.activeElement).toBe(trigger);
  });
});

describe('context menu from the keyboard', () => {
  it.each([
    ['Shift+F10', { key: 'F10', shiftKey: true }, true],
    ['the Menu key', { key: 'ContextMenu' }, true],
    ['F10 alone', { key: 'F10' }, false],
    ['Ctrl+Shift+F10', { key: 'F10', shiftKey: true, ctrlKey: true }, false],
  ])('%s asks for it: %s', (_, init, asks) => {
    expect(isContextMenuKey({ shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...init })).toBe(asks);
  });

  it('opens the focused clip\'s own menu, moves focus into it and gives it back on Escape; the page\'s own menu never shows', () => {
    const picked: string[] = [];
    render(
      <>
        <div
          data-name="clip"
          tabIndex={0}
          onContextMenu={(e) => openContextMenu(e, [{ label: 'Split', onSelect: () => picked.push('split') }, { label: 'Delete', onSelect: () => picked.push('delete') }])}
        >
          Clip
        </div>
        <ContextMenuHost />
      </>,
    );
    const clip = $('[data-name="clip"]')!;
    clip.focus();
    expect(key(clip, 'F10', { shiftKey: true }).defaultPrevented).toBe(true);
    expect($('[role="menu"]')).not.toBeNull();
    expect(document.activeElement?.textContent).toBe('Split');
    key(document.activeElement!, 'ArrowDown');
    expect(document.activeElement?.textContent).toBe('Delete');
    key(document.activeElement!, 'Escape');
    expect($('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(clip);

    for (const back of SHIFT_TABS.map(([, form]) => form)) {
      key(clip, 'ContextMenu');
      key(document.activeElement!, 'Tab');
      expect($('[role="menu"]')).toBeNull();
      expect(document.activeElement).toBe(clip);
      key(clip, 'ContextMenu');
      shiftTab(document.activeElement!, back);
      expect($('[role="menu"]')).toBeNull();
      expect(document.activeElement).toBe(clip);
    }
    expect(picked).toEqual([]);

    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(plain));
    expect(plain.defaultPrevented).toBe(true);
  });
});

describe('focus after a screen change', () => {
  it('goes to the new screen\'s heading, or its main region, also when the screen is drawn later', async () => {
    const app = box('');
    app.innerHTML = '<main><h1>Settings</h1><button>x</button></main>';
    focusScreenStart(app);
    expect(document.activeElement?.textContent).toBe('Settings');

    app.innerHTML = '';
    focusScreenStart(app);
    app.innerHTML = '<main aria-label="Editor"><button>x</button></main>';
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement?.tagName).toBe('MAIN');
    expect(document.activeElement?.getAttribute('tabindex')).toBe('-1');
  });

  it('leaves focus where the new screen put it', () => {
    const app = box('<h1>Sign in</h1><input data-name="email" />');
    app.querySelector<HTMLElement>('input')!.focus();
    focusScreenStart(app);
    expect(named()).toBe('email');
  });
});

// The library lists' DOM tests: a React root mounted fresh for each test, and a settle that lets
// the stand-in back end's answers and the renders they cause run out.
import { act } from 'react';
import { afterEach, beforeEach, vi } from 'vitest';
import { useDomRoot, type DomRoot } from '../../testing/domRoot.test-helper';

export interface Mounted extends Pick<DomRoot, 'host' | 'root'> {
  /** Every element in the host that matches. */
  all(selector: string): HTMLElement[];
  /** The host's button whose text or accessible label is `label`. */
  button(label: string): HTMLButtonElement;
  click(el: Element): void;
  /** Types into the host's first text field as a user would: the value set, then an input event. */
  type(text: string): void;
}

/** A root in a host of `width` × 400 pixels for each test, unmounted and cleared after it. */
export function mountEachTest(width: number): Mounted {
  const dom = useDomRoot();
  const mounted: Mounted = {
    get host() {
      return dom.host;
    },
    get root() {
      return dom.root;
    },
    all: (selector: string) => [...dom.host.querySelectorAll<HTMLElement>(selector)],
    button: (label: string) => [...dom.host.querySelectorAll('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label)!,
    click: (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true }))),
    type: (text: string) => {
      const input = dom.host.querySelector<HTMLInputElement>('input[type="text"]')!;
      act(() => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        setter.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    },
  };
  beforeEach(() => {
    // The windowed grid measures its box; happy-dom lays nothing out.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, x: 0, y: 0, width, height: 400, right: width, bottom: 400, toJSON: () => ({}) });
  });
  afterEach(() => vi.restoreAllMocks());
  return mounted;
}

/** Lets `rounds` turns of pending promises and timers at zero run inside act. */
export async function settle(rounds: number): Promise<void> {
  for (let i = 0; i < rounds; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
}

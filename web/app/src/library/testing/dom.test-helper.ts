// The library lists' DOM tests: a React root mounted fresh for each test, and a settle that lets
// the stand-in back end's answers and the renders they cause run out.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  readonly host: HTMLDivElement;
  readonly root: Root;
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
  const mounted = {
    all: (selector: string) => [...mounted.host.querySelectorAll<HTMLElement>(selector)],
    button: (label: string) => [...mounted.host.querySelectorAll('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label)!,
    click: (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true }))),
    type: (text: string) => {
      const input = mounted.host.querySelector<HTMLInputElement>('input[type="text"]')!;
      act(() => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        setter.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    },
  } as Mounted & { host: HTMLDivElement; root: Root };
  beforeEach(() => {
    mounted.host = document.createElement('div');
    document.body.appendChild(mounted.host);
    mounted.root = createRoot(mounted.host);
    // The windowed grid measures its box; happy-dom lays nothing out.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, x: 0, y: 0, width, height: 400, right: width, bottom: 400, toJSON: () => ({}) });
  });
  afterEach(() => {
    act(() => mounted.root.unmount());
    document.body.innerHTML = '';
    vi.restoreAllMocks();
  });
  return mounted;
}

/** Lets `rounds` turns of pending promises and timers at zero run inside act. */
export async function settle(rounds: number): Promise<void> {
  for (let i = 0; i < rounds; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
}

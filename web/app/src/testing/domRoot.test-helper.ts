// DOM tests of screens: a fresh React root for each test, and a settle that lets a fake back
// end's answers and the renders they cause run out.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface DomRoot {
  readonly host: HTMLDivElement;
  readonly root: Root;
  render(node: ReactNode): void;
  /** Unmounts what is shown, as closing it does, and leaves a new root for the next mount. */
  unmount(): void;
}

/** Gives each test of the file its own root in a fresh host, unmounted and emptied after it. */
export function useDomRoot(): DomRoot {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = '';
  });
  return {
    get host() {
      return host;
    },
    get root() {
      return root;
    },
    render: (node) => act(() => root.render(node)),
    unmount() {
      act(() => root.unmount());
      root = createRoot(host);
    },
  };
}

/** Lets the fake back end's answers and the effects that follow them settle. */
export const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

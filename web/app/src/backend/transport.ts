// The seam between the facade and the native shell. The shell injects `window.__MIRVANE__` before
// the page's own scripts run; tests hand the facade a fake with the same shape.

export type Unlisten = () => void;

export interface Transport {
  /**
   * Invokes a back-end command or a granted shell operation. JSON arguments travel as an object;
   * a raw body travels as bytes with its text arguments in `headers`. Resolves with the JSON answer
   * (an ArrayBuffer for a raw answer); rejects with the error record or the shell's plain text.
   */
  invoke(command: string, args: object | Uint8Array, headers?: Record<string, string>): Promise<unknown>;
  /** Hears an event by name; the handler gets the payload only. */
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __MIRVANE__?: Transport;
  }
}

/** Said by every call when the page runs outside the program (a plain browser, a test page). */
export const NO_SHELL = 'Mirvane isn’t running this page.';

const detached: Transport = {
  invoke: () => Promise.reject(NO_SHELL),
  listen: () => () => undefined,
};

/** The shell's transport, or one that refuses every call when the page runs outside the program. */
export function shellTransport(): Transport {
  const injected = typeof window === 'undefined' ? undefined : window.__MIRVANE__;
  if (injected && typeof injected.invoke === 'function' && typeof injected.listen === 'function') {
    return {
      invoke: (command, args, headers) => injected.invoke(command, args, headers),
      listen: (event, handler) => injected.listen(event, handler),
    };
  }
  return detached;
}

/**
 * Subscribes to one event. The promise gives an unlisten function that may be called any number
 * of times; once called, no later event reaches the callback even if the transport still delivers.
 */
export function subscribe<T>(transport: Transport, event: string, callback: (payload: T) => void): Promise<Unlisten> {
  let live = true;
  const stop = transport.listen(event, (payload) => {
    if (live) callback(payload as T);
  });
  return Promise.resolve(() => {
    if (!live) return;
    live = false;
    stop();
  });
}

// A stand-in for the shell's transport that records every call and lets a test answer it.

import type { Transport } from './transport';

export type Call = { command: string; args: object | Uint8Array; headers?: Record<string, string> };

export function fakeTransport(answer: (call: Call) => unknown = () => null) {
  const calls: Call[] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  let unlistens = 0;
  const transport: Transport = {
    invoke(command, args, headers) {
      const call: Call = headers ? { command, args, headers } : { command, args };
      calls.push(call);
      try {
        const value = answer(call);
        return value instanceof Promise ? value : Promise.resolve(value);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      // A transport may keep delivering after unlisten (an event already in flight).
      return () => {
        unlistens += 1;
      };
    },
  };
  return {
    transport,
    calls,
    emit(event: string, payload: unknown) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
    listeners: (event: string) => handlers.get(event)?.size ?? 0,
    unlistenCount: () => unlistens,
  };
}

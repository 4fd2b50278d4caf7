// A whole app over the fake transport, with a hand-driven clock and storage in memory.
import { createProject, writeProject } from '@mirvane/engine';
import { createBackend } from '../backend/facade';
import { fakeTransport, type Call } from '../backend/testing';
import { createNav } from '../kit/nav';
import { createNotices } from '../kit/notices';
import { manualTimers } from '../kit/testing';
import type { KeyValueStorage } from '../store/storage';
import { createApp } from './app';

export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

export function desktopScheme(dark = false) {
  const listeners = new Set<() => void>();
  return {
    matches: dark,
    addEventListener: (_: 'change', l: () => void) => void listeners.add(l),
    removeEventListener: (_: 'change', l: () => void) => void listeners.delete(l),
    change(to: boolean) {
      this.matches = to;
      for (const l of listeners) l();
    },
  };
}

export const projectText = (name = 'Trip', id = 'project_000000000001') => writeProject(createProject(name, { id }));

export type Answers = Record<string, (call: Call) => unknown>;

/** The user of a saved session, which every test app has unless a test answers otherwise. */
export const testUser = { sub: 'user-1', accountId: 'acct-1', email: 'ann.lee@x.org', name: 'Ann Lee', picture: '' } as const;

export function testApp(answers: Answers = {}, storage = memoryStorage()) {
  const clock = manualTimers();
  let wall = Date.UTC(2026, 11, 13, 12, 0, 0);
  const times: { command: string; at: number }[] = [];
  const fake = fakeTransport((call) => {
    times.push({ command: call.command, at: clock.timers.now() });
    const answer = answers[call.command];
    if (answer) return answer(call);
    if (call.command === 'recent_projects' || call.command === 'take_pending_open') return [];
    if (call.command === 'restore_session') return testUser;
    return null;
  });
  const backend = createBackend(fake.transport, { mediaBase: null });
  const media = desktopScheme(false);
  const app = createApp(backend, {
    storage,
    timers: clock.timers,
    clock: () => wall + clock.timers.now(),
    nav: createNav(),
    notices: createNotices(clock.timers),
    media,
    root: document.documentElement,
    mac: false,
  });
  const calls = (command: string) => fake.calls.filter((c) => c.command === command).map((c) => c.args as Record<string, unknown>);
  const timesOf = (command: string) => times.filter((t) => t.command === command).map((t) => t.at);
  return { app, fake, clock, calls, timesOf, media, storage, setWall: (ms: number) => (wall = ms) };
}

// Short notices ("toasts"): at most four on screen, the newest last, none twice. Each stays its
// time, is then marked leaving (so the host can play its exit) and is removed 200 ms later.

import type { IconName } from './icons';
import { createStore, type Store } from './store';
import { realTimers, type Timers } from './timers';

export type Tone = 'info' | 'success' | 'error';

export type NoticeAction = { readonly label: string; readonly run: () => void };

export type Notice = {
  readonly id: number;
  readonly text: string;
  readonly tone: Tone;
  readonly icon?: IconName;
  readonly action?: NoticeAction;
  readonly leaving: boolean;
};

export type NoticeOptions = {
  readonly tone?: Tone;
  readonly icon?: IconName;
  readonly action?: NoticeAction;
  /** How long it stays; 2800 ms by default, 5000 ms for errors. */
  readonly ms?: number;
};

export const NOTICE_LIMIT = 4;
export const NOTICE_MS = 2800;
export const ERROR_NOTICE_MS = 5000;
export const LEAVE_MS = 200;

export function noticeIcon(notice: Pick<Notice, 'tone' | 'icon'>): IconName {
  if (notice.icon) return notice.icon;
  switch (notice.tone) {
    case 'error':
      return 'warning';
    case 'success':
      return 'check-circle';
    case 'info':
      return 'info';
    default: {
      const never: never = notice.tone;
      return never;
    }
  }
}

export function createNotices(timers: Timers = realTimers) {
  const store: Store<readonly Notice[]> = createStore<readonly Notice[]>([]);
  let counter = 0;

  function toast(text: string, options: NoticeOptions = {}): number {
    const tone = options.tone ?? 'info';
    const id = ++counter;
    const notice: Notice = {
      id,
      text,
      tone,
      leaving: false,
      ...(options.icon ? { icon: options.icon } : {}),
      ...(options.action ? { action: options.action } : {}),
    };
    // The same words said again take the place of the notice on screen that says them, so that a
    // key pressed four times does not fill the stack with four copies.
    store.set((list) => [...list.filter((n) => n.leaving || n.text !== text || n.tone !== tone).slice(-(NOTICE_LIMIT - 1)), notice]);
    const ms = options.ms ?? (tone === 'error' ? ERROR_NOTICE_MS : NOTICE_MS);
    timers.setTimeout(() => {
      store.set((list) => (list.some((n) => n.id === id) ? list.map((n) => (n.id === id ? { ...n, leaving: true } : n)) : list));
      timers.setTimeout(() => dismiss(id), LEAVE_MS);
    }, ms);
    return id;
  }

  function dismiss(id: number): void {
    store.set((list) => (list.some((n) => n.id === id) ? list.filter((n) => n.id !== id) : list));
  }

  return { store, toast, dismiss };
}

export type Notices = ReturnType<typeof createNotices>;

/** The interface's one notice list. */
export const notices = createNotices();
export const toast = notices.toast;

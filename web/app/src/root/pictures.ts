// Pictures of projects that have left the editor before their preview drew them, for Home's recent
// list. The queue says which picture is wanted, one at a time, and answers each within a bounded
// time; the page's off-screen preview draws it. Nothing in this file draws or reads the editor.
import type { Project } from '@mirvane/engine';
import { createStore } from '../kit/store';
import { realTimers, type Timers } from '../kit/timers';
import { THUMBNAIL_WAIT_MS, showsPicture } from '../preview/viewer/thumbnail';

/** How many waits for the picture the off-screen preview makes, as many as a save makes. */
export const OFF_SCREEN_TRIES = 4;
/** The longest one closed project is drawn for before it is given up. */
export const OFF_SCREEN_MS = OFF_SCREEN_TRIES * THUMBNAIL_WAIT_MS;
/** How many closed projects wait to be drawn; the oldest gives way to a newer one. */
export const OFF_SCREEN_WAITING = 3;

/** A project as it stood when it left the editor, and where its playhead was. */
export interface PictureRequest {
  readonly project: Project;
  readonly playhead: number;
}

export function createPictureQueue(timers: Timers = realTimers) {
  // The head is being drawn; the others wait their turn.
  const requests = createStore<readonly PictureRequest[]>([]);
  const answers = new Map<PictureRequest, (jpeg: Uint8Array | null) => void>();
  let guard: unknown = null;
  let guarded: PictureRequest | null = null;

  // The head has OFF_SCREEN_MS from the moment it is drawn, whoever draws it (or nobody: a page
  // whose preview cannot be made still answers every request).
  function guardHead(): void {
    const head = requests.get()[0];
    if (head === undefined || head === guarded) return;
    if (guard !== null) timers.clearTimeout(guard);
    guarded = head;
    guard = timers.setTimeout(() => {
      guard = null;
      guarded = null;
      answer(head, null);
    }, OFF_SCREEN_MS);
  }

  function answer(request: PictureRequest, jpeg: Uint8Array | null): void {
    const resolve = answers.get(request);
    if (resolve === undefined) return;
    answers.delete(request);
    if (guarded === request) {
      if (guard !== null) timers.clearTimeout(guard);
      guard = null;
      guarded = null;
    }
    requests.set((list) => list.filter((r) => r !== request));
    resolve(jpeg);
    guardHead();
  }

  return {
    /** The requests, the one being drawn first. */
    requests,

    /**
     * A JPEG of the project at `playhead`, once the off-screen preview has drawn it; null at once
     * when the project shows nothing there (Home keeps its sign), and null when it was not drawn
     * in time or gave way. A later request for the same project takes the place of an earlier one.
     */
    take(project: Project, playhead: number): Promise<Uint8Array | null> {
      if (!showsPicture(project, playhead)) return Promise.resolve(null);
      const request: PictureRequest = { project, playhead };
      const promise = new Promise<Uint8Array | null>((resolve) => answers.set(request, resolve));
      for (const r of requests.get()) if (r.project.id === project.id) answer(r, null);
      requests.set((list) => [...list, request]);
      while (requests.get().length > OFF_SCREEN_WAITING) answer(requests.get()[1] ?? requests.get()[0]!, null);
      guardHead();
      return promise;
    },

    /** The off-screen preview's answer for a request: its picture, or null for none. */
    answer,
  };
}

export type PictureQueue = ReturnType<typeof createPictureQueue>;

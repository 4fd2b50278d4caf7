// Counts what the preview's fakes open and close (decoded frames, bitmaps, decoders, workers, and
// the timers set meanwhile), so that a test can end by checking that nothing was left open.
import { expect, vi } from 'vitest';

export type Held = 'frame' | 'bitmap' | 'decoder' | 'worker' | 'timer';

export class OpenCount {
  private readonly open = new Map<Held, number>();

  /** Counts one thing opened; the function returned closes it, once however often it is called. */
  opened(kind: Held): () => void {
    this.open.set(kind, (this.open.get(kind) ?? 0) + 1);
    let closed = false;
    return () => {
      if (closed) return;
      closed = true;
      this.open.set(kind, this.open.get(kind)! - 1);
    };
  }

  /**
   * Counts the timers set from now on (real ones) until they run or are cleared; the function
   * returned stops counting.
   */
  watchTimers(): () => void {
    const live = new Map<unknown, () => void>();
    const set = globalThis.setTimeout;
    const clear = globalThis.clearTimeout;
    const spySet = vi.spyOn(globalThis, 'setTimeout').mockImplementation(((run: () => void, ms?: number) => {
      const done = this.opened('timer');
      const id = set(() => {
        live.delete(id);
        done();
        run();
      }, ms);
      live.set(id, done);
      return id;
    }) as typeof setTimeout);
    const spyClear = vi.spyOn(globalThis, 'clearTimeout').mockImplementation(((id?: Parameters<typeof clearTimeout>[0]) => {
      live.get(id)?.();
      live.delete(id);
      clear(id);
    }) as typeof clearTimeout);
    return () => {
      spySet.mockRestore();
      spyClear.mockRestore();
    };
  }

  /** What is still open, by kind; kinds with nothing open are left out. */
  left(): Partial<Record<Held, number>> {
    return Object.fromEntries([...this.open].filter(([, n]) => n !== 0));
  }

  /** Whether everything opened has been closed. */
  nothingOpen(): boolean {
    return Object.keys(this.left()).length === 0;
  }

  /** Fails the test when anything is still open. */
  expectNothingOpen(): void {
    expect(this.left()).toEqual({});
  }
}

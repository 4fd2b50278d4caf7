// When a scope grabs the viewer's picture again: on animation frames, only when something changed
// or the project plays, never while a grab is under way, and at most every 90 ms paused or 200 ms
// playing. The clock, the frames and the wait are handed in, so the rule is tested without time.

export const PAUSED_EVERY_MS = 90;
export const PLAYING_EVERY_MS = 200;
/** A grab waits this long first, so that the viewer's own frame for the change has been drawn. */
export const SETTLE_MS = 30;

export interface RefreshDeps {
  readonly now: () => number;
  readonly requestFrame: (run: () => void) => unknown;
  readonly cancelFrame: (handle: unknown) => void;
  readonly wait: (ms: number) => Promise<void>;
  readonly playing: () => boolean;
  /** Samples the picture and draws the scope; a throw counts as a failed grab. */
  readonly grab: () => void;
  /** Called when a grab failed. */
  readonly failed?: (error: unknown) => void;
}

export class ScopeRefresh {
  private dirty = true;
  private grabbing = false;
  private lastGrab = -Infinity;
  private handle: unknown = null;
  private stopped = false;

  constructor(private readonly deps: RefreshDeps) {}

  start(): void {
    if (this.stopped || this.handle !== null) return;
    this.handle = this.deps.requestFrame(this.tick);
  }

  /** Something the scope shows may have changed. */
  markDirty(): void {
    this.dirty = true;
  }

  stop(): void {
    this.stopped = true;
    if (this.handle !== null) this.deps.cancelFrame(this.handle);
    this.handle = null;
  }

  /** Whether a grab starts now. */
  due(now: number): boolean {
    if (this.grabbing) return false;
    const playing = this.deps.playing();
    if (!this.dirty && !playing) return false;
    return now - this.lastGrab >= (playing ? PLAYING_EVERY_MS : PAUSED_EVERY_MS);
  }

  private readonly tick = (): void => {
    this.handle = null;
    if (this.stopped) return;
    const now = this.deps.now();
    if (this.due(now)) void this.run(now);
    this.handle = this.deps.requestFrame(this.tick);
  };

  private async run(now: number): Promise<void> {
    this.grabbing = true;
    this.lastGrab = now;
    this.dirty = false;
    try {
      await this.deps.wait(SETTLE_MS);
      if (!this.stopped) this.deps.grab();
    } catch (e) {
      this.deps.failed?.(e);
    } finally {
      this.grabbing = false;
    }
  }
}

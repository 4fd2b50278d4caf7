// The interface's feedback sounds: a short synthetic click on presses, toggles and drops, made in
// the page's own audio context and played only while the preference asks for it.

export type ClickKind = 'press' | 'toggle' | 'drop';

export const CLICK_TONES = {
  press: { hz: 2100, peak: 0.035, fallMs: 50 },
  toggle: { hz: 1650, peak: 0.035, fallMs: 50 },
  drop: { hz: 520, peak: 0.06, fallMs: 90 },
} as const satisfies Record<ClickKind, { hz: number; peak: number; fallMs: number }>;

/** Clicks closer together than this sound once. */
export const CLICK_GAP_MS = 35;
const GLIDE_MS = 40;
const RISE_MS = 4;
const STOP_MS = 100;
const FLOOR = 0.0001;

/** The part of Web Audio a click needs. */
export interface ClickAudio {
  readonly currentTime: number;
  readonly destination: unknown;
  readonly state: string;
  suspend(): Promise<void>;
  resume(): Promise<void>;
  createOscillator(): {
    type: string;
    readonly frequency: { setValueAtTime(v: number, t: number): void; exponentialRampToValueAtTime(v: number, t: number): void };
    onended: (() => void) | null;
    connect(node: unknown): void;
    start(t: number): void;
    stop(t: number): void;
  };
  createGain(): {
    readonly gain: { setValueAtTime(v: number, t: number): void; exponentialRampToValueAtTime(v: number, t: number): void };
    connect(node: unknown): void;
  };
}

export interface ClickDeps {
  readonly enabled: () => boolean;
  readonly now: () => number;
  /** Made on the first click and kept; suspended between clicks. */
  readonly audio: () => ClickAudio;
}

export function createClicks(deps: ClickDeps) {
  let context: ClickAudio | null = null;
  let last = -Infinity;
  // Clicks still sounding. A running context keeps its rendering thread going over silence (and
  // over a sound device that does not block, spinning): once the last click has ended it is
  // suspended, and the next click resumes it.
  let sounding = 0;
  return function click(kind: ClickKind): boolean {
    if (!deps.enabled()) return false;
    const now = deps.now();
    if (now - last < CLICK_GAP_MS) return false;
    last = now;
    try {
      const ctx = (context ??= deps.audio());
      if (ctx.state !== 'running') void ctx.resume().catch(() => undefined);
      const tone = CLICK_TONES[kind];
      const t = ctx.currentTime;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'triangle';
      osc.frequency.setValueAtTime(tone.hz, t);
      osc.frequency.exponentialRampToValueAtTime(tone.hz * 0.55, t + GLIDE_MS / 1000);
      gain.gain.setValueAtTime(FLOOR, t);
      gain.gain.exponentialRampToValueAtTime(tone.peak, t + RISE_MS / 1000);
      gain.gain.exponentialRampToValueAtTime(FLOOR, t + tone.fallMs / 1000);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.onended = () => {
        sounding -= 1;
        if (sounding === 0 && ctx.state === 'running') void ctx.suspend().catch(() => undefined);
      };
      osc.start(t);
      osc.stop(t + STOP_MS / 1000);
      sounding += 1;
      return true;
    } catch {
      // A page without sound is still a working page.
      return false;
    }
  };
}

export type Click = ReturnType<typeof createClicks>;

const PRESSABLE = 'button, [role="button"], [role="switch"], [role="tab"], .m-switch';

/** The click a primary press on this element makes, if any. */
export function clickFor(target: Element | null): ClickKind | null {
  const el = target?.closest(PRESSABLE);
  if (!el) return null;
  if ((el as HTMLButtonElement).disabled || el.getAttribute('aria-disabled') === 'true' || el.classList.contains('m-disabled')) return null;
  if (el.getAttribute('role') === 'switch' || el.classList.contains('m-switch')) {
    const input = el.querySelector('input');
    if (input?.disabled) return null;
    return 'toggle';
  }
  return 'press';
}

/** Listens for presses on the whole page before other handlers see them; answers the removal. */
export function installClickSounds(target: Window, click: Click): () => void {
  const onDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    const kind = clickFor(event.target instanceof Element ? event.target : null);
    if (kind) click(kind);
  };
  target.addEventListener('pointerdown', onDown, true);
  return () => target.removeEventListener('pointerdown', onDown, true);
}

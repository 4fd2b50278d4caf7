// The editor's own drag and drop inside the page: what is carried, the one shared drag state, and
// the registry of places that can take a drop. Files dragged in from the desktop arrive through
// the back end's drop event instead.
import type { Asset, ShapeKind, TextStyle } from '@mirvane/engine';
import { createStore, type Store } from '../../kit/store';

export type DragPayload =
  | { readonly kind: 'assets'; readonly assetIds: readonly string[] }
  | { readonly kind: 'external'; readonly mediaKind: Asset['kind']; readonly label: string; readonly resolve: () => Promise<readonly Asset[]> }
  | { readonly kind: 'effect'; readonly effectId: string; readonly audio: boolean }
  | { readonly kind: 'transition'; readonly transitionId: string }
  | { readonly kind: 'text'; readonly text: string; readonly style: TextStyle }
  | { readonly kind: 'sticker'; readonly set: string; readonly stickerId: string; readonly name: string }
  | { readonly kind: 'shape'; readonly shape: ShapeKind; readonly name: string };

export interface DragDisplay {
  readonly label: string;
  readonly thumb?: string;
  readonly art?: string;
  readonly icon?: string;
}

export interface DragState extends DragDisplay {
  readonly payload: DragPayload;
  readonly x: number;
  readonly y: number;
  readonly hint: string;
}

/** Takes the drag state at release and answers whether it took the drop. */
export type DropTarget = (drag: DragState) => boolean;

/** A press becomes a drag once the pointer has gone this far from where it was pressed. */
export const DRAG_THRESHOLD_PX = 5;

export interface DragDeps {
  /** Plays the "drop" click. */
  readonly dropSound?: () => void;
  /** Where pointer moves and releases are heard; the page's window by default. */
  readonly events?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  /** Marks the page while something is dragged. */
  readonly setDragging?: (on: boolean) => void;
}

export function createDragAndDrop(deps: DragDeps = {}) {
  const state: Store<DragState | null> = createStore<DragState | null>(null);
  const targets: DropTarget[] = [];
  const events = () => deps.events ?? window;
  const setDragging =
    deps.setDragging ??
    ((on: boolean) => {
      if (typeof document !== 'undefined') document.documentElement.classList.toggle('is-dragging-media', on);
    });

  /** Offers a finished drag to the targets in the order they registered; the first that takes it wins. */
  function drop(drag: DragState): boolean {
    let taken = false;
    for (const target of [...targets]) {
      if (target(drag)) {
        taken = true;
        break;
      }
    }
    if (taken) deps.dropSound?.();
    return taken;
  }

  return {
    state,

    registerDropTarget(target: DropTarget): () => void {
      targets.push(target);
      return () => {
        const i = targets.indexOf(target);
        if (i >= 0) targets.splice(i, 1);
      };
    },

    setDragHint(hint: string): void {
      state.set((s) => (s && s.hint !== hint ? { ...s, hint } : s));
    },

    /** Called from a source's pointer-down; a press that never becomes a drag runs `onClick`. */
    startDrag(event: Pick<PointerEvent, 'button' | 'clientX' | 'clientY'>, payload: DragPayload, display: DragDisplay, onClick?: () => void): void {
      if (event.button !== 0) return;
      const x0 = event.clientX;
      const y0 = event.clientY;
      let dragging = false;
      const target = events();
      const move = (e: Event) => {
        const { clientX: x, clientY: y } = e as PointerEvent;
        if (!dragging && Math.hypot(x - x0, y - y0) < DRAG_THRESHOLD_PX) return;
        if (!dragging) {
          dragging = true;
          setDragging(true);
        }
        state.set((s) => (s ? { ...s, x, y } : { ...display, payload, x, y, hint: '' }));
      };
      const up = (e: Event) => {
        target.removeEventListener('pointermove', move);
        target.removeEventListener('pointerup', up);
        target.removeEventListener('pointercancel', up);
        if (!dragging) {
          if (e.type === 'pointerup') onClick?.();
          return;
        }
        const { clientX: x, clientY: y } = e as PointerEvent;
        const last = state.get();
        state.set(null);
        setDragging(false);
        if (last && e.type === 'pointerup') drop({ ...last, x, y });
      };
      target.addEventListener('pointermove', move);
      target.addEventListener('pointerup', up);
      target.addEventListener('pointercancel', up);
    },

    drop,
  };
}

export type DragAndDrop = ReturnType<typeof createDragAndDrop>;

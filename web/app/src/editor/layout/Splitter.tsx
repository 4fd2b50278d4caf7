// A splitter between two areas: dragged with the primary button, moved 16 px by the arrow keys along
// its axis, put back by a double click. `sign` is -1 when the sized panel lies right of or below it.
import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { cx } from '../../kit';

export const SPLITTER_KEY_STEP = 16;

export interface SplitterProps {
  readonly label: string;
  /** "x" for a splitter between columns, "y" between rows. */
  readonly axis: 'x' | 'y';
  readonly size: number;
  readonly sign?: 1 | -1;
  /** While dragging. */
  readonly onResize: (px: number) => void;
  /** When a drag ends or a key moved it. */
  readonly onCommit: (px: number) => void;
  readonly onReset: () => void;
  readonly className?: string;
}

export function Splitter({ label, axis, size, sign = 1, onResize, onCommit, onReset, className }: SplitterProps) {
  const drag = useRef<{ at: number; start: number; last: number } | null>(null);
  const pos = (e: PointerEvent) => (axis === 'x' ? e.clientX : e.clientY);

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    drag.current = { at: pos(e), start: size, last: size };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.documentElement.classList.add('is-resizing');
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    d.last = d.start + sign * (pos(e) - d.at);
    onResize(d.last);
  };
  const up = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    document.documentElement.classList.remove('is-resizing');
    onCommit(d.last);
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    const back = axis === 'x' ? 'ArrowLeft' : 'ArrowUp';
    const forward = axis === 'x' ? 'ArrowRight' : 'ArrowDown';
    if (e.key !== back && e.key !== forward) return;
    e.preventDefault();
    e.stopPropagation();
    onCommit(size + sign * (e.key === forward ? SPLITTER_KEY_STEP : -SPLITTER_KEY_STEP));
  };

  return (
    <div
      role="separator"
      aria-label={label}
      aria-orientation={axis === 'x' ? 'vertical' : 'horizontal'}
      aria-valuenow={Math.round(size)}
      tabIndex={0}
      className={cx('m-splitter', `m-splitter--${axis}`, className)}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onKeyDown={key}
      onDoubleClick={onReset}
    />
  );
}

// The windowed grid and list of the long library lists: only the rows near the scrolled view are
// built, each cell placed absolutely, so a source of a hundred thousand files costs as much as a
// screenful. One focusable list box moves its selection by keys, and tells a screen reader which
// option that is; its options hold no controls of their own, so what a row offers is reached by keys
// on the list (Enter opens, Space previews).
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { cellBox, DEFAULT_END_THRESHOLD, DEFAULT_OVERSCAN, endReached, keyTarget, scrollToShow, visibleRows, windowedMetrics, WINDOWED_DEFAULTS, type WindowedSizes } from './windowed';

export interface WindowedGridProps<T> {
  readonly items: readonly T[];
  readonly keyOf: (item: T) => string;
  readonly render: (item: T, state: { readonly selected: boolean; readonly index: number }) => ReactNode;
  readonly sizes?: Partial<WindowedSizes>;
  readonly overscan?: number;
  readonly onEndReached?: () => void;
  readonly endThreshold?: number;
  readonly selectedKey?: string | null;
  readonly onSelect?: (item: T) => void;
  readonly onOpen?: (item: T) => void;
  /** Space on the selected item: starts or stops its preview. */
  readonly onPreview?: (item: T) => void;
  /** Told the items whose cells are built, whenever that set changes. */
  readonly onShown?: (items: readonly T[]) => void;
  readonly label: string;
  readonly empty?: ReactNode;
  readonly className?: string;
}

function useBoxSize(ref: React.RefObject<HTMLElement | null>): { width: number; height: number } {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const read = () => {
      const box = element.getBoundingClientRect();
      setSize((s) => (s.width === box.width && s.height === box.height ? s : { width: box.width, height: box.height }));
    };
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(read);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

export function WindowedGrid<T>(props: WindowedGridProps<T>) {
  const { items, keyOf, render, label, empty, selectedKey = null, onSelect, onOpen, onPreview, onShown } = props;
  const idBase = useId();
  const optionId = (index: number) => `${idBase}-${index}`;
  const sizes: WindowedSizes = { ...WINDOWED_DEFAULTS, ...props.sizes };
  const box = useRef<HTMLDivElement>(null);
  const { width, height } = useBoxSize(box);
  const [offset, setOffset] = useState(0);
  const frame = useRef<number | null>(null);
  const endCount = useRef<number | null>(null);
  const m = windowedMetrics(sizes, width, items.length);
  const range = visibleRows(m, offset, height, props.overscan ?? DEFAULT_OVERSCAN);
  const firstIndex = range ? range.first * m.columns : 0;
  const lastIndex = range ? Math.min(items.length, (range.last + 1) * m.columns) : 0;
  const shown = items.slice(firstIndex, lastIndex);
  const shownKey = shown.map(keyOf).join('\n');

  useEffect(() => () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
  }, []);

  // The end action runs once per item count, so a page that brings nothing new asks no further.
  const due = endReached(m, range, height, props.endThreshold ?? DEFAULT_END_THRESHOLD);
  useEffect(() => {
    if (!due || endCount.current === items.length) return;
    endCount.current = items.length;
    props.onEndReached?.();
  });

  useEffect(() => {
    if (shown.length > 0) onShown?.(shown);
    // Only a change in which cells are built tells again.
  }, [shownKey]);

  const onScroll = () => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      if (box.current) setOffset(box.current.scrollTop);
    });
  };

  const selectedIndex = selectedKey === null ? -1 : items.findIndex((i) => keyOf(i) === selectedKey);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Enter') {
      if (selectedIndex >= 0) {
        event.preventDefault();
        onOpen?.(items[selectedIndex]!);
      }
      return;
    }
    if (event.key === ' ' && onPreview) {
      if (selectedIndex >= 0) {
        // Space belongs to the list here, not to the editor's play key.
        event.preventDefault();
        onPreview(items[selectedIndex]!);
      }
      return;
    }
    const next = keyTarget(event.key, selectedIndex, items.length, m.columns);
    if (next === null) return;
    event.preventDefault();
    event.stopPropagation();
    onSelect?.(items[next]!);
    const el = box.current;
    if (el) {
      const top = scrollToShow(m, next, el.scrollTop, height);
      if (top !== el.scrollTop) {
        el.scrollTop = top;
        setOffset(top);
      }
    }
  };

  return (
    <div ref={box} className={['m-lib-window', props.className].filter(Boolean).join(' ')} role="listbox" tabIndex={0} aria-label={label}
      aria-activedescendant={selectedIndex >= firstIndex && selectedIndex < lastIndex ? optionId(selectedIndex) : undefined} onScroll={onScroll} onKeyDown={onKeyDown}>
      {items.length === 0 ? (
        <div className="m-lib-window__empty">{empty}</div>
      ) : (
        <div className="m-lib-window__inner" style={{ height: m.totalHeight }}>
          {shown.map((item, k) => {
            const index = firstIndex + k;
            const cell = cellBox(m, index);
            const selected = index === selectedIndex;
            return (
              <div
                key={keyOf(item)}
                id={optionId(index)}
                role="option"
                aria-selected={selected}
                className={selected ? 'm-lib-cell m-selected' : 'm-lib-cell'}
                data-index={index}
                style={{ position: 'absolute', left: cell.left, top: cell.top, width: cell.width, height: cell.height }}
                onClick={() => onSelect?.(item)}
                onDoubleClick={() => onOpen?.(item)}
              >
                {render(item, { selected, index })}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

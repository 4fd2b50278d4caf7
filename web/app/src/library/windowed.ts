// The arithmetic of the windowed grid and list: how many columns fit, where each cell sits, which
// rows are built for a scroll position, and where a key press moves the selection. Nothing in this
// file may touch the page; the component measures and this answers.

export type WindowedView = 'grid' | 'list';

export interface WindowedSizes {
  readonly view: WindowedView;
  /** The narrowest a grid cell may be. */
  readonly minCell: number;
  /** A grid picture's height over its width. */
  readonly aspect: number;
  /** The room under a grid picture for its name. */
  readonly footer: number;
  /** A list row's height. */
  readonly rowHeight: number;
  readonly gap: number;
  readonly padding: number;
}

export const WINDOWED_DEFAULTS = {
  view: 'grid',
  minCell: 160,
  aspect: 0.6,
  footer: 30,
  rowHeight: 44,
  gap: 10,
  padding: 12,
} as const satisfies WindowedSizes;

export const DEFAULT_OVERSCAN = 3;
export const DEFAULT_END_THRESHOLD = 4;

export interface WindowedMetrics {
  readonly columns: number;
  readonly cellWidth: number;
  readonly rowHeight: number;
  readonly rows: number;
  readonly totalHeight: number;
  readonly padding: number;
  readonly gap: number;
  readonly view: WindowedView;
}

export function windowedMetrics(sizes: WindowedSizes, width: number, count: number): WindowedMetrics {
  const { padding, gap, view } = sizes;
  const inner = Math.max(0, width - 2 * padding);
  if (view === 'list') {
    return { columns: 1, cellWidth: inner, rowHeight: sizes.rowHeight, rows: count, totalHeight: count * sizes.rowHeight + 2 * padding, padding, gap, view };
  }
  const columns = Math.max(1, Math.floor((inner + gap) / (sizes.minCell + gap)));
  const cellWidth = (inner - gap * (columns - 1)) / columns;
  const rowHeight = Math.round(cellWidth * sizes.aspect + sizes.footer + gap);
  const rows = Math.ceil(count / columns);
  const totalHeight = (rows > 0 ? rows * rowHeight - gap : 0) + 2 * padding;
  return { columns, cellWidth, rowHeight, rows, totalHeight, padding, gap, view };
}

export interface RowRange {
  readonly first: number;
  readonly last: number;
}

/** The rows to build for a scroll offset and a box height; null when there are none. */
export function visibleRows(m: WindowedMetrics, offset: number, height: number, overscan: number = DEFAULT_OVERSCAN): RowRange | null {
  if (m.rows === 0 || !(m.rowHeight > 0)) return null;
  const y = Math.max(0, offset - m.padding);
  const first = Math.max(0, Math.floor(y / m.rowHeight) - overscan);
  const last = Math.min(m.rows - 1, Math.ceil((y + height) / m.rowHeight) + overscan);
  return first <= last ? { first, last } : null;
}

export interface CellBox {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

export function cellBox(m: WindowedMetrics, index: number): CellBox {
  const row = Math.floor(index / m.columns);
  const column = index % m.columns;
  if (m.view === 'list') return { left: m.padding, top: m.padding + row * m.rowHeight, width: m.cellWidth, height: m.rowHeight };
  return { left: m.padding + column * (m.cellWidth + m.gap), top: m.padding + row * m.rowHeight, width: m.cellWidth, height: m.rowHeight - m.gap };
}

/** Whether the end action is due: the box has a height and the last built row is near the end, or there are no rows. */
export function endReached(m: WindowedMetrics, range: RowRange | null, boxHeight: number, threshold: number = DEFAULT_END_THRESHOLD): boolean {
  if (!(boxHeight > 0)) return false;
  if (m.rows === 0) return true;
  return range !== null && range.last >= m.rows - 1 - threshold;
}

/** Where a key moves the selection; null for a key the list does not use. `current` is -1 with nothing selected. */
export function keyTarget(key: string, current: number, count: number, columns: number): number | null {
  if (count === 0) return null;
  let next: number;
  switch (key) {
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = count - 1;
      break;
    case 'ArrowRight':
      next = current + 1;
      break;
    case 'ArrowLeft':
      next = current - 1;
      break;
    case 'ArrowDown':
      next = current + columns;
      break;
    case 'ArrowUp':
      next = current - columns;
      break;
    case 'PageDown':
      next = current + 5 * columns;
      break;
    case 'PageUp':
      next = current - 5 * columns;
      break;
    default:
      return null;
  }
  return Math.min(count - 1, Math.max(0, next));
}

/** The scroll offset that shows a row whole, or the same offset when it already shows. */
export function scrollToShow(m: WindowedMetrics, index: number, offset: number, height: number): number {
  const top = m.padding + Math.floor(index / m.columns) * m.rowHeight;
  if (top < offset) return top;
  if (top + m.rowHeight > offset + height) return Math.max(0, top + m.rowHeight - height);
  return offset;
}

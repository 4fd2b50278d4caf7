// Dragging a panel's tab to another place in the docks: one drag at a time for the whole page.
import { createStore } from '../../kit/store';
import type { MoveTarget, MoveWhere, PanelId } from './model';

/** Movement before a press on a tab becomes a drag. */
export const DRAG_THRESHOLD_PX = 6;
export const GHOST_OFFSET = { x: 12, y: 10 } as const;

export interface TabDrag {
  readonly panel: PanelId;
  readonly x: number;
  readonly y: number;
  readonly target: MoveTarget | null;
}

export const tabDrag = createStore<TabDrag | null>(null);

/**
 * Where over a group the pointer drops: into it over its head or its middle third, above it in its
 * top third, below it in its bottom third.
 */
export function whereInGroup(top: number, height: number, headHeight: number, y: number): MoveWhere {
  if (y < top + headHeight) return 'tab';
  const third = height / 3;
  if (y < top + third) return 'above';
  if (y >= top + 2 * third) return 'below';
  return 'tab';
}

/** The drop target under a point, read from the docks' marked elements. */
export function targetAt(element: Element | null, y: number): MoveTarget | null {
  const empty = element?.closest<HTMLElement>('[data-drop-zone]');
  if (empty) return { zone: empty.dataset.dropZone === 'right' ? 'right' : 'left', index: 0, where: 'empty' };
  const group = element?.closest<HTMLElement>('[data-group-index]');
  if (!group) return null;
  const zone = group.dataset.zone === 'right' ? 'right' : 'left';
  const index = Number(group.dataset.groupIndex);
  if (element?.closest('.m-dock__head')) return { zone, index, where: 'tab' };
  const rect = group.getBoundingClientRect();
  const head = group.querySelector('.m-dock__head')?.getBoundingClientRect().height ?? 34;
  return { zone, index, where: whereInGroup(rect.top, rect.height, head, y) };
}

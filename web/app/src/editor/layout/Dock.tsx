// One dock of the full workspace: its groups of tabs stacked top to bottom, each showing its active
// panel, with splitters between expanded groups and a menu per panel.
import { useRef, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { contextMenu, cx, Icon, IconButton, openContextMenu } from '../../kit';
import type { MenuEntry } from '../../kit/menu';
import { useStore } from '../../kit/store';
import { activate, close, move, panelOf, resizeGroups, toggleCollapse, type Group, type PanelId, type ZoneId } from './model';
import type { LayoutStore } from './store';
import { DRAG_THRESHOLD_PX, GHOST_OFFSET, tabDrag, targetAt } from './tabDrag';

export const GROUP_KEY_STEP = 0.04;

export interface DockProps {
  readonly zone: ZoneId;
  readonly layout: LayoutStore;
  /** The panels' content by id; a panel without content shows its empty state. */
  readonly panels?: Readonly<Partial<Record<PanelId, ReactNode>>>;
}

function panelMenu(layout: LayoutStore, zone: ZoneId, index: number, group: Group, panel: PanelId): MenuEntry[] {
  const other: ZoneId = zone === 'left' ? 'right' : 'left';
  const title = panelOf(panel).title;
  return [
    { label: group.collapsed ? 'Expand group' : 'Collapse group', onSelect: () => layout.update((l) => toggleCollapse(l, zone, index)) },
    {
      label: `Move to the ${other} dock`,
      onSelect: () =>
        layout.update((l) => (l[other].groups.length > 0 ? move(l, panel, { zone: other, index: 0, where: 'tab' }) : move(l, panel, { zone: other, index: 0, where: 'empty' }))),
    },
    {
      label: 'Open in its own group',
      disabled: group.tabs.length < 2,
      onSelect: () => layout.update((l) => move(l, panel, { zone, index, where: 'below' })),
    },
    'gap',
    { label: `Close ${title}`, onSelect: () => layout.update((l) => close(l, panel)) },
  ];
}

function EmptyPanel({ panel }: { readonly panel: PanelId }) {
  const p = panelOf(panel);
  return (
    <div className="m-dock__empty">
      <Icon name={p.icon} size={24} />
      <p>{p.hint}</p>
    </div>
  );
}

export function Dock({ zone, layout, panels }: DockProps) {
  const groups = useStore(layout.store, (s) => s.current[zone].groups);
  const box = useRef<HTMLDivElement>(null);
  const drag = useStore(tabDrag);
  const dragged = useRef(false);
  if (groups.length === 0) {
    if (!drag) return null;
    const over = drag.target?.where === 'empty' && drag.target.zone === zone;
    return (
      <div className={cx('m-dock', `m-dock--${zone}`)}>
        <div className={cx('m-dock__drop', over && 'm-over')} data-drop-zone={zone}>
          Drop here
        </div>
      </div>
    );
  }

  const expandedHeight = () => {
    let sum = 0;
    box.current?.querySelectorAll<HTMLElement>('.m-dock__group:not(.m-collapsed)').forEach((g) => (sum += g.getBoundingClientRect().height));
    return Math.max(1, sum);
  };

  const items: ReactNode[] = [];
  groups.forEach((group, index) => {
    if (index > 0) {
      const prev = groups[index - 1]!;
      const splitter = !prev.collapsed && !group.collapsed;
      items.push(
        splitter ? (
          <GroupSplitter
            key={`s${group.id}`}
            share={prev.weight / (prev.weight + group.weight)}
            onResize={(delta) => layout.update((l) => resizeGroups(l, zone, index - 1, delta))}
            height={expandedHeight}
          />
        ) : (
          <div key={`g${group.id}`} className="m-dock__gap" />
        ),
      );
    }
    const menuFor = (panel: PanelId) => panelMenu(layout, zone, index, group, panel);
    items.push(
      <section
        key={group.id}
        data-zone={zone}
        data-group-index={index}
        data-drop={drag?.target && drag.target.zone === zone && drag.target.index === index && drag.target.where !== 'empty' ? drag.target.where : undefined}
        className={cx('m-dock__group', group.collapsed && 'm-collapsed')}
        style={group.collapsed ? { flex: '0 0 34px' } : { flex: `${group.weight} 1 0`, minHeight: 92 }}
      >
        <div
          className="m-dock__head"
          onDoubleClick={(e) => {
            // Only the head's empty space: the filler, the gaps around the tabs, the head's own edges.
            const t = e.target as Element;
            if (t === e.currentTarget || t.classList.contains('m-dock__fill') || t.classList.contains('m-dock__tabs')) layout.update((l) => toggleCollapse(l, zone, index));
          }}
        >
          {/* Only the tabs make the tab list; the group's own buttons sit beside it. */}
          <div className="m-dock__tabs" role="tablist" aria-label="Panels">
          {group.tabs.map((panel) => {
            const p = panelOf(panel);
            return (
              <button
                key={panel}
                type="button"
                role="tab"
                aria-selected={group.active === panel}
                className={cx('m-dock__tab', group.active === panel && 'm-selected')}
                data-tooltip={p.hint}
                onClick={() => {
                  if (dragged.current) {
                    dragged.current = false;
                    return;
                  }
                  layout.update((l) => activate(l, panel));
                }}
                onPointerDown={(e) => startTabPress(e, panel, layout, dragged)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  openContextMenu(e, menuFor(panel));
                }}
              >
                <Icon name={p.icon} size={14} />
                <span>{p.title}</span>
              </button>
            );
          })}
          </div>
          <span className="m-dock__fill" />
          <IconButton
            size="s"
            label={group.collapsed ? 'Expand' : 'Collapse'}
            icon={group.collapsed ? 'chevron-down' : 'chevron-up'}
            onClick={() => layout.update((l) => toggleCollapse(l, zone, index))}
          />
          <IconButton
            size="s"
            label="Panel menu"
            icon="more-horizontal"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              contextMenu.set({ at: { x: r.left, y: r.bottom }, items: menuFor(group.active) });
            }}
          />
        </div>
        {!group.collapsed && <div className="m-dock__body">{panels?.[group.active] ?? <EmptyPanel panel={group.active} />}</div>}
      </section>,
    );
  });

  return (
    <div ref={box} className={cx('m-dock', `m-dock--${zone}`)}>
      {items}
    </div>
  );
}

/** `share` is the part of the two groups' height that the group above takes, from 0 to 1. */
function GroupSplitter({ share, onResize, height }: { readonly share: number; readonly onResize: (delta: number) => void; readonly height: () => number }) {
  const drag = useRef<{ y: number } | null>(null);
  return (
    <div
      role="separator"
      aria-label="Resize panels"
      aria-orientation="horizontal"
      aria-valuenow={Number.isFinite(share) ? Math.round(share * 100) : 50}
      aria-valuemin={0}
      aria-valuemax={100}
      tabIndex={0}
      className="m-splitter m-splitter--y m-dock__splitter"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        drag.current = { y: e.clientY };
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        const d = e.clientY - drag.current.y;
        drag.current = { y: e.clientY };
        if (d !== 0) onResize(d / height());
      }}
      onPointerUp={() => (drag.current = null)}
      onKeyDown={(e) => {
        if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
        e.preventDefault();
        e.stopPropagation();
        onResize(e.key === 'ArrowDown' ? GROUP_KEY_STEP : -GROUP_KEY_STEP);
      }}
    />
  );
}

/**
 * A press on a tab: after 6 px of movement it becomes a drag that follows the pointer, and the
 * release moves the panel to the target under it. Escape ends the drag without a move.
 */
function startTabPress(e: ReactPointerEvent, panel: PanelId, layout: LayoutStore, dragged: { current: boolean }) {
  if (e.button !== 0) return;
  const start = { x: e.clientX, y: e.clientY };
  const root = document.documentElement;
  const onMove = (ev: PointerEvent) => {
    if (!tabDrag.get()) {
      if (Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < DRAG_THRESHOLD_PX) return;
      root.classList.add('is-dragging-tab');
      dragged.current = true;
    }
    tabDrag.set({ panel, x: ev.clientX, y: ev.clientY, target: targetAt(document.elementFromPoint(ev.clientX, ev.clientY), ev.clientY) });
  };
  const end = (drop: boolean) => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('keydown', key, true);
    const state = tabDrag.get();
    tabDrag.set(null);
    root.classList.remove('is-dragging-tab');
    if (drop && state?.target) {
      const target = state.target;
      layout.update((l) => move(l, panel, target));
    }
  };
  const up = () => end(true);
  const key = (ev: KeyboardEvent) => {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopPropagation();
    end(false);
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', up);
  window.addEventListener('keydown', key, true);
}

/** The ghost that follows the pointer while a tab is dragged. */
export function TabGhost() {
  const drag = useStore(tabDrag);
  if (!drag) return null;
  const p = panelOf(drag.panel);
  return (
    <div className="m-dock__ghost" style={{ left: drag.x + GHOST_OFFSET.x, top: drag.y + GHOST_OFFSET.y }}>
      <Icon name={p.icon} size={14} />
      <span>{p.title}</span>
    </div>
  );
}

// The grid and tile that the folder, Photos and stock lists share: placeholders until the first
// answer, then a windowed grid of tiles, each a picture with its length and an add button.
import { useState, type CSSProperties, type ReactNode } from 'react';
import { cx } from '../kit/controls';
import { Icon, type AnyIconName } from '../kit/icons';
import { WindowedGrid } from './WindowedGrid';

const PLACEHOLDERS = 9;

export interface MediaGridProps<T extends { readonly id: string }> {
  readonly items: readonly T[];
  /** Grey tiles stand in for the grid while the first answer is awaited. */
  readonly placeholders: boolean;
  readonly label: string;
  readonly dense: boolean | undefined;
  readonly emptyText: string;
  readonly onOpen: (item: T) => void;
  readonly onShown: (items: readonly T[]) => void;
  readonly onEndReached: () => void;
  readonly render: (item: T) => ReactNode;
}

export function MediaGrid<T extends { readonly id: string }>({ items, placeholders, label, dense, emptyText, onOpen, onShown, onEndReached, render }: MediaGridProps<T>) {
  const [selected, setSelected] = useState<string | null>(null);
  if (placeholders) {
    return (
      <div className="m-lib__placeholders" aria-busy="true">
        {Array.from({ length: PLACEHOLDERS }, (_, i) => (
          <span key={i} className="m-lib__placeholder" />
        ))}
      </div>
    );
  }
  return (
    <WindowedGrid
      items={items}
      keyOf={(i) => i.id}
      label={label}
      sizes={{ minCell: dense ? 96 : 132, aspect: 0.62, footer: 24, gap: 8, padding: dense ? 8 : 12 }}
      selectedKey={selected}
      onSelect={(i) => setSelected(i.id)}
      onOpen={onOpen}
      onShown={onShown}
      onEndReached={onEndReached}
      empty={<p className="m-lib__empty">{emptyText}</p>}
      render={render}
    />
  );
}

export interface MediaTileProps {
  readonly className: string;
  readonly tooltip: string;
  readonly name: string;
  /** The picture's address, or null while there is none and the icon stands in. */
  readonly src: string | null;
  readonly icon: AnyIconName;
  readonly pictureStyle?: CSSProperties;
  /** The length badge's text; empty for none. */
  readonly length: string;
  readonly addLabel: string;
  readonly addIcon: AnyIconName;
  readonly busy: boolean;
  readonly onAdd: () => void;
  readonly onPress: (event: React.PointerEvent) => void;
  /** Marks drawn over the picture after the length badge. */
  readonly children?: ReactNode;
}

export function MediaTile({ className, tooltip, name, src, icon, pictureStyle, length, addLabel, addIcon, busy, onAdd, onPress, children }: MediaTileProps) {
  return (
    <div className={className} data-tooltip={tooltip} onPointerDown={onPress}>
      <span className="m-lib-tile__picture" style={pictureStyle}>
        {src ? <img src={src} alt="" draggable={false} loading="lazy" /> : <Icon name={icon} size={20} />}
        {length !== '' && <span className="m-lib-tile__badge">{length}</span>}
        {children}
      </span>
      <span className="m-lib-tile__foot">
        <span className="m-lib-tile__name">{name}</span>
        {/* A pointer's shortcut to the tile's Enter (the list's own key adds the focused tile): a
            button inside a list option would be a control nested in a control, which a screen
            reader cannot reach, so it is drawn as one but is not one. */}
        <span
          className={cx('m-btn', 'm-icon-btn', 'm-btn--ghost', 'm-btn--s', busy && 'm-disabled')}
          aria-hidden="true"
          data-tooltip={addLabel}
          // The tile's own press starts a drag; the button's must not.
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            if (!busy) onAdd();
          }}
        >
          <Icon name={addIcon} size={16} />
        </span>
      </span>
    </div>
  );
}

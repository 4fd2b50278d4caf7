// A library tile: a square button with its preview picture (grey until it comes), an optional "New"
// badge, a check when it is what the selection already has, and a name. A press that moves becomes
// a drag of the tile's payload; one that does not is a click.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Icon, cx } from '../kit';
import type { DragAndDrop, DragPayload } from '../editor/dnd/drag';
import { previewKey, type PreviewJob, type PreviewPictures } from './previewPictures';
import { usePreviewPicture } from './usePreviewPicture';
import { ALL } from './fx';

export interface LibraryTileProps {
  readonly name: string;
  readonly hint: string;
  readonly pictures: PreviewPictures | null;
  /** What the tile's picture shows; a fixed picture address instead, or neither for a placeholder. */
  readonly job?: PreviewJob | null;
  readonly picture?: string | null;
  readonly active?: boolean;
  readonly isNew?: boolean;
  readonly icon?: string;
  readonly dnd?: DragAndDrop | undefined;
  readonly payload?: DragPayload | undefined;
  readonly onApply: () => void;
}

/**
 * Whether an element is in its scroll box's view. A tile wants its picture only while it shows,
 * so that tiles scrolled past before their turn are never drawn; without an observer, always.
 */
function useInView(): [React.RefObject<HTMLButtonElement | null>, boolean] {
  const ref = useRef<HTMLButtonElement | null>(null);
  const [inView, setInView] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      const last = entries[entries.length - 1];
      if (last) setInView(last.isIntersecting);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, inView];
}

export function LibraryTile({ name, hint, pictures, job = null, picture = null, active = false, isNew = false, icon = 'effect', dnd, payload, onApply }: LibraryTileProps) {
  const [ref, inView] = useInView();
  const rendered = usePreviewPicture(pictures, inView ? job : null);
  const shown = picture ?? rendered;
  return (
    <button
      ref={ref}
      type="button"
      className={cx('m-fx-tile', active && 'm-active')}
      aria-pressed={active}
      aria-label={name}
      data-tooltip={hint}
      {...(job ? { 'data-preview': previewKey(job) } : {})}
      onPointerDown={(event) => {
        if (!dnd || !payload) return;
        dnd.startDrag(event, payload, { label: name, icon, ...(shown ? { thumb: shown } : {}) }, onApply);
      }}
      onClick={(event) => {
        // With a drag payload the press already decided between a click and a drag; keys still click.
        if (dnd && payload && event.detail !== 0) return;
        onApply();
      }}
    >
      <span className="m-fx-tile__picture">
        {shown ? <img src={shown} alt="" draggable={false} /> : <span className="m-fx-tile__placeholder" />}
        {isNew && <span className="m-fx-tile__badge">New</span>}
        {active && <Icon name="check-circle" size={16} className="m-fx-tile__check" />}
      </span>
      <span className="m-fx-tile__name">{name}</span>
    </button>
  );
}

/** The category chips: "All" then each category in order. */
export function CategoryChips({ categories, value, onChange }: { readonly categories: readonly { readonly id: string; readonly name: string }[]; readonly value: string; readonly onChange: (id: string) => void }) {
  if (categories.length === 0) return null;
  return (
    <div className="m-browser__chips" role="group" aria-label="Categories">
      {[{ id: ALL, name: 'All' }, ...categories].map((c) => (
        <button key={c.id} type="button" className={cx('m-chip', c.id === value && 'm-active')} aria-pressed={c.id === value} onClick={() => onChange(c.id)}>
          {c.name}
        </button>
      ))}
    </div>
  );
}

export function TileGrid({ label, children }: { readonly label: string; readonly children: ReactNode }) {
  return (
    <div className="m-fx-grid" role="group" aria-label={label}>
      {children}
    </div>
  );
}

// The command palette over the editor: a search field and the matching commands, run with Enter
// or a click.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { cx, Icon } from '../kit';
import { pushKeyLayer } from '../kit/layers';
import type { KeyValueStorage } from '../store/storage';
import type { Commands } from './commands';
import { normaliseKey } from './keys';
import { paletteSections, readRecent, runFromPalette } from './palette';

export interface PaletteProps {
  readonly commands: Commands;
  readonly storage: KeyValueStorage | undefined;
  /** Any store whose change may change what is available. */
  readonly source: { get(): unknown; subscribe(listener: () => void): () => void };
  readonly onClose: () => void;
}

export function Palette({ commands, storage, source, onClose }: PaletteProps) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const state = useSyncExternalStore(source.subscribe, source.get, source.get);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const sections = useMemo(() => paletteSections(query, commands.context(), readRecent(storage)), [query, commands, storage, state]);
  const rows = sections.flatMap((s) => s.commands);
  const grouped = sections.length > 0 && (sections[0]!.heading === 'Recent' || sections[0]!.heading === 'Best matches');

  useEffect(() => {
    field.current?.focus();
    // The palette takes Escape before the editor's other layers.
    return pushKeyLayer((event) => {
      if (event.key !== 'Escape') return false;
      onClose();
      return true;
    });
  }, [onClose]);

  useEffect(() => setActive(0), [query]);
  useEffect(() => {
    list.current?.querySelector('.m-selected')?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);

  const run = (id: string) => runFromPalette(commands, storage, id, onClose);

  let index = -1;
  return createPortal(
    <div className="m-scrim m-palette__scrim" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="m-palette" role="dialog" aria-label="Command palette">
        <input
          ref={field}
          className="m-palette__search"
          placeholder="Type an action, like split or export"
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            const keys = normaliseKey(e.nativeEvent);
            if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              setActive((a) => Math.max(0, Math.min(rows.length - 1, a + (e.key === 'ArrowDown' ? 1 : -1))));
            } else if (e.key === 'Enter') {
              e.preventDefault();
              const row = rows[active];
              if (row) run(row.id);
            } else if (e.key === 'Escape' || keys === 'mod+k') {
              e.preventDefault();
              onClose();
            }
          }}
        />
        <div ref={list} className="m-palette__list" role="listbox">
          {rows.length === 0 && <p className="m-palette__none">No action called “{query}”.</p>}
          {sections.map((section) => (
            <div key={section.heading} className="m-palette__section">
              <h3>{section.heading}</h3>
              {section.commands.map((c) => {
                index += 1;
                const i = index;
                const key = commands.shortcut(c.id);
                return (
                  <div
                    key={c.id}
                    role="option"
                    aria-selected={i === active}
                    className={cx('m-palette__row', i === active && 'm-selected')}
                    onPointerMove={() => setActive(i)}
                    onClick={() => run(c.id)}
                  >
                    {c.icon ? <Icon name={c.icon} size={16} /> : <span className="m-palette__dot" />}
                    <span className="m-palette__label">{c.label}</span>
                    {grouped && <span className="m-palette__group">{c.group}</span>}
                    {key && <kbd>{key}</kbd>}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
}

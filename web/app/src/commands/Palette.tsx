// The command palette over the editor: a search field and the matching commands, run with Enter
// or a click.
import { useEffect, useId, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { cx, Icon } from '../kit';
import { isTabKey, rememberFocus, trapTab } from '../kit/focus';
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

  const box = useRef<HTMLDivElement>(null);
  const ids = useId();
  const optionId = (i: number) => `${ids}-option-${i}`;

  // Focus goes back to what had it before the palette opened, once it closes.
  useEffect(() => {
    const giveBack = rememberFocus();
    const element = box.current;
    return () => giveBack(element);
  }, []);

  useEffect(() => {
    field.current?.focus();
    // The palette takes Escape before the editor's other layers, and keeps Tab inside itself.
    return pushKeyLayer((event) => {
      if (isTabKey(event) && box.current) return trapTab(box.current, event.shiftKey);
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
      <div ref={box} className="m-palette" role="dialog" aria-modal="true" aria-label="Command palette">
        <input
          ref={field}
          className="m-palette__search"
          role="combobox"
          aria-label="Find an action"
          aria-expanded={rows.length > 0}
          aria-controls={`${ids}-list`}
          aria-autocomplete="list"
          aria-activedescendant={rows[active] ? optionId(active) : undefined}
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
        {rows.length === 0 && <p className="m-palette__none">No action called “{query}”.</p>}
        {/* The list scrolls with the arrows from the search field; it can take focus too, so a
            keyboard can scroll it without a pointer. */}
        <div ref={list} id={`${ids}-list`} className="m-palette__list" role="listbox" aria-label="Actions" tabIndex={-1}>
          {sections.map((section) => (
            <div key={section.heading} className="m-palette__section" role="group" aria-label={section.heading}>
              <h3 aria-hidden="true">{section.heading}</h3>
              {section.commands.map((c) => {
                index += 1;
                const i = index;
                const key = commands.shortcut(c.id);
                return (
                  <div
                    key={c.id}
                    id={optionId(i)}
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

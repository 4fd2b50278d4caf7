// The history panel: every step since the project opened; clicking one undoes or redoes to it.
import { useEffect, useRef, useState } from 'react';
import { Icon, IconButton, useStore } from '../../kit';
import type { EditorStore } from '../../store/editor';
import type { PanelDeps } from './deps';
import { age, follow, goTo, startList, stepIcon, type HistoryList } from './history';

/**
 * Keeps the step list in step with the store from the moment the editor mounts it. The list lives
 * outside the panel, so that closing and reopening the panel keeps the steps.
 */
export function trackHistory(editor: EditorStore, now: () => number = Date.now) {
  const s = editor.get();
  let list: HistoryList = startList(s.project, s.rev, now());
  const listeners = new Set<() => void>();
  const stop = editor.subscribe(() => {
    const next = follow(list, editor.get(), now(), editor.latest);
    if (next === list) return;
    list = next;
    for (const l of [...listeners]) l();
  });
  return {
    get: () => list,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    goTo: (index: number) => goTo(editor, list, index, editor.latest),
    stop,
  };
}

export type HistoryTracker = ReturnType<typeof trackHistory>;

export function HistoryPanel({ deps, history }: { readonly deps: PanelDeps; readonly history: HistoryTracker }) {
  const { editor } = deps;
  const canUndo = useStore(editor.store, (s) => s.canUndo);
  const canRedo = useStore(editor.store, (s) => s.canRedo);
  const [list, setList] = useState(history.get);
  useEffect(() => {
    setList(history.get());
    return history.subscribe(() => setList(history.get()));
  }, [history]);
  const rows = useRef<HTMLOListElement>(null);
  useEffect(() => {
    rows.current?.querySelector<HTMLElement>('[aria-current="step"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [list.current]);
  const now = (deps.now ?? Date.now)();
  const keys = (id: string) => {
    const k = deps.shortcut?.(id);
    return k ? ` (${k})` : '';
  };
  const steps = list.entries.length - 1;
  return (
    <div className="m-panel">
      <div className="m-panel__bar">
        <span className="m-panel__count">{steps > 0 ? `${steps} steps` : 'No changes yet'}</span>
        <IconButton label={`Undo${keys('edit.undo')}`} icon="undo" disabled={!canUndo} onClick={() => editor.undo()} />
        <IconButton label={`Redo${keys('edit.redo')}`} icon="redo" disabled={!canRedo} onClick={() => editor.redo()} />
      </div>
      <ol className="m-panel__list" ref={rows}>
        {list.entries.map((e, i) => (
          <li key={`${i}:${e.at}`} className={`m-panel__step${i === list.current ? ' is-current' : ''}${i > list.current ? ' is-future' : ''}`} aria-current={i === list.current ? 'step' : undefined}>
            <button type="button" onClick={() => history.goTo(i)}>
              <Icon name={stepIcon(e.label)} />
              <span className="m-panel__label">{e.label}</span>
              <span className="m-panel__age">{age(now, e.at)}</span>
            </button>
          </li>
        ))}
      </ol>
    </div>
  );
}

// The markers panel: every marker (or only the open to-dos) with its colour, time, name and note,
// the way to the markers either side of the playhead, and the chapter list they make.
import { useState } from 'react';
import { addMarker, changeMarker, deleteMarker, timecode, type Marker, type MarkerFields, type Project } from '@mirvane/engine';
import { Button, IconButton, Segmented, openContextMenu, useStore, type MenuEntry } from '../../kit';
import { failure, keepKeys, stopAndSeek, type PanelDeps } from './deps';
import { MARKER_COLOURS_SHOWN, chapterList, currentMarker, nextColour, nextMarker, previousMarker } from './markers';

export async function saveChapters(deps: PanelDeps, project: Project): Promise<void> {
  const text = chapterList(project.markers);
  if (text === '') {
    deps.notify('Name a few markers first. Each named marker becomes a chapter.');
    return;
  }
  try {
    const path = await deps.files.saveTextFile(`${project.name} chapters`, 'txt', text);
    if (path === null) return;
    deps.notify('Chapters saved.', { tone: 'success', action: { label: 'Show', run: () => void deps.files.revealPath(path).catch(() => {}) } });
  } catch (e) {
    deps.notify(failure(e), { tone: 'error' });
  }
}

function MarkerRow({ deps, marker, current, fps }: { readonly deps: PanelDeps; readonly marker: Marker; readonly current: boolean; readonly fps: Project['settings']['fps'] }) {
  const { editor } = deps;
  const [noteOpen, setNoteOpen] = useState(false);
  const change = (fields: MarkerFields, label: string, key?: string) => editor.apply((p) => changeMarker(p, { markerId: marker.id, fields }), label, key);
  const menu = (): MenuEntry[] => [
    ...MARKER_COLOURS_SHOWN.map((c): MenuEntry => ({ label: c.name, checked: marker.colour === c.id, onSelect: () => change({ colour: c.id }, 'Marker colour') })),
    'gap',
    marker.todo ? { label: 'Not a to-do', onSelect: () => change({ todo: undefined, done: undefined }, 'Marker') } : { label: 'Make it a to-do', onSelect: () => change({ todo: true }, 'Marker') },
    { label: 'Delete marker', danger: true, onSelect: () => editor.apply((p) => deleteMarker(p, { markerId: marker.id }), 'Delete marker') },
  ];
  return (
    <li className={`m-panel__row${current ? ' is-current' : ''}${marker.done ? ' is-done' : ''}`} aria-current={current || undefined} data-marker={marker.id} onContextMenu={(e) => openContextMenu(e, menu())}>
      <div className="m-panel__line">
        <button type="button" className={`m-panel__dot m-colour-${marker.colour}`} aria-label="Change colour" title="Change colour" onClick={() => change({ colour: nextColour(marker.colour) }, 'Marker colour')} />
        <button type="button" className="m-panel__timebutton" title="Go to marker" onClick={() => stopAndSeek(editor, marker.t)}>
          {timecode(marker.t, fps)}
        </button>
        <input
          className="m-panel__name"
          aria-label="Name"
          placeholder="Name"
          value={marker.name}
          onChange={(e) => change({ name: e.currentTarget.value }, 'Rename marker', `mk-name:${marker.id}`)}
          onKeyDown={(e) => {
            keepKeys(e);
            if (e.key === 'Enter' || e.key === 'Escape') e.currentTarget.blur();
          }}
        />
        {marker.todo && (
          <IconButton
            label={marker.done ? 'Mark as not done' : 'Mark as done'}
            icon="check"
            size="s"
            active={marker.done === true}
            aria-pressed={marker.done === true}
            onClick={() => change({ done: marker.done ? undefined : true }, marker.done ? 'Not done' : 'Done')}
          />
        )}
        <button type="button" className="m-panel__link" aria-expanded={noteOpen} onClick={() => setNoteOpen(!noteOpen)}>
          {noteOpen ? 'Hide note' : 'Note'}
        </button>
      </div>
      {noteOpen && (
        <textarea
          className="m-panel__text"
          rows={2}
          aria-label="Note"
          placeholder="A note for this moment"
          value={marker.note ?? ''}
          onChange={(e) => {
            const note = e.currentTarget.value;
            change({ note: note === '' ? undefined : note }, 'Marker note', `mk-note:${marker.id}`);
          }}
          onKeyDown={keepKeys}
        />
      )}
    </li>
  );
}

export function MarkersPanel({ deps }: { readonly deps: PanelDeps }) {
  const { editor } = deps;
  const project = useStore(editor.store, (s) => s.project);
  const playhead = useStore(editor.store, (s) => s.playhead);
  const [filter, setFilter] = useState<'all' | 'todo'>('all');
  if (!project) return null;
  const markers = project.markers;
  const open = markers.filter((m) => m.todo && !m.done).length;
  const none = markers.length === 0;
  const shown = [...(filter === 'todo' ? markers.filter((m) => m.todo) : markers)].sort((a, b) => a.t - b.t);
  const current = currentMarker(markers, playhead);
  const go = (m: Marker | undefined) => m && stopAndSeek(editor, m.t);
  const keys = (id: string) => {
    const k = deps.shortcut?.(id);
    return k ? ` (${k})` : '';
  };
  const add = () => editor.apply((p) => addMarker(p, { time: editor.get().playhead }), 'Add marker');
  return (
    <div className="m-panel">
      <div className="m-panel__bar">
        <Segmented
          label="Show"
          value={filter}
          onChange={setFilter}
          options={[
            { value: 'all', label: none ? 'All' : `All ${markers.length}` },
            { value: 'todo', label: open === 0 ? 'To do' : `To do ${open}` },
          ]}
        />
        <IconButton label={`Previous marker${keys('mark.prev')}`} icon="skip-back" disabled={none} onClick={() => go(previousMarker(markers, editor.get().playhead))} />
        <IconButton label={`Next marker${keys('mark.next')}`} icon="skip-forward" disabled={none} onClick={() => go(nextMarker(markers, editor.get().playhead))} />
        <IconButton label="Save chapters" icon="download" disabled={none} onClick={() => void saveChapters(deps, project)} />
        <IconButton label="Add marker (M)" icon="marker" onClick={add} />
      </div>
      {shown.length === 0 ? (
        filter === 'todo' ? (
          <p className="m-panel__quiet">No to-dos. Right-click a marker to make it one.</p>
        ) : (
          <div className="m-panel--empty">
            <p className="m-panel__quiet">Press M while playing to drop a marker. Name them to make chapters.</p>
            <Button icon="marker" onClick={add}>
              Add a marker
            </Button>
          </div>
        )
      ) : (
        <ol className="m-panel__list">
          {shown.map((m) => (
            <MarkerRow key={m.id} deps={deps} marker={m} current={m === current} fps={project.settings.fps} />
          ))}
        </ol>
      )}
    </div>
  );
}

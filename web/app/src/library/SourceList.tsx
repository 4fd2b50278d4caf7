// The source lists of the Media panel and drawer: the user's folders (each watched folder an album,
// with the "Add folder" button and "Stop watching") or Photos, a search that applies as the user
// pauses typing, and the chosen source's items in a windowed grid of tiles that can be added to the
// end of the timeline or dragged onto it.
import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { LibraryItem, LibrarySource, PhotosAccess } from '../backend/types';
import { Button, SearchField } from '../kit/controls';
import { Icon } from '../kit/icons';
import { useStore } from '../kit/store';
import { errorToast } from '../editor/actions/deps';
import { isFolderSource, type LibraryProps } from './context';
import { lengthText } from './music';
import { createPager, NO_PAGES, pictureOf, type Pager } from './pager';
import { addLibraryItems, libraryPayload } from './use';
import { MediaGrid, MediaTile } from './MediaGrid';

export const WATCHING = 'Mirvane is watching that folder.';
export const ADD_FOLDER_HINT = 'Watch a folder: new files show up here by themselves';
export const NO_FOLDERS = 'Add a folder to see its files here.';
export const NOTHING_YET = 'Nothing here yet.';
export const PHOTOS_SOURCE = 'photos';
const THUMB_HEIGHT = 180;

export const nothingMatches = (query: string) => `Nothing matches “${query}”.`;

/** What the Photos tab says for each state of access to the photo library; nothing where it lists photos. */
export function photosNotice(access: PhotosAccess | null): string | null {
  switch (access) {
    case 'unsupported':
      return 'Photos is only on a Mac. Your folders are under Files.';
    case 'denied':
      return 'Mirvane can’t see your photos. Allow it in System Settings, Privacy and Security, Photos.';
    case 'restricted':
      return 'Photos is restricted on this Mac.';
    case 'limited':
      return 'Mirvane can see the photos you chose. You can choose more in System Settings.';
    case 'notDetermined':
    case 'authorized':
    case null:
      return null;
    default: {
      const never: never = access;
      return never;
    }
  }
}

export interface SourceListProps extends LibraryProps {
  readonly kind: 'folder' | 'photos';
}

export function SourceList({ deps, services, dnd, dense, kind }: SourceListProps) {
  const { backend } = deps;
  const folders = kind === 'folder';
  const [sources, setSources] = useState<readonly LibrarySource[] | null>(folders ? null : [{ id: PHOTOS_SOURCE, kind: 'photos', name: 'Photos', path: '', removable: false }]);
  const [chosen, setChosen] = useState<string | null>(folders ? null : PHOTOS_SOURCE);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const notice = useStore(services.notice);
  const [access, setAccess] = useState<PhotosAccess | null>(null);

  useEffect(() => {
    if (folders) return;
    let live = true;
    backend.photosAccess().then(
      (answer) => live && setAccess(typeof answer === 'string' ? answer : null),
      // Without an answer the tab says what an empty list says.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [folders, backend]);

  const loadSources = async (choose?: string) => {
    try {
      const list = (await backend.librarySources()).filter((s) => isFolderSource(s.kind));
      setSources(list);
      setChosen((current) => (choose !== undefined && list.some((s) => s.id === choose) ? choose : list.some((s) => s.id === current) ? current : (list[0]?.id ?? null)));
    } catch (error) {
      setSources([]);
      errorToast(deps, errorMessage(error));
    }
  };

  useEffect(() => {
    if (folders) void loadSources();
    // The list is read once when the panel shows; adding and removing read it again.
  }, [folders]);

  // The pager is made by the effect, not during rendering, so a development double mount makes and
  // ends a second one instead of ending the one in use.
  const [pager, setPager] = useState<Pager | null>(null);
  const typed = useRef(text);
  typed.current = text;
  useEffect(() => {
    if (chosen === null) {
      setPager(null);
      return;
    }
    const made = createPager({ backend, sourceId: chosen, thumbHeight: THUMB_HEIGHT, ...(deps.timers ? { timers: deps.timers } : {}) });
    setPager(made);
    made.search(typed.current);
    const stop = services.onSourceChanged((id) => {
      if (id === chosen) made.changed();
    });
    return () => {
      stop();
      made.dispose();
    };
  }, [backend, chosen, deps.timers, services]);

  const state = useStore(pager?.store ?? NO_PAGES);
  const source = sources?.find((s) => s.id === chosen) ?? null;

  const addFolder = async () => {
    try {
      const added = await backend.libraryAddFolder();
      if (!added) return;
      await loadSources(added.id);
      deps.toast(WATCHING);
    } catch (error) {
      errorToast(deps, errorMessage(error));
    }
  };

  const stopWatching = async (s: LibrarySource) => {
    try {
      await backend.libraryRemoveFolder(s.id);
      await loadSources();
    } catch (error) {
      errorToast(deps, errorMessage(error));
    }
  };

  const add = async (item: LibraryItem) => {
    if (!chosen || busy.has(item.id)) return;
    setBusy((b) => new Set(b).add(item.id));
    if (item.cloudOnly) deps.toast(`Downloading ${item.name} from iCloud.`);
    try {
      await addLibraryItems(deps, chosen, [item], null);
    } finally {
      setBusy((b) => {
        const next = new Set(b);
        next.delete(item.id);
        return next;
      });
    }
  };

  const type = (value: string) => {
    setText(value);
    pager?.type(value);
  };

  const emptyText =
    state.error ??
    (folders && sources !== null && sources.length === 0 ? NO_FOLDERS : state.search !== '' ? nothingMatches(state.search) : ((!folders ? photosNotice(access) : null) ?? NOTHING_YET));

  return (
    <div className={dense ? 'm-lib m-lib--dense' : 'm-lib'}>
      {notice !== null && folders && (
        <p className="m-lib__notice" role="alert">
          <Icon name="warning" size={14} /> {notice}
        </p>
      )}
      <div className="m-lib__head">
        <SearchField value={text} onChange={type} placeholder={folders ? 'Search files' : 'Search library'} />
        {folders && (
          <Button size="s" icon="add" tooltip={ADD_FOLDER_HINT} onClick={() => void addFolder()}>
            Add folder
          </Button>
        )}
      </div>
      {sources !== null && sources.length > 1 && (
        <div className="m-lib__chips" role="tablist" aria-label="Folders">
          {sources.map((s) => (
            <button key={s.id} type="button" role="tab" aria-selected={s.id === chosen} className={s.id === chosen ? 'm-chip m-active' : 'm-chip'} onClick={() => setChosen(s.id)}>
              {s.name}
            </button>
          ))}
        </div>
      )}
      {source?.removable && (
        <Button size="s" variant="quiet" className="m-lib__stop" onClick={() => void stopWatching(source)}>
          {`Stop watching ${source.name}`}
        </Button>
      )}
      <MediaGrid
        items={state.items}
        placeholders={state.loading && state.items.length === 0}
        label={source?.name ?? 'Library'}
        dense={dense}
        emptyText={emptyText}
        onOpen={(i) => void add(i)}
        onShown={(shown) => pager?.wantPictures(shown.map((i) => i.id))}
        onEndReached={() => pager?.more()}
        render={(item) => (
          <Tile
            item={item}
            picture={pictureOf(state, item)}
            busy={busy.has(item.id)}
            fileSrc={backend.fileSrc}
            onAdd={() => void add(item)}
            onPress={(event) => {
              if (!dnd || !chosen) return;
              const picture = pictureOf(state, item);
              dnd.startDrag(event, libraryPayload(deps, chosen, [item]), { label: item.name, ...(picture ? { thumb: backend.fileSrc(picture) } : {}) });
            }}
          />
        )}
      />
    </div>
  );
}

interface TileProps {
  readonly item: LibraryItem;
  readonly picture: string | null;
  readonly busy: boolean;
  readonly fileSrc: (path: string) => string;
  readonly onAdd: () => void;
  readonly onPress: (event: React.PointerEvent) => void;
}

function Tile({ item, picture, busy, fileSrc, onAdd, onPress }: TileProps) {
  return (
    <MediaTile
      className="m-lib-tile"
      tooltip={item.name}
      name={item.name}
      src={picture ? fileSrc(picture) : null}
      icon={item.kind === 'audio' ? 'music' : item.kind === 'photo' ? 'photos' : 'film'}
      length={item.kind === 'photo' ? '' : lengthText(item.duration)}
      addLabel={`Add ${item.name}`}
      addIcon="add"
      busy={busy}
      onAdd={onAdd}
      onPress={onPress}
    >
      {item.cloudOnly && (
        <span className="m-lib-tile__cloud" data-tooltip="In iCloud: downloads when you use it">
          <Icon name="download" size={12} />
        </span>
      )}
      {item.favourite && (
        <span className="m-lib-tile__heart" aria-label="Favourite">
          <Icon name="heart" size={12} filled />
        </span>
      )}
      {busy && <span className="m-lib-tile__progress" role="progressbar" aria-label={`Adding ${item.name}`} />}
    </MediaTile>
  );
}

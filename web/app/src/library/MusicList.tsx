// The music list: the user's music folders with each track's tags and length, a sound preview per
// row and an add button that puts the track under the clips; and the project's own sound with an
// import row. Rows drag onto the timeline like any media. The folder's rows are options of one list
// box, which holds no controls inside an option: its keys are the row's buttons (Space plays or
// stops the chosen track, Enter adds it), and the buttons drawn on a row are the pointer's.
import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { LibraryItem, LibrarySource, MusicMetadata } from '../backend/types';
import { cx, IconButton, SearchField, Segmented } from '../kit/controls';
import { Icon, type AnyIconName } from '../kit/icons';
import { Spinner } from '../kit/spinner';
import { createStore, useStore } from '../kit/store';
import { errorToast } from '../editor/actions/deps';
import { addFiles } from '../editor/bin/importFlow';
import { placeOnTimeline } from '../editor/dnd/placement';
import type { LibraryProps } from './context';
import { createMusicInfo, importedMusicName, lengthText, trackLine, trackTitle, type MusicInfo, type TrackInfo } from './music';
import { createPager, NO_PAGES, type Pager } from './pager';
import { nothingMatches, NO_FOLDERS } from './SourceList';
import { NO_PREVIEW } from './soundPreview';
import { addLibraryItems, libraryPayload } from './use';
import { WindowedGrid } from './WindowedGrid';

export const ADD_UNDER = 'Add under your clips';
export const addedUnder = (title: string) => `${title} added under your clips.`;
const PLACEHOLDER_ROWS = 6;

type Side = 'library' | 'yours';

export function MusicList(props: LibraryProps) {
  const [side, setSide] = useState<Side>('library');
  const { services } = props;
  // Leaving the list stops the preview.
  useEffect(() => () => services.preview.stop(), [services]);
  return (
    <div className={props.dense ? 'm-lib m-lib--dense' : 'm-lib'}>
      <Segmented<Side>
        full
        label="Music"
        value={side}
        onChange={setSide}
        options={[
          { value: 'library', label: 'Library' },
          { value: 'yours', label: 'Yours' },
        ]}
      />
      {side === 'library' ? <LibraryMusic {...props} /> : <YourSound {...props} />}
    </div>
  );
}

function LibraryMusic({ deps, services, dnd, dense }: LibraryProps) {
  const { backend } = deps;
  const [source, setSource] = useState<LibrarySource | null | undefined>(undefined);
  const [text, setText] = useState('');
  const [pager, setPager] = useState<Pager | null>(null);
  const [info, setInfo] = useState<MusicInfo | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const typed = useRef(text);
  typed.current = text;
  const preview = useStore(services.preview.store);

  useEffect(() => {
    let live = true;
    backend.librarySources().then(
      // The Music folder holds the user's tracks; without one, the first added folder.
      (list) => live && setSource(list.find((s) => s.kind === 'music') ?? list.find((s) => s.kind === 'folder') ?? null),
      (error: unknown) => {
        if (!live) return;
        setSource(null);
        errorToast(deps, errorMessage(error));
      },
    );
    return () => {
      live = false;
    };
  }, [backend, deps]);

  useEffect(() => {
    if (!source) return;
    const made = createPager({ backend, sourceId: source.id, thumbHeight: 0, kinds: ['audio'], ...(deps.timers ? { timers: deps.timers } : {}) });
    setPager(made);
    setInfo(createMusicInfo(backend, source.id));
    made.search(typed.current);
    const stop = services.onSourceChanged((id) => {
      if (id === source.id) made.changed();
    });
    return () => {
      stop();
      made.dispose();
    };
  }, [backend, source, services, deps.timers]);

  const state = useStore(pager?.store ?? NO_PAGES);
  const tracks = useStore(info?.store ?? NO_INFO);

  // A track's preview is the file itself, through the media server.
  const address = (item: LibraryItem) => async () => {
    const path = info ? await info.path(item) : null;
    return path === null ? null : backend.fileSrc(path);
  };

  const play = async (item: LibraryItem) => {
    const result = await services.preview.play(item.id, address(item));
    if (result.kind === 'none') deps.toast(NO_PREVIEW);
    else if (result.kind === 'failed') errorToast(deps, result.message);
  };

  const add = async (item: LibraryItem) => {
    if (!source) return;
    const title = trackTitle(item, tracks[item.id]?.meta ?? null);
    const ids = await addLibraryItems(deps, source.id, [item], 0);
    if (ids.length > 0) deps.toast(addedUnder(title));
  };

  if (source === null) return <p className="m-lib__empty">{NO_FOLDERS}</p>;
  const empty = state.error ?? (state.search !== '' ? nothingMatches(state.search) : 'Nothing here yet.');
  return (
    <>
      <SearchField
        value={text}
        placeholder="Search your music"
        onChange={(value) => {
          setText(value);
          pager?.type(value);
        }}
      />
      {source === undefined || (state.loading && state.items.length === 0) ? (
        <div className="m-lib__rows" aria-busy="true">
          {Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
            <span key={i} className="m-lib__placeholder m-lib__placeholder--row" />
          ))}
        </div>
      ) : (
        <WindowedGrid
          items={state.items}
          keyOf={(i) => i.id}
          label="Music"
          sizes={{ view: 'list', rowHeight: dense ? 52 : 60, gap: 2, padding: 4 }}
          onShown={(shown) => info?.want(shown)}
          onEndReached={() => pager?.more()}
          selectedKey={chosen}
          onSelect={(item) => setChosen(item.id)}
          onOpen={(item) => void add(item)}
          onPreview={(item) => void play(item)}
          empty={<p className="m-lib__empty">{empty}</p>}
          render={(item) => {
            const meta = tracks[item.id]?.meta ?? null;
            const title = trackTitle(item, meta);
            const mine = preview.id === item.id ? preview.state : 'idle';
            return (
              <div
                className="m-lib-row"
                onPointerEnter={() => services.preview.prefetch(item.id, address(item))}
                onPointerDown={(event) => dnd?.startDrag(event, libraryPayload(deps, source.id, [item]), { label: title, icon: 'music' })}
              >
                <RowAction label={mine === 'idle' ? `Play ${title}` : `Stop ${title}`} icon={mine === 'idle' ? 'play' : 'stop'} onPress={() => void play(item)} />
                {mine === 'loading' && <Spinner size={12} label="Loading the preview" />}
                {mine === 'playing' && <span className="m-lib-row__bars" aria-hidden="true" />}
                <span className="m-lib-row__text">
                  <span className="m-lib-row__title">{title}</span>
                  <span className="m-lib-row__line">{trackLine(meta)}</span>
                </span>
                <span className="m-lib-row__length">{lengthText(meta?.duration ?? item.duration)}</span>
                <RowAction label={ADD_UNDER} icon="add" onPress={() => void add(item)} />
              </div>
            );
          }}
        />
      )}
    </>
  );
}

/**
 * A button drawn on a list row for the pointer. It is not a control to the accessibility tree: a
 * control inside an option is nested in one, which a screen reader cannot reach; the list's keys
 * do what it does.
 */
function RowAction({ label, icon, onPress }: { readonly label: string; readonly icon: AnyIconName; readonly onPress: () => void }) {
  return (
    <span
      className={cx('m-btn', 'm-icon-btn', 'm-btn--ghost', 'm-btn--s')}
      aria-hidden="true"
      data-tooltip={label}
      data-action={label}
      // The row's own press starts a drag; the button's must not.
      onPointerDown={(e) => e.stopPropagation()}
      onClick={onPress}
    >
      <Icon name={icon} size={16} />
    </span>
  );
}

function YourSound({ deps, dnd }: LibraryProps) {
  const { editor, backend } = deps;
  const assets = useStore(editor.store, (s) => s.project?.assets);
  const [busy, setBusy] = useState(false);
  const sounds = (assets ?? []).filter((a) => a.kind === 'audio');

  const importSound = async () => {
    setBusy(true);
    try {
      const paths = await backend.pickAudio();
      if (paths.length === 0) return;
      // Each file is named after its tag's title where it has one; unreadable tags name none.
      const metas = await backend.musicMetadata(paths).catch(() => [] as MusicMetadata[]);
      const names = paths.map((path, k) => importedMusicName(path, metas[k]?.path === path ? metas[k] : null));
      // Only the sound among the chosen files goes under the clips; the rest stays in the bin.
      const ids = await addFiles(deps, paths, names).done;
      const project = editor.get().project;
      const sound = ids.filter((id) => project?.assets.find((a) => a.id === id)?.kind === 'audio');
      if (sound.length > 0) placeOnTimeline(deps, sound, 0, null);
    } catch (error) {
      errorToast(deps, errorMessage(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="m-lib__yours">
      <button type="button" className="m-lib-row m-lib-row--import" disabled={busy} onClick={() => void importSound()}>
        <Icon name="import" size={16} />
        <span className="m-lib-row__title">{busy ? 'Reading your files' : 'Import music or sound'}</span>
      </button>
      {/* A list holds only its items: the import button stands before it. */}
      {sounds.length > 0 && (
        <div className="m-lib__yours-list" role="list" aria-label="Your sound">
          {sounds.map((a) => (
            <div key={a.id} role="listitem" className="m-lib-row" onPointerDown={(event) => dnd?.startDrag(event, { kind: 'assets', assetIds: [a.id] }, { label: a.name, icon: 'music' })}>
              <span className="m-lib-row__text">
                <span className="m-lib-row__title">{a.name}</span>
                <span className="m-lib-row__line">{a.credit?.attribution || (a.beats ? `${Math.round(a.beats.bpm)} BPM` : 'On this computer')}</span>
              </span>
              <span className="m-lib-row__length">{lengthText(a.duration)}</span>
              <IconButton label={ADD_UNDER} icon="add" size="s" onPointerDown={(e) => e.stopPropagation()} onClick={() => placeOnTimeline(deps, [a.id], 0, null)} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

const NO_INFO = createStore<Readonly<Record<string, TrackInfo>>>({});

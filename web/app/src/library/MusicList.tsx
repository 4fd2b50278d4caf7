// The music list: free music found through the stock search as the user pauses typing, each row
// with its mood, tempo, author and library, a sound preview and an add button that downloads the
// track with its credit and puts it under the clips at the start; and the project's own sound with
// an import row. Rows drag onto the timeline like any media. The found tracks are options of one
// list box, which holds no controls inside an option: its keys are the row's buttons (Space plays
// or stops the chosen track, Enter adds it), and the buttons drawn on a row are the pointer's.
import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { MusicMetadata } from '../backend/types';
import { cx, IconButton, SearchField, Segmented } from '../kit/controls';
import { Icon, type AnyIconName } from '../kit/icons';
import { Spinner } from '../kit/spinner';
import { createStore, useStore } from '../kit/store';
import { realTimers } from '../kit/timers';
import { errorToast } from '../editor/actions/deps';
import { addFiles } from '../editor/bin/importFlow';
import { placeOnTimeline } from '../editor/dnd/placement';
import type { LibraryProps } from './context';
import { importedMusicName, lengthText } from './music';
import { useTypedQuery } from './useTypedQuery';
import { NOTHING_YET, nothingMatches } from './SourceList';
import { NO_PREVIEW } from './soundPreview';
import { stockCatalogueFor, type StockPager, type StockPagerState } from './stockCatalogue';
import { trackLine, type StockItem } from './stockItems';
import { downloadStockItem, stockPayload } from './StockList';
import { WindowedGrid } from './WindowedGrid';

export const ADD_UNDER = 'Add under your clips';
export const addedUnder = (title: string) => `${title} added under your clips.`;
export const MUSIC_SEARCH = 'Mood, genre or title';
const PLACEHOLDER_ROWS = 6;
const NO_PAGER = createStore<StockPagerState>({ items: [], loading: false, done: false, error: null, pages: 0 });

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
  const catalogue = stockCatalogueFor(backend);
  const timers = deps.timers ?? realTimers;
  const { text, query, type } = useTypedQuery(timers);
  const [pager, setPager] = useState<StockPager | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  // Tracks being downloaded: a second press while one runs adds nothing more.
  const adding = useRef(new Set<string>());
  const preview = useStore(services.preview.store);

  useEffect(() => {
    const made = catalogue.pager('audio', query);
    setPager(made);
    void made.more();
  }, [catalogue, query]);

  const state = useStore(pager?.store ?? NO_PAGER);

  // A track's preview is its preview sound, fetched once into the cache and played through the
  // media server.
  const address = (item: StockItem) => async () => {
    const path = await catalogue.previewSound(item);
    return path === null ? null : backend.fileSrc(path);
  };

  const play = async (item: StockItem) => {
    const result = await services.preview.play(item.id, address(item));
    if (result.kind === 'none') deps.toast(NO_PREVIEW);
    else if (result.kind === 'failed') errorToast(deps, result.message);
  };

  const add = async (item: StockItem) => {
    if (adding.current.has(item.id)) return;
    adding.current.add(item.id);
    try {
      await downloadStockItem(deps, catalogue, item, () => undefined, 0);
      deps.toast(addedUnder(item.title));
    } catch (error) {
      errorToast(deps, errorMessage(error));
    } finally {
      adding.current.delete(item.id);
    }
  };

  // Placeholders stand only before the first answer: the list stays from then on, so its end
  // action, which runs once per item count, does not start over for a page that found nothing.
  const placeholders = state.loading && state.pages === 0;
  const searched = query.trim();
  const empty = state.error ?? (state.loading ? '' : searched !== '' ? nothingMatches(searched) : NOTHING_YET);
  return (
    <>
      <SearchField value={text} placeholder={MUSIC_SEARCH} onChange={type} />
      {placeholders ? (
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
          onEndReached={() => void pager?.more()}
          selectedKey={chosen}
          onSelect={(item) => setChosen(item.id)}
          onOpen={(item) => void add(item)}
          onPreview={(item) => void play(item)}
          empty={<p className="m-lib__empty">{empty}</p>}
          render={(item) => {
            const mine = preview.id === item.id ? preview.state : 'idle';
            return (
              <div
                className="m-lib-row"
                data-tooltip={item.credit}
                onPointerEnter={() => services.preview.prefetch(item.id, address(item))}
                onPointerDown={(event) => dnd?.startDrag(event, stockPayload(deps, catalogue, item), { label: item.title, icon: 'music' })}
              >
                <RowAction label={mine === 'idle' ? `Play ${item.title}` : `Stop ${item.title}`} icon={mine === 'idle' ? 'play' : 'stop'} onPress={() => void play(item)} />
                {mine === 'loading' && <Spinner size={12} label="Loading the preview" />}
                {mine === 'playing' && <span className="m-lib-row__bars" aria-hidden="true" />}
                <span className="m-lib-row__text">
                  <span className="m-lib-row__title">{item.title}</span>
                  <span className="m-lib-row__line">{trackLine(item)}</span>
                </span>
                <span className="m-lib-row__length">{lengthText(item.duration)}</span>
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


// The stock list of the Media panel and drawer: free video and pictures searched as the user
// pauses typing, in a windowed grid whose tiles show each item's picture, length and library, and
// download the item with its credit into the project, at the end of the timeline or where a drag
// lands.
import { useEffect, useState } from 'react';
import type { Asset } from '@mirvane/engine';
import { errorMessage } from '../backend/errors';
import { changeAssetInHistory, errorToast } from '../editor/actions/deps';
import { addFiles, placeWhenReady, soundStillReading } from '../editor/bin/importFlow';
import type { DragPayload } from '../editor/dnd/drag';
import { SearchField, Segmented } from '../kit/controls';
import { useStore, createStore } from '../kit/store';
import { realTimers } from '../kit/timers';
import type { LibraryProps } from './context';
import { lengthText } from './music';
import { useTypedQuery } from './useTypedQuery';
import { stockCatalogueFor, type StockCatalogue, type StockPager, type StockPagerState } from './stockCatalogue';
import { stockHint, type StockItem } from './stockItems';
import type { StockKind } from './stock';
import { NOTHING_YET, nothingMatches } from './SourceList';
import { assetKindOf, type LibraryDeps } from './use';
import { MediaGrid, MediaTile } from './MediaGrid';

export const STOCK_KINDS = [
  { value: 'video', label: 'Video' },
  { value: 'photo', label: 'Images' },
] as const satisfies readonly { value: StockKind; label: string }[];
type ListKind = (typeof STOCK_KINDS)[number]['value'];

export const NOT_USABLE = 'That download isn’t media Mirvane can use.';
const EMPTY: StockPagerState = { items: [], loading: false, done: false, error: null, pages: 0 };
const NO_PAGER = createStore<StockPagerState>(EMPTY);

/** Gives the downloaded asset its credit, in the step that added it and every later one. */
function credit(deps: LibraryDeps, assetId: string, value: Asset['credit']): void {
  if (!value) return;
  changeAssetInHistory(deps, assetId, { credit: value });
}

/** Downloads an item and adds it to the project, placed at `time` (null: the end) on the track the placement rule picks. */
export async function downloadStockItem(deps: LibraryDeps, catalogue: StockCatalogue, item: StockItem, progress: (f: number) => void, time: number | null = null): Promise<readonly string[]> {
  const got = await catalogue.download(item, progress);
  const added = addFiles(deps, [got.path], [got.name]);
  const ids = await placeWhenReady(deps, added, time, null);
  if (ids.length === 0) throw { message: NOT_USABLE };
  for (const id of ids) credit(deps, id, got.credit);
  return ids;
}

/** What dragging a stock tile carries: the download runs when the drop lands. */
export function stockPayload(deps: LibraryDeps, catalogue: StockCatalogue, item: StockItem): DragPayload {
  return {
    kind: 'external',
    mediaKind: assetKindOf(item.kind),
    label: item.title,
    async resolve(): Promise<readonly Asset[]> {
      const got = await catalogue.download(item);
      const added = addFiles(deps, [got.path], [got.name]);
      const ids = soundStillReading(deps, added.ids) ? await added.done : added.ids;
      void added.done.then((done) => done.forEach((id) => credit(deps, id, got.credit)), (error: unknown) => errorToast(deps, errorMessage(error)));
      const assets = deps.editor.get().project?.assets ?? [];
      return ids.flatMap((id) => assets.filter((a) => a.id === id));
    },
  };
}

export function StockList({ deps, dnd, dense }: LibraryProps) {
  const { backend } = deps;
  const catalogue = stockCatalogueFor(backend);
  const timers = deps.timers ?? realTimers;
  const [kind, setKind] = useState<ListKind>('video');
  const { text, query, type } = useTypedQuery(timers);
  const [progress, setProgress] = useState<Readonly<Record<string, number>>>({});
  const [pictures, setPictures] = useState<Readonly<Record<string, string | null>>>({});
  const [pager, setPager] = useState<StockPager | null>(null);

  useEffect(() => {
    const made = catalogue.pager(kind, query);
    setPager(made);
    void made.more();
  }, [catalogue, kind, query]);

  const state = useStore(pager?.store ?? NO_PAGER);

  const want = (items: readonly StockItem[]) => {
    if (!pager) return;
    for (const item of items) {
      if (item.id in pictures) continue;
      void pager.thumb(item).then((path) => setPictures((p) => (item.id in p ? p : { ...p, [item.id]: path })));
    }
  };

  const add = async (item: StockItem) => {
    if (item.id in progress) return;
    setProgress((p) => ({ ...p, [item.id]: 0 }));
    try {
      await downloadStockItem(deps, catalogue, item, (f) => setProgress((p) => (item.id in p ? { ...p, [item.id]: f } : p)));
      deps.toast(`${item.title} added.`);
    } catch (error) {
      errorToast(deps, errorMessage(error));
    } finally {
      setProgress((p) => {
        const next = { ...p };
        delete next[item.id];
        return next;
      });
    }
  };

  // Placeholders stand only before the first answer: the grid stays from then on, so its end
  // action, which runs once per item count, does not start over for a page that found nothing.
  const placeholders = state.loading && state.pages === 0;
  const emptyText = state.error ?? (state.loading ? '' : query.trim() !== '' ? nothingMatches(query.trim()) : NOTHING_YET);

  return (
    <div className={dense ? 'm-lib m-lib--dense' : 'm-lib'}>
      <Segmented<ListKind> full label="Stock" options={STOCK_KINDS} value={kind} onChange={setKind} />
      <div className="m-lib__head">
        <SearchField value={text} onChange={type} placeholder="Search free stock" />
      </div>
      <MediaGrid
        items={state.items}
        placeholders={placeholders}
        label="Free stock"
        dense={dense}
        emptyText={emptyText}
        onOpen={(i) => void add(i)}
        onShown={want}
        onEndReached={() => void pager?.more()}
        render={(item) => (
          <StockTile
            item={item}
            picture={pictures[item.id] ?? null}
            progress={progress[item.id] ?? null}
            fileSrc={backend.fileSrc}
            onAdd={() => void add(item)}
            onPress={(event) => {
              if (!dnd) return;
              const picture = pictures[item.id];
              dnd.startDrag(event, stockPayload(deps, catalogue, item), { label: item.title, ...(picture ? { thumb: backend.fileSrc(picture) } : {}) });
            }}
          />
        )}
      />
    </div>
  );
}

interface StockTileProps {
  readonly item: StockItem;
  readonly picture: string | null;
  readonly progress: number | null;
  readonly fileSrc: (path: string) => string;
  readonly onAdd: () => void;
  readonly onPress: (event: React.PointerEvent) => void;
}

function StockTile({ item, picture, progress, fileSrc, onAdd, onPress }: StockTileProps) {
  const busy = progress !== null;
  return (
    <MediaTile
      className="m-lib-tile m-lib-tile--stock"
      tooltip={stockHint(item)}
      name={item.title}
      src={picture ? fileSrc(picture) : null}
      icon={item.kind === 'photo' ? 'photos' : 'film'}
      pictureStyle={{ background: item.thumb }}
      length={item.kind === 'photo' ? '' : lengthText(item.duration ?? undefined)}
      addLabel="Download and add"
      addIcon="download"
      busy={busy}
      onAdd={onAdd}
      onPress={onPress}
    >
      <span className="m-lib-tile__provider">{item.provider}</span>
      {busy && <span className="m-lib-tile__progress" role="progressbar" aria-label={`Downloading ${item.title}`} aria-valuemin={0} aria-valuemax={1} aria-valuenow={progress} style={{ width: `${Math.round(progress * 100)}%` }} />}
    </MediaTile>
  );
}

// The media bin panel: the project's assets in folders, with search, filters, sorting and labels,
// picking and dragging media to the timeline, and the import tile. Dense in the full workspace's
// Media panel, big tiles in the simple workspace's drawer.
import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { LABEL_COLOURS, addBin, binPath, changeAsset, deleteBin, renameBin, findMainTrack, moveAssetsToBin, setAssetLabel, type Asset, type LabelColour } from '@mirvane/engine';
import { IconButton, SearchField } from '../../kit/controls';
import { Icon } from '../../kit/icons';
import type { MenuEntry } from '../../kit/menu';
import { DropdownMenu, openContextMenu } from '../../kit/overlays';
import { useStore } from '../../kit/store';
import { pageStorage, type KeyValueStorage } from '../../store/storage';
import { statePicking } from '../../store/editor';
import type { Backend } from '../../backend/facade';
import { errorMessage } from '../../backend/errors';
import { openMediaInfo } from '../../converter/InfoSheet';
import { envOf, errorToast } from '../actions/deps';
import type { DragAndDrop } from '../dnd/drag';
import { placeOnTimeline } from '../dnd/placement';
import { assetWindow, binCount, emptyMessage, thumbFor, footerText, formatText, lengthText, pressAsset, readMediaView, shownAssets, shownBins, SORTS, usedAssets, writeMediaView, type BinFilter, type MediaView, type SortId } from './binView';
import { importFromPicker, makeOptimisedCopy, type ImportDeps } from './importFlow';
import { posters as pagePosters, type Posters } from './posters';
import type { ClipPictureSource } from '../timeline/clipPictures';
import type { LinkBackend, RelinkBackend } from './relink';
import { LinkImportSheet, RelinkSheet } from './Sheets';
import './bin.css';
import { countOf } from '../../kit/count';

export interface MediaBinProps {
  readonly deps: ImportDeps & { readonly backend: LinkBackend & RelinkBackend & Partial<Pick<Backend, 'revealPath'>> };
  /** Whether the page runs on a Mac, where the file manager is the Finder. */
  readonly mac?: boolean;
  /** Forgets the cached pictures and peaks of an asset whose file was found again. */
  readonly clearCaches?: (assetId: string) => void;
  readonly form: 'dense' | 'drawer';
  readonly showSound?: boolean;
  readonly dnd?: DragAndDrop;
  readonly storage?: KeyValueStorage;
  readonly shortcut?: (commandId: string) => string | undefined;
  /** Poster addresses by file hash. */
  readonly posters?: Posters;
  /** Filmstrips (and posters) of the media, for skimming. */
  readonly pictures?: ClipPictureSource;
}

const withoutExtension = (name: string) => name.replace(/\.[^./\\]+$/, '');
const extensionOf = (name: string) => /\.[^./\\]+$/.exec(name)?.[0] ?? '';

export function MediaBin({ deps, mac = false, clearCaches, form, showSound = true, dnd, storage = pageStorage(), shortcut, posters = pagePosters, pictures: source }: MediaBinProps) {
  const { editor } = deps;
  // Only what the bin shows: the playhead and the view settings change far more often.
  const [fields] = useState(() => statePicking(['project', 'missing', 'proxying', 'browserAsset', 'workspace']));
  const s = useStore(editor.store, fields);
  const posterUrls = useStore(posters);
  const project = s.project;
  const [query, setQuery] = useState('');
  const [binId, setBinId] = useState<string | null>(null);
  const [filter, setFilter] = useState<BinFilter>('all');
  const [label, setLabel] = useState<LabelColour | 'none' | null>(null);
  const [selection, setSelection] = useState<readonly string[]>([]);
  const [view, setView] = useState<MediaView>(() => readMediaView(storage));
  const [renaming, setRenaming] = useState<string | null>(null);
  const [scrolled, setScrolled] = useState<{ top: number; height: number } | null>(null);
  const [dropBin, setDropBin] = useState<string | null>(null);
  const [skim, setSkim] = useState<{ readonly id: string; readonly fraction: number } | null>(null);
  const [, setPictureVersion] = useState(0);
  useEffect(() => source?.subscribe?.(() => setPictureVersion((v) => v + 1)), [source]);
  const [sheet, setSheet] = useState<{ readonly kind: 'relink'; readonly assetId: string } | { readonly kind: 'link' } | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const dense = form === 'dense';
  const listView = dense && view.view === 'list';

  const shown = useMemo(
    () => (project ? shownAssets(project, { query, binId: dense ? binId : null, form, filter, label, showSound, missing: s.missing, sort: view.sort, descending: view.descending }) : []),
    [project, query, binId, form, filter, label, showSound, s.missing, view.sort, view.descending, dense],
  );
  const bins = project && dense ? shownBins(project, binId, query) : [];
  const used = useMemo(() => (project ? usedAssets(project) : new Set<string>()), [project]);

  // Assets dragged onto a bin tile or a crumb move into that bin; elsewhere the drop is left to the
  // other targets. The panel registers once while shown, so it keeps its place among the targets.
  const depsRef = useRef(deps);
  depsRef.current = deps;
  useEffect(() => {
    if (!dnd || !dense) return;
    const binUnder = (x: number, y: number): string | null | undefined => {
      const el = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y)?.closest('[data-bin]') : null;
      if (!el || !scrollRef.current?.closest('.m-bin')?.contains(el)) return undefined;
      const id = el.getAttribute('data-bin');
      return id === '' ? null : id;
    };
    const nameOf = (id: string | null) => (id === null ? 'the top' : (editor.get().project?.bins?.find((b) => b.id === id)?.name ?? ''));
    const stopHints = dnd.state.subscribe(() => {
      const drag = dnd.state.get();
      const target = drag && drag.payload.kind === 'assets' ? binUnder(drag.x, drag.y) : undefined;
      setDropBin(target === undefined ? null : (target ?? ''));
      if (drag && target !== undefined) dnd.setDragHint(target === null ? 'Move to the top' : `Move to ${nameOf(target)}`);
    });
    const stopTarget = dnd.registerDropTarget((drag) => {
      if (drag.payload.kind !== 'assets') return false;
      const target = binUnder(drag.x, drag.y);
      setDropBin(null);
      if (target === undefined) return false;
      const ids = drag.payload.assetIds;
      const target_ = target ?? undefined;
      const moved = editor.apply((p) => moveAssetsToBin(p, target_ === undefined ? { assetIds: ids } : { assetIds: ids, binId: target_ }, envOf(depsRef.current)), 'Move to bin');
      if (moved) depsRef.current.toast(`Moved ${countOf(ids.length, 'item', 'items')} to ${target === null ? 'the top' : nameOf(target)}.`);
      return true;
    });
    return () => {
      stopHints();
      stopTarget();
    };
  }, [dnd, dense, editor]);

  const atTop = binId === null && query.trim() === '';
  const leading = (atTop ? 1 : 0) + bins.length;
  const columns = listView ? 1 : dense ? 4 : 3;
  const win = assetWindow({ columns, rowHeight: listView ? 36 : dense ? 112 : 150, leading, assets: shown.length, scrolled: scrolled?.top ?? null, visible: scrolled?.height ?? 0 });
  // The tiles in view ask for their posters: media that no clip uses (after a project is opened or
  // restored) is otherwise never drawn until it is skimmed.
  const inView = shown.slice(win.from, win.to);
  useEffect(() => {
    for (const a of inView) if (a.kind !== 'audio' && !s.missing.includes(a.id)) source?.requestPoster?.(a);
  }, [inView.map((a) => `${a.id}:${a.hash}`).join('|'), source]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!project) return null;
  const changeView = (change: Partial<MediaView>) => setView(writeMediaView(storage, change));
  const openBin = (id: string | null) => {
    setBinId(id);
    setSelection([]);
  };
  const currentBin = binId === null ? undefined : project.bins?.find((b) => b.id === binId);
  const mainId = findMainTrack(project)?.id ?? null;

  const addToEnd = (id: string) => placeOnTimeline(deps, [id], null, null);
  const pressTile = (e: ReactPointerEvent, asset: Asset) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    editor.setView({ browserAsset: asset.id });
    const next = pressAsset(
      shown.map((a) => a.id),
      selection,
      asset.id,
      { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey },
    );
    setSelection(next);
    const dragged = next.includes(asset.id) ? next : [asset.id];
    // One asset is carried with its poster, so the drag card can show it.
    const thumb = dragged.length === 1 ? ((asset.hash !== '' ? posterUrls.get(asset.hash) : undefined) ?? source?.poster(asset) ?? undefined) : undefined;
    dnd?.startDrag(e, { kind: 'assets', assetIds: dragged }, { label: dragged.length > 1 ? `${dragged.length} clips` : withoutExtension(asset.name), ...(thumb ? { thumb } : {}) });
  };
  const doubleClick = (asset: Asset) => {
    if (s.workspace === 'zaviduv') editor.setView({ browserAsset: asset.id, monitor: 'source' });
    else addToEnd(asset.id);
  };

  const assetMenu = (e: ReactMouseEvent, asset: Asset) => {
    const key = (id: string, fallback: string) => shortcut?.(id) ?? fallback;
    const items: MenuEntry[] = [];
    if (s.missing.includes(asset.id)) items.push({ label: 'Find missing file', onSelect: () => setSheet({ kind: 'relink', assetId: asset.id }) }, 'gap');
    items.push(
      { label: 'Add to the end', shortcut: key('tl.append', 'E'), onSelect: () => void addToEnd(asset.id) },
      { label: 'Insert at playhead', shortcut: key('tl.insert', 'W'), onSelect: () => void placeOnTimeline(deps, [asset.id], editor.get().playhead, mainId) },
      { label: 'Connect at playhead', shortcut: key('tl.connect', 'Q'), onSelect: () => void placeOnTimeline(deps, [asset.id], editor.get().playhead, null) },
      { label: 'Open in source monitor', onSelect: () => editor.setView({ browserAsset: asset.id, monitor: 'source', workspace: 'zaviduv' }) },
      'gap',
      { label: 'Rename', onSelect: () => setRenaming(asset.id) },
      ...(Object.keys(LABEL_COLOURS) as (LabelColour | 'none')[]).map(
        (l): MenuEntry => ({ label: `Label: ${LABEL_COLOURS[l].name}`, checked: (asset.label ?? 'none') === l, onSelect: () => void editor.apply((p) => setAssetLabel(p, { assetIds: [asset.id], label: l }, envOf(deps)), 'Label') }),
      ),
    );
    const allBins = project.bins ?? [];
    if (allBins.length > 0 || asset.binId !== undefined) {
      items.push('gap');
      if (asset.binId !== undefined) items.push({ label: 'Move to the top', onSelect: () => void editor.apply((p) => moveAssetsToBin(p, { assetIds: [asset.id] }, envOf(deps)), 'Move to bin') });
      for (const b of allBins.filter((b) => b.id !== asset.binId).slice(0, 10)) {
        const path = binPath(allBins, b.id).map((x) => x.name).join(' › ');
        items.push({ label: `Move to ${path}`, onSelect: () => void editor.apply((p) => moveAssetsToBin(p, { assetIds: [asset.id], binId: b.id }, envOf(deps)), 'Move to bin') });
      }
    }
    items.push('gap');
    const reveal = deps.backend.revealPath;
    if (reveal) items.push({ label: mac ? 'Show in Finder' : 'Show in folder', onSelect: () => void reveal(asset.path).catch((e: unknown) => errorToast(deps, errorMessage(e))) });
    items.push({ label: 'Info', onSelect: () => openMediaInfo(asset.path) });
    if (asset.kind === 'video') {
      items.push(asset.proxyPath ? { label: 'Optimised copy ready', disabled: true, onSelect: () => undefined } : { label: 'Make optimised copy', onSelect: () => void makeOptimisedCopy(deps, asset) });
    }
    openContextMenu(e, items);
  };

  /** Adds "New bin" inside a bin (or at the top) and starts renaming it. */
  const newBin = (parentId: string | null) => {
    const before = new Set((editor.get().project?.bins ?? []).map((b) => b.id));
    const added = editor.apply((p) => addBin(p, parentId === null ? { name: 'New bin' } : { name: 'New bin', parentId }, envOf(deps)), 'New bin');
    const created = added ? editor.get().project?.bins?.find((b) => !before.has(b.id)) : undefined;
    if (created) setRenaming(created.id);
  };

  const renameFolder = (id: string, old: string, text: string) => {
    setRenaming(null);
    const name = text.trim();
    if (name !== '' && name !== old) editor.apply((p) => renameBin(p, { binId: id, name }, envOf(deps)), 'Rename bin');
  };

  const binMenu = (e: ReactMouseEvent, id: string) =>
    openContextMenu(e, [
      { label: 'Open', onSelect: () => openBin(id) },
      { label: 'Rename', onSelect: () => setRenaming(id) },
      { label: 'New bin inside', onSelect: () => newBin(id) },
      'gap',
      { label: 'Delete bin', danger: true, onSelect: () => void editor.apply((p) => deleteBin(p, { binId: id }, envOf(deps)), 'Delete bin') },
    ]);

  const rename = (asset: Asset, text: string) => {
    setRenaming(null);
    const name = text.trim();
    if (name === '') return;
    const full = name + extensionOf(asset.name);
    if (full !== asset.name) editor.apply((p) => changeAsset(p, { assetId: asset.id, fields: { name: full } }, envOf(deps)), 'Rename media');
  };

  const chips: { id: BinFilter; label: string }[] = [
    { id: 'all', label: 'All' },
    { id: 'video', label: 'Video' },
    { id: 'image', label: 'Images' },
    ...(showSound ? [{ id: 'audio' as const, label: 'Sound' }] : []),
    ...(dense ? [{ id: 'unused' as const, label: 'Not used' }] : []),
    ...(s.missing.length > 0 ? [{ id: 'missing' as const, label: `Missing ${s.missing.length}` }] : []),
  ];
  const empty = shown.length === 0 && bins.length === 0 && (project.assets.length > 0 || binId !== null);

  return (
    <div className={`m-bin m-bin--${form}${listView ? ' m-bin--list' : ''}`} onPointerDown={() => setSelection([])}>
      <div className="m-bin__tools">
        <SearchField value={query} onChange={setQuery} placeholder={currentBin ? `Search ${currentBin.name}` : 'Search media'} />
        {dense && (
          <>
            <DropdownMenu label="Sort" items={SORTS.map((o) => ({ label: o.label, checked: view.sort === o.id, onSelect: () => changeView({ sort: o.id as SortId }) }))}>
              <IconButton label="Sort" icon="sort" />
            </DropdownMenu>
            <IconButton label={listView ? 'Tiles' : 'List'} icon={listView ? 'grid' : 'list'} onClick={() => changeView({ view: listView ? 'grid' : 'list' })} />
            <IconButton label="Import from a link" icon="link" onClick={() => setSheet({ kind: 'link' })} />
          </>
        )}
      </div>
      <div className="m-bin__chips" role="tablist">
        {chips.map((c) => (
          <button key={c.id} type="button" role="tab" aria-selected={filter === c.id} className={`m-chip${filter === c.id ? ' m-active' : ''}${c.id === 'missing' ? ' m-chip--warning' : ''}`} onClick={() => setFilter(c.id)}>
            {c.label}
          </button>
        ))}
      </div>
      {dense && binId !== null && (
        <nav className="m-bin__crumbs">
          <button type="button" data-bin="" className={dropBin === '' ? 'm-drop' : undefined} onClick={() => openBin(null)}>
            Project
          </button>
          {binPath(project.bins ?? [], binId).map((b) => (
            <button key={b.id} type="button" data-bin={b.id} className={dropBin === b.id ? 'm-drop' : undefined} onClick={() => openBin(b.id)}>
              {b.name}
            </button>
          ))}
        </nav>
      )}
      <div
        ref={scrollRef}
        className="m-bin__scroll"
        onScroll={(e) => {
          const el = e.currentTarget;
          requestAnimationFrame(() => setScrolled({ top: el.scrollTop, height: el.clientHeight }));
        }}
      >
        {listView && (
          <div className="m-bin__head" role="row">
            {(
              [
                ['name', 'Name'],
                ['duration', 'Length'],
                ['size', 'Format'],
              ] as const
            ).map(([col, text]) => (
              <button key={col} type="button" onClick={() => changeView(view.sort === col ? { descending: !view.descending } : { sort: col, descending: false })}>
                {text}
              </button>
            ))}
          </div>
        )}
        <div className="m-bin__grid" style={{ paddingTop: win.padTop, paddingBottom: win.padBottom }}>
          {atTop && (
            <button type="button" className="m-bin__import" data-tooltip="Import media" data-kbd={shortcut?.('file.import')} onPointerDown={(e) => e.stopPropagation()} onClick={() => void importFromPicker(deps)}>
              <Icon name="import" size={20} />
              <span>{listView ? 'Import media' : 'Import'}</span>
            </button>
          )}
          {bins.map((b) => (
            <div
              key={b.id}
              className={`m-bin__folder${dropBin === b.id ? ' m-drop' : ''}`}
              data-bin={b.id}
              data-tooltip={`${b.name}: double-click to open`}
              onDoubleClick={() => openBin(b.id)}
              onContextMenu={(e) => binMenu(e, b.id)}
            >
              <Icon name="folder" size={20} />
              {renaming === b.id ? (
                <input
                  className="m-bin__rename"
                  autoFocus
                  defaultValue={b.name}
                  onFocus={(e) => e.currentTarget.select()}
                  onPointerDown={(e) => e.stopPropagation()}
                  onKeyDown={(e) => {
                    e.stopPropagation();
                    if (e.key === 'Enter') renameFolder(b.id, b.name, e.currentTarget.value);
                    if (e.key === 'Escape') setRenaming(null);
                  }}
                  onBlur={(e) => renaming === b.id && renameFolder(b.id, b.name, e.currentTarget.value)}
                />
              ) : (
                <span className="m-bin__name">{b.name}</span>
              )}
              <span className="m-bin__count">{listView ? countOf(binCount(project, b.id), 'item', 'items') : binCount(project, b.id)}</span>
            </div>
          ))}
          {shown.slice(win.from, win.to).map((a) => {
            const missing = s.missing.includes(a.id);
            const picked = s.browserAsset === a.id;
            const length = lengthText(a);
            return (
              <div
                key={a.id}
                className={['m-bin__asset', selection.includes(a.id) && 'm-selected', picked && 'm-picked', missing && 'm-missing'].filter(Boolean).join(' ')}
                data-asset={a.id}
                // The keyboard reaches a tile with Tab: focusing it picks it, as a press does, so the
                // placing keys (E, W, Q) act on it, and Enter does what a double click does.
                tabIndex={0}
                onFocus={() => {
                  if (editor.get().browserAsset !== a.id) editor.setView({ browserAsset: a.id });
                }}
                onKeyDown={(e) => {
                  if (e.key !== 'Enter' || e.target !== e.currentTarget) return;
                  e.preventDefault();
                  e.stopPropagation();
                  doubleClick(a);
                }}
                onPointerDown={(e) => pressTile(e, a)}
                onDoubleClick={() => doubleClick(a)}
                onContextMenu={(e) => assetMenu(e, a)}
              >
                <span
                  className="m-bin__thumb"
                  onPointerMove={
                    a.kind === 'video'
                      ? (e) => {
                          const box = e.currentTarget.getBoundingClientRect();
                          if (box.width <= 0) return;
                          if (skim?.id !== a.id) source?.request?.(a);
                          setSkim({ id: a.id, fraction: Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)) });
                        }
                      : undefined
                  }
                  onPointerLeave={() => setSkim(null)}
                >
                  {(() => {
                    const poster = (a.hash !== '' ? posterUrls.get(a.hash) : undefined) ?? source?.poster(a) ?? null;
                    const thumb = thumbFor(a, missing, skim?.id === a.id ? skim.fraction : null, poster, source?.filmstrip(a) ?? null);
                    switch (thumb.kind) {
                      case 'icon':
                        return <Icon name={thumb.icon} size={20} />;
                      case 'picture':
                        return <img src={thumb.src} alt="" loading="lazy" draggable={false} />;
                      case 'blank':
                        return null;
                      default: {
                        const never: never = thumb;
                        return never;
                      }
                    }
                  })()}
                  {skim?.id === a.id && <span className="m-bin__skim" style={{ left: `${skim.fraction * 100}%` }} />}
                </span>
                {a.label && <span className="m-bin__label" style={{ background: LABEL_COLOURS[a.label].colour }} />}
                {!listView && length !== '' && <span className="m-bin__badge">{length}</span>}
                {used.has(a.id) && <span className="m-bin__used" title="On the timeline" />}
                {s.proxying[a.id] !== undefined && <progress className="m-bin__progress" value={s.proxying[a.id]} max={1} />}
                {renaming === a.id ? (
                  <input
                    className="m-bin__rename"
                    autoFocus
                    defaultValue={withoutExtension(a.name)}
                    onFocus={(e) => e.currentTarget.select()}
                    onPointerDown={(e) => e.stopPropagation()}
                    onKeyDown={(e) => {
                      e.stopPropagation();
                      if (e.key === 'Enter') rename(a, e.currentTarget.value);
                      if (e.key === 'Escape') setRenaming(null);
                    }}
                    onBlur={(e) => renaming === a.id && rename(a, e.currentTarget.value)}
                  />
                ) : (
                  <span className="m-bin__name">{withoutExtension(a.name)}</span>
                )}
                {listView && <span className="m-bin__length">{length}</span>}
                {listView && <span className="m-bin__format">{formatText(a)}</span>}
                {form === 'drawer' && (
                  <IconButton
                    label="Add to the end (E)"
                    icon="add"
                    size="s"
                    className="m-bin__add"
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={() => void addToEnd(a.id)}
                  />
                )}
              </div>
            );
          })}
        </div>
        {empty && <p className="m-bin__empty">{emptyMessage(query, binId !== null, filter)}</p>}
      </div>
      {dense && (
        <div className="m-bin__footer">
          <span>{footerText(selection.length, shown.length, query.trim() === '' ? bins.length : null)}</span>
          <IconButton
            label="New bin"
            icon="folder"
            onClick={() => newBin(binId)}
          />
          <DropdownMenu
            label="Labels"
            items={[
              { label: 'Any label', checked: label === null, onSelect: () => setLabel(null) },
              { label: 'No label', checked: label === 'none', onSelect: () => setLabel('none') },
              ...(Object.keys(LABEL_COLOURS) as (LabelColour | 'none')[]).filter((l) => l !== 'none').map((l) => ({ label: LABEL_COLOURS[l].name, checked: label === l, onSelect: () => setLabel(l) })),
            ]}
          >
            <IconButton label={label === null ? 'Show one label' : `Showing ${LABEL_COLOURS[label].name.toLowerCase()}`} icon="filter" />
          </DropdownMenu>
        </div>
      )}
      {sheet?.kind === 'relink' && <RelinkSheet deps={clearCaches ? { ...deps, clearCaches } : deps} assetId={sheet.assetId} onClose={() => setSheet(null)} />}
      {sheet?.kind === 'link' && <LinkImportSheet deps={deps} onClose={() => setSheet(null)} />}
    </div>
  );
}

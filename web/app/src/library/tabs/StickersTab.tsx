// The sticker list of the Media panel and the stickers drawer: a switch of the shipped sets and
// Shapes; a set shows its searchable stickers and its attribution, Shapes the shape palette. Every
// tile adds at the playhead on click and drags as a sticker or a shape.
import { useEffect, useState } from 'react';
import { stickerSets, type StickerEntry } from '@mirvane/engine';
import { Button, SearchField, Segmented } from '../../kit/controls';
import { useStore } from '../../kit/store';
import { addShapeClip, addStickerClip } from '../../editor/actions/clipActions';
import type { ActionDeps } from '../../editor/actions/deps';
import { filterStickers, pageStickers, shapePalette, stickerCategories, type StickerSource } from '../../editor/browsers';
import { ALL } from '../../editor/browsers/catalogue';
import type { DragAndDrop, DragPayload } from '../../editor/dnd/drag';
import type { PreferencesStore } from '../../store/prefs';
import { CategoryChips } from '../LibraryTile';

export const SHAPES = 'shapes';
const hintOf = (name: string) => `${name}: click to add at the playhead`;

/** A set's name in the switch: "Fluent Emoji" reads "Fluent" there. */
export const setLabel = (name: string) => name.replace(' Emoji', '');

export interface StickersTabProps {
  readonly deps: ActionDeps;
  readonly prefs: Pick<PreferencesStore, 'store' | 'set'>;
  readonly dnd?: DragAndDrop | undefined;
  readonly source?: StickerSource;
}

type Loaded = { readonly kind: 'loading' } | { readonly kind: 'ready'; readonly entries: readonly StickerEntry[] } | { readonly kind: 'failed' };

/** A small picture tile that adds on click and drags its payload once the pointer moves. */
function AddTile(props: { readonly name: string; readonly src: string; readonly lazy: boolean; readonly payload: DragPayload; readonly dnd: DragAndDrop | undefined; readonly onAdd: () => void; readonly data: Record<string, string> }) {
  const { name, src, dnd, payload, onAdd } = props;
  return (
    <button
      type="button"
      className="m-browser__tile"
      aria-label={name}
      data-tooltip={hintOf(name)}
      {...props.data}
      onPointerDown={(event) => dnd?.startDrag(event, payload, { label: name, thumb: src }, onAdd)}
      onClick={(event) => {
        // With drag and drop the press already chose between a click and a drag; keys still click.
        if (dnd && event.detail !== 0) return;
        onAdd();
      }}
    >
      <img src={src} alt="" draggable={false} {...(props.lazy ? { loading: 'lazy' as const } : {})} />
    </button>
  );
}

export function StickersTab({ deps, prefs, dnd, source = pageStickers }: StickersTabProps) {
  const sets = stickerSets();
  const stored = useStore(prefs.store, (p) => p.stickerSet);
  // Shapes is shown but never stored: the next start opens on the set the user last chose.
  const [showShapes, setShowShapes] = useState(false);
  const set = sets.some((s) => s.id === stored) ? stored : sets[0]!.id;
  const chosen = showShapes ? SHAPES : set;
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState(ALL);

  useEffect(() => {
    if (showShapes) return;
    let live = true;
    setLoaded({ kind: 'loading' });
    source(set).then(
      (entries) => live && setLoaded({ kind: 'ready', entries }),
      () => live && setLoaded({ kind: 'failed' }),
    );
    return () => void (live = false);
  }, [set, source, attempt, showShapes]);

  const choose = (value: string) => {
    if (value === SHAPES) {
      setShowShapes(true);
      return;
    }
    setShowShapes(false);
    setCategory(ALL);
    if (value !== stored) prefs.set('stickerSet', value);
  };

  const options = [...sets.map((s) => ({ value: s.id as string, label: setLabel(s.name) })), { value: SHAPES, label: 'Shapes' }];
  const head = <Segmented<string> label="Sticker set" options={options} value={chosen} onChange={choose} full />;

  if (showShapes) {
    return (
      <section className="m-browser m-stickers" aria-label="Stickers">
        {head}
        <div className="m-browser__grid">
          {shapePalette().map((s) => (
            <AddTile key={s.kind} name={s.name} src={s.src} lazy={false} dnd={dnd} data={{ 'data-kind': s.kind }} payload={{ kind: 'shape', shape: s.kind, name: s.name }} onAdd={() => void addShapeClip(deps, s.kind, s.name)} />
          ))}
        </div>
      </section>
    );
  }

  const entries = loaded.kind === 'ready' ? loaded.entries : [];
  const categories = stickerCategories(entries);
  const shown = filterStickers(entries, query, categories.includes(category) ? category : ALL);
  const attribution = sets.find((s) => s.id === set)?.attribution ?? '';
  return (
    <section className="m-browser m-stickers" aria-label="Stickers">
      {head}
      <SearchField value={query} onChange={setQuery} placeholder="Search stickers" />
      <CategoryChips categories={categories.map((c) => ({ id: c, name: c }))} value={category} onChange={setCategory} />
      {loaded.kind === 'loading' && <p className="m-browser__empty">Loading stickers</p>}
      {loaded.kind === 'failed' && (
        <div className="m-browser__empty" role="alert">
          <p>The stickers could not be loaded.</p>
          <Button size="s" onClick={() => setAttempt((n) => n + 1)}>
            Try again
          </Button>
        </div>
      )}
      {loaded.kind === 'ready' && shown.length === 0 && <p className="m-browser__empty">{`No stickers match “${query}”.`}</p>}
      {shown.length > 0 && (
        <div className="m-browser__grid m-browser__grid--stickers">
          {shown.map((s) => (
            <AddTile
              key={s.id}
              name={s.name}
              src={s.src}
              lazy
              dnd={dnd}
              data={{ 'data-sticker': s.id }}
              payload={{ kind: 'sticker', set: s.set, stickerId: s.id, name: s.name }}
              onAdd={() => void addStickerClip(deps, { set: s.set, stickerId: s.id, name: s.name })}
            />
          ))}
        </div>
      )}
      {attribution !== '' && loaded.kind === 'ready' && <p className="m-browser__licence">{attribution}</p>}
    </section>
  );
}

// The sticker browser: the shipped sets, their categories and a search over names and keywords.
// The pictures are the page's own files drawn as images, never taken in as markup.
import { useEffect, useState } from 'react';
import { stickerSets, type StickerEntry } from '@mirvane/engine';
import { Button, SearchField, Segmented, cx } from '../../kit/controls';
import { addStickerClip } from '../actions/clipActions';
import type { ActionDeps } from '../actions/deps';
import { ALL, filterStickers, pageStickers, stickerCategories, type StickerSource } from './catalogue';

type Loaded = { readonly kind: 'loading' } | { readonly kind: 'ready'; readonly entries: readonly StickerEntry[] } | { readonly kind: 'failed' };

export function StickerBrowser({ deps, source = pageStickers }: { readonly deps: ActionDeps; readonly source?: StickerSource }) {
  const sets = stickerSets();
  const [set, setSet] = useState<string>(sets[0]!.id);
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState(ALL);

  useEffect(() => {
    let live = true;
    setLoaded({ kind: 'loading' });
    source(set).then(
      (entries) => live && setLoaded({ kind: 'ready', entries }),
      () => live && setLoaded({ kind: 'failed' }),
    );
    return () => void (live = false);
  }, [set, source, attempt]);

  const entries = loaded.kind === 'ready' ? loaded.entries : [];
  const categories = stickerCategories(entries);
  const shown = filterStickers(entries, query, categories.includes(category) ? category : ALL);
  const licence = sets.find((s) => s.id === set)?.licence ?? '';

  return (
    <section className="m-browser" aria-label="Stickers">
      <Segmented label="Sticker set" options={sets.map((s) => ({ value: s.id as string, label: s.name }))} value={set} onChange={setSet} full />
      <SearchField value={query} onChange={setQuery} placeholder="Search stickers" />
      {categories.length > 0 && (
        <div className="m-browser__chips" role="group" aria-label="Categories">
          {[ALL, ...categories].map((c) => (
            <button key={c} type="button" className={cx('m-chip', c === category && 'm-active')} aria-pressed={c === category} onClick={() => setCategory(c)}>
              {c === ALL ? 'All' : c}
            </button>
          ))}
        </div>
      )}
      {loaded.kind === 'loading' && <p className="m-browser__empty">Loading stickers</p>}
      {loaded.kind === 'failed' && (
        <div className="m-browser__empty" role="alert">
          <p>The stickers could not be loaded.</p>
          <Button size="s" onClick={() => setAttempt((n) => n + 1)}>
            Try again
          </Button>
        </div>
      )}
      {loaded.kind === 'ready' && shown.length === 0 && <p className="m-browser__empty">No stickers match.</p>}
      {shown.length > 0 && (
        <div className="m-browser__grid m-browser__grid--stickers">
          {shown.map((s) => (
            <button key={s.id} type="button" className="m-browser__tile" data-sticker={s.id} aria-label={s.name} data-tooltip={s.name} onClick={() => void addStickerClip(deps, { set: s.set, stickerId: s.id, name: s.name })}>
              <img src={s.src} alt="" loading="lazy" draggable={false} />
            </button>
          ))}
        </div>
      )}
      {licence !== '' && <p className="m-browser__licence">{`${sets.find((s) => s.id === set)?.name} · ${licence}`}</p>}
    </section>
  );
}

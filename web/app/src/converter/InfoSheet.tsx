// The "Media info" sheet: what a file holds, from the back end's ffprobe report, with a way to copy
// the facts as plain text. It opens from anywhere through the sheet store's path.
import { useEffect, useState } from 'react';
import type { Backend } from '../backend/facade';
import { errorMessage } from '../backend/errors';
import { Button, Icon, Sheet, useStore } from '../kit';
import { createStore, type Store } from '../kit/store';
import type { Notices } from '../kit/notices';
import { detailsText, infoBadges, infoCards, infoSubtitle } from './facts';
import { baseName, readMediaInfo, type MediaFile } from './probe';
import './converter.css';

/** The file whose sheet is open, or null. */
export const infoSheet: Store<string | null> = createStore<string | null>(null);

export function openMediaInfo(path: string, store: Store<string | null> = infoSheet): void {
  store.set(path);
}

/** Reads a file through the back end into the description the converter and the sheet use. */
export async function readMediaFile(backend: Backend, path: string): Promise<MediaFile> {
  return readMediaInfo(path, await backend.mediaInfo(path));
}

type Loaded =
  | { readonly kind: 'loading' }
  | { readonly kind: 'failed'; readonly message: string }
  | { readonly kind: 'ready'; readonly file: MediaFile; readonly picture?: string };

export interface InfoSheetProps {
  readonly backend: Backend;
  readonly notices: Notices;
  readonly path: string;
  readonly onClose: () => void;
  /** Where the copied text goes; the page's clipboard by default. */
  readonly copy?: (text: string) => Promise<void>;
}

async function headerPicture(backend: Backend, file: MediaFile): Promise<string | undefined> {
  if (file.kind === 'image') return backend.fileSrc(file.path);
  if (file.kind !== 'video') return undefined;
  const strip = await backend.filmstrip(file.path, 1, 180).catch(() => [] as string[]);
  const first = strip[0];
  if (!first) return undefined;
  return first.startsWith('data:') ? first : backend.fileSrc(first);
}

export function InfoSheet({ backend, notices, path, onClose, copy }: InfoSheetProps) {
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' });

  useEffect(() => {
    let live = true;
    setLoaded({ kind: 'loading' });
    (async () => {
      try {
        const file = await readMediaFile(backend, path);
        if (live) setLoaded({ kind: 'ready', file });
        const picture = await headerPicture(backend, file);
        if (live && picture) setLoaded({ kind: 'ready', file, picture });
      } catch (error) {
        if (live) setLoaded({ kind: 'failed', message: errorMessage(error) });
      }
    })();
    return () => {
      live = false;
    };
  }, [backend, path]);

  const copyDetails = async (file: MediaFile) => {
    const write = copy ?? ((text: string) => navigator.clipboard.writeText(text));
    try {
      await write(detailsText(file));
      notices.toast('Details copied', { tone: 'success' });
    } catch {
      notices.toast("Couldn't copy the details", { tone: 'error' });
    }
  };

  const footer = (
    <>
      {loaded.kind === 'ready' && (
        <Button icon="duplicate" onClick={() => void copyDetails(loaded.file)}>
          Copy details
        </Button>
      )}
      <Button variant="primary" onClick={onClose}>
        Done
      </Button>
    </>
  );

  return (
    <Sheet label="Media info" title="Media info" width={760} onClose={onClose} footer={footer} className="m-info">
      {loaded.kind === 'loading' && (
        <div className="m-info__loading" aria-busy="true">
          <div className="m-info__skeleton m-info__skeleton--head" />
          <div className="m-info__skeleton" />
          <div className="m-info__skeleton" />
        </div>
      )}
      {loaded.kind === 'failed' && (
        <div className="m-info__failed" role="alert">
          <strong>{baseName(path)}</strong>
          <p>{loaded.message}</p>
        </div>
      )}
      {loaded.kind === 'ready' && <InfoBody file={loaded.file} picture={loaded.picture} />}
    </Sheet>
  );
}

function InfoBody({ file, picture }: { readonly file: MediaFile; readonly picture: string | undefined }) {
  return (
    <div className="m-info__body">
      <header className="m-info__head">
        <div className="m-info__picture">
          {picture ? <img src={picture} alt="" /> : <Icon name={file.kind === 'audio' ? 'music' : file.kind === 'image' ? 'image' : 'film'} />}
        </div>
        <div className="m-info__title">
          <h3 className="m-info__name">{file.name}</h3>
          <p className="m-info__sub">{infoSubtitle(file)}</p>
          <div className="m-info__badges">
            {infoBadges(file).map((b) => (
              <span key={b.text} className={b.hot ? 'm-badge m-badge--hot' : 'm-badge'}>
                {b.text}
              </span>
            ))}
          </div>
        </div>
      </header>
      <div className="m-info__cards">
        {infoCards(file).map((card) => (
          <section key={card.title} className="m-info__card" aria-label={card.title}>
            <h4>{card.title}</h4>
            <dl>
              {card.rows.map(([label, value], i) => (
                <div key={`${label}${i}`} className="m-info__row">
                  <dt>{label}</dt>
                  <dd>{label === 'Pixel format' ? <code>{value}</code> : value}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </div>
  );
}

/** Shows the sheet while the store holds a path, and clears it on close. */
export function MediaInfoHost({ backend, notices, store = infoSheet }: { readonly backend: Backend; readonly notices: Notices; readonly store?: Store<string | null> }) {
  const path = useStore(store);
  if (path === null) return null;
  return <InfoSheet key={path} backend={backend} notices={notices} path={path} onClose={() => store.set(null)} />;
}

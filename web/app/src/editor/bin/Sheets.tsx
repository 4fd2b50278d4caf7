// The media bin's sheets: finding a missing file, importing a file from a link, and managing media.
import { useEffect, useRef, useState } from 'react';
import type { TransferProgress } from '../../backend/types';
import { errorMessage } from '../../backend/errors';
import type { Backend } from '../../backend/facade';
import { Button, Segmented } from '../../kit/controls';
import { Sheet } from '../../kit/overlays';
import { useStore } from '../../kit/store';
import { statePicking } from '../../store/editor';
import { errorToast, type ActionDeps } from '../actions/deps';
import { usedAssets } from './binView';
import { makeOptimisedCopy, type ImportDeps } from './importFlow';
import { managementAssets, managementEmpty, managementLine, managementState, managementTabs, optimisable, type ManagementFilter } from './management';
import { importFromLink, isCancel, linkProgressPercent, linkProgressText, linkTransferId, relinkAsset, stopLinkDownload, type LinkBackend, type RelinkBackend } from './relink';

export function RelinkSheet({ deps, assetId, onClose }: { readonly deps: ActionDeps & { readonly backend: RelinkBackend; readonly clearCaches?: (id: string) => void }; readonly assetId: string; readonly onClose: () => void }) {
  const asset = deps.editor.get().project?.assets.find((a) => a.id === assetId);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  if (!asset) return null;
  const find = async () => {
    setBusy(true);
    setMessage(null);
    const outcome = await relinkAsset(deps, assetId);
    if (!live.current) return;
    setBusy(false);
    if (outcome.kind === 'refused') setMessage(outcome.message);
    if (outcome.kind === 'done') onClose();
  };
  return (
    <Sheet
      label="Find missing file"
      title={`Mirvane can't find ${asset.name}.`}
      width={420}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Not now</Button>
          <Button variant="primary" disabled={busy} onClick={() => void find()}>
            {busy ? 'Checking the file' : 'Find it'}
          </Button>
        </>
      }
    >
      <p>It may have moved or been renamed. Show Mirvane where it is now and your edits stay as they are.</p>
      {message && <p className="m-sheet__error" role="alert">{message}</p>}
    </Sheet>
  );
}

export function LinkImportSheet({ deps, onClose, now = () => Date.now() }: { readonly deps: ImportDeps & { readonly backend: LinkBackend }; readonly onClose: () => void; readonly now?: () => number }) {
  const [url, setUrl] = useState('');
  const [running, setRunning] = useState<string | null>(null);
  const [progress, setProgress] = useState<TransferProgress | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const start = async () => {
    const id = linkTransferId(now());
    setRunning(id);
    setProgress(null);
    setMessage(null);
    try {
      await importFromLink(deps, url.trim(), id, (p) => live.current && setProgress(p));
      if (live.current) onClose();
    } catch (error) {
      if (!live.current) return;
      setRunning(null);
      const text = errorMessage(error);
      if (!isCancel(text)) setMessage(text);
    }
  };
  return (
    <Sheet
      label="Import from a link"
      title="Import from a link"
      width={480}
      {...(running === null ? { onClose } : {})}
      footer={
        running === null ? (
          <>
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="primary" disabled={url.trim() === ''} onClick={() => void start()}>
              Import
            </Button>
          </>
        ) : (
          <>
            <Button onClick={() => void stopLinkDownload(deps.backend, running)}>Stop</Button>
            <Button variant="primary" disabled>
              Importing
            </Button>
          </>
        )
      }
    >
      <p>Paste a direct link to a video, sound or picture file, from a website, Dropbox or Google Drive. Use files you have the rights to.</p>
      <input className="m-input" type="url" required autoFocus placeholder="https://" value={url} disabled={running !== null} onChange={(e) => setUrl(e.currentTarget.value)} onKeyDown={(e) => e.stopPropagation()} />
      {running !== null && (
        <div className="m-link-progress">
          <span>{linkProgressText(progress)}</span>
          <progress value={linkProgressPercent(progress)} max={100} />
        </div>
      )}
      {message && <p className="m-sheet__error" role="alert">{message}</p>}
    </Sheet>
  );
}

export function ManagementSheet({
  deps,
  onClose,
  onFind,
}: {
  readonly deps: ImportDeps & { readonly backend: Pick<Backend, 'revealFolder'> };
  readonly onClose: () => void;
  readonly onFind: (assetId: string) => void;
}) {
  const [fields] = useState(() => statePicking(['project', 'missing', 'proxying']));
  const s = useStore(deps.editor.store, fields);
  const [filter, setFilter] = useState<ManagementFilter>('all');
  const project = s.project;
  if (!project) return null;
  const used = usedAssets(project);
  const list = managementAssets(project, s.missing, filter);
  const todo = optimisable(project, s.missing);
  return (
    <Sheet
      label="Media management"
      title="Media management"
      width={620}
      onClose={onClose}
      footer={
        <>
          <Button onClick={() => void deps.backend.revealFolder('cache').catch((e: unknown) => errorToast(deps, errorMessage(e)))}>Show cache</Button>
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </>
      }
    >
      <p>Optimised copies play smoothly while you edit. Export always uses the originals.</p>
      <div className="m-manage__bar">
        <Segmented options={managementTabs(project, s.missing).map((t) => ({ value: t.id, label: t.label }))} value={filter} onChange={setFilter} label="Show" />
        {todo.length > 0 ? (
          <Button onClick={() => todo.forEach((a) => void makeOptimisedCopy(deps, a))}>{`Optimise ${todo.length}`}</Button>
        ) : (
          <Button disabled>All optimised</Button>
        )}
      </div>
      {list.length === 0 ? (
        <p className="m-manage__empty">{managementEmpty(filter)}</p>
      ) : (
        <ul className="m-manage__list">
          {list.map((a) => {
            const state = managementState(a, s.missing.includes(a.id), s.proxying[a.id]);
            return (
              <li key={a.id} className="m-manage__row" data-asset={a.id}>
                <span className="m-manage__name">{a.name}</span>
                <span className="m-manage__line">{managementLine(a, used.has(a.id))}</span>
                {state === 'find' && <Button onClick={() => onFind(a.id)}>Find file</Button>}
                {state === 'progress' && <progress value={s.proxying[a.id]} max={1} />}
                {state === 'optimised' && (
                  <span className="m-tag" data-tooltip="Preview uses the optimised copy. Export always uses the original.">
                    Optimised
                  </span>
                )}
                {state === 'optimise' && <Button onClick={() => void makeOptimisedCopy(deps, a)}>Optimise</Button>}
                {state === 'original' && <span className="m-tag">Original</span>}
              </li>
            );
          })}
        </ul>
      )}
    </Sheet>
  );
}

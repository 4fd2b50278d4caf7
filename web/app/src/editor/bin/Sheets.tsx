// The media bin's two small sheets: finding a missing file, and importing a file from a link.
import { useEffect, useRef, useState } from 'react';
import type { TransferProgress } from '../../backend/types';
import { errorMessage } from '../../backend/errors';
import { Button } from '../../kit/controls';
import { Sheet } from '../../kit/overlays';
import type { ActionDeps } from '../actions/deps';
import type { ImportDeps } from './importFlow';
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

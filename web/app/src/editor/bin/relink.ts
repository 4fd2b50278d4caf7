// Finding a missing file again, and importing a file from a link.
import { changeAsset, type AssetKind } from '@mirvane/engine';
import { errorMessage } from '../../backend/errors';
import type { Backend } from '../../backend/facade';
import type { TransferProgress } from '../../backend/types';
import { envOf, type ActionDeps } from '../actions/deps';
import { importMedia, type ImportDeps } from './importFlow';

export type RelinkBackend = Pick<Backend, 'pickRelink' | 'probeMedia'>;

export type RelinkOutcome = { readonly kind: 'none' } | { readonly kind: 'refused'; readonly message: string } | { readonly kind: 'done' };

const KIND_WORDS = {
  audio: 'a sound file',
  video: 'a video',
  image: 'an image',
} as const satisfies Record<AssetKind, string>;

/**
 * Asks for the file and takes it when it is the same content or at least the same kind of media;
 * a different kind is refused, since every clip of the asset was cut for what it was.
 */
export async function relinkAsset(
  deps: ActionDeps & { readonly backend: RelinkBackend; readonly clearCaches?: (assetId: string) => void },
  assetId: string,
): Promise<RelinkOutcome> {
  const asset = deps.editor.get().project?.assets.find((a) => a.id === assetId);
  if (!asset) return { kind: 'none' };
  try {
    const path = await deps.backend.pickRelink(asset.name);
    if (path === null) return { kind: 'none' };
    const [outcome] = await deps.backend.probeMedia([path]);
    if (!outcome) return { kind: 'none' };
    if (!('ok' in outcome)) return { kind: 'refused', message: errorMessage(outcome.error) };
    const file = outcome.ok;
    if (file.hash !== asset.hash && file.kind !== asset.kind) return { kind: 'refused', message: `That is ${KIND_WORDS[file.kind]}, not ${KIND_WORDS[asset.kind]}.` };
    const changed = deps.editor.apply((p) => changeAsset(p, { assetId, fields: { path: file.path, size: file.size, hash: file.hash, proxyPath: undefined } }, envOf(deps)), 'Find file');
    if (!changed && deps.editor.get().project?.assets.find((a) => a.id === assetId)?.path !== file.path) return { kind: 'none' };
    deps.clearCaches?.(assetId);
    deps.editor.setView({ missing: deps.editor.get().missing.filter((id) => id !== assetId) });
    return { kind: 'done' };
  } catch (error) {
    return { kind: 'refused', message: errorMessage(error) };
  }
}

export type LinkBackend = ImportDeps['backend'] & Pick<Backend, 'linkDownload' | 'onTransfer' | 'cancelJob'>;

export const linkTransferId = (now: number): string => `link-${now.toString(36)}`;

export function megabytes(bytes: number): string {
  const mb = bytes / 1_000_000;
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb)} MB`;
}

/** The progress line of a link download: "Starting" before the first report. */
export function linkProgressText(progress: Pick<TransferProgress, 'done' | 'total'> | null): string {
  if (progress === null) return 'Starting';
  return progress.total > 0 ? `${megabytes(progress.done)} of ${megabytes(progress.total)}` : megabytes(progress.done);
}

export const linkProgressPercent = (progress: Pick<TransferProgress, 'done' | 'total'> | null): number =>
  progress === null || progress.total <= 0 ? 0 : Math.min(100, (progress.done / progress.total) * 100);

/** A stop of the download is no failure to show. */
export const isCancel = (message: string): boolean => message.toLowerCase().includes('cancel');

/** Downloads a linked file and imports it; progress goes to `onProgress`. Throws the failure. */
export async function importFromLink(
  deps: ImportDeps & { readonly backend: LinkBackend },
  url: string,
  transferId: string,
  onProgress: (progress: TransferProgress) => void,
): Promise<readonly string[]> {
  const stop = await deps.backend.onTransfer((e) => {
    if (e.id === transferId) onProgress(e);
  });
  try {
    const path = await deps.backend.linkDownload(transferId, url);
    return await importMedia(deps, [path]);
  } finally {
    stop();
  }
}

export const stopLinkDownload = (backend: Pick<Backend, 'cancelJob'>, transferId: string): Promise<boolean> => backend.cancelJob(`download:${transferId}`);

// What the editor hands every library panel.
import type { Backend } from '../backend/facade';
import type { DragAndDrop } from '../editor/dnd/drag';
import type { LibraryServices } from './services';
import type { LibraryDeps } from './use';

export type LibraryBackend = Pick<
  Backend,
  | 'librarySources'
  | 'libraryAddFolder'
  | 'libraryRemoveFolder'
  | 'libraryQuery'
  | 'libraryThumbnails'
  | 'libraryDetails'
  | 'photosAccess'
  | 'libraryUse'
  | 'musicMetadata'
  | 'pickAudio'
  | 'fileSrc'
  | 'siteUrl'
  | 'httpGetJson'
  | 'stockPreview'
  | 'stockDownload'
  | 'onTransfer'
>;

export interface LibraryProps {
  readonly deps: LibraryDeps & { readonly backend: LibraryDeps['backend'] & LibraryBackend };
  readonly services: LibraryServices;
  readonly dnd?: DragAndDrop;
  /** The dense form of the full workspace's panel, or the roomier drawer. */
  readonly dense: boolean;
}

/** The library kinds whose sources are the user's own folders; Photos is apart. */
export const FOLDER_KINDS = ['videos', 'pictures', 'music', 'downloads', 'desktop', 'documents', 'onedrive', 'dropbox', 'googleDrive', 'folder'] as const;

export const isFolderSource = (kind: string): boolean => (FOLDER_KINDS as readonly string[]).includes(kind);

// The media bin, the import flow and the media sheets.
export { MediaBin, type MediaBinProps } from './MediaBin';
export { LinkImportSheet, ManagementSheet, RelinkSheet } from './Sheets';
export { addAssetRecords, addFiles, addFilesAndPlace, importFromPicker, importMedia, makeOptimisedCopy, type ImportBackend, type ImportDeps } from './importFlow';
export { mediaHandlers } from './handlers';
export { createPosters, posters, rememberPoster, type Posters } from './posters';

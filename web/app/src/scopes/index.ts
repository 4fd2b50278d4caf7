// The video scopes of the full workspace, read from the viewer's own picture.
export { ScopesPanel, NO_PICTURE, canvasSize, type ScopeClock, type ScopesPanelProps } from './ScopesPanel';
export { pictureTap, type PictureTap, type ViewerPicture } from './picture';
export { scopeModes, readScopeMode, SCOPE_KEY } from './modes';
export type { ScopeMode, FrameSample, Clipping } from './plots';

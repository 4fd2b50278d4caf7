// The video scopes of the full workspace, read from the viewer's own picture.
import './scopes.css';

export { ScopesPanel, NO_PICTURE, canvasSize, type ScopeClock, type ScopesPanelProps } from './ScopesPanel';
export { LumaOverlay, lumaFigures, lumaShape } from './LumaOverlay';
export { pictureTap, type PictureTap, type ViewerPicture } from './picture';
export { scopeModes, readScopeMode, SCOPE_KEY } from './modes';
export type { ScopeMode, FrameSample, Clipping } from './plots';

// The library's panels: the Media panel's Photos and Files lists, the music list, and what they share.
import './library.css';
import './tabs/tabs.css';

export { MediaDrawer, MediaPanel, type DrawerTab, type MediaPanelProps } from './MediaPanel';
export { MusicList } from './MusicList';
export { SourceList } from './SourceList';
export { createLibraryServices, type LibraryServices } from './services';
export type { LibraryProps } from './context';
export { createPreviewPictures, previewKey, type PreviewJob, type PreviewPictures, type PreviewRenderer } from './previewPictures';
export { usePreviewPicture } from './usePreviewPicture';
export { EffectTiles } from './EffectTiles';
export { TransitionTiles } from './TransitionTiles';
export { LookTiles } from './LookTiles';
export { createCompositorPreviews } from './previewRenderer';
export { usePreviewFrame } from './usePreviewFrame';
export { FxDrawer, type FxTool } from './FxDrawer';
export { LibraryPanel } from './LibraryPanel';
export { EffectRows } from './EffectRows';
export { createLutImports } from './lutImports';
export { pagePreviews } from './pagePreviews';
export { FontsTab, type FontsTabProps } from './tabs/FontsTab';
export { StickersTab } from './tabs/StickersTab';
export { TitleStyles } from './tabs/TitleStyles';
export { AdjustDrawer } from './drawers/AdjustDrawer';
export { BeatDrawer } from './drawers/BeatDrawer';
export { TextDrawer } from './drawers/TextDrawer';

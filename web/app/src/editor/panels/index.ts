// The captions, markers, mixer, sound and history panels of the full workspace.
import './panels.css';

export { CaptionsPanel, importCaptionFile, saveCaptions } from './CaptionsPanel';
export { CaptionsDrawer, CAPTION_LOOKS, withLook } from './CaptionsDrawer';
export { MarkersPanel, saveChapters } from './MarkersPanel';
export { MasterMeters, MixerPanel, previewMeters, type MeterSource } from './MixerPanel';
export { SoundPanel, applyPresetToSelection, duck } from './SoundPanel';
export { HistoryPanel, trackHistory, type HistoryTracker } from './HistoryPanel';
export { panelHandlers } from './handlers';
export type { PanelDeps, PanelFiles, PanelNotify } from './deps';

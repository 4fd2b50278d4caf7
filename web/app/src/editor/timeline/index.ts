// The timeline panel, its tools and gestures, and the bodies of its commands.
export { Timeline, type TimelineProps, type TimelineBackend } from './Timeline';
export { timelineHandlers, zoomBy, zoomToFit, ZOOM_STEP, type TimelineDeps } from './handlers';
export { TOOLS, effectiveTool, isToolId, type ToolId } from './tools';
export { fitZoom, clampZoom, MIN_ZOOM, MAX_ZOOM } from './geometry';
export { dropSpot, dropHint, dropOnTimeline, type DropSpot } from './drop';
export type { ClipPictureSource } from './clipPictures';

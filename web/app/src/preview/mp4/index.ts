// The MP4 and QuickTime sample-table reader that the preview's frame decoder opens files with.
export { type ByteSource, memorySource } from './bytes';
export { readTrack, type Track, type TrackResult } from './track';

// The editor's own drag and drop, and where media lands on the timeline.
export * from './drag';
export * from './placement';

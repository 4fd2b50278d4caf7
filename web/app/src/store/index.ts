export * from './editor';
export * from './prefs';
export * from './storage';

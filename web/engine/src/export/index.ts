export * from './presets';
export * from './graph';
export * from './driver';

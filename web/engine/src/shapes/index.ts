export * from './kinds';
export * from './path';
export * from './previews';

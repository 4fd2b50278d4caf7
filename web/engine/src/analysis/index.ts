export * from './beats';
export * from './loudness';

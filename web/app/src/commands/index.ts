export * from './registry';
export * from './keys';
export * from './commands';
export * from './menu';
export * from './dispatch';

export * from './titles';
export * from './projects';
export * from './apply';

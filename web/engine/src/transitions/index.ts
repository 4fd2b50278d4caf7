export * from './catalogue';
export * from './xfade';

export * from './steps';
export * from './catalogue';

export * from './params';
export * from './steps';
export * from './catalogue';
export * from './chain';

export * from './expr';
export * from './compile';
export * from './evaluate';

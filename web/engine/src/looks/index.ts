export * from './colour';
export * from './looks';
export * from './filter-looks';
export * from './grade';

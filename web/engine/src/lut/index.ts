export * from './cube';

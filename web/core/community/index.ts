export * from './permissions';
export * from './levels';

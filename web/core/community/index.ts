export * from './permissions';
export * from './levels';
export * from './memberGroups';

export { Scope } from './scope';
export { SignedInScope, signedInScope } from './signedInScope';
export { useOpeningScope } from './useOpeningScope';

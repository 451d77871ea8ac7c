// Older names of the session's scopes, kept while callers move to web/core/session.
export { Scope, useOpeningScope } from '../session';
export { currentScope as signedInScope } from '../session';

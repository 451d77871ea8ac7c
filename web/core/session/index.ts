export { Scope, SessionEnded, isSessionEnded, recover, newCredentials, type Credentials } from './scope';
export { Session, SessionPart, type SessionEnd, type SessionPartInstance } from './session';
export {
  currentSession,
  currentScope,
  signedInUser,
  signedInUserId,
  updateSignedInUser,
  signIn,
  signOut,
  dropSignIn,
  resumeKeptSignIn,
  onSessionChange,
  onSessionStart,
  onSessionExpired,
} from './current';
export { useOpeningScope } from './useOpeningScope';
export { useCurrentSession } from './useCurrentSession';

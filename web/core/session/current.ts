// The current session follows the store's sign-in: a session starts when a user signs in and ends
// at sign-out, at another user's sign-in, or once the service refused its own token (401).
// Nothing else keeps one user's work: whatever lives for a sign-in hangs on its session.
import { useAppStore } from '../store/appStore';
import { newCredentials, Scope } from './scope';
import { Session } from './session';

// What is asked while nobody is signed in belongs to the signed-out time, which ends at the next
// sign-in. Its credentials hold a token handed to the client before the store knows the user;
// the next session takes it over.
let signedOut = new Scope('signed-out time');
export const pageCredentials = newCredentials();

let current: Session | null = null;
// The store's token as last seen, so that only a change of it renews the session's token.
let storeToken: string | null = null;
const starts = new Set<(session: Session) => void>();
let expiryListener: (() => void) | null = null;

function storeUserId(): string | null {
  const user = useAppStore.getState().serverUser;
  return user?.id ? String(user.id) : null;
}

// Called (after the current step) when the service answered 401 to the session's own token. A
// session that has ended meanwhile, or one that is no longer current, is not signed out again.
function expire(session: Session): void {
  if (!session.live || session !== current) return;
  session.expired = true;
  expiryListener?.();
  if (current === session) useAppStore.getState().clearServerAuth();
}

function follow(): void {
  const userId = storeUserId();
  const token = useAppStore.getState().serverToken;
  if (current && current.userId !== userId) {
    const ending = current;
    current = null;
    ending.close(ending.expired ? 'expired' : userId === null ? 'signed out' : 'switched');
    Object.assign(pageCredentials, newCredentials());
    signedOut = new Scope('signed-out time');
  }
  if (current) {
    if (token !== storeToken) {
      storeToken = token;
      if (token) Object.assign(current.credentials, { token, tokenAlreadyCleared: false, last401ToastTime: 0 });
    }
    return;
  }
  if (!userId) return;
  // A token handed to the client for this sign-in comes first; the store's otherwise.
  const session = new Session(userId, pageCredentials.token ?? token);
  session.credentials.onUnauthorizedCallback = () => expire(session);
  Object.assign(pageCredentials, newCredentials());
  signedOut.end();
  storeToken = token;
  current = session;
  for (const start of [...starts]) {
    try {
      start(session);
    } catch (error) {
      console.error('[Session] A start listener failed:', error);
    }
  }
}

useAppStore.subscribe(follow);

// The session of whoever is signed in; null while nobody is.
export function currentSession(): Session | null {
  follow();
  return current;
}

// Where work started now belongs: the current session, else the signed-out time.
export function currentScope(): Scope {
  return currentSession() ?? signedOut;
}

// Calls `listener` with each session that starts from now on (and with the current one, if any,
// when `now` is set); answers the function that stops it.
export function onSessionStart(listener: (session: Session) => void, { now = false } = {}): () => void {
  starts.add(listener);
  const session = currentSession();
  if (now && session) listener(session);
  return () => starts.delete(listener);
}

// What the root does when a session's token was refused (besides ending that session).
export function onSessionExpired(listener: (() => void) | null): void {
  expiryListener = listener;
}

export function sessionExpiredListener(): (() => void) | null {
  return expiryListener;
}

// The sign-in and its session: signing in starts a session (another user's sign-in ends the one
// before), signing out ends it, and so does the service refusing the session's own token (401).
// These actions own the sign-in; the store is written after them, for display. Whatever lives
// for a sign-in hangs on its session.
import { useAppStore } from '../store/appStore';
import type { ServerUser } from '../store/types';
import { newCredentials, Scope } from './scope';
import { Session, type SessionEnd } from './session';

// What is asked while nobody is signed in belongs to the signed-out time, which ends at the next
// sign-in. Its credentials hold a token handed to the client before the sign-in; the next session
// takes it over.
let signedOut = new Scope('signed-out time');
export const pageCredentials = newCredentials();
let current: Session | null = null;
const starts = new Set<(session: Session) => void>();
const changes = new Set<() => void>();
let expiryListener: (() => void) | null = null;

function changed(): void {
  for (const change of [...changes]) change();
}

function end(why: SessionEnd): void {
  const ending = current;
  if (!ending) return;
  current = null;
  ending.close(ending.expired ? 'expired' : why);
  Object.assign(pageCredentials, newCredentials());
  signedOut = new Scope('signed-out time');
  changed();
}

function start(user: ServerUser, token: string | null): void {
  // A token handed to the client for this sign-in comes first.
  const session = new Session(user, pageCredentials.token ?? token);
  session.credentials.onUnauthorizedCallback = () => expire(session);
  Object.assign(pageCredentials, newCredentials());
  signedOut.end();
  current = session;
  for (const listener of [...starts]) {
    try {
      listener(session);
    } catch (error) {
      console.error('[Session] A start listener failed:', error);
    }
  }
  changed();
}

// Called (after the current step) when the service answered 401 to the session's own token. A
// session that has ended meanwhile, or one that is no longer current, is not signed out again.
function expire(session: Session): void {
  if (!session.live || session !== current) return;
  session.expired = true;
  expiryListener?.();
  if (current !== session) return;
  end('expired');
  useAppStore.getState().clearServerAuth();
}

// Signs `user` in with `token`: a session for them starts, unless theirs is current (then its
// requests carry the new token); another user's ends first.
export function signIn(token: string, user: ServerUser): Session {
  const userId = String(user.id);
  if (current && current.userId !== userId) end('switched');
  if (current) {
    current.user = user;
    if (current.token !== token) Object.assign(current.credentials, { token, tokenAlreadyCleared: false, last401ToastTime: 0 });
  } else {
    start(user, token);
  }
  useAppStore.getState().setServerAuth(token, user);
  return current!;
}

// The user signs out: the session ends and nothing of the user stays in the store.
export function signOut(): void {
  end('signed out');
  useAppStore.getState().logout();
}

// The sign-in is dropped (a new version of the program, a refused token): the session ends; the
// user's data stays in the store until someone else signs in.
export function dropSignIn(): void {
  end('signed out');
  useAppStore.getState().clearServerAuth();
}

// The sign-in the store kept from the last run, resumed as the page starts.
export function resumeKeptSignIn(): void {
  const { serverUser, serverToken } = useAppStore.getState();
  if (current || !serverUser?.id) return;
  start(serverUser, serverToken);
}

// What the service now says of the signed-in user (a saved name or avatar), for the session and
// the store; nothing while nobody is signed in.
export function updateSignedInUser(patch: Partial<Omit<ServerUser, 'id'>>): void {
  if (!current) return;
  current.user = { ...current.user, ...patch };
  const { serverToken, setServerAuth } = useAppStore.getState();
  if (serverToken) setServerAuth(serverToken, current.user);
}

// The session of whoever is signed in; null while nobody is.
export function currentSession(): Session | null {
  return current;
}

// The signed-in user; null while nobody is signed in.
export function signedInUser(): ServerUser | null {
  return current?.user ?? null;
}

// The id of the signed-in user; null while nobody is signed in.
export function signedInUserId(): string | null {
  return current?.userId ?? null;
}

// Where work started now belongs: the current session, else the signed-out time.
export function currentScope(): Scope {
  return current ?? signedOut;
}

// Calls `listener` whenever a session starts or ends; answers the function that stops it.
export function onSessionChange(listener: () => void): () => void {
  changes.add(listener);
  return () => changes.delete(listener);
}

// Calls `listener` with each session that starts from now on (and with the current one, if any,
// when `now` is set); answers the function that stops it.
export function onSessionStart(listener: (session: Session) => void, { now = false } = {}): () => void {
  starts.add(listener);
  if (now && current) listener(current);
  return () => starts.delete(listener);
}

// What the root does when a session's token was refused (besides ending that session).
export function onSessionExpired(listener: (() => void) | null): void {
  expiryListener = listener;
}

export function sessionExpiredListener(): (() => void) | null {
  return expiryListener;
}

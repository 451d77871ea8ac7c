// The sign-in: the session token and user, and whose data the store holds. A sign-in of anyone
// else, and a sign-out, replace every slice of the user's data whole.
import type { ServerUser } from '../types';
import type { AppData, AppState } from '../appState';
import type { SetState } from './shared';

export interface SignInData {
  serverToken: string | null;
  serverUser: ServerUser | null;
  // The user whose data the store holds; a sign-in of anyone else starts from a clean state.
  dataOwnerId: string | null;
}

export interface SignInActions {
  setServerAuth(token: string, user: ServerUser): void;
  clearServerAuth(): void;
  logout(): void;
}

export function signInData(): SignInData {
  return { serverToken: null, serverUser: null, dataOwnerId: null };
}

// `signedOut` gives the state with every slice of the user's data replaced.
export function signInActions(set: SetState, signedOut: (state: AppState) => AppData): SignInActions {
  return {
    setServerAuth: (serverToken, serverUser) => {
      console.log('[setServerAuth] Setting server auth, user:', serverUser?.username);
      set((s) => {
        const owner = serverUser?.id ? String(serverUser.id) : null;
        // Data left by another user (signed out by an expired session, or by an older build)
        // is dropped before this user sees anything.
        if (owner !== s.dataOwnerId) return { ...signedOut(s), connected: s.connected, serverToken, serverUser, dataOwnerId: owner };
        return { serverToken, serverUser };
      });
    },
    clearServerAuth: () => set(() => ({ serverToken: null, serverUser: null })),
    // Nothing of the user stays, in memory or in storage.
    logout: () => set((s) => ({ ...signedOut(s), connected: false })),
  };
}

// Sets the page's store for a component test; a `serverUser` in `state` is signed in (or, when
// null, out) through the session first, as the login screen and the sign-out do.
import { dropSignIn, signIn } from '../session';
import { useAppStore, type AppState } from '../store';

export function setSignedInStore(state: Partial<AppState>, replace = false): void {
  if ('serverUser' in state) {
    if (state.serverUser) signIn(state.serverToken ?? 'tok', state.serverUser);
    else dropSignIn();
  }
  if (replace) useAppStore.setState(state as AppState, true);
  else useAppStore.setState(state);
}

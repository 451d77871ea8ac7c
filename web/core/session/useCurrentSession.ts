// The current session for a component: it renders again when a session starts or ends.
import { useSyncExternalStore } from 'react';
import { currentSession, onSessionChange } from './current';
import type { Session } from './session';

export function useCurrentSession(): Session | null {
  return useSyncExternalStore(onSessionChange, currentSession, currentSession);
}

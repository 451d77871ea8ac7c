// The current session for a component: it renders again when a session starts or ends.
import { useSyncExternalStore } from 'react';
import { useAppStore } from '../store/appStore';
import { currentSession } from './current';
import type { Session } from './session';

export function useCurrentSession(): Session | null {
  return useSyncExternalStore(useAppStore.subscribe, currentSession, currentSession);
}

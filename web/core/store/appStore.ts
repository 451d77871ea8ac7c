import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { initialAppData, signedOutData, type AppState } from './appState';
import { keptState, restoreStoredState, STORE_STORAGE_KEY, STORE_VERSION } from './persistence';
import { safeLocalStorage } from './safeLocalStorage';
import type { SetState } from './slices/shared';
import { pageActions } from './slices/page';
import { signInActions } from './slices/signIn';
import { viewActions } from './slices/view';
import { communitiesActions } from './slices/communities';
import { conversationsActions } from './slices/conversations';
import { messagesActions } from './slices/messages';
import { membersActions } from './slices/members';
import { botsActions } from './slices/bots';
import { profileActions } from './slices/profile';
import { notificationsActions } from './slices/notifications';
import { experienceActions } from './slices/experience';

export { DUPLICATE_CONTENT_WINDOW_MS } from './slices/messages';

function createState(set: SetState): AppState {
  return {
    ...initialAppData(),
    ...pageActions(set),
    ...signInActions(set, signedOutData),
    ...viewActions(set),
    ...communitiesActions(set),
    ...conversationsActions(set),
    ...messagesActions(set),
    ...membersActions(set),
    ...botsActions(set),
    ...profileActions(set),
    ...notificationsActions(set),
    ...experienceActions(set),
  };
}

// Builds a store and restores its kept part from local storage at once. The page has one,
// `useAppStore`; tests build fresh ones.
export function createAppStore() {
  return create<AppState>()(
    persist((set) => createState(set as SetState), {
      name: STORE_STORAGE_KEY,
      version: STORE_VERSION,
      storage: createJSONStorage(() => safeLocalStorage),
      partialize: keptState,
      merge: restoreStoredState,
    }),
  );
}

export const useAppStore = createAppStore();

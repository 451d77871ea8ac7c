// What the user has open: the selected community and conversation, the sidebar's mode and the
// settings window and add-members dialog they asked for.
import type { AddMembersModal } from '../types';
import { withoutKey, type SetState } from './shared';

export interface ViewData {
  currentServerId: string | null;
  currentChannelId: string | null;
  viewMode: string;
  lastDMChannelId: string | null;
  lastCommunityChannelId: string | null;
  dmMode: boolean;
  userSettingsOpen: boolean;
  userSettingsDefaultSection: string;
  addMembersModal: AddMembersModal;
}

export interface ViewActions {
  setCurrentServer(id: string | null): void;
  setCurrentChannel(id: string | null): void;
  setViewMode(mode: string): void;
  setLastDMChannelId(id: string | null): void;
  setLastCommunityChannelId(id: string | null): void;
  setDmMode(on: boolean): void;
  setUserSettingsOpen(open: boolean, section?: string): void;
  setAddMembersModal(modal: AddMembersModal): void;
}

export function viewData(): ViewData {
  return {
    currentServerId: 'server-1',
    currentChannelId: null,
    viewMode: 'channels',
    lastDMChannelId: null,
    lastCommunityChannelId: null,
    dmMode: false,
    userSettingsOpen: false,
    userSettingsDefaultSection: 'profile',
    addMembersModal: { open: false, channelId: '', channelName: '' },
  };
}

export function viewActions(set: SetState): ViewActions {
  return {
    setCurrentServer: (currentServerId) => set(() => ({ currentServerId })),
    // An opened community channel has nothing unread left, however it was opened.
    setCurrentChannel: (currentChannelId) =>
      set((s) =>
        currentChannelId && s.channelUnreadCounts[currentChannelId]
          ? { currentChannelId, channelUnreadCounts: withoutKey(s.channelUnreadCounts, currentChannelId) }
          : { currentChannelId },
      ),
    setViewMode: (viewMode) => set(() => ({ viewMode })),
    setLastDMChannelId: (lastDMChannelId) => set(() => ({ lastDMChannelId })),
    setLastCommunityChannelId: (lastCommunityChannelId) => set(() => ({ lastCommunityChannelId })),
    setDmMode: (dmMode) => set(() => ({ dmMode })),
    setUserSettingsOpen: (open, section) =>
      set(() => ({ userSettingsOpen: open, userSettingsDefaultSection: section ?? 'profile' })),
    setAddMembersModal: (addMembersModal) => set(() => ({ addMembersModal })),
  };
}

// The user's direct and group conversations.
import type { Conversation } from '../types';
import type { SetState } from './shared';

export interface ConversationsData {
  dmChannels: Conversation[];
  groupChannels: Conversation[];
}

export interface ConversationsActions {
  setDMChannels(conversations: Conversation[]): void;
  setGroupChannels(conversations: Conversation[]): void;
}

export function conversationsData(): ConversationsData {
  return { dmChannels: [], groupChannels: [] };
}

export function conversationsActions(set: SetState): ConversationsActions {
  return {
    setDMChannels: (dmChannels) => set(() => ({ dmChannels })),
    setGroupChannels: (groupChannels) => set(() => ({ groupChannels })),
  };
}

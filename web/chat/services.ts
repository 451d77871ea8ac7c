// The chat service calls and agent hand-offs the workspace components make, in one place so
// the components and their tests name them the same way.
import { apiClient } from '../core/api/client';

export type {
  ChannelMemberRecord,
  ConversationMemberRecord as DmMemberRecord,
  IdentityGroup,
  SendMessageInput as SendMessageRequest,
  SentMessage,
  UserXp as UserXP,
  BotDevice as DeviceBots,
  FriendEntry,
  ChannelRecord as ChannelTreeEntry,
  SyncMessage,
} from '../core/api';

export const chatApi = apiClient;

export type HandleDmMessage = (channelId: string, content: string, botId: string, senderId: string) => Promise<void>;
export type HandleGroupMention = (
  messageId: string,
  channelId: string,
  content: string,
  mentionedBotIds: string[],
  senderId: string,
  mentionedIds?: string[],
  channelMemberIds?: string[],
) => Promise<void>;

// Where the composer hands a sent message to the agents of this machine.
export const agentHandoff: { handleDmMessage: HandleDmMessage; handleGroupMention: HandleGroupMention } = {
  handleDmMessage: async (channelId) => {
    console.warn('[MessageInput] no direct-message handler loaded for', channelId);
  },
  handleGroupMention: async (_messageId, channelId) => {
    console.warn('[MessageInput] no group mention handler loaded for', channelId);
  },
};

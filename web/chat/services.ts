// The chat service calls and agent hand-offs the workspace components make, in one place so
// the components and their tests name them the same way.
export { apiClient } from '../core/api/client';
import { handleDmMessage, handleGroupMention, markHandled } from '../core/handlers';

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

// Where the composer hands a sent message to the agents of this machine.
export const agentHandoff = { handleDmMessage, handleGroupMention, markHandled };

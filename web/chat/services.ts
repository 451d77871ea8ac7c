// The chat service calls and agent hand-offs the workspace components make, in one place so
// the components and their tests name them the same way.
import { apiClient } from '../core/api/client';
import type { ChatMessage, Conversation, Mention, AppNotification } from '../core/store';

export interface ChannelMemberRecord {
  member_id?: string;
  user_id?: string;
  name?: string;
  username?: string;
  member_type?: string;
  user_type?: string;
  avatar?: string | null;
  online_status?: string;
  permission_level?: number;
  identity_group_id?: string | number | null;
  identity_group_name?: string | null;
  identity_group_color?: string | null;
  identity_group_sort_order?: number | null;
}

export interface DmMemberRecord {
  user_id: string;
  name?: string;
  username?: string;
  member_type?: string;
  avatar?: string | null;
  device_name?: string | null;
}

export interface IdentityGroup {
  id: string;
  name: string;
  color: string;
  is_default_bot?: boolean;
  [field: string]: unknown;
}

export interface SendMessageRequest {
  channelId: string;
  id: string;
  content: string;
  senderId: string;
  senderName: string;
  senderType?: string;
  quotedId?: string;
  mentionedIds?: string[];
  mentions?: Mention[];
}

export interface SentMessage {
  id?: string;
  sender_xp?: number;
  sender_level?: number;
}

export interface UserXP {
  exp: number;
  level?: number;
  title?: string;
  xp_in_level?: number;
  xp_for_level?: number;
}

export interface DeviceBots {
  device_id: string;
  device_name?: string;
  machine_status?: string;
  bots?: { bot_id: string; name: string; avatar_url?: string; token?: string }[];
}

export interface FriendEntry {
  friendship_id?: string;
  id?: string;
  userId?: string;
  username?: string;
  avatar?: string;
  user?: { id?: string; username?: string; avatar?: string; online_status?: string };
}

export interface ChannelTreeEntry {
  id: string;
  name?: string;
  type?: string;
  channel_type?: string;
  channels?: { id: string; name?: string }[];
  [field: string]: unknown;
}

export interface ChatEndpoints {
  syncMessages(params: { channel_id: string; limit?: number; before?: string }): Promise<{ messages: ChatMessage[]; has_more?: boolean }>;
  deleteMessage(channelId: string, messageId: string): Promise<unknown>;
  togglePinMessage(channelId: string, messageId: string): Promise<unknown>;
  sendMessage(request: SendMessageRequest): Promise<SentMessage>;
  getChannelMembers(channelId: string): Promise<ChannelMemberRecord[]>;
  getDmChannelMembers(conversationId: string): Promise<DmMemberRecord[]>;
  batchGetOnlineStatus(userIds: string[], botIds?: string[]): Promise<Record<string, string>>;
  removeChannelMember(channelId: string, memberId: string): Promise<unknown>;
  removeMember(communityId: string, memberId: string): Promise<unknown>;
  updateMemberPermission(communityId: string, memberId: string, level: number): Promise<unknown>;
  updateMemberIdentityGroup(communityId: string, memberId: string, groupId: string): Promise<unknown>;
  getIdentityGroups(communityId: string): Promise<IdentityGroup[]>;
  createIdentityGroup(communityId: string, group: { name: string; color: string }): Promise<unknown>;
  updateIdentityGroup(communityId: string, groupId: string, group: { name: string; color: string }): Promise<unknown>;
  deleteIdentityGroup(communityId: string, groupId: string): Promise<unknown>;
  reorderIdentityGroups(communityId: string, groupIds: string[]): Promise<unknown>;
  getChannels(communityId: string): Promise<ChannelTreeEntry[]>;
  addChannelMembers(channelId: string, members: { user_ids: string[]; bot_ids: string[]; role_ids: string[] }): Promise<unknown>;
  checkChannelMembers(channelId: string, ids: { user_ids: string[]; bot_ids: string[] }): Promise<{ checked?: string[] }>;
  getFriends(userId: string): Promise<FriendEntry[]>;
  getBots(userId: string, machineHash?: string): Promise<{ devices?: DeviceBots[] }>;
  getUserXP(userId: string): Promise<UserXP>;
  getNotifications(userId: string): Promise<AppNotification[]>;
  deleteNotification(userId: string, notificationId: string): Promise<unknown>;
  clearAllNotifications(userId: string): Promise<unknown>;
  acceptFriendRequest(requestId: string, userId: string): Promise<unknown>;
  rejectFriendRequest(requestId: string, userId: string): Promise<unknown>;
  getDMs(userId: string): Promise<Conversation[]>;
  generateMessageId(): string;
}

export const chatApi = apiClient as unknown as ChatEndpoints;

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

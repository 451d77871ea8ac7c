// Stand-ins for names that other modules of the front end provide and that are not in the tree
// yet. Each entry is replaced by a re-export of the real one as it lands; until then the
// workspace components import them from here, and tests replace them.
import type { ReactElement } from 'react';
import { apiClient as baseClient } from '../core/api/client';


// The named calls of the chat service that the sidebar and its dialogs use.
export interface ChatApi {
  getCategories(communityId: string): Promise<any[]>;
  getDMs(userId: string): Promise<any[]>;
  getGroups(userId: string): Promise<any[]>;
  getAllBots(userId: string): Promise<any[]>;
  getBots(userId: string, machineHash?: string): Promise<any>;
  getUserProfile(userId: string): Promise<any>;
  syncMessages(params: { channel_id: string; limit?: number; before?: string }): Promise<{ messages: any[]; has_more?: boolean }>;
  updateChannelReadStatus(channelId: string, lastReadMsgId: string): Promise<any>;
  updateReadStatus(conversationId: string, lastReadMsgId: string): Promise<any>;
  reorderCommunities(items: { id: string; sort_order: number }[]): Promise<any>;
  getCommunitiesWithPermission(userId: string): Promise<any[]>;
  createCommunity(name: string, avatar: string | undefined, ownerId: string): Promise<any>;
  updateCommunity(communityId: string, data: { name: string; avatar?: string }): Promise<any>;
  deleteCommunity(communityId: string): Promise<any>;
  leaveCommunity(communityId: string, userId: string): Promise<any>;
  getChannels(communityId: string): Promise<any[]>;
  getChannelUnreadBatch(channelIds: string[]): Promise<Record<string, number>>;
  createChannel(communityId: string, name: string, type: string, categoryId?: string): Promise<any>;
  updateChannel(channelId: string, data: Record<string, unknown>): Promise<any>;
  deleteChannel(channelId: string): Promise<any>;
  createCategory(communityId: string, name: string): Promise<any>;
  updateCategory(categoryId: string, data: { name: string }): Promise<any>;
  deleteCategory(categoryId: string): Promise<any>;
  getChannelMembers(channelId: string): Promise<any>;
  removeChannelMember(channelId: string, memberId: string): Promise<any>;
  getMembers(communityId: string): Promise<any[]>;
  inviteMember(communityId: string, username: string): Promise<any>;
  removeMember(communityId: string, memberId: string): Promise<any>;
  addBotToCommunity(communityId: string, botId: string, channelIds?: string[]): Promise<any>;
  renameGroup(groupId: string, name: string): Promise<any>;
  dissolveGroup(groupId: string): Promise<any>;
  leaveGroup(groupId: string): Promise<any>;
  deleteFriend(userIdOrFriendId: string, friendshipId?: string): Promise<any>;
  blockUser(userId: string, blockedUserId: string): Promise<any>;
  clearChannelMessages(channelId: string): Promise<any>;
  searchUsers(query: string): Promise<any[]>;
  sendFriendRequest(toUserId: string, message: string): Promise<any>;
  cancelFriendRequest(requestId: string, fromUserId: string): Promise<any>;
  getFriends(userId: string): Promise<any>;
  createGroup(initiatorId: string, participantIds: string[], name?: string): Promise<any>;
  getTeamAvatars(): Promise<{ filename: string; url: string }[]>;
}

export const apiClient = baseClient as unknown as typeof baseClient & ChatApi;

// Resets every gateway session bound to a conversation; true when one existed.
export async function resetChannelSessions(_channelId: string): Promise<boolean> {
  return false;
}

// --- components of the other workspace modules ---

export function AddChannelMembersDialog(_props: {
  isOpen: boolean;
  onClose: () => void;
  channelId: string;
  channelName: string;
  onSuccess?: () => void;
}): ReactElement | null {
  return null;
}

export function PermissionExplainer(): ReactElement | null {
  return null;
}

export function IdentityGroupsManager(_props: { guildId: string }): ReactElement | null {
  return null;
}

export interface MemberPopupProps {
  member: any;
  guildId: string;
  x: number;
  y: number;
  onClose: () => void;
  onDone: () => void;
}

export function JoinChannelsPopup(_props: MemberPopupProps): ReactElement | null {
  return null;
}

export function ChangeIdentityGroupPopup(_props: MemberPopupProps): ReactElement | null {
  return null;
}

export function ChangePermissionPopup(_props: MemberPopupProps & { operatorLevel: number }): ReactElement | null {
  return null;
}

export function MemberActionsMenu(_props: {
  x: number;
  y: number;
  member: any;
  channelId?: string;
  onClose: () => void;
  onFeedback?: (feedback: { type: string; [key: string]: unknown }) => void;
}): ReactElement | null {
  return null;
}

export const PERMISSION_LEVEL_EMOJI: Readonly<Record<number, string>> = {
  5: '👑',
  4: '🎖️',
  3: '🛡️',
  2: '👤',
  1: '👁️',
};

export const DEFAULT_IDENTITY_COLOR = '#808080';

// Tests: replaces the chat-service calls of the workspace with recorded stand-ins.
import { vi, type Mock } from 'vitest';
import { apiClient } from '../core/api';

type Calls = Record<string, Mock>;

const defaults: Record<string, () => unknown> = {
  getCategories: () => [],
  getDMs: () => [],
  getGroups: () => [],
  getAllBots: () => [],
  getBots: () => ({ devices: [] }),
  getUserProfile: () => ({}),
  syncMessages: () => ({ messages: [], has_more: false }),
  getChannels: () => [],
  getCommunitiesWithPermission: () => [],
  getChannelUnreadBatch: () => ({}),
  getChannelMembers: () => [],
  getMembers: () => [],
  getFriends: () => [],
  searchUsers: () => [],
  getTeamAvatars: () => [],
  checkChannelMembers: () => ({ checked: [] }),
  getIdentityGroups: () => [],
};

const replaced: [string, PropertyDescriptor | undefined][] = [];

/** Every call answers its default (or nothing) unless `answers` gives another implementation. */
export function stubApi(answers: Record<string, (...args: any[]) => unknown> = {}): Calls {
  restoreApi();
  const target = apiClient as unknown as Record<string, unknown>;
  const names = new Set([...Object.keys(defaults), ...Object.keys(answers), ...ALL_CALLS]);
  const calls: Calls = {};
  for (const name of names) {
    const impl = answers[name] ?? defaults[name] ?? (() => undefined);
    const saved = Object.getOwnPropertyDescriptor(target, name);
    calls[name] = vi.fn(async (...args: unknown[]) => impl(...args));
    target[name] = calls[name];
    replaced.push([name, saved]);
  }
  return calls;
}

export function restoreApi(): void {
  const target = apiClient as unknown as Record<string, unknown>;
  for (const [name, saved] of replaced.splice(0).reverse()) {
    if (saved) Object.defineProperty(target, name, saved);
    else delete target[name];
  }
}

const ALL_CALLS = [
  'updateChannelReadStatus',
  'updateReadStatus',
  'reorderCommunities',
  'createCommunity',
  'updateCommunity',
  'deleteCommunity',
  'leaveCommunity',
  'createChannel',
  'updateChannel',
  'deleteChannel',
  'createCategory',
  'updateCategory',
  'deleteCategory',
  'removeChannelMember',
  'inviteMember',
  'removeMember',
  'addBotToCommunity',
  'renameGroup',
  'dissolveGroup',
  'leaveGroup',
  'deleteFriend',
  'blockUser',
  'clearChannelMessages',
  'sendFriendRequest',
  'cancelFriendRequest',
  'createGroup',
  'addChannelMembers',
  'updateMemberPermission',
  'updateMemberIdentityGroup',
];

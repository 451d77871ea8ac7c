// Direct messages and group conversations.
import type { Conversation } from '../../store/types';
import { dataOr, del, field, listIn, post, put, type RequestCore } from './shared';
import type { ConversationMemberRecord } from './types';
import { nonEmptyText } from '../../values';

type Row = Record<string, any>;

function epochMs(value: unknown): number | undefined {
  if (value === undefined || value === null || value === '') return undefined;
  const ms = typeof value === 'number' ? value : new Date(String(value)).getTime();
  return Number.isNaN(ms) ? undefined : ms;
}

function commonFields(row: Row) {
  return {
    lastMessage: row.last_message ?? undefined,
    lastMessageAt: epochMs(row.last_message_at),
    unreadCount: typeof row.unread_count === 'number' ? row.unread_count : Number(row.unread_count ?? 0) || 0,
    creator_id: row.creator_id ?? undefined,
    member_count: typeof row.member_count === 'number' ? row.member_count : 2,
  };
}

export function dmRowToConversation(row: Row): Conversation {
  const name = nonEmptyText(row.display_name) ? row.display_name : nonEmptyText(row.name) ? row.name : undefined;
  const count = typeof row.member_count === 'number' ? row.member_count : undefined;
  return {
    id: row.id,
    friendId: row.peer_id ?? row.friendId ?? row.id,
    friendName: name ?? (count !== undefined && count > 2 ? `群聊(${count}人)` : '未命名'),
    avatar: row.display_avatar ?? undefined,
    ...commonFields(row),
  };
}

export function groupRowToConversation(row: Row): Conversation {
  const count = typeof row.member_count === 'number' ? row.member_count : 2;
  return {
    id: row.id,
    friendId: row.id,
    friendName: nonEmptyText(row.name) ? row.name : `群聊(${count}人)`,
    avatar: row.avatar ?? undefined,
    ...commonFields(row),
  };
}

export const conversationEndpoints = {
  async getDMs(this: RequestCore, userId: string): Promise<Conversation[]> {
    return listIn<Row>(await this.request(`/api/dm/list?user_id=${userId}`), 'data').map(dmRowToConversation);
  },

  async getGroups(this: RequestCore, userId: string): Promise<Conversation[]> {
    return listIn<Row>(await this.request(`/api/groups?user_id=${userId}`), 'data').map(groupRowToConversation);
  },

  async createDM(this: RequestCore, initiatorId: string, participantIds: string[], name?: string, dmType?: string): Promise<{ id: string }> {
    const body = { initiator_id: initiatorId, participant_ids: participantIds, dm_type: dmType || 'dm', name: name || undefined };
    return dataOr(await this.request('/api/dm', post(body)));
  },

  async createGroup(this: RequestCore, initiatorId: string, participantIds: string[], name?: string): Promise<{ id: string }> {
    const body = { initiator_id: initiatorId, participant_ids: participantIds, dm_type: 'group', name: name || undefined };
    return dataOr(await this.request('/api/dm', post(body)));
  },

  async sendFriendDM(this: RequestCore, friendId: string): Promise<{ dm_id: string }> {
    return dataOr(await this.request('/api/friends/dm', post({ friend_id: friendId })));
  },

  renameGroup(this: RequestCore, groupId: string, name: string): Promise<unknown> {
    return this.request(`/api/groups/${groupId}`, put({ name }));
  },

  leaveGroup(this: RequestCore, groupId: string): Promise<unknown> {
    return this.request(`/api/groups/${groupId}/leave`, del);
  },

  dissolveGroup(this: RequestCore, groupId: string): Promise<unknown> {
    return this.request(`/api/groups/${groupId}/dissolve`, del);
  },

  async getDmChannelMembers(this: RequestCore, conversationId: string): Promise<ConversationMemberRecord[]> {
    const answer = dataOr(await this.request(`/api/dm/${conversationId}/members`));
    const members = field(answer, 'members');
    return listIn(members !== undefined ? members : answer);
  },
};

// Communities, their members and identity groups, categories and channels.
import { dataOr, del, field, formQuery, isRecord, listIn, listOf, post, put, type RequestCore } from './shared';
import type {
  CategoryRecord,
  ChannelMemberRecord,
  ChannelRecord,
  Community,
  CommunityMemberRecord,
  CommunityWithPermission,
  IdentityGroup,
} from './types';

interface GuildRow {
  id: string;
  role?: string;
  permission_level?: number | string;
}

export interface ChannelMembersSelection {
  user_ids?: string[];
  bot_ids?: string[];
  role_ids?: string[];
}

// The communities with the user's role and permission level: the user's recorded rows where
// there are any, else owner (5) for the community's owner and member (2) for everybody else.
export function mergeCommunityPermissions(communities: Community[], rows: GuildRow[], userId?: string): CommunityWithPermission[] {
  return communities.map((community) => {
    const row = rows.find((r) => String(r.id) === String(community.id));
    const owner = userId !== undefined && community.owner_id === userId;
    return {
      ...community,
      role: row?.role !== undefined && row.role !== null ? row.role : owner ? 'owner' : 'member',
      permission_level:
        row?.permission_level !== undefined && row.permission_level !== null ? row.permission_level : owner ? 5 : 2,
    };
  });
}

export const communityEndpoints = {
  async getCommunities(this: RequestCore): Promise<Community[]> {
    return listIn(await this.request('/api/communities'), 'data');
  },

  async getCommunitiesWithPermission(this: RequestCore, userId?: string): Promise<CommunityWithPermission[]> {
    const rows: GuildRow[] = userId ? listIn(await this.request(`/api/guilds/user/${userId}`), 'data') : [];
    const communities: Community[] = listIn(await this.request('/api/communities'), 'data');
    return mergeCommunityPermissions(communities, rows, userId);
  },

  createCommunity(this: RequestCore, name: string, avatar: string | undefined, ownerId: string): Promise<unknown> {
    return this.request('/api/communities', post({ name: name.trim(), avatar: avatar || undefined, owner_id: ownerId }));
  },

  updateCommunity(
    this: RequestCore,
    communityId: string,
    fields: { name: string; avatar?: string; description?: string },
  ): Promise<unknown> {
    const { name, avatar, description } = fields;
    return this.request(`/api/communities/${communityId}`, put({ name: name.trim(), avatar: avatar || undefined, description }));
  },

  deleteCommunity(this: RequestCore, communityId: string): Promise<unknown> {
    return this.request(`/api/communities/${communityId}`, del);
  },

  leaveCommunity(this: RequestCore, communityId: string, userId: string): Promise<unknown> {
    return this.request(`/api/communities/${communityId}/members/${userId}`, del);
  },

  // Every community in the new order; ids alone are numbered from 0 in list order.
  reorderCommunities(this: RequestCore, order: (string | { id: string; sort_order: number })[]): Promise<unknown> {
    const items = order.map((entry, index) => (typeof entry === 'string' ? { id: entry, sort_order: index } : entry));
    return this.request('/api/communities/reorder', put({ items }));
  },

  async getMembers(this: RequestCore, communityId: string): Promise<CommunityMemberRecord[]> {
    return listOf(field(await this.request(`/api/communities/${communityId}/members`), 'data'));
  },

  inviteMember(this: RequestCore, communityId: string, username: string): Promise<{ invite_code: string; expire_at: string }> {
    return this.request(`/api/communities/${communityId}/invite`, post({ username: username.trim() }));
  },

  removeMember(this: RequestCore, communityId: string, memberId: string): Promise<unknown> {
    return this.request(`/api/communities/${communityId}/members/${memberId}`, del);
  },

  addBotToCommunity(this: RequestCore, communityId: string, botId: string, channelIds?: string[]): Promise<unknown> {
    const channels = channelIds && channelIds.length > 0 ? channelIds : undefined;
    return this.request(`/api/communities/${communityId}/bots`, post({ bot_id: botId, channel_ids: channels }));
  },

  updateMemberPermission(this: RequestCore, communityId: string, memberId: string, level: number): Promise<unknown> {
    return this.request(`/api/communities/${communityId}/members/${memberId}/permission`, put({ permission_level: level }));
  },

  updateMemberIdentityGroup(this: RequestCore, communityId: string, memberId: string, groupId: string | number | null): Promise<unknown> {
    return this.request(`/api/communities/${communityId}/members/${memberId}/identity-group`, put({ identity_group_id: groupId }));
  },

  async getIdentityGroups(this: RequestCore, communityId: string): Promise<IdentityGroup[]> {
    return listOf(field(await this.request(`/api/communities/${communityId}/identity-groups`), 'data'));
  },

  async createIdentityGroup(this: RequestCore, communityId: string, group: { name: string; color: string }): Promise<IdentityGroup> {
    const answer = await this.request(`/api/communities/${communityId}/identity-groups`, post({ name: group.name, color: group.color }));
    return field(answer, 'data') as IdentityGroup;
  },

  async updateIdentityGroup(this: RequestCore, communityId: string, groupId: string | number, group: { name: string; color: string }): Promise<IdentityGroup> {
    const answer = await this.request(`/api/communities/${communityId}/identity-groups/${groupId}`, put({ name: group.name, color: group.color }));
    return field(answer, 'data') as IdentityGroup;
  },

  deleteIdentityGroup(this: RequestCore, communityId: string, groupId: string | number): Promise<unknown> {
    return this.request(`/api/communities/${communityId}/identity-groups/${groupId}`, del);
  },

  reorderIdentityGroups(this: RequestCore, communityId: string, groupIds: (string | number)[]): Promise<unknown> {
    return this.request(`/api/communities/${communityId}/identity-groups/reorder`, put({ group_ids: groupIds }));
  },

  async getCategories(this: RequestCore, communityId: string): Promise<CategoryRecord[]> {
    const answer = await this.request(`/api/communities/${communityId}/categories`);
    if (Array.isArray(answer)) return answer;
    const data = field(answer, 'data');
    if (Array.isArray(data)) return data;
    const inner = field(data, 'categories');
    if (Array.isArray(inner)) return inner;
    console.warn('[getCategories] Unexpected response format:', (JSON.stringify(answer) ?? String(answer)).slice(0, 200));
    return [];
  },

  async createCategory(this: RequestCore, communityId: string, name: string): Promise<CategoryRecord> {
    return dataOr(await this.request('/api/categories', post({ community_id: communityId, name })));
  },

  async updateCategory(this: RequestCore, categoryId: string, fields: { name: string }): Promise<CategoryRecord> {
    return dataOr(await this.request(`/api/categories/${categoryId}`, put({ name: fields.name })));
  },

  deleteCategory(this: RequestCore, categoryId: string): Promise<unknown> {
    return this.request(`/api/categories/${categoryId}`, del);
  },

  async getChannels(this: RequestCore, communityId: string): Promise<ChannelRecord[]> {
    return listIn(await this.request(`/api/communities/${communityId}/channels`), 'data');
  },

  async createChannel(this: RequestCore, communityId: string, name: string, type = 'group', categoryId?: string | null): Promise<ChannelRecord> {
    const body = { name: name.trim(), community_id: communityId, type, category_id: categoryId || undefined };
    return dataOr(await this.request('/api/channels', post(body)));
  },

  // One of {name, description}, {allow_bot_at_members}, {category_id} ("" for none) or {name}.
  async updateChannel(this: RequestCore, channelId: string, patch: { name?: string; description?: string; allow_bot_at_members?: boolean; category_id?: string }): Promise<unknown> {
    return dataOr(await this.request(`/api/channels/${channelId}`, put({ ...patch })));
  },

  deleteChannel(this: RequestCore, channelId: string): Promise<unknown> {
    return this.request(`/api/channels/${channelId}`, del);
  },

  async getChannelMembers(this: RequestCore, channelId: string): Promise<ChannelMemberRecord[]> {
    return listOf(field(await this.request(`/api/channels/${channelId}/members`), 'data'));
  },

  addChannelMembers(this: RequestCore, channelId: string, selection: ChannelMembersSelection): Promise<unknown> {
    return this.request(`/api/channels/${channelId}/members`, post({ user_ids: selection.user_ids ?? [], bot_ids: selection.bot_ids ?? [], role_ids: [] }));
  },

  async checkChannelMembers(this: RequestCore, channelId: string, selection: ChannelMembersSelection): Promise<{ checked: string[] }> {
    const userIds = selection.user_ids ?? [];
    const botIds = selection.bot_ids ?? [];
    const query = formQuery([
      ['user_ids', userIds.length > 0 ? userIds.join(',') : undefined],
      ['bot_ids', botIds.length > 0 ? botIds.join(',') : undefined],
    ]);
    const answer = await this.request(`/api/channels/${channelId}/members/check${query ? `?${query}` : ''}`);
    return { ...(isRecord(answer) ? answer : {}), checked: listOf(field(answer, 'checked')) };
  },

  removeChannelMember(this: RequestCore, channelId: string, memberId: string): Promise<unknown> {
    return this.request(`/api/channels/${channelId}/members/${memberId}`, del);
  },
};

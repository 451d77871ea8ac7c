// Communities, members, identity groups, categories and channels.
import { fail } from './http.mjs';

function communityOf(store, id) {
  return store.communities.get(id) ?? fail(404, '社区不存在');
}

function channelOf(store, id) {
  return store.channels.get(id) ?? fail(404, '频道不存在');
}

function requireOwner(community, user) {
  if (community.owner_id !== user.id) fail(403, '只有社区所有者可以执行此操作');
}

function requireManager(community, user) {
  const level = community.members.get(user.id)?.permission_level ?? 0;
  if (community.owner_id !== user.id && level < 4) fail(403, '权限不足');
}

function memberView(store, community, member) {
  const bot = store.bots.get(member.user_id);
  const user = store.users.get(member.user_id);
  return {
    user_id: member.user_id,
    username: user?.username ?? bot?.name ?? 'Unknown',
    name: user?.username ?? bot?.name ?? 'Unknown',
    user_type: bot ? 'bot' : 'user',
    role: bot ? 'bot' : member.role,
    online_status: store.statusOf(member.user_id),
    avatar: store.avatarOf(member.user_id),
    permission_level: member.permission_level,
  };
}

// A member of a channel or conversation as the member list reads it.
export function channelMemberView(store, channelId, memberId) {
  const community = store.communityOfChannel(channelId);
  const record = community?.members.get(memberId);
  const group = record?.identity_group_id != null ? community.identityGroups.find((g) => g.id === record.identity_group_id) : null;
  const user = store.users.get(memberId);
  const bot = store.bots.get(memberId);
  return {
    member_id: memberId,
    user_id: memberId,
    name: user?.username ?? bot?.name ?? 'Unknown',
    username: user?.username ?? bot?.name ?? '',
    member_type: bot ? 'bot' : 'user',
    online_status: store.statusOf(memberId),
    avatar: store.avatarOf(memberId),
    permission_level: record?.permission_level ?? (bot ? 1 : 2),
    identity_group_id: group?.id ?? null,
    identity_group_name: group?.name ?? null,
    identity_group_color: group?.color ?? null,
    identity_group_sort_order: group?.sort_order ?? null,
  };
}

export function communityRoutes(router) {
  router
    .add('GET', '/api/guilds/user/:userId', ({ store, params }) =>
      store.communitiesOf(params.userId).map((c) => {
        const member = c.members.get(params.userId);
        return { id: c.id, role: member.role, permission_level: member.permission_level };
      }))
    .add('GET', '/api/communities', ({ store, user }) => store.communitiesOf(user.id).map((c) => store.communityView(c, user.id)))
    .add('POST', '/api/communities', ({ store, user, body }) => {
      const name = String(body.name ?? '').trim();
      if (!name) fail(400, '社区名称不能为空');
      if (body.owner_id && body.owner_id !== user.id) fail(403, 'owner_id must be the signed-in user');
      const community = store.addCommunity({ name, avatar: body.avatar ?? '', owner_id: user.id });
      community.members.get(user.id).sort_order = store.communitiesOf(user.id).length - 1;
      store.addChannel(community.id, { name: '综合' });
      return { data: store.communityView(community, user.id) };
    })
    .add('PUT', '/api/communities/reorder', ({ store, user, body }) => {
      if (!Array.isArray(body.items)) fail(400, 'items must be a list');
      for (const { id, sort_order } of body.items) {
        const member = store.communities.get(id)?.members.get(user.id);
        if (member) member.sort_order = sort_order;
      }
      return { success: true };
    })
    .add('PUT', '/api/communities/:communityId', ({ store, user, params, body }) => {
      const community = communityOf(store, params.communityId);
      requireManager(community, user);
      const name = String(body.name ?? '').trim();
      if (!name) fail(400, '社区名称不能为空');
      community.name = name;
      if (body.avatar !== undefined) community.avatar = body.avatar;
      if (body.description !== undefined) community.description = String(body.description);
      return { data: store.communityView(community, user.id) };
    })
    .add('DELETE', '/api/communities/:communityId', ({ store, user, params }) => {
      const community = communityOf(store, params.communityId);
      requireOwner(community, user);
      for (const channel of store.channelsOf(community.id)) store.channels.delete(channel.id);
      for (const [id, category] of store.categories) if (category.community_id === community.id) store.categories.delete(id);
      store.communities.delete(community.id);
      return { success: true };
    })
    .add('GET', '/api/communities/:communityId/members', ({ store, params }) => {
      const community = communityOf(store, params.communityId);
      return { data: [...community.members.values()].map((m) => memberView(store, community, m)) };
    })
    .add('POST', '/api/communities/:communityId/invite', ({ store, user, params, body, push }) => {
      const community = communityOf(store, params.communityId);
      requireManager(community, user);
      const username = String(body.username ?? '').trim();
      const invitee = [...store.users.values()].find((u) => u.username === username || u.id === username || u.phone === username);
      if (!invitee) fail(404, '用户不存在');
      if (community.members.has(invitee.id)) fail(409, '该用户已在社区中');
      store.addCommunityMember(community, invitee.id);
      for (const channel of store.channelsOf(community.id)) push.channel(channel.id, { type: 'member_joined', joined_member_ids: [invitee.id], channel_id: channel.id });
      return { invite_code: store.next('I', 6), expire_at: new Date(Date.now() + 7 * 86400_000).toISOString() };
    })
    .add('DELETE', '/api/communities/:communityId/members/:memberId', ({ store, user, params }) => {
      const community = communityOf(store, params.communityId);
      if (params.memberId !== user.id) requireManager(community, user);
      if (params.memberId === community.owner_id) fail(400, '社区所有者不能退出社区');
      if (!community.members.delete(params.memberId)) fail(404, '成员不存在');
      for (const channel of store.channelsOf(community.id)) channel.members.delete(params.memberId);
      return { success: true };
    })
    .add('POST', '/api/communities/:communityId/bots', ({ store, user, params, body, push }) => {
      const community = communityOf(store, params.communityId);
      const bot = store.bots.get(body.bot_id) ?? fail(404, '机器人不存在');
      if (bot.owner_id !== user.id) fail(403, '只能添加自己的机器人');
      community.members.set(bot.bot_id, { user_id: bot.bot_id, role: 'bot', permission_level: 1, identity_group_id: null });
      const channels = Array.isArray(body.channel_ids) && body.channel_ids.length > 0
        ? body.channel_ids.map((id) => channelOf(store, id))
        : store.channelsOf(community.id);
      for (const channel of channels) {
        channel.members.add(bot.bot_id);
        push.channel(channel.id, { type: 'member_joined', joined_member_ids: [bot.bot_id], channel_id: channel.id });
      }
      return { success: true };
    })
    .add('PUT', '/api/communities/:communityId/members/:memberId/permission', ({ store, user, params, body }) => {
      const community = communityOf(store, params.communityId);
      requireManager(community, user);
      const member = community.members.get(params.memberId) ?? fail(404, '成员不存在');
      const level = Number(body.permission_level);
      if (!Number.isInteger(level) || level < 1 || level > 5) fail(400, 'permission_level must be 1 to 5');
      member.permission_level = level;
      return { success: true };
    })
    .add('PUT', '/api/communities/:communityId/members/:memberId/identity-group', ({ store, user, params, body }) => {
      const community = communityOf(store, params.communityId);
      requireManager(community, user);
      const member = community.members.get(params.memberId) ?? fail(404, '成员不存在');
      const groupId = body.identity_group_id;
      if (groupId != null && !community.identityGroups.some((g) => String(g.id) === String(groupId))) fail(404, '身份组不存在');
      member.identity_group_id = groupId == null ? null : community.identityGroups.find((g) => String(g.id) === String(groupId)).id;
      return { success: true };
    })
    .add('GET', '/api/communities/:communityId/identity-groups', ({ store, params }) => ({
      data: [...communityOf(store, params.communityId).identityGroups].sort((a, b) => a.sort_order - b.sort_order),
    }))
    .add('POST', '/api/communities/:communityId/identity-groups', ({ store, user, params, body }) => {
      const community = communityOf(store, params.communityId);
      requireManager(community, user);
      if (!String(body.name ?? '').trim()) fail(400, '身份组名称不能为空');
      const group = { id: store.seq + 1, name: body.name, color: body.color ?? '#99aab5', sort_order: community.identityGroups.length };
      store.seq += 1;
      community.identityGroups.push(group);
      return { data: group };
    })
    .add('PUT', '/api/communities/:communityId/identity-groups/reorder', ({ store, user, params, body }) => {
      const community = communityOf(store, params.communityId);
      requireManager(community, user);
      (body.group_ids ?? []).forEach((id, index) => {
        const group = community.identityGroups.find((g) => String(g.id) === String(id));
        if (group) group.sort_order = index;
      });
      return { success: true };
    })
    .add('PUT', '/api/communities/:communityId/identity-groups/:groupId', ({ store, user, params, body }) => {
      const community = communityOf(store, params.communityId);
      requireManager(community, user);
      const group = community.identityGroups.find((g) => String(g.id) === params.groupId) ?? fail(404, '身份组不存在');
      if (body.name !== undefined) group.name = body.name;
      if (body.color !== undefined) group.color = body.color;
      return { data: group };
    })
    .add('DELETE', '/api/communities/:communityId/identity-groups/:groupId', ({ store, user, params }) => {
      const community = communityOf(store, params.communityId);
      requireManager(community, user);
      const index = community.identityGroups.findIndex((g) => String(g.id) === params.groupId);
      if (index < 0) fail(404, '身份组不存在');
      const [group] = community.identityGroups.splice(index, 1);
      for (const member of community.members.values()) if (member.identity_group_id === group.id) member.identity_group_id = null;
      return { success: true };
    })

    .add('GET', '/api/communities/:communityId/categories', ({ store, params }) => {
      communityOf(store, params.communityId);
      const categories = [...store.categories.values()].filter((c) => c.community_id === params.communityId);
      return { data: { categories: categories.map((c) => ({ id: c.id, name: c.name })) } };
    })
    .add('POST', '/api/categories', ({ store, user, body }) => {
      const community = communityOf(store, body.community_id);
      requireManager(community, user);
      const name = String(body.name ?? '').trim();
      if (!name) fail(400, '分类名称不能为空');
      const category = store.addCategory(community.id, name);
      return { data: { id: category.id, name: category.name, community_id: category.community_id } };
    })
    .add('PUT', '/api/categories/:categoryId', ({ store, user, params, body }) => {
      const category = store.categories.get(params.categoryId) ?? fail(404, '分类不存在');
      requireManager(communityOf(store, category.community_id), user);
      if (!String(body.name ?? '').trim()) fail(400, '分类名称不能为空');
      category.name = body.name;
      return { data: { id: category.id, name: category.name } };
    })
    .add('DELETE', '/api/categories/:categoryId', ({ store, user, params }) => {
      const category = store.categories.get(params.categoryId) ?? fail(404, '分类不存在');
      requireManager(communityOf(store, category.community_id), user);
      store.categories.delete(category.id);
      // The channels of a deleted category stay, outside any category.
      for (const channel of store.channels.values()) if (channel.category_id === category.id) channel.category_id = null;
      return { success: true };
    })

    .add('GET', '/api/communities/:communityId/channels', ({ store, params }) => {
      communityOf(store, params.communityId);
      return { data: store.channelTree(params.communityId) };
    })
    .add('POST', '/api/channels', ({ store, user, body }) => {
      const community = communityOf(store, body.community_id);
      requireManager(community, user);
      const name = String(body.name ?? '').trim();
      if (!name) fail(400, '频道名称不能为空');
      if (body.category_id && !store.categories.has(body.category_id)) fail(404, '分类不存在');
      const channel = store.addChannel(community.id, { name, type: body.type ?? 'group', category_id: body.category_id ?? null });
      return { data: store.channelView(channel) };
    })
    .add('GET', '/api/channels/unread-batch', ({ store, user, query }) => {
      const ids = String(query.get('channel_ids') ?? '').split(',').filter(Boolean);
      return { data: Object.fromEntries(ids.map((id) => [id, store.unreadCount(user.id, id)])) };
    })
    .add('PUT', '/api/channels/:channelId', ({ store, user, params, body }) => {
      const channel = channelOf(store, params.channelId);
      requireManager(communityOf(store, channel.community_id), user);
      if (body.name !== undefined) {
        if (!String(body.name).trim()) fail(400, '频道名称不能为空');
        channel.name = String(body.name).trim();
      }
      if (body.description !== undefined) channel.description = body.description;
      if (body.allow_bot_at_members !== undefined) channel.allow_bot_at_members = Boolean(body.allow_bot_at_members);
      if (body.category_id !== undefined) {
        if (body.category_id && !store.categories.has(body.category_id)) fail(404, '分类不存在');
        channel.category_id = body.category_id || null;
      }
      return { data: store.channelView(channel) };
    })
    .add('DELETE', '/api/channels/:channelId', ({ store, user, params }) => {
      if (store.conversations.has(params.channelId)) {
        store.conversations.delete(params.channelId);
        store.messages.delete(params.channelId);
        return { success: true };
      }
      const channel = channelOf(store, params.channelId);
      requireManager(communityOf(store, channel.community_id), user);
      store.channels.delete(channel.id);
      store.messages.delete(channel.id);
      return { success: true };
    })
    .add('GET', '/api/channels/:channelId/members/check', ({ store, params, query }) => {
      const members = new Set(store.membersOf(params.channelId));
      const ids = [query.get('user_ids'), query.get('bot_ids')].filter(Boolean).join(',').split(',').filter(Boolean);
      return { checked: ids.filter((id) => members.has(id)) };
    })
    .add('GET', '/api/channels/:channelId/members', ({ store, params }) => {
      if (!store.channels.has(params.channelId) && !store.conversations.has(params.channelId)) fail(404, '频道不存在');
      return { data: store.membersOf(params.channelId).map((id) => channelMemberView(store, params.channelId, id)) };
    })
    .add('POST', '/api/channels/:channelId/members', ({ store, params, body, push }) => {
      const ids = [...(body.user_ids ?? []), ...(body.bot_ids ?? [])];
      for (const id of ids) if (!store.users.has(id) && !store.bots.has(id)) fail(404, `成员不存在: ${id}`);
      const channel = store.channels.get(params.channelId);
      const conversation = store.conversations.get(params.channelId);
      if (!channel && !conversation) fail(404, '频道不存在');
      const added = ids.filter((id) => !store.membersOf(params.channelId).includes(id));
      for (const id of added) {
        if (channel) channel.members.add(id);
        else conversation.members.push(id);
      }
      if (added.length > 0) push.channel(params.channelId, { type: 'member_joined', joined_member_ids: added, channel_id: params.channelId });
      return { success: true, added };
    })
    .add('DELETE', '/api/channels/:channelId/members/:memberId', ({ store, params }) => {
      const channel = store.channels.get(params.channelId);
      const conversation = store.conversations.get(params.channelId);
      if (channel) {
        if (!channel.members.delete(params.memberId)) fail(404, '成员不存在');
      } else if (conversation) {
        const index = conversation.members.indexOf(params.memberId);
        if (index < 0) fail(404, '成员不存在');
        conversation.members.splice(index, 1);
      } else fail(404, '频道不存在');
      return { success: true };
    });
}

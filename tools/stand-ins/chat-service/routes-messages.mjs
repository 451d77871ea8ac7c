// Messages, read marks, direct messages and group conversations.
import { Reply, fail } from './http.mjs';

function requireRoom(store, channelId) {
  if (!store.channels.has(channelId) && !store.conversations.has(channelId)) fail(404, '频道不存在');
}

function iso(ms) {
  return ms === undefined ? null : new Date(ms).toISOString();
}

// A conversation row of /api/dm/list or /api/groups as seen by the user.
function conversationRow(store, conversation, userId) {
  const last = store.lastMessage(conversation.id);
  const row = {
    id: conversation.id,
    name: conversation.name,
    avatar: conversation.avatar,
    creator_id: conversation.creator_id,
    member_count: conversation.members.length,
    last_message: last?.content ?? null,
    last_message_at: last ? iso(last.timestamp) : null,
    unread_count: store.unreadCount(userId, conversation.id),
    dm_type: conversation.dm_type,
  };
  if (conversation.dm_type === 'group') return row;
  const peer = conversation.members.find((m) => m !== userId) ?? userId;
  return {
    ...row,
    peer_id: peer,
    display_name: conversation.members.length === 2 ? store.nameOf(peer) : conversation.name,
    display_avatar: conversation.members.length === 2 ? store.avatarOf(peer) : conversation.avatar,
  };
}

function byLatest(store) {
  return (a, b) => (store.lastMessage(b.id)?.timestamp ?? b.created_at) - (store.lastMessage(a.id)?.timestamp ?? a.created_at);
}

export function conversationOf(store, id) {
  return store.conversations.get(id) ?? fail(404, '会话不存在');
}

// Opens (or finds) a conversation and tells its members about a new one.
export function openConversation(store, push, fields) {
  const { conversation, created } = store.addConversation(fields);
  if (created) {
    const frame = conversation.dm_type === 'group' ? { type: 'new_group', group_id: conversation.id } : { type: 'new_dm', dm_id: conversation.id };
    push.channel(conversation.id, frame);
  }
  return conversation;
}

// Stores a message and sends it to everyone in its channel; answers the stored message.
export function postMessage(store, push, channelId, fields) {
  const { message, created } = store.addMessage(channelId, fields);
  if (created) {
    if (store.users.has(message.sender_id) && message.sender_type !== 'bot') {
      const xp = store.addExp(message.sender_id);
      message.user_xp = xp?.exp;
      message.sender_level = xp?.level;
    }
    push.channel(channelId, store.chatFrame(message));
  }
  return message;
}

export function messageRoutes(router) {
  router
    .add('GET', '/api/messages/sync', ({ store, query }) => {
      const channelId = query.get('channel_id') ?? fail(400, 'channel_id is required');
      requireRoom(store, channelId);
      const limit = Math.max(1, Math.min(200, Number(query.get('limit') ?? 50) || 50));
      const before = query.get('before') ? Date.parse(query.get('before')) : Infinity;
      if (Number.isNaN(before)) fail(400, 'before must be an ISO 8601 time');
      const older = (store.messages.get(channelId) ?? []).filter((m) => m.timestamp < before);
      const page = older.slice(-limit);
      return { messages: page.map((m) => store.syncView(m)), has_more: older.length > page.length };
    })
    .add('POST', '/api/channels/:channelId/messages', ({ store, user, params, body, push }) => {
      requireRoom(store, params.channelId);
      if (typeof body.content !== 'string' || body.content === '') fail(400, '消息内容不能为空');
      const senderId = body.sender_id ?? user.id;
      if (senderId !== user.id && store.bots.get(senderId)?.owner_id !== user.id) fail(403, 'sender_id must be the signed-in user or one of their bots');
      const message = postMessage(store, push, params.channelId, {
        id: body.id,
        sender_id: senderId,
        sender_name: body.sender_name,
        sender_type: body.sender_type,
        content: body.content,
        quoted_id: body.quoted_id,
        mentioned_ids: body.mentioned_ids,
        mentions: body.mentions,
      });
      return { id: message.id, sender_xp: message.user_xp, sender_level: message.sender_level };
    })
    // The history as plain text, one line per message.
    .add('GET', '/api/channels/:channelId/export', ({ store, params }) => {
      requireRoom(store, params.channelId);
      const lines = (store.messages.get(params.channelId) ?? []).map((m) => `[${new Date(m.timestamp).toISOString()}] ${m.sender_name}: ${m.content}`);
      return new Reply(200, lines.join('\n') + (lines.length > 0 ? '\n' : ''), { type: 'text/plain; charset=utf-8' });
    })
    .add('DELETE', '/api/channels/:channelId/messages/:messageId', ({ store, params, push }) => {
      const list = store.messages.get(params.channelId) ?? [];
      const index = list.findIndex((m) => m.id === params.messageId);
      if (index < 0) fail(404, '消息不存在');
      list.splice(index, 1);
      push.channel(params.channelId, { type: 'message_deleted', channel_id: params.channelId, message_id: params.messageId });
      return { success: true };
    })
    .add('PUT', '/api/channels/:channelId/messages/:messageId/pin', ({ store, params, push }) => {
      const message = (store.messages.get(params.channelId) ?? []).find((m) => m.id === params.messageId) ?? fail(404, '消息不存在');
      message.pinned = !message.pinned;
      push.channel(params.channelId, { type: message.pinned ? 'message_pinned' : 'message_unpinned', channel_id: params.channelId, message_id: message.id });
      return { pinned: message.pinned };
    })
    .add('DELETE', '/api/channels/:channelId/messages', ({ store, params }) => {
      requireRoom(store, params.channelId);
      store.messages.set(params.channelId, []);
      return { success: true };
    })
    .add('PUT', '/api/channels/:channelId/read-status', ({ store, user, params, body }) => {
      requireRoom(store, params.channelId);
      store.readMarks.set(`${user.id}:${params.channelId}`, body.last_read_msg_id);
      return { success: true };
    })
    .add('PUT', '/api/dm/:conversationId/read-status', ({ store, user, params, body }) => {
      conversationOf(store, params.conversationId);
      store.readMarks.set(`${user.id}:${params.conversationId}`, body.last_read_msg_id);
      return { success: true };
    })

    .add('GET', '/api/dm/list', ({ store, query }) => {
      const userId = query.get('user_id');
      const rows = [...store.conversations.values()]
        .filter((c) => c.dm_type !== 'group' && c.members.includes(userId))
        .sort(byLatest(store))
        .map((c) => conversationRow(store, c, userId));
      return { data: rows };
    })
    .add('GET', '/api/groups', ({ store, query }) => {
      const userId = query.get('user_id');
      return [...store.conversations.values()]
        .filter((c) => c.dm_type === 'group' && c.members.includes(userId))
        .sort(byLatest(store))
        .map((c) => conversationRow(store, c, userId));
    })
    .add('POST', '/api/dm/find-or-create', ({ store, body, push }) => {
      if (!body.user_id || !body.target_id) fail(400, 'user_id and target_id are required');
      const conversation = openConversation(store, push, { dm_type: 'dm', initiator_id: body.user_id, participant_ids: [body.target_id] });
      return { data: { dm_id: conversation.id } };
    })
    .add('POST', '/api/dm', ({ store, user, body, push }) => {
      const participants = Array.isArray(body.participant_ids) ? body.participant_ids : fail(400, 'participant_ids must be a list');
      for (const id of participants) if (!store.users.has(id) && !store.bots.has(id)) fail(404, `用户不存在: ${id}`);
      if (body.initiator_id && body.initiator_id !== user.id) fail(403, 'initiator_id must be the signed-in user');
      const conversation = openConversation(store, push, {
        dm_type: body.dm_type === 'group' ? 'group' : 'dm',
        initiator_id: user.id,
        participant_ids: participants,
        name: body.name ?? '',
      });
      return { data: { id: conversation.id } };
    })
    .add('POST', '/api/friends/dm', ({ store, user, body, push }) => {
      if (!store.friendshipOf(user.id, body.friend_id)) fail(403, '你们还不是好友');
      const conversation = openConversation(store, push, { dm_type: 'dm', initiator_id: user.id, participant_ids: [body.friend_id] });
      return { data: { dm_id: conversation.id } };
    })
    .add('PUT', '/api/groups/:groupId', ({ store, params, body }) => {
      const group = conversationOf(store, params.groupId);
      group.name = String(body.name ?? '');
      return { success: true };
    })
    .add('DELETE', '/api/groups/:groupId/leave', ({ store, user, params }) => {
      const group = conversationOf(store, params.groupId);
      const index = group.members.indexOf(user.id);
      if (index < 0) fail(404, '你不在该群聊中');
      group.members.splice(index, 1);
      return { success: true };
    })
    .add('DELETE', '/api/groups/:groupId/dissolve', ({ store, user, params }) => {
      const group = conversationOf(store, params.groupId);
      if (group.creator_id !== user.id) fail(403, '只有群主可以解散群聊');
      store.conversations.delete(group.id);
      store.messages.delete(group.id);
      return { success: true };
    })
    .add('GET', '/api/dm/:conversationId/members', ({ store, params }) => {
      const conversation = conversationOf(store, params.conversationId);
      const members = conversation.members.map((id) => {
        const bot = store.bots.get(id);
        const user = store.users.get(id);
        return {
          user_id: id,
          member_type: bot ? 'bot' : 'user',
          name: user?.username ?? bot?.name ?? 'Unknown',
          username: user?.username ?? bot?.name ?? '',
          avatar: store.avatarOf(id),
          device_name: bot ? bot.device_name : undefined,
        };
      });
      return { data: { members } };
    });
}

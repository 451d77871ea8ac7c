// Friends, blocked users, friend requests and notifications.
import { fail } from './http.mjs';
import { openConversation } from './routes-messages.mjs';

function friendView(store, friendship, userId) {
  const otherId = friendship.a === userId ? friendship.b : friendship.a;
  const other = store.users.get(otherId);
  return {
    friendship_id: friendship.id,
    user: { id: otherId, username: other?.username ?? 'Unknown', avatar: other?.avatar ?? '', online_status: store.statusOf(otherId) },
  };
}

export function socialRoutes(router) {
  router
    .add('GET', '/api/users/:userId/friends', ({ store, params }) => ({
      data: [...store.friendships.values()]
        .filter((f) => f.a === params.userId || f.b === params.userId)
        .map((f) => friendView(store, f, params.userId)),
    }))
    .add('DELETE', '/api/friends/by_token/:friendUserId', ({ store, user, params }) => {
      const friendship = store.friendshipOf(user.id, params.friendUserId) ?? fail(404, '好友关系不存在');
      store.friendships.delete(friendship.id);
      return { success: true };
    })
    .add('DELETE', '/api/friends/:userId/:friendshipId', ({ store, user, params }) => {
      const friendship = store.friendships.get(params.friendshipId) ?? fail(404, '好友关系不存在');
      if (params.userId !== user.id || (friendship.a !== user.id && friendship.b !== user.id)) fail(403, '无权操作');
      store.friendships.delete(friendship.id);
      return { success: true };
    })
    .add('POST', '/api/blocked-users', ({ store, user, body }) => {
      if (body.user_id !== user.id) fail(403, '无权操作');
      if (!store.users.has(body.blocked_user_id)) fail(404, '用户不存在');
      const set = store.blocked.get(user.id) ?? new Set();
      set.add(body.blocked_user_id);
      store.blocked.set(user.id, set);
      return { success: true };
    })
    .add('DELETE', '/api/blocked-users/:blockedUserId', ({ store, user, params, query }) => {
      if (query.get('user_id') !== user.id) fail(403, '无权操作');
      if (!store.blocked.get(user.id)?.delete(params.blockedUserId)) fail(404, '未拉黑该用户');
      return { success: true };
    })
    .add('GET', '/api/blocked-users/:userId', ({ store, params }) =>
      [...(store.blocked.get(params.userId) ?? [])].map((id) => ({ id, username: store.nameOf(id), avatar: store.avatarOf(id) })))

    .add('POST', '/api/friend-requests', ({ store, user, body }) => {
      const target = store.users.get(body.to_user_id) ?? fail(404, '用户不存在');
      if (target.id === user.id) fail(400, '不能添加自己为好友');
      if (store.friendshipOf(user.id, target.id)) fail(409, '你们已经是好友了');
      if (store.blocked.get(target.id)?.has(user.id)) fail(403, '对方拒绝接收好友请求');
      const pending = [...store.friendRequests.values()].find((r) => r.from === user.id && r.to === target.id && r.status === 'pending');
      if (pending) fail(409, 'Friend request already exists', { request_id: pending.id });
      const request = { id: store.next('r'), from: user.id, to: target.id, message: body.message ?? '', status: 'pending' };
      store.friendRequests.set(request.id, request);
      const notification = store.notify(target.id, {
        type: 'friend_request',
        data: { message: request.message, from_user_name: user.username, from_user_avatar: user.avatar, request_id: request.id, from_user_id: user.id },
      });
      request.notificationId = notification.id;
      return { data: { id: request.id, request_id: request.id } };
    })
    .add('PUT', '/api/friend-requests/reject', ({ store, user, body }) => {
      const request = store.friendRequests.get(body.request_id) ?? fail(404, '好友请求不存在');
      if (request.to !== user.id || body.uid !== user.id) fail(403, '无权操作');
      request.status = 'rejected';
      return { success: true };
    })
    .add('DELETE', '/api/friend-requests/:requestId', ({ store, user, params, query }) => {
      const request = store.friendRequests.get(params.requestId) ?? fail(404, '好友请求不存在');
      if (request.from !== user.id || query.get('from_uid') !== user.id) fail(403, '无权操作');
      store.friendRequests.delete(request.id);
      const list = store.notifications.get(request.to) ?? [];
      store.notifications.set(request.to, list.filter((n) => n.id !== request.notificationId));
      return { success: true };
    })
    .add('PUT', '/api/friends/:userId/:requestId/accept', ({ store, user, params, push }) => {
      const request = store.friendRequests.get(params.requestId) ?? fail(404, '好友请求不存在');
      if (request.to !== user.id || params.userId !== user.id) fail(403, '无权操作');
      if (request.status !== 'pending') fail(409, '好友请求已处理');
      request.status = 'accepted';
      const friendship = { id: store.next('f'), a: request.from, b: request.to };
      store.friendships.set(friendship.id, friendship);
      const conversation = openConversation(store, push, { dm_type: 'dm', initiator_id: request.to, participant_ids: [request.from] });
      return { data: { friendship_id: friendship.id, dm_id: conversation.id } };
    })

    .add('GET', '/api/notifications/:userId', ({ store, params }) => store.notifications.get(params.userId) ?? [], { self: true })
    .add('DELETE', '/api/notifications/:userId/:notificationId', ({ store, params }) => {
      const list = store.notifications.get(params.userId) ?? [];
      if (!list.some((n) => n.id === params.notificationId)) fail(404, '通知不存在');
      store.notifications.set(params.userId, list.filter((n) => n.id !== params.notificationId));
      return { success: true };
    }, { self: true })
    .add('DELETE', '/api/notifications/:userId', ({ store, params }) => {
      store.notifications.set(params.userId, []);
      return { success: true };
    }, { self: true });
}

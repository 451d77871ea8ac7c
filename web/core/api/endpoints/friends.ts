// Friends, blocked users, friend requests and notifications.
import { del, listIn, post, put, type RequestCore } from './shared';
import { errorMessage } from '../../failure';
import type { BlockedUser, FriendEntry, NotificationRecord } from './types';

export const friendEndpoints = {
  async getFriends(this: RequestCore, userId: string): Promise<FriendEntry[]> {
    return listIn(await this.request(`/api/users/${userId}/friends`), 'data', 'friends');
  },

  // With a friendship id: that friendship of the user; with the friend's id alone: the friendship
  // of the signed-in user (the service finds them by the token).
  deleteFriend(this: RequestCore, first: string, second?: string | number): Promise<unknown> {
    const path = second !== undefined && second !== null && second !== '' ? `/api/friends/${first}/${second}` : `/api/friends/by_token/${first}`;
    return this.request(path, del);
  },

  blockUser(this: RequestCore, userId: string, blockedUserId: string): Promise<unknown> {
    return this.request('/api/blocked-users', post({ user_id: userId, blocked_user_id: blockedUserId }));
  },

  unblockUser(this: RequestCore, userId: string, blockedUserId: string): Promise<unknown> {
    return this.request(`/api/blocked-users/${blockedUserId}?user_id=${userId}`, del);
  },

  async getBlockedUsers(this: RequestCore, userId: string): Promise<BlockedUser[]> {
    return listIn(await this.request(`/api/blocked-users/${userId}`), 'data');
  },

  // A failure whose text holds "already exists" or "已存在" means a request is pending already.
  sendFriendRequest(this: RequestCore, toUserId: string, message: string): Promise<unknown> {
    return this.request('/api/friend-requests', post({ to_user_id: toUserId, message }));
  },

  cancelFriendRequest(this: RequestCore, requestId: string, userId: string): Promise<unknown> {
    return this.request(`/api/friend-requests/${requestId}?from_uid=${userId}`, del);
  },

  acceptFriendRequest(this: RequestCore, requestId: string, userId: string): Promise<unknown> {
    return this.request(`/api/friends/${userId}/${requestId}/accept`, put());
  },

  rejectFriendRequest(this: RequestCore, requestId: string, userId: string): Promise<unknown> {
    return this.request('/api/friend-requests/reject', put({ request_id: requestId, uid: userId }));
  },

  async getNotifications(this: RequestCore, userId: string): Promise<NotificationRecord[]> {
    return listIn(await this.request(`/api/notifications/${userId}`), 'data');
  },

  deleteNotification(this: RequestCore, userId: string, notificationId: string): Promise<unknown> {
    return this.request(`/api/notifications/${userId}/${notificationId}`, del);
  },

  clearAllNotifications(this: RequestCore, userId: string): Promise<unknown> {
    return this.request(`/api/notifications/${userId}`, del);
  },
};

export function isPendingRequestError(error: unknown): boolean {
  const text = errorMessage(error) ?? String(error);
  return text.includes('already exists') || text.includes('已存在');
}

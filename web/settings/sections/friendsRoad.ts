// The friends page's service calls: the friends and the blocked users, a direct conversation
// with a friend, ending a friendship, blocking and unblocking.
import { apiClient, type FriendEntry } from '../../core/api';
import { signedInUserId } from '../../core/session';
import { useAppStore } from '../../core/store';
import { toBlockedItems, toFriendItems, type BlockedItem, type FriendItem } from './friendItems';

function friendsOf(answer: unknown): FriendEntry[] {
  if (Array.isArray(answer)) return answer;
  const record = (answer ?? {}) as { data?: unknown; friends?: unknown };
  if (Array.isArray(record.data)) return record.data;
  if (Array.isArray(record.friends)) return record.friends;
  return [];
}

// A list that cannot be loaded is empty.
export async function loadFriendLists(userId: string): Promise<{ friends: FriendItem[]; blocked: BlockedItem[] }> {
  const [friendAnswer, blockedAnswer] = await Promise.all([apiClient.getFriends(userId).catch(() => []), apiClient.getBlockedUsers(userId).catch(() => [])]);
  return { friends: toFriendItems(friendsOf(friendAnswer)), blocked: toBlockedItems(Array.isArray(blockedAnswer) ? blockedAnswer : []) };
}

// Opens the direct conversation with the friend in the workspace, closing the settings.
export async function openFriendDM(friend: FriendItem): Promise<void> {
  const store = useAppStore.getState();
  if (!signedInUserId()) return;
  const answer = await apiClient.sendFriendDM(friend.userId);
  const dmId = answer?.dm_id;
  if (!dmId) throw new Error('获取 DM 失败');
  store.setCurrentChannel(dmId);
  store.setDmMode(true);
  store.setUserSettingsOpen(false);
}

export async function unfriend(userId: string, friend: FriendItem): Promise<void> {
  if (friend.friendshipId) {
    await apiClient.deleteFriend(userId, friend.friendshipId);
    return;
  }
  const identifier = friend.userId || friend.id;
  if (!identifier) throw new Error('No friend identifier');
  await apiClient.deleteFriend(identifier);
}

export function blockFriend(userId: string, friend: FriendItem): Promise<unknown> {
  return apiClient.blockUser(userId, friend.userId);
}

export function unblockUser(userId: string, user: BlockedItem): Promise<unknown> {
  return apiClient.unblockUser(userId, user.id);
}

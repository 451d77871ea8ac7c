// A friend and a blocked user as the friends page lists them, read from the service's answers.
import type { BlockedUser, FriendEntry } from '../../core/api';

export interface FriendItem {
  id: string;
  userId: string;
  friendshipId: string;
  username: string;
  avatar?: string;
  isOnline: boolean;
}

export interface BlockedItem {
  id: string;
  username: string;
  avatar?: string;
  isOnline: false;
}

const text = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

// The friends of an answer, first entry of each person only, in answer order.
export function toFriendItems(entries: FriendEntry[]): FriendItem[] {
  const seen = new Set<string>();
  const items: FriendItem[] = [];
  for (const entry of entries) {
    const key = text(entry.user?.id) || text(entry.friendship_id) || text(entry.id) || text(entry.userId);
    if (!key || seen.has(key)) continue;
    seen.add(key);
    const id = text(entry.user?.id) || text(entry.friendship_id);
    items.push({
      id,
      userId: id,
      friendshipId: text(entry.friendship_id),
      username: entry.user?.username || 'Unknown',
      avatar: entry.user?.avatar || undefined,
      isOnline: entry.user?.online_status === 'online',
    });
  }
  return items;
}

export function toBlockedItems(entries: BlockedUser[]): BlockedItem[] {
  return entries.map((e) => ({ id: text(e.id), username: e.username || 'Unknown', avatar: e.avatar || undefined, isOnline: false }));
}


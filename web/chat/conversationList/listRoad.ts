// The conversation list's own calls: an opened conversation marked read, and the member avatars
// of the groups that have no avatar of their own.
import { apiClient } from '../../core/api';
import { useAppStore, type Conversation } from '../../core/store';
import { reportNewestRead } from '../sidebar/selection';

// The conversation counts nothing as unread in the store.
export function clearUnread(id: string): void {
  const store = useAppStore.getState();
  const clear = (list: Conversation[]) => (list.some((c) => c.id === id && c.unreadCount) ? list.map((c) => (c.id === id ? { ...c, unreadCount: 0 } : c)) : list);
  const groups = clear(store.groupChannels);
  if (groups !== store.groupChannels) store.setGroupChannels(groups);
  const dms = clear(store.dmChannels);
  if (dms !== store.dmChannels) store.setDMChannels(dms);
}

// Shows the conversation, clears its unread count and tells the service the newest message read.
export async function openConversation(id: string): Promise<void> {
  const store = useAppStore.getState();
  store.setCurrentChannel(id);
  clearUnread(id);
  try {
    await reportNewestRead(id, (channelId, messageId) => apiClient.updateReadStatus(channelId, messageId));
  } catch (e) {
    console.error('[ConversationList] Failed to mark read:', e);
  }
}

function membersOf(answer: unknown): { avatar?: string }[] {
  if (Array.isArray(answer)) return answer;
  const data = (answer as { data?: unknown } | null)?.data;
  return Array.isArray(data) ? data : [];
}

// Up to four member avatars of each group, one request at a time; a group `known` has some for
// keeps them, a group whose members cannot be loaded has none.
export async function groupMemberAvatars(groups: readonly Conversation[], known: Record<string, string[]>): Promise<Record<string, string[]>> {
  const found: Record<string, string[]> = {};
  for (const group of groups) {
    const kept = known[group.id];
    if (kept && kept.length > 0) {
      found[group.id] = kept;
      continue;
    }
    try {
      const members = membersOf(await apiClient.getChannelMembers(group.id));
      found[group.id] = members.slice(0, 4).map((m) => m.avatar ?? '');
    } catch {
      found[group.id] = [];
    }
  }
  return found;
}

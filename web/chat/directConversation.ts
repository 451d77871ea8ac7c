// Opening the direct conversation with someone: the one in the list is shown (and moved to the
// top), otherwise one is created on the chat service and put first.
import { apiClient } from '../core/api';
import { signedInUserId } from '../core/session';
import { useAppStore, type Conversation } from '../core/store';

export interface DirectPeer {
  id: string;
  name: string;
  avatar?: string;
}

function show(id: string, beforeLeave?: () => void): void {
  beforeLeave?.();
  const store = useAppStore.getState();
  store.setCurrentChannel(id);
  store.setDmMode(true);
  store.setUserSettingsOpen(false);
}

// Answers false without a signed-in user; rejects (changing nothing) when the conversation could
// not be created. `beforeLeave` runs just before the conversation is shown.
export async function openDirectConversation(peer: DirectPeer, beforeLeave?: () => void): Promise<boolean> {
  const store = useAppStore.getState();
  const userId = signedInUserId();
  if (!userId) return false;
  const existing = store.dmChannels.find((c) => c.friendId === peer.id);
  if (existing) {
    store.setDMChannels([existing, ...store.dmChannels.filter((c) => c !== existing)]);
    show(existing.id, beforeLeave);
    return true;
  }
  const answer = (await apiClient.createDM(userId, [peer.id])) as { id?: string; data?: { id?: string } } | null;
  const id = answer?.id ?? answer?.data?.id;
  if (!id) throw new Error('no conversation id in the answer');
  const conversation: Conversation = {
    id,
    friendId: peer.id,
    friendName: peer.name,
    ...(peer.avatar ? { avatar: peer.avatar } : {}),
    lastMessageAt: Date.now(),
    unreadCount: 0,
    member_count: 2,
    creator_id: userId,
  };
  useAppStore.getState().setDMChannels([conversation, ...useAppStore.getState().dmChannels]);
  show(id, beforeLeave);
  return true;
}

// A friend request's calls: the answer to it, and after an accepted one the conversations, which
// then hold the new friend's.
import { useAppStore, type Conversation } from '../core/store';
import { apiClient } from './services';

export async function answerFriendRequest(requestId: string, userId: string, accept: boolean): Promise<void> {
  if (accept) await apiClient.acceptFriendRequest(requestId, userId);
  else await apiClient.rejectFriendRequest(requestId, userId);
}

// The new conversations first, then the known ones, each in the service's order.
function mergeConversations(known: Conversation[], answer: Conversation[]): Conversation[] {
  const ids = new Set(known.map((c) => c.id));
  return [...answer.filter((c) => !ids.has(c.id)), ...answer.filter((c) => ids.has(c.id))];
}

export async function takeNewConversations(userId: string): Promise<void> {
  try {
    const conversations = await apiClient.getDMs(userId);
    if (Array.isArray(conversations)) {
      const store = useAppStore.getState();
      store.setDMChannels(mergeConversations(store.dmChannels, conversations));
    }
  } catch {
    // the list catches up at the next refresh
  }
}

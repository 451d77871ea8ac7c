// The conversation menu's service calls, each followed by what it changes in the list and the
// store: renaming, dissolving or leaving a group, unfriending or blocking, clearing the messages
// and deleting the conversation.
import { apiClient } from '../../core/api';
import { useAppStore } from '../../core/store';
import { clearConversationMessages } from '../storeEdits';
import { dropEverywhere, dropGroup } from './model';

// The answer renames the group in the list as it is then, so updates that arrived meanwhile
// are kept.
export async function renameGroup(id: string, name: string): Promise<void> {
  await apiClient.renameGroup(id, name);
  const store = useAppStore.getState();
  store.setGroupChannels(store.groupChannels.map((c) => (c.id === id ? { ...c, friendName: name } : c)));
}

export async function dissolveGroup(id: string): Promise<void> {
  await apiClient.dissolveGroup(id);
  dropGroup(id);
}

export async function leaveGroup(id: string): Promise<void> {
  await apiClient.leaveGroup(id);
  dropGroup(id);
}

export async function unfriend(conversationId: string, friendId: string): Promise<void> {
  await apiClient.deleteFriend(friendId);
  dropEverywhere(conversationId);
}

export async function blockFriend(conversationId: string, userId: string, friendId: string): Promise<void> {
  await apiClient.blockUser(userId, friendId);
  dropEverywhere(conversationId);
}

export async function clearMessages(id: string): Promise<void> {
  await apiClient.clearChannelMessages(id);
  clearConversationMessages(id);
}

export async function deleteConversation(id: string): Promise<void> {
  await apiClient.deleteChannel(id);
  dropEverywhere(id);
  const store = useAppStore.getState();
  if (store.currentChannelId === id) store.setCurrentChannel('');
}

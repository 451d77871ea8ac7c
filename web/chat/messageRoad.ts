// A message's calls: deleting it, marking or unmarking it, each followed by what it changes in
// the store, and fetching a file it links to.
import { apiClient } from './services';
import { useAppStore, type ChatMessage } from '../core/store';

export async function deleteMessage(channelId: string, message: ChatMessage): Promise<void> {
  console.log('[MessageList] 🗑️ Delete:', message.id);
  try {
    await apiClient.deleteMessage(channelId, message.id);
    useAppStore.getState().removeServerMessage(channelId, message.id);
  } catch (error) {
    console.error('[MessageList] Delete failed:', error);
  }
}

export async function togglePin(channelId: string, message: ChatMessage): Promise<void> {
  const pinned = message.isPinned === true;
  console.log('[MessageList] 📌 Pin toggle:', message.id, pinned);
  try {
    await apiClient.togglePinMessage(channelId, message.id);
    useAppStore.getState().updateServerMessage(channelId, message.id, { isPinned: !pinned });
  } catch (error) {
    console.error('[MessageList] Pin toggle failed:', error);
  }
}

export function fetchLinkedFile(url: string): Promise<Blob> {
  return apiClient.downloadFile(url);
}

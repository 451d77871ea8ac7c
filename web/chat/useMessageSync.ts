import { useCallback, useEffect } from 'react';
import { useAppStore } from '../core/store';
import { chatApi } from './services';

export const HISTORY_PAGE_SIZE = 30;

// History of the open conversation: its newest page on opening, older pages on demand.
export function useMessageSync() {
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const hasMoreOld = useAppStore((s) => s.syncHasMoreOld);
  const loadingMore = useAppStore((s) => s.syncLoadingMore);

  const loadLatestMessages = useCallback(async (channelId: string) => {
    try {
      const { messages = [] } = await chatApi.syncMessages({ channel_id: channelId, limit: HISTORY_PAGE_SIZE });
      const store = useAppStore.getState();
      if (messages.length > 0) store.batchAddServerMessages(channelId, messages);
      store.setSyncHasMoreOld(messages.length >= HISTORY_PAGE_SIZE);
    } catch (error) {
      console.error('[useMessageSync] loadLatestMessages failed:', error);
    }
  }, []);

  const loadOlderMessages = useCallback(async (channelId: string) => {
    const store = useAppStore.getState();
    if (store.syncLoadingMore) return;
    store.setSyncLoadingMore(true);
    try {
      const stored = store.serverMessages[channelId] ?? [];
      if (stored.length === 0) {
        store.setSyncHasMoreOld(false);
        return;
      }
      const oldest = Math.min(...stored.map((m) => m.timestamp));
      const { messages = [] } = await chatApi.syncMessages({
        channel_id: channelId,
        before: new Date(oldest).toISOString(),
        limit: HISTORY_PAGE_SIZE,
      });
      if (messages.length === 0) {
        useAppStore.getState().setSyncHasMoreOld(false);
        return;
      }
      const known = new Set((useAppStore.getState().serverMessages[channelId] ?? []).map((m) => m.id));
      const fresh = messages.filter((m) => !known.has(m.id));
      if (fresh.length > 0) useAppStore.getState().batchAddServerMessages(channelId, fresh);
      useAppStore.getState().setSyncHasMoreOld(fresh.length >= HISTORY_PAGE_SIZE);
    } catch (error) {
      console.error('[useMessageSync] loadOlderMessages failed:', error);
    } finally {
      useAppStore.getState().setSyncLoadingMore(false);
    }
  }, []);

  useEffect(() => {
    if (currentChannelId && userId) void loadLatestMessages(currentChannelId);
  }, [currentChannelId, userId, loadLatestMessages]);

  return { loadLatestMessages, loadOlderMessages, hasMoreOld, loadingMore };
}

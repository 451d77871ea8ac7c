import { useCallback, useEffect, useRef } from 'react';
import { isSessionEnded, Scope, useCurrentSession } from '../core/session';
import { useAppStore, type ChatMessage } from '../core/store';
import { apiClient, type SyncMessage } from './services';

export const HISTORY_PAGE_SIZE = 30;

// A history message as the store keeps it: times in milliseconds, a known sender type.
export function toChatMessage(message: SyncMessage): ChatMessage {
  const time = typeof message.timestamp === 'number' ? message.timestamp : Date.parse(String(message.timestamp));
  const senderType = message.senderType === 'bot' ? 'bot' : message.senderType === undefined ? undefined : 'user';
  return { ...message, timestamp: Number.isFinite(time) ? time : 0, senderType } as ChatMessage;
}

// History of the open conversation: its newest page on opening, older pages on demand. Each
// opening of a conversation is a scope of the session: what is loaded for it answers only while
// it is the open one, so a late page never lands in another conversation's paging or another
// user's store.
export function useMessageSync() {
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const session = useCurrentSession();
  const hasMoreOld = useAppStore((s) => s.syncHasMoreOld);
  const loadingMore = useAppStore((s) => s.syncLoadingMore);
  const shown = useRef<{ channelId: string; scope: Scope } | null>(null);

  // The scope of the conversation's opening: the one open now, else one already ended.
  const openingOf = useCallback((channelId: string): Scope => {
    const now = shown.current;
    if (now && now.channelId === channelId && now.scope.live) return now.scope;
    return Scope.ended('conversation no longer open');
  }, []);

  const loadLatestMessages = useCallback(async (channelId: string) => {
    try {
      const answer = await apiClient.in(openingOf(channelId)).syncMessages({ channel_id: channelId, limit: HISTORY_PAGE_SIZE });
      const messages = (answer?.messages ?? []).map(toChatMessage);
      const store = useAppStore.getState();
      if (messages.length > 0) store.batchAddServerMessages(channelId, messages);
      store.setSyncHasMoreOld(messages.length >= HISTORY_PAGE_SIZE);
    } catch (error) {
      if (!isSessionEnded(error)) console.error('[useMessageSync] loadLatestMessages failed:', error);
    }
  }, [openingOf]);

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
      const answer = await apiClient.in(openingOf(channelId)).syncMessages({
        channel_id: channelId,
        before: new Date(oldest).toISOString(),
        limit: HISTORY_PAGE_SIZE,
      });
      const messages = (answer?.messages ?? []).map(toChatMessage);
      if (messages.length === 0) {
        useAppStore.getState().setSyncHasMoreOld(false);
        return;
      }
      const known = new Set((useAppStore.getState().serverMessages[channelId] ?? []).map((m) => m.id));
      const fresh = messages.filter((m) => !known.has(m.id));
      if (fresh.length > 0) useAppStore.getState().batchAddServerMessages(channelId, fresh);
      useAppStore.getState().setSyncHasMoreOld(fresh.length >= HISTORY_PAGE_SIZE);
    } catch (error) {
      if (!isSessionEnded(error)) console.error('[useMessageSync] loadOlderMessages failed:', error);
    } finally {
      useAppStore.getState().setSyncLoadingMore(false);
    }
  }, [openingOf]);

  useEffect(() => {
    if (!currentChannelId || !session) return;
    const opening = { channelId: currentChannelId, scope: session.child('open conversation') };
    shown.current = opening;
    void loadLatestMessages(currentChannelId);
    return () => opening.scope.end();
  }, [currentChannelId, session, loadLatestMessages]);

  return { loadLatestMessages, loadOlderMessages, hasMoreOld, loadingMore };
}

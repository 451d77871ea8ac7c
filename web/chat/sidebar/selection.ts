// What the sidebar's clicks select: a channel, or the communities or conversations mode with
// the channel the user last had open there.
import { apiClient } from '../../core/api';
import { useAppStore, type Server } from '../../core/store';
import { byNewest, communityLevel, lookupName } from './sidebarModel';

// Tells the service, with `update`, that the newest message of `id` is read: the newest one
// stored here, else the newest one the service holds.
export async function reportNewestRead(id: string, update: (channelId: string, messageId: string) => Promise<unknown>): Promise<void> {
  const stored = useAppStore.getState().serverMessages[id];
  if (stored && stored.length > 0) {
    await update(id, stored[stored.length - 1].id);
    return;
  }
  const answer = await apiClient.syncMessages({ channel_id: id });
  const messages = answer?.messages ?? [];
  if (messages.length > 0) await update(id, messages[messages.length - 1].id);
}

// Opens a channel, clears its count and tells the service how far the user has read.
export async function selectChannel(id: string): Promise<void> {
  const store = useAppStore.getState();
  store.setCurrentChannel(id);
  store.clearChannelUnread(id);
  try {
    await reportNewestRead(id, (channelId, messageId) => apiClient.updateChannelReadStatus(channelId, messageId));
  } catch (e) {
    console.error('[Sidebar] Failed to mark channel read:', id, e);
  }
}

export function showCommunities(): void {
  const store = useAppStore.getState();
  if (store.dmMode) store.setLastDMChannelId(store.currentChannelId);
  store.setDmMode(false);
  store.setViewMode('channels');
  const last = useAppStore.getState().lastCommunityChannelId;
  if (last) {
    store.setCurrentChannel(last);
    return;
  }
  const server = store.servers.find((s) => s.id === store.currentServerId) ?? store.servers[0];
  const first = server?.channels.find((e) => e.type !== 'category');
  if (first) store.setCurrentChannel(first.id);
}

export function showConversations(): void {
  const store = useAppStore.getState();
  if (store.dmMode) {
    store.setLastDMChannelId(store.currentChannelId);
    store.setDmMode(false);
    return;
  }
  store.setLastCommunityChannelId(store.currentChannelId);
  const sorted = byNewest([...store.dmChannels, ...store.groupChannels]);
  const pick = sorted.find((c) => c.id === store.lastDMChannelId) ?? sorted[0];
  if (pick) store.setCurrentChannel(pick.id);
  store.setDmMode(true);
}

/** The community open in the sidebar. */
export function useCurrentServer(): Server | undefined {
  return useAppStore((s) => s.servers.find((c) => c.id === s.currentServerId));
}

/** A tree entry of the open community with its name, and the user's level there. */
export function useTreeEntry(id: string): { server: Server | undefined; name: string | undefined; level: number } {
  const server = useCurrentServer();
  return { server, name: lookupName(server, id), level: communityLevel(server) };
}

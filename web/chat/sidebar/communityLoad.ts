// Loads the signed-in user's communities with their channels into store records, and the unread
// count and bot rule of every channel into the store.
import { apiClient, type ApiClient } from '../../core/api';
import { useAppStore, type Server } from '../../core/store';
import { currentScope, recover } from '../../core/session';
import { buildCommunity, groupChannelIds } from './sidebarModel';

// `api` is bound to the user's sign-in: answers that come after the user left change nothing.
export async function loadCommunities(userId: string, api: ApiClient = apiClient.in(currentScope())): Promise<Server[]> {
  const communities = await api.getCommunitiesWithPermission(userId);
  return Promise.all(
    communities.map(async (community) => {
      const entries = await api.getChannels(community.id);
      const ids = groupChannelIds(entries);
      if (ids.length > 0) {
        const counts = await recover(api.getChannelUnreadBatch(ids), (e) => {
          console.error('[Sidebar] Failed to fetch channel unread batch:', e);
          return null;
        });
        if (counts) {
          // The service's count is the whole count: set, never added to what a reload left.
          const merged = { ...useAppStore.getState().channelUnreadCounts };
          for (const [id, count] of Object.entries(counts)) merged[id] = Number(count);
          useAppStore.getState().setChannelUnreadCounts(merged);
        }
      }
      for (const entry of entries) {
        if (entry.allow_bot_at_members !== undefined) {
          useAppStore.getState().setChannelBotRule(entry.id, { allowBotAtMembers: entry.allow_bot_at_members });
        }
      }
      return buildCommunity(community, entries);
    }),
  );
}

// Loads the signed-in user's communities with their channels into store records, and the unread
// count and bot rule of every channel into the store.
import { apiClient } from '../../core/api';
import { useAppStore, type Server } from '../../core/store';
import { signedInScope, type Scope } from '../../core/scope';
import { buildCommunity, groupChannelIds } from './sidebarModel';

// Answers that come after the user left (`scope` ended) leave the store alone.
export async function loadCommunities(userId: string, scope: Scope = signedInScope()): Promise<Server[]> {
  const store = useAppStore.getState();
  const communities = await apiClient.getCommunitiesWithPermission(userId);
  return Promise.all(
    communities.map(async (community) => {
      const entries = await apiClient.getChannels(community.id);
      const ids = groupChannelIds(entries);
      if (ids.length > 0) {
        try {
          const counts = await apiClient.getChannelUnreadBatch(ids);
          if (!scope.holds('channel unread counts')) return buildCommunity(community, entries);
          // The service's count is the whole count: set, never added to what a reload left.
          const merged = { ...useAppStore.getState().channelUnreadCounts };
          for (const [id, count] of Object.entries(counts ?? {})) merged[id] = Number(count);
          useAppStore.getState().setChannelUnreadCounts(merged);
        } catch (e) {
          console.error('[Sidebar] Failed to fetch channel unread batch:', e);
        }
      }
      for (const entry of entries) {
        if (!scope.live) break;
        if (entry.allow_bot_at_members !== undefined) {
          store.setChannelBotRule(entry.id, { allowBotAtMembers: entry.allow_bot_at_members });
        }
      }
      return buildCommunity(community, entries);
    }),
  );
}

// What a fresh sign-in loads into the store once the token is accepted: the experience total,
// the communities with their channels and the conversations. A failure of one part leaves the
// others; the sign-in itself stands.
import { useAppStore } from '../core/store';
import type { ChannelEntry, Conversation, Server, ServerUser } from '../core/store';
import { apiClient } from '../core/api';
import { communityRecord } from '../core/community/record';

export interface LoadOptions {
  // Registration loads the same data without logging its failures.
  quiet?: boolean;
}

export async function loadCommunities(userId: string): Promise<Server[]> {
  const store = useAppStore.getState();
  const communities = await apiClient.getCommunitiesWithPermission(userId);
  const list = Array.isArray(communities) ? communities : [];
  store.setServerCommunities(list as unknown as Server[]);
  return Promise.all(
    list.map(async (community): Promise<Server> => {
      const answer = await apiClient.getChannels(community.id);
      const channels = (Array.isArray(answer) ? answer : []) as unknown as ChannelEntry[];
      useAppStore.getState().setServerChannels(community.id, channels);
      return communityRecord(community, channels);
    }),
  );
}

export async function loadSignedInData(user: ServerUser, { quiet = false }: LoadOptions = {}): Promise<void> {
  const store = () => useAppStore.getState();
  try {
    const xp = await apiClient.getUserXP(user.id);
    if (typeof xp?.exp === 'number') store().setTotalExp(xp.exp);
  } catch {
    if (!quiet) console.log('Failed to fetch XP, using default');
  }

  store().setServers([]);
  store().setServerCommunities([]);
  store().setDMChannels([]);

  try {
    store().setServers(await loadCommunities(user.id));
  } catch (error) {
    if (!quiet) console.log('Failed to fetch communities:', error);
    store().setServers([]);
  }

  try {
    const conversations = await apiClient.getDMs(user.id);
    store().setDMChannels((Array.isArray(conversations) ? conversations : []) as Conversation[]);
  } catch (error) {
    if (!quiet) console.log('Failed to fetch DMs:', error);
  }
}

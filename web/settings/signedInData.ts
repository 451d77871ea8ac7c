// What a fresh sign-in loads into the store once the token is accepted: the experience total,
// the communities with their channels and the conversations. A failure of one part leaves the
// others; the sign-in itself stands. Every call is the sign-in's: once it ended, nothing more is
// asked or written.
import { useAppStore } from '../core/store';
import type { ChannelEntry, Conversation, Server, ServerUser } from '../core/store';
import { apiClient, type ApiClient } from '../core/api';
import { currentScope, recover } from '../core/session';
import { communityRecord } from '../core/community/record';

export interface LoadOptions {
  // Registration loads the same data without logging its failures.
  quiet?: boolean;
}

export async function loadCommunities(userId: string, api: ApiClient = apiClient.in(currentScope())): Promise<Server[]> {
  const communities = await api.getCommunitiesWithPermission(userId);
  const list = Array.isArray(communities) ? communities : [];
  useAppStore.getState().setServerCommunities(list as unknown as Server[]);
  return Promise.all(
    list.map(async (community): Promise<Server> => {
      const answer = await api.getChannels(community.id);
      const channels = (Array.isArray(answer) ? answer : []) as unknown as ChannelEntry[];
      useAppStore.getState().setServerChannels(community.id, channels);
      return communityRecord(community, channels);
    }),
  );
}

export async function loadSignedInData(user: ServerUser, { quiet = false }: LoadOptions = {}): Promise<void> {
  const api = apiClient.in(currentScope());
  const store = () => useAppStore.getState();
  const xp = await recover(api.getUserXP(user.id), () => {
    if (!quiet) console.log('Failed to fetch XP, using default');
    return null;
  });
  if (typeof xp?.exp === 'number') store().setTotalExp(xp.exp);

  store().setServers([]);
  store().setServerCommunities([]);
  store().setDMChannels([]);

  const servers = await recover(loadCommunities(user.id, api), (error) => {
    if (!quiet) console.log('Failed to fetch communities:', error);
    return [];
  });
  store().setServers(servers);

  const conversations = await recover(api.getDMs(user.id), (error) => {
    if (!quiet) console.log('Failed to fetch DMs:', error);
    return null;
  });
  if (conversations) store().setDMChannels((Array.isArray(conversations) ? conversations : []) as Conversation[]);
}

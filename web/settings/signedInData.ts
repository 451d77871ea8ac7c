// What a fresh sign-in loads into the store once the token is accepted: the experience total,
// the communities with their channels and the conversations. A failure of one part leaves the
// others; the sign-in itself stands.
import { useAppStore } from '../core/store';
import type { ChannelEntry, Conversation, Server, ServerUser } from '../core/store';
import { apiClient } from '../core/api';
import { signedInScope, type Scope } from '../core/scope';
import { communityRecord } from '../core/community/record';

export interface LoadOptions {
  // Registration loads the same data without logging its failures.
  quiet?: boolean;
}

// An answer that comes after the user left changes nothing (`scope` is the user's sign-in).
export async function loadCommunities(userId: string, scope: Scope = signedInScope()): Promise<Server[]> {
  const communities = await apiClient.getCommunitiesWithPermission(userId);
  const list = Array.isArray(communities) ? communities : [];
  if (scope.holds('communities')) useAppStore.getState().setServerCommunities(list as unknown as Server[]);
  return Promise.all(
    list.map(async (community): Promise<Server> => {
      const answer = await apiClient.getChannels(community.id);
      const channels = (Array.isArray(answer) ? answer : []) as unknown as ChannelEntry[];
      if (scope.holds('channels')) useAppStore.getState().setServerChannels(community.id, channels);
      return communityRecord(community, channels);
    }),
  );
}

export async function loadSignedInData(user: ServerUser, { quiet = false }: LoadOptions = {}): Promise<void> {
  const scope = signedInScope();
  const store = () => useAppStore.getState();
  try {
    const xp = await apiClient.getUserXP(user.id);
    if (typeof xp?.exp === 'number' && scope.holds('XP')) store().setTotalExp(xp.exp);
  } catch {
    if (!quiet) console.log('Failed to fetch XP, using default');
  }
  if (!scope.holds('sign-in data')) return;

  store().setServers([]);
  store().setServerCommunities([]);
  store().setDMChannels([]);

  try {
    const servers = await loadCommunities(user.id, scope);
    if (scope.holds('communities')) store().setServers(servers);
  } catch (error) {
    if (!quiet) console.log('Failed to fetch communities:', error);
    if (scope.holds('communities')) store().setServers([]);
  }

  try {
    const conversations = await apiClient.getDMs(user.id);
    if (scope.holds('conversations')) store().setDMChannels((Array.isArray(conversations) ? conversations : []) as Conversation[]);
  } catch (error) {
    if (!quiet) console.log('Failed to fetch DMs:', error);
  }
}

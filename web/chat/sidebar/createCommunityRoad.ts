// The community creation's calls, both the signed-in user's as the press found them: a sign-out
// drops their answers. The creation, and the reload of the communities that then shows it.
import { apiClient } from '../../core/api';
import { useAppStore, type ServerUser } from '../../core/store';
import { currentScope } from '../../core/session';
import { loadCommunities } from './communityLoad';

export function communityCreation(user: ServerUser) {
  const api = apiClient.in(currentScope());
  return {
    create: async (name: string, avatar: string) => {
      await api.createCommunity(name, avatar || undefined, user.id);
    },
    reload: async () => {
      useAppStore.getState().setServers(await loadCommunities(user.id, api));
    },
  };
}
